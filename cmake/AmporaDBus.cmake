# The D-Bus interfaces the app speaks, in introspection format: the layers
# make their proxies of them and the tests their stand-in services, so both
# sides agree on every name and signature.
set(AMPORA_DBUS_INTERFACES ${PROJECT_SOURCE_DIR}/src/dbus-interfaces)

# ampora_dbus_proxies(<target> PREFIX <prefix> [PUBLIC] INTERFACES <interface>=<Class> ...)
#
# One proxy class per interface, made by qdbusxml2cpp from
# src/dbus-interfaces/<interface>.xml and compiled into the layer. Its header
# is reachable as "<prefix>/<Class>.h", as the layer's own are; PUBLIC lets
# the layers above use them too.
function(ampora_dbus_proxies target)
  cmake_parse_arguments(P "PUBLIC" "PREFIX" "INTERFACES" ${ARGN})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/dbus)
  file(MAKE_DIRECTORY ${root}/${P_PREFIX})
  # Not "sources": Qt's qt_add_dbus_interface() names its own parameter so.
  set(generated)
  foreach(entry ${P_INTERFACES})
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 interface)
    list(GET entry 1 class)
    set(xml ${AMPORA_DBUS_INTERFACES}/${interface}.xml)
    set_source_files_properties(${xml} PROPERTIES NO_NAMESPACE ON CLASSNAME ${class})
    qt_add_dbus_interface(generated ${xml} dbus/${P_PREFIX}/${class})
  endforeach()
  target_sources(${target} PRIVATE ${generated})
  if(P_PUBLIC)
    target_include_directories(${target} PUBLIC ${root})
  else()
    target_include_directories(${target} PRIVATE ${root})
  endif()
  # The generated sources include their header and moc file by the path
  # they were made under.
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

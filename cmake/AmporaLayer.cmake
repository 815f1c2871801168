set(AMPORA_LAYER_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# ampora_layer(<target> PREFIX <include prefix> SOURCES ... [PUBLIC ...] [PRIVATE ...])
#
# Each layer also gets its log category, "ampora.<prefix>", declared as
# lc<Prefix> in "<prefix>/Logging.h" (generated, so no folder goes without
# one and none is named after another's).
#
# One static library per layer. Its headers are reachable only as
# "<prefix>/<Header>.h" through an include root of its own (a link to the
# folder under the build tree), so a layer sees exactly the layers it links:
# including a header of a layer above, or of one not linked, fails to compile.
function(ampora_layer target)
  cmake_parse_arguments(L "" "PREFIX" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  set(link ${root}/${L_PREFIX})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  # A link an older layout left in the root would let the layer see a
  # folder it does not link.
  file(GLOB stale LIST_DIRECTORIES true ${root}/*)
  foreach(entry ${stale})
    if(IS_SYMLINK ${entry} AND NOT entry STREQUAL link)
      file(REMOVE ${entry})
    endif()
  endforeach()
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})

  string(SUBSTRING ${L_PREFIX} 0 1 first)
  string(SUBSTRING ${L_PREFIX} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(AMPORA_LOG_PREFIX ${L_PREFIX})
  set(AMPORA_LOG_VARIABLE lc${first}${rest})
  set(gen ${PROJECT_BINARY_DIR}/layers/${target}.log)
  configure_file(${AMPORA_LAYER_TEMPLATES}/LayerLogging.h.in ${gen}/${L_PREFIX}/Logging.h @ONLY)
  configure_file(${AMPORA_LAYER_TEMPLATES}/LayerLogging.cpp.in ${gen}/${L_PREFIX}/Logging.cpp @ONLY)
  target_sources(${target} PRIVATE ${gen}/${L_PREFIX}/Logging.cpp ${gen}/${L_PREFIX}/Logging.h)
  target_include_directories(${target} PUBLIC ${gen})
  target_link_libraries(${target} PUBLIC ampora_options ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()

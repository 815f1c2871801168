set(AMPORA_LAYER_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# Headers worth compiling once per target (the build spends most of its
# time parsing Qt, GStreamer and the test frameworks again in every file).
set(AMPORA_PCH_CORE <QObject> <QString> <QStringList> <QList> <QHash> <QVariant> <QUrl> <QDateTime>
  <QTimer> <QPointer> <QDir> <QFile> <QFileInfo> <QDebug> <QLoggingCategory>
  <algorithm> <functional> <memory> <optional> <vector>)
set(AMPORA_PCH_DBUS <QDBusConnection> <QDBusMessage> <QDBusPendingCallWatcher> <QDBusPendingReply>)
set(AMPORA_PCH_NETWORK <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>)
set(AMPORA_PCH_GUI <QGuiApplication> <QImage> <QPainter> <QScreen> <QWindow>)
set(AMPORA_PCH_WIDGETS ${AMPORA_PCH_GUI} <QWidget> <QApplication> <QLabel> <QPushButton> <QLayout>
  <QBoxLayout> <QKeyEvent>)

# ampora_layer(<target> PREFIX <include prefix> SOURCES ... [PUBLIC ...] [PRIVATE ...] [PCH <header>...])
#
# PCH: headers precompiled for the layer's own sources (see AMPORA_PCH_*).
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
  cmake_parse_arguments(L "" "PREFIX" "SOURCES;PUBLIC;PRIVATE;PCH" ${ARGN})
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
  if(L_PCH AND AMPORA_PCH)
    target_precompile_headers(${target} PRIVATE ${L_PCH})
  endif()
endfunction()

# The desktop on Qt 6 Widgets (X11 and whatever else Qt runs on), for
# src/shell/CMakeLists.txt to include on non-Windows builds.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(scrivlet_desktop_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_icon_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_loop_qt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_host_qt.cpp
)
target_include_directories(scrivlet_desktop_qt PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(scrivlet_desktop_qt PUBLIC Qt6::Widgets PRIVATE scrivlet_warnings)

# veskvpn_app: the host program, in the build root beside data/app.so. Building it builds the library.
add_library(veskvpn_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/first_frame_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/first_frame_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/host_window.cpp ${CMAKE_CURRENT_LIST_DIR}/host_window.h
  ${CMAKE_CURRENT_LIST_DIR}/link_opener_plugin.cpp ${CMAKE_CURRENT_LIST_DIR}/link_opener_plugin.h
  ${CMAKE_CURRENT_LIST_DIR}/project_description.cpp ${CMAKE_CURRENT_LIST_DIR}/project_description.h
  ${CMAKE_CURRENT_LIST_DIR}/desktop_browser.cpp ${CMAKE_CURRENT_LIST_DIR}/desktop_browser.h
  ${CMAKE_CURRENT_LIST_DIR}/exit_teardown.cpp ${CMAKE_CURRENT_LIST_DIR}/exit_teardown.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_arguments.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_arguments.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_search_paths.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_search_paths.h
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp ${CMAKE_CURRENT_LIST_DIR}/single_instance.h
  ${CMAKE_CURRENT_LIST_DIR}/start_minimized.cpp ${CMAKE_CURRENT_LIST_DIR}/start_minimized.h)
set_target_properties(veskvpn_host PROPERTIES AUTOMOC ON)
target_include_directories(veskvpn_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(veskvpn_host PUBLIC engine_qt Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
if(WIN32)
  target_sources(veskvpn_host PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/platform_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/platform_win32.h
    ${CMAKE_CURRENT_LIST_DIR}/console_close_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/console_close_win32.h
    ${CMAKE_CURRENT_LIST_DIR}/shell_user_link_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_user_link_win32.h
    ${CMAKE_CURRENT_LIST_DIR}/single_instance_pipe_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/single_instance_pipe_win32.h)
  target_link_libraries(veskvpn_host PUBLIC ole32 oleaut32 uuid shell32 dwmapi advapi32 user32)
endif()
# The tunnel channel and its dispatcher (the native controller).
target_link_libraries(veskvpn_host PUBLIC vesk_host_channel)

add_executable(veskvpn_app ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(veskvpn_app PRIVATE veskvpn_host)
add_dependencies(veskvpn_app app)
if(WIN32)
  # Icon 101 and the manifest (asInvoker, PerMonitorV2, Windows 10), with the version for the file's details.
  # The version reaches the resource compiler through a header: a quoted -D value does not survive windres.
  string(REPLACE "." "," VESK_VERSION_COMMAS "${PROJECT_VERSION}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/veskvpn_app_version.h CONTENT
    "#define VESK_VERSION_COMMAS ${VESK_VERSION_COMMAS},${VESK_BUILD_NUMBER}\n#define VESK_VERSION_TEXT \"${PROJECT_VERSION}\"\n")
  target_sources(veskvpn_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/veskvpn_app.rc)
  target_include_directories(veskvpn_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  set_target_properties(veskvpn_app PROPERTIES WIN32_EXECUTABLE ON)
  if(MSVC)
    # The manifest comes from the resource file.
    target_link_options(veskvpn_app PRIVATE /MANIFEST:NO)
  endif()
endif()

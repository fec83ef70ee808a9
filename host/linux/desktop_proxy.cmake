# The desktop's proxy setting on Linux (GNOME, KDE), used by the Linux controller.
add_library(vesk_desktop_proxy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_command.h
  ${CMAKE_CURRENT_LIST_DIR}/desktop_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_proxy.h
  ${CMAKE_CURRENT_LIST_DIR}/desktop_proxy_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_proxy_journal.h
  ${CMAKE_CURRENT_LIST_DIR}/desktop_proxy_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/gnome_proxy_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_proxy_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/kde_proxy_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_proxy_settings.h)
target_include_directories(vesk_desktop_proxy PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vesk_desktop_proxy PUBLIC Qt6::Core PRIVATE nlohmann_json::nlohmann_json)

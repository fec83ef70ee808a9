# What veskvpn_app.exe and data\app.dll load at run time on Windows, installed beside them: the Qt
# plug-ins the program uses, and every DLL that the program, the library and those plug-ins import from
# Qt's folder or the compiler's runtime (found by reading their import tables, so nothing more).

# The windows platform, the native widget style and the Schannel TLS backend (HTTPS to the backend).
set(VESK_QT_PLUGINS Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin Qt6::QSchannelBackendPlugin)
set(_plugin_installs "")
foreach(plugin ${VESK_QT_PLUGINS})
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "The Qt for Windows has no ${plugin}")
  endif()
  get_target_property(_type ${plugin} QT_PLUGIN_TYPE)
  install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${_type})
  list(APPEND _plugin_installs "$<TARGET_FILE:${plugin}>")
endforeach()

# Plug-ins are looked for beside the program only: without this, Qt would also search a "plugins" folder
# next to the installation folder, which on a custom drive may be writable by anyone.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# Where imported DLLs may come from: Qt's bin folder and, when cross-compiling, the compiler's runtime.
get_target_property(_qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qt_core)
  get_target_property(_qt_core Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(_qt_bin "${_qt_core}" DIRECTORY)
set(_dll_dirs "${_qt_bin}")
foreach(dll ${VESK_MINGW_RUNTIME_DLLS})
  get_filename_component(_dir ${dll} DIRECTORY)
  list(APPEND _dll_dirs ${_dir})
endforeach()
if(CMAKE_CROSSCOMPILING)
  find_program(VESK_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  set(_tool_settings "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${VESK_OBJDUMP}\")")
  # The resolver looks for imported names in lower case ("qt6core.dll"), as a Windows file system
  # would match them: here, a folder of lower-case links to the DLLs stands in for that.
  set(_search_dir ${CMAKE_BINARY_DIR}/dll_search)
  file(REMOVE_RECURSE ${_search_dir})
  file(MAKE_DIRECTORY ${_search_dir})
  foreach(_dir ${_dll_dirs})
    file(GLOB _dlls ${_dir}/*.dll)
    foreach(_dll ${_dlls})
      get_filename_component(_name ${_dll} NAME)
      string(TOLOWER ${_name} _name)
      if(NOT EXISTS ${_search_dir}/${_name})
        file(CREATE_LINK ${_dll} ${_search_dir}/${_name} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  set(_dll_dirs ${_search_dir})
else()
  set(_tool_settings "")
endif()

install(CODE "
  ${_tool_settings}
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"$<TARGET_FILE:veskvpn_app>\"
    LIBRARIES \"$<TARGET_FILE:app>\"
    MODULES ${_plugin_installs}
    DIRECTORIES ${_dll_dirs}
    PRE_EXCLUDE_REGEXES \"^[Aa][Pp][Ii]-[Mm][Ss]-\" \"^[Ee][Xx][Tt]-[Mm][Ss]-\"
    POST_EXCLUDE_REGEXES \"[Ss][Yy][Ss][Tt][Ee][Mm]32\"
    RESOLVED_DEPENDENCIES_VAR _vesk_resolved
    UNRESOLVED_DEPENDENCIES_VAR _vesk_system)
  foreach(_dll \${_vesk_resolved})
    file(REAL_PATH \"\${_dll}\" _file)
    file(INSTALL \"\${_file}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
  endforeach()
")

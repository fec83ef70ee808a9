# The Windows cross-build with Qt (VESK_WINDOWS_WITH_QT): Qt for Windows from VESK_QT_PREFIX (built by
# scripts/build-windows), Qt's host tools (moc, rcc, uic) from this machine's Qt, and the header-only
# QCoro and nlohmann_json from this machine's packages without /usr/include itself on the include path.
set(VESK_QT_PREFIX "" CACHE PATH "Qt for Windows (mingw-w64), as installed by scripts/build-windows")
if(NOT EXISTS "${VESK_QT_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "VESK_WINDOWS_WITH_QT needs VESK_QT_PREFIX, the Qt for Windows that scripts/build-windows builds")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${VESK_QT_PREFIX}")
list(PREPEND CMAKE_PREFIX_PATH "${VESK_QT_PREFIX}")
set(QT_HOST_PATH /usr CACHE PATH "The Qt of this machine, with moc, rcc and uic")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Its CMake packages")

include(${CMAKE_CURRENT_LIST_DIR}/host_json_headers.cmake)

# /usr/include/qcoro6 holds only QCoro's headers.
set(QCORO_INCLUDE_DIR /usr/include/qcoro6 CACHE PATH "QCoro headers")

# The C++ runtime DLLs the programs import (shared, so that objects and exceptions cross DLL boundaries).
set(VESK_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_dll "${_dll}" REALPATH)
  if(NOT EXISTS "${_dll}")
    message(FATAL_ERROR "mingw-w64 runtime ${dll} not found")
  endif()
  list(APPEND VESK_MINGW_RUNTIME_DLLS "${_dll}")
endforeach()

# Qt 6.4's headers declare exported friend operators twice, once without the import attribute; GCC says
# so in every file that includes them (Qt's own build included), which would bury real warnings.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-attributes>)

# Cross-build of the Qt-free parts for 64-bit Windows: the compilers of mingw-w64-qt.cmake, with the C++
# runtime linked in statically so that the programs import only system DLLs; they run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-qt.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(VESK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VESK_WINE64)
  find_program(VESK_WINE64 NAMES wine64 wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE64})

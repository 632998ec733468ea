# Cross-compiling the Windows programs with mingw-w64 on Linux:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The -posix compilers are the ones with std::thread and std::mutex (the
# default win32-thread ones have neither, and GoogleTest needs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVOK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVOK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVOK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVOK_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw-w64 tree only; programs such as
# wine are still looked up on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVOK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked whole, so the programs import system DLLs only and need nothing
# installed beside them (no libstdc++, libgcc or winpthread DLL).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the test programs (and GoogleTest's test discovery) under Wine.
find_program(TAVOK_WINE NAMES wine wine64)
if(TAVOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOK_WINE})
endif()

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

# CTest runs the test programs (and GoogleTest's test discovery) under Wine,
# with the address space laid out the same on every run. Wine 8 as Debian
# packs it has no preloader: its loader sits at a fixed address and the
# kernel starts the loader's heap anywhere in the 1 GiB above it. About one
# start in five thousand, that heap covers 0x7ffe0000, where Wine maps the
# shared user data; the program then ends before its first instruction with
# exit code 1 and, under WINEDEBUG=-all, without a word ("err:virtual:
# virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018"). Without address randomisation the heap starts right after the
# loader, 47 MiB below that page. The programs Wine starts from these
# (tools, the patcher, Wine's own services) inherit the layout.
find_program(TAVOK_WINE NAMES wine wine64)
# Where the system refuses the change (some containers' system call filters
# do), the tests run under plain Wine.
find_program(TAVOK_SETARCH NAMES setarch)
if(TAVOK_SETARCH)
  execute_process(COMMAND ${TAVOK_SETARCH} --addr-no-randomize true RESULT_VARIABLE setarch_refused
                  OUTPUT_QUIET ERROR_QUIET)
  if(setarch_refused)
    message(WARNING "setarch --addr-no-randomize is refused here: Wine may now and then end a test at once")
    set(TAVOK_SETARCH "")
  endif()
endif()
if(TAVOK_WINE AND TAVOK_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOK_SETARCH} --addr-no-randomize ${TAVOK_WINE})
elseif(TAVOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOK_WINE})
endif()

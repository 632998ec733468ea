# How the shipped Windows programs are linked, so that none of them runs a
# DLL that someone left in its folder (a player's Downloads folder):
#
# - Every system library but kernel32 (and the C runtime) is delay-loaded:
#   tavok_delay_<name> below stands for the import library <name>. A static
#   import is resolved before the program's first instruction, looked for
#   beside the program first; a delay-loaded one is loaded at its first call,
#   after platform::win32::SearchSystemFolderOnly (library_search.h) has
#   restricted the search to System32 and loaded from there the libraries
#   that system DLLs load by name.
# - tavok_windows_program(TARGET) gives a program its load configuration,
#   whose DependentLoadFlags restrict the search for the static imports of
#   every DLL the program loads (Windows 10 1607 and later; Wine ignores it).
#
# Included by the top CMakeLists.txt for the Windows build, before any area.

# The delay import library of a system DLL, made with dlltool from the
# functions that mingw-w64's import library names. (Data that a DLL exports
# cannot be delay-loaded; none of ours is.) Made when CMake configures, from
# files of the toolchain only.
function(tavok_delay_import name)
  set(target tavok_delay_${name})
  if(TARGET ${target})
    return()
  endif()
  find_library(TAVOK_IMPORT_LIBRARY_${name} NAMES lib${name}.a REQUIRED)
  set(folder ${CMAKE_BINARY_DIR}/delay_imports)
  set(library ${folder}/lib${name}_delay.a)
  set(input ${TAVOK_IMPORT_LIBRARY_${name}})
  if(NOT EXISTS ${library} OR ${input} IS_NEWER_THAN ${library})
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${CMAKE_NM} --defined-only ${input} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # A function has its thunk (T name) besides its import entry (I __imp_name).
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@?$]*" thunks "${symbols}")
    set(exports "")
    foreach(thunk IN LISTS thunks)
      string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" function "${thunk}")
      string(FIND "${symbols}" " I __imp_${function}\n" imported)
      if(NOT imported EQUAL -1)
        string(APPEND exports "  ${function}\n")
      endif()
    endforeach()
    if(exports STREQUAL "")
      message(FATAL_ERROR "no functions read from ${input}")
    endif()
    file(WRITE ${folder}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${folder}/${name}.def --dllname ${name}.dll
                            --output-delaylib ${library} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # The delay imports' common code (__delayLoadHelper2, which loads a DLL by
  # name with LoadLibraryA, so from where the program's restriction allows)
  # is in mingw-w64's libmingwex, which every program links.
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()

foreach(name advapi32 comctl32 gdi32 ole32 shell32 user32)
  tavok_delay_import(${name})
endforeach()

# The load configuration itself (src/platform/win32/load_config.cpp), in
# every program whole: a static library's object would be left out, as
# nothing refers to it.
add_library(tavok_load_config OBJECT ${PROJECT_SOURCE_DIR}/src/platform/win32/load_config.cpp)

# GNU ld 2.40 does not point the PE header's load-configuration directory at
# _load_config_used, as the Microsoft linker and lld do; a step after the link
# does (cmake/set_load_config.py). Kept rather than linking with lld: the
# programs stay linked by the toolchain that built and tested them, and the
# step fails the build when it finds no load configuration to point at.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tavok_windows_program target)
  target_link_libraries(${target} PRIVATE tavok_load_config)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/set_load_config.py
                             $<TARGET_FILE:${target}>
                     VERBATIM)
endfunction()

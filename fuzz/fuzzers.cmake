# The fuzzers and the libraries each reaches; fuzz/CMakeLists.txt says how
# each build makes them.
tavok_fuzzer(patch_fuzzer LIBS tavok_patch)
tavok_fuzzer(encode_fuzzer LIBS tavok_patch tavok_platform)
tavok_fuzzer(registry_fuzzer LIBS tavok_platform)
tavok_fuzzer(library_folders_fuzzer LIBS tavok_platform)
tavok_fuzzer(launcher_configs_fuzzer LIBS tavok_platform)

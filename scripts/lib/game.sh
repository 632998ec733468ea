# The game's files as the scripts name them: every game file the update
# brings to a new version, as src/game/update.h lists them (the test
# tests/e2e/script_facts_test.cpp holds the two together). Source this file.
game_files=(tavok.vpk tavok.scb TavokDic.txt tavok.exe)

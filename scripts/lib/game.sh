# The game as the scripts name it, as src/game defines it (the test
# tests/e2e/script_facts_test.cpp holds the two together): every game file
# the update brings to a new version, in the update's order, and where its
# installer records the install folder (value game_install_value of the key
# HKEY_CURRENT_USER\game_install_key\game_install_section). Source this file.
game_files=(tavok.vpk tavok.scb TavokDic.txt tavok.exe)
game_install_key='Software\Brax'
game_install_section='Tavok8362'
game_install_value='InstPath'

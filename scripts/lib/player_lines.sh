# The player's lines that the scripts look for, as the program says them in
# src/words/player_lines.cpp (the test tests/e2e/script_facts_test.cpp holds
# the two together). Source this file.
line_title='『タヴォク』修正プログラム'
line_voice_heading='音声ファイルを修正します。しばらく時間がかかります。'
line_patched='  無事修正されました。'
line_finished='修正作業が無事終了しました。'
line_choose_folder='『タヴォク』のフォルダか、その Wine プレフィックスを選んでください'

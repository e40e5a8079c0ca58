# The read-me files say what their readers need: the zip's README.txt (both
# languages) what to do after a run, what the messages that people ask about
# mean and how to get a backup back, in the words the program shows; the
# README its users' sections first, where both programs come from, its two
# set-up commands, and the developers' page it points to.
# Run as: cmake -DSOURCE_DIR=<top> -P check_readmes.cmake
cmake_minimum_required(VERSION 3.25)
set(problems "")

# Each text in the file, in the order given.
function(expect_in_order file)
  file(READ ${SOURCE_DIR}/${file} text)
  set(at 0)
  foreach(part ${ARGN})
    string(SUBSTRING "${text}" ${at} -1 rest)
    string(FIND "${rest}" "${part}" found)
    if(found EQUAL -1)
      set(problems "${problems}\n  ${file}: \"${part}\" missing or out of order" PARENT_SCOPE)
      return()
    endif()
    math(EXPR at "${at} + ${found}")
  endforeach()
endfunction()

# The messages as the program shows them.
file(READ ${SOURCE_DIR}/runs/conversion_runs.h runs_h)
foreach(name kNoOldData kDone)
  string(REGEX MATCH "${name}\\[\\] = \"([^\"]*)\"" found "${runs_h}")
  set(${name} "${CMAKE_MATCH_1}")
endforeach()
file(READ ${SOURCE_DIR}/runs/run_report.cpp report_cpp)
string(REGEX MATCH "本文を読めなかったノートが" lost "${report_cpp}")
string(REGEX MATCH "本文が途中で切れたノートが" cut "${report_cpp}")
if(NOT kNoOldData OR NOT kDone OR NOT lost OR NOT cut)
  message(FATAL_ERROR "the program's messages were not found in runs/")
endif()

expect_in_order(cmake/windows/README.txt
  "「${kDone}」と表示されたら" "新しいバージョンのScribbletonを、新しいデータ（scribl7.*）のあるフォルダで"
  "「${kNoOldData}」と表示されたら" "押すボタンが違う" "scrapconv.exe がデータの横にない"
  "scribl7-report-年月日-時分秒.txt" "「警告」のメッセージ" "${cut}" "${lost}"
  "バックアップから元に戻すには" "scribl7-backup-年月日-時分秒 フォルダの中のファイルを全部、もとの" "scrapset restore"
  "After ${kDone}" "Start the new version of Scribbleton in the folder of the new set"
  "When the window says ${kNoOldData}" "the button was the wrong one" "scrapconv.exe is not beside the data"
  "Damaged old data" "scribl7-report-YYYYMMDD-HHMMSS.txt" "${cut}" "${lost}"
  "Restoring a backup" "move all the files of scribl7-backup-YYYYMMDD-HHMMSS back" "scrapset restore")

expect_in_order(README.md
  "## Getting the programs" "**Linux:**" "`build/bin/scrapconv`" "`build/bin/scrapset`"
  "./run     #" "./test    #"
  "## Converting from the command line" "## On Windows"
  "## For developers" "[docs/developers.md](docs/developers.md)")
# The developers' section is the README's last, and short: the details are on their page.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## For developers" developers)
string(SUBSTRING "${readme}" ${developers} -1 last)
string(REGEX MATCHALL "\n## " later "${last}")
string(LENGTH "${last}" last_length)
if(later OR last_length GREATER 600)
  set(problems "${problems}\n  README.md: the developers' section is not the last and short one")
endif()
foreach(detail "scripts/build-windows" "scripts/test-windows" "tests/robustness/" "export/export_page.js")
  string(FIND "${readme}" "${detail}" found)
  if(NOT found EQUAL -1)
    set(problems "${problems}\n  README.md: \"${detail}\" belongs on docs/developers.md")
  endif()
endforeach()
expect_in_order(docs/developers.md
  "scripts/build [DIR]" "export/export_page.js" "tests/robustness/" "scripts/build-windows" "scripts/test-windows")

if(problems)
  message(FATAL_ERROR "the read-me files lack what their readers need:${problems}")
endif()
message(STATUS "the read-me files say what their readers need")

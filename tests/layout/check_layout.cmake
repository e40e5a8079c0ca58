# The layout's rules, checked on the sources: which folders each folder's
# files may include (the one way data flows, docs/architecture.md), and the
# file names of the scrap sets written once, in their table
# (scrapsets/sets.h), as literals of their own; the causes of failures read
# from the calls and handles that failed, never from a process-wide last
# error (the system's, above the platform; the engine's code, above the
# engine).
# Run as: cmake -DSOURCE_DIR=<the repository> -P check_layout.cmake
cmake_minimum_required(VERSION 3.25)

# Each folder and the folders it may include besides its own.
set(may_include_platform "")
set(may_include_engine platform)
set(may_include_blockfile platform)
set(may_include_scrapsets engine blockfile platform)
set(may_include_inspect scrapsets engine blockfile platform)
set(may_include_runs inspect scrapsets engine blockfile platform)
set(may_include_export inspect scrapsets platform)
set(may_include_cli export runs inspect scrapsets engine blockfile platform)
set(may_include_app runs platform)
set(folders platform engine blockfile scrapsets inspect runs export cli app)

set(problems "")
foreach(folder ${folders})
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" included "${line}")
      if(NOT included STREQUAL folder)
        list(FIND may_include_${folder} ${included} at)
        if(at EQUAL -1)
          file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
          string(APPEND problems "  ${name} includes ${included}/, which ${folder}/ may not include\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# A set's file name standing as a literal of its own anywhere but in the
# table of the sets (help texts and messages that name files in sentences
# aside).
set(set_file_literal "\"(scribble|scribl|scribl5|scribl6|scribl7)\\.(dat|ix0|ix1|tx|itx|tre)\"")
foreach(folder ${folders} bench fuzz)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(source ${sources})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    if(name STREQUAL "scrapsets/sets.h")
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "${set_file_literal}")
    foreach(line ${lines})
      string(REGEX MATCH "${set_file_literal}" literal "${line}")
      string(APPEND problems "  ${name} names ${literal}, which the table of the sets names\n")
    endforeach()
  endforeach()
endforeach()

# Lines of source that match pattern, each said as what it does.
function(forbid source name pattern what)
  file(STRINGS ${source} lines REGEX "${pattern}")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND problems "  ${name} ${what}: ${line}\n")
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

foreach(folder ${folders})
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(source ${sources})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    if(NOT folder STREQUAL "platform")
      forbid(${source} ${name} "[^_a-z]errno|GetLastError|last_file_error" "reads a last error of the system")
    endif()
    if(NOT folder STREQUAL "platform" AND NOT folder STREQUAL "engine")
      forbid(${source} ${name} "[^_a-z]error_code\\(\\)" "reads the engine's last code")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The layout's rules are broken:\n${problems}")
endif()
message(STATUS "layout: every include follows the folders' rules; the sets' file names stand in their table alone; no last error is read above its layer")

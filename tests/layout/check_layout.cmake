# The layout's rules, checked on the sources: which folders each folder's
# files may include (the one way data flows, docs/architecture.md).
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

if(problems)
  message(FATAL_ERROR "The layout's rules are broken:\n${problems}")
endif()
message(STATUS "layout: every include follows the folders' rules")

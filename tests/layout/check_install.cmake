# What `cmake --install` puts in place (cmake/packaging.cmake), the same
# rules that CPack packs: both programs, and the manual page of scrapset
# (on Windows the read-me beside the programs instead).
#   cmake -DBUILD_DIR=... -DPREFIX=... -DWINDOWS=ON|OFF -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(WINDOWS)
  set(expected scrapconv.exe scrapset.exe README.txt)
else()
  set(expected bin/scrapconv bin/scrapset share/man/man1/scrapset.1)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})

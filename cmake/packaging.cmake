# What `cmake --install` puts in place and CPack packs from the same rules:
# on Windows the portable zip (both programs and the read-me at the top of
# one folder), elsewhere a Debian package (the programs in bin/, the manual
# page of scrapset in share/man/man1/).
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS scrapconv scrapset RUNTIME DESTINATION .)
  # The read-me as Notepad reads it on Japanese Windows: UTF-8 with a
  # byte-order mark, CR LF line ends.
  set(readme_source ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme_source})
  file(READ ${readme_source} readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  string(ASCII 239 187 191 bom)
  file(WRITE ${CMAKE_BINARY_DIR}/package/README.txt "${bom}${readme}")
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
else()
  install(TARGETS scrapconv scrapset RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cli/scrapset.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME scribbleton-converter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Scribbleton")
set(CPACK_PACKAGE_CONTACT "Scribbleton converter <scribbleton@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Scribbleton scrap sets (versions 3 to 6) into the new version's set")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME scribbleton-converter-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The libraries' packages found by dpkg-shlibdeps (dpkg-dev) where it is there.
  find_program(SCRAP_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(SCRAP_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libqt6widgets6")
  endif()
endif()
include(CPack)

# What the Windows build needs besides the sources: GoogleTest built from
# Debian's source package, static programs, the resources every program
# carries (manifest, version, icon) and the wrapper through which CTest starts
# the programs under wine.
enable_language(RC)

# No DLLs beside the programs: the C++ runtime, libgcc and winpthreads are
# linked in. A release build is optimised as the Linux build is (-O2: GCC 12's
# -O3 reports false array bounds inside the standard library) and stripped.
add_link_options(-static)
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
add_link_options($<$<CONFIG:Release>:-s>)

set(SCRAP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${SCRAP_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${SCRAP_GTEST_SOURCE} (apt-get install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${SCRAP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (GoogleTest defines GTest::gtest and GTest::gtest_main itself.)

# nlohmann-json is header-only: Debian's headers (nlohmann-json3-dev), seen
# through a folder of the build that holds them alone, since the cross
# compiler must not search the rest of /usr/include.
set(SCRAP_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann-json's headers (Debian package nlohmann-json3-dev)")
if(NOT EXISTS ${SCRAP_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann-json not found in ${SCRAP_JSON_HEADERS} (apt-get install nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
file(CREATE_LINK ${SCRAP_JSON_HEADERS} ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/json-include)

# The wrapper named as the emulator in the toolchain file: every program that
# CTest starts runs under wine as a normal user (scripts/as-wine-user), in the
# wine prefix of this build folder unless WINEPREFIX says otherwise.
set(SCRAP_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)

# Gives a program its resources: the manifest (UTF-8 as the active code page,
# so that the command line and the C library see UTF-8; long paths; aware of
# each screen's DPI, so that the system does not stretch the window's pixels;
# version 6 of the common controls), a version resource with the description given,
# and the converter's icon.
function(scrap_windows_resources target description)
  set(SCRAP_RC_NAME ${target})
  set(SCRAP_RC_DESCRIPTION ${description})
  set(SCRAP_RC_DIR ${PROJECT_SOURCE_DIR}/cmake/windows)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest
               ${PROJECT_SOURCE_DIR}/cmake/windows/scrapconv.ico)
endfunction()

# The manifest alone, for the test programs: they see the file system and
# their command line as the programs do.
function(scrap_windows_manifest target)
  set(SCRAP_RC_DIR ${PROJECT_SOURCE_DIR}/cmake/windows)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/manifest.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
endfunction()

# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, so that std::thread and friends work). Programs run under wine:
# CTest starts them through the emulator set below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SCRAP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SCRAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SCRAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SCRAP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SCRAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under wine, through a wrapper that the build writes
# (it chooses the wine prefix of the build folder and keeps wine quiet).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

// The operating-system side of the platform layer. Two backends implement it,
// POSIX (backend_posix.cpp) and Win32 (backend_win32.cpp); the build compiles
// one of them. platform.cpp stands above both: it keeps the replaceable
// sources (program directory, ticks, calendar, message handler) and counts the
// file calls and makes them fail when a test asks, so that every backend meets
// the same faults. Nothing outside platform/ includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::os {

// Directory of the running executable, ending with kPathSeparator.
std::string executable_dir();

uint32_t tick_count();
void tick_wait_pause();
std::time_t calendar_time();
std::tm local_time(std::time_t t);

// The system's own message box: text, caption, an OK button, no icon.
void message_box(const std::string& text, const std::string& caption);

// Files: the same contracts as the plat:: functions of the same names.
int open(const std::string& path, OpenMode mode);
// Transfers at a byte offset (the layer keeps each descriptor's position):
// the bytes moved, 0 at end of file, -1 on failure.
long read_at(int fd, void* buf, size_t n, int64_t offset);
long write_at(int fd, const void* buf, size_t n, int64_t offset);
int64_t size(int fd);
// Device, file number, size and time of last change; false on failure.
bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified);
int truncate(int fd, int64_t size);
int close(int fd);
int remove(const std::string& path);
bool exists(const std::string& path);
bool directory_exists(const std::string& path);
int make_directory(const std::string& path);
int remove_directory(const std::string& path);
int rename(const std::string& from, const std::string& to);

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted);
void prepare_console();
bool is_terminal(std::FILE* stream);
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace plat::os

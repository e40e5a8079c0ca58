// The operating-system side of the platform layer. Two backends implement it,
// POSIX (backend_posix.cpp) and Win32 (backend_win32.cpp); the build compiles
// one of them. platform.cpp stands above both: it keeps the replaceable
// sources (program directory, ticks, calendar, message handler) and reaches
// the file calls through FileCalls (file_calls.h), where a test's layer may
// stand in between. Nothing outside platform/ includes this header.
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

// The system's own message box: text, caption, an OK button, the icon of the
// message's kind (plat::message_kind).
void message_box(const std::string& text, const std::string& caption);

// Files: the same contracts as the plat:: functions of the same names.
// keep_writers_out: a file opened for writing admits other readers but no
// other writers while it is open (Windows' share mode; nothing to do on POSIX).
int open(const std::string& path, OpenMode mode, bool keep_writers_out = false);
// Transfers at a byte offset: done is the bytes moved (a read stops early at
// the end of the file); false when a call failed, the cause left for
// last_error (done then tells what moved before it).
bool read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done);
bool write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done);
int64_t size(int fd);
// Device, file number, size and time of last change; false on failure.
bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified);
int truncate(int fd, int64_t size);
int close(int fd);
int remove(const std::string& path);
bool exists(const std::string& path);
bool directory_exists(const std::string& path);
// The names of the folders in dir (ending with the separator), in no order.
std::vector<std::string> folders_in(const std::string& dir);
int make_directory(const std::string& path);
int remove_directory(const std::string& path);
int rename(const std::string& from, const std::string& to);
// Makes what was written to the open file durable on the device; 0 on success.
int sync(int fd);
// Makes the names in the folder durable (POSIX: fsync of the directory;
// Windows keeps no such thing apart: 0); 0 on success.
int sync_directory(const std::string& dir);

// The lock file of a folder: taken (a descriptor of this layer, >= 0); or -1,
// with held set when another open holds it, else the cause left for
// last_error. The system lets go of it when the process ends however it
// ends; unlock_file removes the file and lets go of it.
int lock_file(const std::string& path, bool& held);
void unlock_file(int fd, const std::string& path);
// True when some open holds the lock file at path now.
bool lock_file_held(const std::string& path);

// The cause of the call that failed last in this thread: the system's error
// (errno, GetLastError()) and what kind it is. Read right after the failure.
void last_error(FileErrorKind& kind, long& code);
// The system's own words for an error code.
std::string error_text(long code);
// Makes a file of a name of its own in dir and deletes it again: 0 when that
// worked, else -1 with the cause left for last_error.
int probe_create(const std::string& dir);
// The bytes this user may still write on the device of dir; -1 with the
// cause left for last_error when the system cannot tell.
int free_space(const std::string& dir, uint64_t& bytes);
// The folders the system virtualizes and the store of their mirrors (both
// full paths without a closing separator); false where there are none.
bool virtual_store(std::vector<std::string>& roots, std::string& store);
std::string full_path(const std::string& path);
// Asks for (true) or gives back (false) the 1 ms timer.
void precise_ticks(bool on);

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted);
void prepare_console();
bool is_terminal(std::FILE* stream);
int terminal_width(std::FILE* stream);
void write_on_interrupt(const std::string& text);
bool user_language_japanese();
// The wait of plat::wait_for_key (the streams already flushed).
bool wait_for_key(const std::string& prompt);
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace plat::os

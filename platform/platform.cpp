// The layer above the backends: replaceable sources for tests and tools, and
// the counting of file calls with the faults a test asks for. Every file call
// of the program passes here before it reaches the backend, so the same
// faults meet the POSIX and the Win32 files alike.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/backend.h"

namespace plat {

namespace {

std::string g_program_dir_override;
std::function<uint32_t()> g_tick_source;
std::function<std::time_t()> g_calendar_source;
std::function<void(const std::string&, const std::string&)> g_message_handler;
std::function<void(int)> g_fatal_handler;

FileFault g_fault;
long g_file_calls = 0;

// Every open descriptor: its file position and, once it has been written to,
// which file it is. Transfers are positioned (the backends read and write at
// an offset), so a seek is remembered here and costs no system call; it still
// counts as a file call for the faults.
struct OpenFile {
    int64_t position = 0;
    bool known = false;   // device and file number below are read
    uint64_t device = 0;
    uint64_t file = 0;
};
// Held for the whole life of the process, also while static objects are
// destroyed at exit (open tables and indexes close then).
std::unordered_map<int, OpenFile>& g_open = *new std::unordered_map<int, OpenFile>();

// Changes this process made to each file (device, file number), for
// FileIdentity::writes; a change to a file that could not be told adds to
// every file's count.
std::map<std::pair<uint64_t, uint64_t>, uint64_t>& g_writes = *new std::map<std::pair<uint64_t, uint64_t>, uint64_t>();
uint64_t g_untold_writes = 0;

void note_change(int fd, OpenFile& f) {
    if (!f.known) {
        int64_t size = 0, modified = 0;
        f.known = os::identity(fd, f.device, f.file, size, modified);
    }
    if (f.known)
        ++g_writes[{f.device, f.file}];
    else
        ++g_untold_writes;
}

enum class Fault { None, Fail, Short };

// Counts one file call and tells what the fault switch makes of it.
Fault next_call() {
    ++g_file_calls;
    switch (g_fault.mode) {
    case FaultMode::Off:
        return Fault::None;
    case FaultMode::Once:
        return g_file_calls == g_fault.at ? Fault::Fail : Fault::None;
    case FaultMode::ShortOnce:
        return g_file_calls == g_fault.at ? Fault::Short : Fault::None;
    case FaultMode::FromThenOn:
        return g_file_calls >= g_fault.at ? Fault::Fail : Fault::None;
    }
    return Fault::None;
}

}  // namespace

std::string program_dir() {
    if (!g_program_dir_override.empty()) return g_program_dir_override;
    return os::executable_dir();
}

void set_program_dir(const std::string& dir) {
    g_program_dir_override = dir;
    if (!dir.empty() && dir.back() != kPathSeparator && dir.back() != '/') g_program_dir_override += kPathSeparator;
}

uint32_t tick_count() { return g_tick_source ? g_tick_source() : os::tick_count(); }

void set_tick_source(std::function<uint32_t()> source) { g_tick_source = std::move(source); }

void tick_wait_pause() {
    if (g_tick_source) return;  // a replaced tick source moves on its own
    os::tick_wait_pause();
}

std::time_t calendar_time() { return g_calendar_source ? g_calendar_source() : os::calendar_time(); }

void set_calendar_source(std::function<std::time_t()> source) { g_calendar_source = std::move(source); }

std::tm local_time(std::time_t t) { return os::local_time(t); }

void message_box(const std::string& text, const std::string& caption) {
    if (g_message_handler) {
        g_message_handler(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

void set_message_box_handler(std::function<void(const std::string&, const std::string&)> handler) {
    g_message_handler = std::move(handler);
}

void system_message_box(const std::string& text, const std::string& caption) { os::message_box(text, caption); }

void fatal_exit(int status) {
    if (g_fatal_handler) g_fatal_handler(status);
    std::fflush(stdout);
    std::exit(status);
}

void set_fatal_handler(std::function<void(int)> handler) { g_fatal_handler = std::move(handler); }

void fatal_stop(const std::string& text, const std::string& file) {
    message_box(file.empty() ? text : text + ": " + file, "警告");
    fatal_exit(1);
}

int file_open(const std::string& path, OpenMode mode) {
    if (next_call() != Fault::None) return -1;
    const int fd = os::open(path, mode);
    if (fd < 0) return fd;
    OpenFile& f = g_open[fd] = OpenFile{};
    if (mode == OpenMode::Truncate) note_change(fd, f);
    return fd;
}

int64_t file_seek(int fd, int64_t offset) {
    if (next_call() != Fault::None) return -1;
    auto at = g_open.find(fd);
    if (at == g_open.end() || offset < 0) return -1;
    return at->second.position = offset;
}

long file_read(int fd, void* buf, size_t n) {
    Fault f = next_call();
    if (f == Fault::Fail) return -1;
    if (f == Fault::Short) n /= 2;
    auto at = g_open.find(fd);
    if (at == g_open.end()) return -1;
    const long got = os::read_at(fd, buf, n, at->second.position);
    if (got > 0) at->second.position += got;
    return got;
}

long file_write(int fd, const void* buf, size_t n) {
    Fault f = next_call();
    if (f == Fault::Fail) return -1;
    if (f == Fault::Short) n /= 2;
    auto at = g_open.find(fd);
    if (at == g_open.end()) return -1;
    const long put = os::write_at(fd, buf, n, at->second.position);
    if (put > 0) at->second.position += put;
    if (put != 0) note_change(fd, at->second);
    return put;
}

int64_t file_size(int fd) {
    if (next_call() != Fault::None) return -1;
    return os::size(fd);
}

bool file_identity(int fd, FileIdentity& out) {
    if (next_call() != Fault::None) return false;
    auto at = g_open.find(fd);
    if (at == g_open.end()) return false;
    FileIdentity id;
    if (!os::identity(fd, id.device, id.file, id.size, id.modified)) return false;
    // The descriptor's file is known now: its first write needs no reading of it.
    at->second.known = true;
    at->second.device = id.device;
    at->second.file = id.file;
    auto w = g_writes.find({id.device, id.file});
    id.writes = (w == g_writes.end() ? 0 : w->second) + g_untold_writes;
    out = id;
    return true;
}

int file_truncate(int fd, int64_t size) {
    if (next_call() != Fault::None) return -1;
    auto at = g_open.find(fd);
    if (at == g_open.end()) return -1;
    note_change(fd, at->second);
    return os::truncate(fd, size);
}

int file_close(int fd) {
    // Closing is never made to fail: the descriptor is released in every case.
    ++g_file_calls;
    g_open.erase(fd);
    return os::close(fd);
}

int file_remove(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return os::remove(path);
}

bool file_exists(const std::string& path) { return os::exists(path); }

bool directory_exists(const std::string& path) { return os::directory_exists(path); }

int make_directory(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return os::make_directory(path);
}

int remove_directory(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return os::remove_directory(path);
}

int file_rename(const std::string& from, const std::string& to) {
    if (next_call() != Fault::None) return -1;
    return os::rename(from, to);
}

void set_file_fault(FileFault fault) {
    g_fault = fault.at >= 1 ? fault : FileFault{};
    g_file_calls = 0;
}

void set_file_fault(long nth, bool short_io) {
    set_file_fault(FileFault{short_io ? FaultMode::ShortOnce : FaultMode::Once, nth});
}

long file_call_count() { return g_file_calls; }

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted) { return os::sjis_to_utf8(bytes, unconverted); }

void prepare_console() { os::prepare_console(); }

bool is_terminal(std::FILE* stream) { return os::is_terminal(stream); }

std::vector<std::string> command_line(int argc, char** argv) { return os::command_line(argc, argv); }

}  // namespace plat

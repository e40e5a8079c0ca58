// POSIX backend of the platform layer.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

std::string g_program_dir_override;
std::function<uint32_t()> g_tick_source;
std::function<std::time_t()> g_calendar_source;
std::function<void(const std::string&, const std::string&)> g_message_handler;
std::function<void(int)> g_fatal_handler;

FileFault g_fault;
long g_file_calls = 0;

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

bool is_read_only_refusal(int err) { return err == EACCES || err == EROFS || err == EPERM; }

}  // namespace

std::string program_dir() {
    if (!g_program_dir_override.empty()) return g_program_dir_override;
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return std::string(1, kPathSeparator);
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind(kPathSeparator) + 1);
}

void set_program_dir(const std::string& dir) {
    g_program_dir_override = dir;
    if (!dir.empty() && dir.back() != kPathSeparator) g_program_dir_override += kPathSeparator;
}

uint32_t tick_count() {
    if (g_tick_source) return g_tick_source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void set_tick_source(std::function<uint32_t()> source) { g_tick_source = std::move(source); }

void tick_wait_pause() {
    if (g_tick_source) return;  // a replaced tick source moves on its own
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::time_t calendar_time() { return g_calendar_source ? g_calendar_source() : std::time(nullptr); }

void set_calendar_source(std::function<std::time_t()> source) { g_calendar_source = std::move(source); }

std::tm local_time(std::time_t t) {
    std::tm result{};
    localtime_r(&t, &result);
    return result;
}

void message_box(const std::string& text, const std::string& caption) {
    if (g_message_handler) {
        g_message_handler(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void set_message_box_handler(std::function<void(const std::string&, const std::string&)> handler) {
    g_message_handler = std::move(handler);
}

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
    int flags = O_RDWR;
    if (mode == OpenMode::OrCreate) flags |= O_CREAT;
    if (mode == OpenMode::Truncate) flags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    // Old data on a read-only medium: an existing file is opened read-only.
    // An open that may create a file never falls back, so a file the engine
    // makes anew is either writable or reported as not made.
    if (fd < 0 && mode == OpenMode::Existing && is_read_only_refusal(errno))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

int64_t file_seek(int fd, int64_t offset) {
    if (next_call() != Fault::None) return -1;
    if (offset < 0) return -1;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

long file_read(int fd, void* buf, size_t n) {
    Fault f = next_call();
    if (f == Fault::Fail) return -1;
    if (f == Fault::Short) n /= 2;
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
}

long file_write(int fd, const void* buf, size_t n) {
    Fault f = next_call();
    if (f == Fault::Fail) return -1;
    if (f == Fault::Short) n /= 2;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, static_cast<const char*>(buf) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done > 0 ? static_cast<long>(done) : -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<long>(done);
}

int64_t file_size(int fd) {
    if (next_call() != Fault::None) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

int file_truncate(int fd, int64_t size) {
    if (next_call() != Fault::None) return -1;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int file_close(int fd) {
    // Closing is never made to fail: the descriptor is released in every case.
    ++g_file_calls;
    return ::close(fd) == 0 ? 0 : -1;
}

int file_remove(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_directory(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return ::mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

int remove_directory(const std::string& path) {
    if (next_call() != Fault::None) return -1;
    return ::rmdir(path.c_str()) == 0 ? 0 : -1;
}

int file_rename(const std::string& from, const std::string& to) {
    if (next_call() != Fault::None) return -1;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return -1;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

void set_file_fault(FileFault fault) {
    g_fault = fault.at >= 1 ? fault : FileFault{};
    g_file_calls = 0;
}

void set_file_fault(long nth, bool short_io) {
    set_file_fault(FileFault{short_io ? FaultMode::ShortOnce : FaultMode::Once, nth});
}

long file_call_count() { return g_file_calls; }

}  // namespace plat

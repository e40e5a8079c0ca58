// POSIX backend of the platform layer (Linux).
#include "platform/backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace plat::os {

namespace {

bool is_read_only_refusal(int err) { return err == EACCES || err == EROFS || err == EPERM; }

}  // namespace

std::string executable_dir() {
    std::string path(4096, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0) return std::string(1, kPathSeparator);
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);   // cut off: try again with more room
    }
    return path.substr(0, path.rfind(kPathSeparator) + 1);
}

uint32_t tick_count() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// Sleeps until the monotonic clock reaches its next whole millisecond, the
// moment the tick count moves on, so a wait for a new tick ends at the change
// instead of up to a polling interval after it. The timer may fire that much
// late (50 us by default on Linux): the thread asks for 10 us.
void tick_wait_pause() {
#ifdef __linux__
    thread_local const bool slack_set = prctl(PR_SET_TIMERSLACK, 10000UL, 0UL, 0UL, 0UL) == 0;
    (void)slack_set;
#endif
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec = (at.tv_nsec / 1000000 + 1) * 1000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

std::time_t calendar_time() { return std::time(nullptr); }

std::tm local_time(std::time_t t) {
    std::tm result{};
    localtime_r(&t, &result);
    return result;
}

void message_box(const std::string& text, const std::string& caption) {
    // No system message box here: a window program installs its own handler.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

int open(const std::string& path, OpenMode mode, bool /*keep_writers_out*/) {
    // No share modes here: reading alone is what can be had.
    if (mode == OpenMode::ReadOnly) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

bool read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done) {
    done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + int64_t(done)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;   // end of file
        done += static_cast<size_t>(r);
    }
    return true;
}

bool write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done) {
    done = 0;
    while (done < n) {
        ssize_t w =
            ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(offset + int64_t(done)));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = ENOSPC;   // nothing more taken: as a full device
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

int64_t size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    device = static_cast<uint64_t>(st.st_dev);
    file = static_cast<uint64_t>(st.st_ino);
    size = st.st_size;
    modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

int truncate(int fd, int64_t new_size) { return ::ftruncate(fd, static_cast<off_t>(new_size)) == 0 ? 0 : -1; }

int close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folders_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && directory_exists(dir + name)) names.push_back(name);
    }
    ::closedir(d);
    return names;
}

int make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 ? 0 : -1; }

int remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : -1; }

int rename(const std::string& from, const std::string& to) {
    // rename() would replace a file that is there: refuse instead.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

void last_error(FileErrorKind& kind, long& code) {
    code = errno;
    switch (errno) {
    case 0: kind = FileErrorKind::None; break;
    case ENOENT: case ENOTDIR: kind = FileErrorKind::NotFound; break;
    case EACCES: case EPERM: case EROFS: kind = FileErrorKind::AccessDenied; break;
    case EBUSY: case ETXTBSY: case EWOULDBLOCK: kind = FileErrorKind::InUse; break;
    case ENOSPC: case EDQUOT: kind = FileErrorKind::NoSpace; break;
    default: kind = FileErrorKind::Other; break;
    }
}

std::string error_text(long code) { return std::strerror(static_cast<int>(code)); }

int sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return -1;
    return 0;
}

int sync_directory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = 0;
    while ((r = ::fsync(fd)) != 0 && errno == EINTR) {}
    // File systems that cannot flush a directory (EINVAL) keep its names as
    // they keep them: nothing more can be done.
    const int e = errno;
    ::close(fd);
    if (r != 0 && e == EINVAL) return 0;
    errno = e;
    return r == 0 ? 0 : -1;
}

int lock_file(const std::string& path, bool& held) {
    held = false;
    // A lock file that its run removed while this open waited for it is not
    // the folder's lock any more: taken again from a fresh file.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        int r;
        while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
        if (r != 0) {
            const int e = errno;
            ::close(fd);
            held = e == EWOULDBLOCK;
            errno = e;
            return -1;
        }
        struct stat open_file {}, named {};
        if (::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
            open_file.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

void unlock_file(int fd, const std::string& path) {
    // Removed while still held, so that no other run takes the old file.
    ::unlink(path.c_str());
    ::close(fd);
}

bool lock_file_held(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {}
    const bool held = r != 0 && errno == EWOULDBLOCK;
    ::close(fd);   // lets go of the shared lock taken to look
    return held;
}

int probe_create(const std::string& dir) {
    std::string probe = dir;
    if (probe.empty() || probe.back() != kPathSeparator) probe += kPathSeparator;
    probe += ".scrapconv-probe-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

int free_space(const std::string& dir, uint64_t& bytes) {
    struct statvfs s {};
    if (::statvfs(dir.c_str(), &s) != 0) return -1;
    bytes = static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
    return 0;
}

bool virtual_store(std::vector<std::string>&, std::string&) { return false; }

std::string full_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path.empty() ? "." : path, ec);
    if (ec) return path;
    return full.lexically_normal().string();
}

void precise_ticks(bool) {}

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted) {
    std::string result;
    size_t kept = 0;
    auto escape = [&](unsigned char c) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        result += b;
        ++kept;
    };
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : bytes) {
            if (c < 0x80) result += static_cast<char>(c);
            else escape(c);
        }
        if (unconverted) *unconverted += kept;
        return result;
    }
    std::string in = bytes;
    char* src = in.data();
    size_t left = in.size();
    std::string buf(in.size() * 4 + 16, '\0');
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        result.append(buf.data(), static_cast<size_t>(dst - buf.data()));
        if (r == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
            // A byte that does not convert is shown, never dropped.
            escape(static_cast<unsigned char>(*src));
            ++src;
            --left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // The converter gave up: the rest is shown byte by byte rather than lost.
            for (; left > 0; ++src, --left) {
                const auto c = static_cast<unsigned char>(*src);
                if (c < 0x80) result += static_cast<char>(c);
                else escape(c);
            }
        }
    }
    iconv_close(cd);
    if (unconverted) *unconverted += kept;
    return result;
}

void prepare_console() {}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

int terminal_width(std::FILE* stream) {
    struct winsize size {};
    if (!is_terminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

// The text for an interrupt; its length is set last, so that the handler
// never writes a text half copied.
char g_interrupt_text[1024];
volatile sig_atomic_t g_interrupt_length = 0;

void on_interrupt(int sig) {
    if (g_interrupt_length > 0) {
        ssize_t n = ::write(STDERR_FILENO, g_interrupt_text, static_cast<size_t>(g_interrupt_length));
        (void)n;
    }
    // As if no handler had been there: the default action, which ends the program.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void write_on_interrupt(const std::string& text) {
    g_interrupt_length = 0;
    const size_t n = std::min(text.size(), sizeof g_interrupt_text);
    std::memcpy(g_interrupt_text, text.data(), n);
    g_interrupt_length = static_cast<sig_atomic_t>(n);
    struct sigaction action {};
    action.sa_handler = n > 0 ? on_interrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);
}

bool user_language_japanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

// A terminal stays open when the program in it ends: nothing to wait for.
bool wait_for_key(const std::string&) { return false; }

std::vector<std::string> command_line(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace plat::os

// Shared parts of the fuzz targets; see support.h.
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"

// The linker sends every call of puts here (--wrap).
extern "C" int __real_puts(const char* s);
// Each line is recorded before it is printed, so check_fatal_stop can see a stop whose only
// message went through puts. The result is that of the real puts, so callers notice no difference.
extern "C" int __wrap_puts(const char* s) {
    fuzzsupport::announcements().lines.emplace_back(s);
    return __real_puts(s);
}

namespace fuzzsupport {

namespace {

std::string make_scratch() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and
    // afterwards holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "scrapfuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    // Static because a lambda passed to atexit cannot capture. It is constructed before the
    // handler is registered, so it is destroyed only after the handler has run. The error_code
    // overload keeps a failed removal from throwing during exit.
    static std::string to_remove = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(to_remove, ec);
    });
    return pattern + "/";
}

}  // namespace

const std::string& scratch_dir() {
    // The static initialiser runs once, so one directory is made and one exit handler registered
    // however often this is called.
    static const std::string dir = make_scratch();
    return dir;
}

void clear_scratch() {
    // The directory itself stays, so paths built from scratch_dir() remain valid.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void write_file(const std::string& path, std::string_view bytes) {
    write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string_view> carve(const uint8_t* data, size_t size, size_t max_parts) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // Stops one part short of the limit, so the last part keeps any further separators as data:
    // with max_parts 2, "a#SCRAPFILE#b#SCRAPFILE#c" gives "a" and "b#SCRAPFILE#c". Adding 1 on the
    // left avoids an underflow when max_parts is 0. The views point into data and must not outlive
    // it.
    while (parts.size() + 1 < max_parts) {
        size_t at = rest.find(kFileSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kFileSeparator.size());
    }
    parts.push_back(rest);
    return parts;
}

std::string join_files(const std::vector<std::string>& files) {
    std::string out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) out += kFileSeparator;
        out += files[i];
    }
    return out;
}

Announcements& announcements() {
    static Announcements a;
    return a;
}

void reset_announcements() {
    announcements().boxes.clear();
    announcements().lines.clear();
}

void install_environment() {
    static bool done = false;
    if (done) return;
    done = true;
    // Static so that the captureless lambda can reach it. The first reading gives 1001, and the
    // count runs on across inputs.
    static uint32_t tick = 1000;
    plat::set_tick_source([] { return ++tick; });
    plat::set_calendar_source([] { return std::time_t{1300000000}; });
    plat::set_message_box_handler([](const std::string& text, const std::string& caption) {
        announcements().boxes.push_back(caption + ": " + text);
    });
    plat::set_fatal_handler([](int status) {
        std::fflush(stdout);
        throw FatalStop{status};
    });
}

void check_fatal_stop(const FatalStop& stop) {
    if (stop.status != 1) finding("fatal stop with status " + std::to_string(stop.status));
    // A message left from an earlier input would satisfy this test, so the record has to be reset
    // before the run being judged.
    if (!announcements().any()) finding("fatal stop without a message");
}

void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzsupport

// What every fuzz target shares: a scratch directory the targets work in,
// whole-file helpers, the carving of several files out of one input, and the
// fatal stops turned into an exception the target catches.
//
// The program ends itself at its documented fatal stops (plat::fatal_exit).
// In a fuzzer that would end the fuzzing, so the fuzz targets set the
// platform's fatal handler to throw FatalStop instead.
// The stack unwinds as far as the target's catch (every owner on the way is a
// RAII object), and the target then checks that the stop was announced (a
// message box, or the block files' "file_error"/"out of memory" line) and ends
// with status 1, and puts the program's static objects back to closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

struct FatalStop {
    int status;
};

// The scratch directory of this process (created once, ends with '/').
const std::string& scratch_dir();
// Removes every file in the scratch directory.
void clear_scratch();

void write_file(const std::string& path, const uint8_t* data, size_t size);
void write_file(const std::string& path, std::string_view bytes);
std::vector<uint8_t> read_file(const std::string& path);
bool file_present(const std::string& path);

// Splits an input into at most max_parts files at each occurrence of
// kFileSeparator. Parts that the input does not reach are absent (nullopt-like:
// the returned vector is shorter).
inline constexpr std::string_view kFileSeparator = "#SCRAPFILE#";
std::vector<std::string_view> carve(const uint8_t* data, size_t size, size_t max_parts);
// The inverse, for writing seeds.
std::string join_files(const std::vector<std::string>& files);

// Messages announced since the last reset_announcements: message boxes
// (caption and text) and lines the program wrote with puts.
struct Announcements {
    std::vector<std::string> boxes;
    std::vector<std::string> lines;
    bool any() const { return !boxes.empty() || !lines.empty(); }
};
Announcements& announcements();
void reset_announcements();

// Installs the message-box recorder, a tick source that moves on every
// reading and a fixed calendar time. Idempotent.
void install_environment();

// Aborts (a finding) unless the fatal stop was announced and ends with status 1.
void check_fatal_stop(const FatalStop& stop);

// Aborts with a message: a broken invariant is a finding.
[[noreturn]] void finding(const std::string& what);

}  // namespace fuzzsupport

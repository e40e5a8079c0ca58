// Shared by the robustness tests: small old sets of every version, the
// fingerprints of their files, and conversion runs carried out in a child
// process with a time limit, so that a crash, a hang or a fatal stop of the
// run is something the test looks at rather than its own end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"
#include "platform/platform.h"
#include "platform/testing/file_faults.h"

namespace robustness {

struct Version {
    int number;                        // 3, 4, 5 or 6
    ConversionRun run;
    std::vector<std::string> files;    // table, two indexes, text file (and store index)
};

const std::vector<Version>& versions();

// Writes a small set of the version into dir: three records, one of them
// deleted, one with a text of two blocks or pieces. 0 on success.
int write_small_set(const Version& v, const std::string& dir);

// A 64-bit fingerprint (FNV-1a) of each named file that exists in dir.
using Fingerprints = std::map<std::string, uint64_t>;
Fingerprints fingerprints(const std::string& dir, const std::vector<std::string>& names);

// Copies every file of from into to (an existing directory).
void copy_files(const std::string& from, const std::string& to);

// The engine's two ways of moving bytes (engine/io_options.h): the buffered
// path, its default, and the plain path that writes at once.
enum class IoPath { Buffered, Plain };
const char* io_path_name(IoPath path);   // "Buffered", "Plain"

// How a run in a child process ended.
struct ChildOutcome {
    bool finished = false;     // the child ended on its own within the time limit
    bool signalled = false;    // ended by a signal (a crash, or the kill of run_killed_in_child)
    int signal = 0;            // that signal
    int exit_status = -1;      // when it exited
    std::string status;        // the run's status line (empty when none was set)
    std::string output;        // what the child wrote (messages, sanitizer reports)
    long file_calls = 0;       // file calls the run made (counted from its start)
    long tick_readings = 0;    // readings of the tick count the run made
    long first_record_call = 0;   // the file calls made when the first record was done
    long staging_call = 0;     // the file call before which the staging folder was first there, or 0
    long publish_call = 0;     // the file call before which the publish's journal was first there, or 0
    long published_call = 0;   // the first after it before which the staging folder was gone, or 0
};

// Runs v's conversion in dir (its data folder) in a child process with
// a tick that moves on every reading and a fixed calendar time, on the given
// path of the engine, with the file fault switched on as given for the whole
// child (the run, and the closing of what it left open). A run that returns has its tables and text files closed
// as the program's end closes them; a fatal stop ends the child through exit,
// as it ends the program.
// A run of a small set takes well under a second; the limit only has to tell a
// hang. Under wine a process start can stall for many seconds on a busy machine.
#ifdef _WIN32
constexpr int kChildSeconds = 120;
#else
constexpr int kChildSeconds = 30;
#endif
ChildOutcome run_in_child(const Version& v, const std::string& dir, plat::FileFault fault = {},
                        IoPath path = IoPath::Buffered, int seconds = kChildSeconds);

// The runs in children from here on are asked to merge (runs::RunFolders::merge);
// a forked child takes it along (Linux).
void set_children_merge(bool on);

#ifndef _WIN32
// As run_in_child without a fault, but the child's tick source kills the child
// (SIGKILL, nothing closed, nothing flushed) at its kill_at-th reading, before
// that reading returns; or, by file call, before its kill_at-th file call (as
// file_call_count counts them). A run that reads the tick or calls fewer
// times ends as run_in_child's does.
enum class KillBy { TickReading, FileCall };
ChildOutcome run_killed_in_child(const Version& v, const std::string& dir, IoPath path, long kill_at,
                                 KillBy by = KillBy::TickReading);
#endif

// Where a child cannot be forked (Windows), the test program runs itself with
// this flag first; its entry function then hands the command line to
// child_main, which carries out the run and ends the process.
inline constexpr char kChildFlag[] = "--robustness-child";
int child_main(const std::vector<std::string>& args);

// The outcome is one the run defines: ended on its own, no sanitizer report,
// and either status 0 with one of the run's status texts, or status 1 after a
// message (a message box, or the block files' "file_error"/"out of memory").
// Empty when so, else what is wrong.
std::string undefined_ending(const ChildOutcome& o);

}  // namespace robustness

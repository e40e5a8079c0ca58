// The commands of the scrapset tool. Each returns the process's exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "inspect/report.h"
#include "inspect/scrap_tables.h"

namespace inspect {
struct VerifyResult;
}

namespace cli {

using Args = std::vector<std::string>;

// The tool with its arguments (the program's name left out): the command
// they name, the overview, or the page of a folder given alone.
int run_tool(const Args& args);

// How much the tool says: -q/--quiet, the default, --verbose.
enum class Verbosity { Quiet, Normal, Verbose };
Verbosity verbosity();

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kNoOldData = 3;

int convert_command(const Args& args);
int sample_command(const Args& args);
int dump_command(const Args& args);
int check_command(const Args& args);
int export_command(const Args& args);
int verify_command(const Args& args);
int restore_command(const Args& args);
// The web page of the set in folder, written beside the folder (what
// "scrapset DIR" does, and a folder dropped on the program): as export's
// --format html into page_beside(folder).
int page_command(const std::string& folder);
// "<folder>-notes.html" beside folder, or "<folder>-notes (2).html" and on,
// the first name that is free; for a drive or the root "notes.html" in it.
std::string page_beside(const std::string& folder);

// Prints "usage: ..." for a command on standard error and returns kUsage.
int usage_error(const std::string& command, const std::string& problem);
// True when args holds --help or -h.
bool wants_help(const Args& args);
// The absolute form of a directory given on the command line, ending with the
// separator (Windows: UNC and \\?\ paths as they are).
std::string absolute_dir(const std::string& dir);
// When dir is no folder, says "scrapset COMMAND: DIR: no such folder" on
// standard error and returns true.
bool no_such_folder(const std::string& command, const std::string& dir);
// Makes the folder dir and the folders above it that are missing; false
// (with the cause on standard error) when one cannot be made.
bool make_folders(const std::string& command, const std::string& dir);
// Reads the files of dir (absolute, ending with the separator) as the old
// program saw them: from the folder's VirtualStore mirror where it holds them
// (plat::set_read_view). Says so on standard error; returns the mirror or "".
// Settles the folder and its mirror first (settle_new_set_folder).
std::string read_through_view(const std::string& dir);
// What an interrupted conversion left in the new set's folder is finished or
// removed (unless a conversion is running there), and standard error says
// so; also that a conversion is running there.
void settle_new_set_folder(const std::string& folder);

// What a conversion of the set in dir reads that its header or its index
// would hide, one line each (none for the new set); records, when given,
// gets the number of records the conversion reads where the files prove it
// (left as it is when they cannot be read).
std::vector<std::string> recovery_of_set(const sets::ScrapSet& set, const std::string& dir, long* records = nullptr);
// How many of the first records of the old table file carry the deletion mark.
long marked_deleted(const std::string& table, long records);
// convert --dry-run: what a conversion of the set of kind in abs into target
// would do (with merge: merged into a new set there that holds notes), on
// standard output (as JSON with json); writes nothing.
int dry_run(inspect::SetKind kind, const std::string& abs, const std::string& target, bool merge, bool json);

// Prints a verification's differences and its last line on out (a failure
// to read the sets on standard error); returns the exit status: kOk when the
// sets match, else kFailure.
int print_verification(const inspect::VerifyResult& result, FILE* out);
// A verification for --json: "matches", "old_records", "differing", "more",
// "old_damage" and "differences" (lists of lines), "last_line"; "failure"
// when the sets could not be read.
inspect::Value verification_value(const inspect::VerifyResult& result);

}  // namespace cli

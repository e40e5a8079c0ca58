// The scrapset tool's commands, their help, and what they share.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "platform/platform.h"
#include "cli/commands.h"
#include "cli/messages.h"

namespace cli {

namespace {

// One row of the command table. run_tool calls run; the other two fields are only printed.
struct Command {
    // Gets the arguments after the command's name, with the quiet and verbose options already
    // taken out, and returns what becomes the exit status of the program.
    int (*run)(const Args&);
    // Begins with the command's own name, because both the usage line and the overview print only
    // "scrapset " before it.
    const char* synopsis;
    // Printed as an argument of a format and not as the format itself, so a percent sign in it
    // would come out as it stands. It is in English whatever language the usage line above it has.
    const char* help;
};

// The one place where a word typed by the user is tied to a command. The table is built on the
// first call and is constant afterwards, so iterators into it stay valid for the whole run. Names
// are compared exactly, case included, and iterating goes in alphabetical order.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"convert",
         {convert_command, "convert [DIR...] [--from 3|4|5|6] [--to NEWDIR] [--merge] [--no-verify] [--dry-run] [--json]",
          "Converts the old scrap set in DIR (default: the current directory) into the\n"
          "new set (scribl7.*) in the same directory, as the window's buttons do, and\n"
          "then verifies it (see scrapset verify --help). The version is found by\n"
          "itself when DIR holds the old set of one version (scribble.* is version 3,\n"
          "scribl.* 4, scribl5.* 5, scribl6.* 6); when it holds several, --from\n"
          "chooses. The old files are only read. A new set already there is first\n"
          "moved into a folder scribl7-backup-YYYYMMDD-HHMMSS beside it; texts that\n"
          "could not be read or were cut are listed by record. When notes came from\n"
          "damaged parts of the old set, a text was cut or lost or the verification\n"
          "found a difference, a report scribl7-report-YYYYMMDD-HHMMSS.txt is written\n"
          "beside the new set and named.\n"
          "Several folders are converted one after the other, each its own run with\n"
          "the same options, and a line per folder ends the output (with --json an\n"
          "array of the runs' objects); the exit status is the largest of theirs.\n"
          "  --from V     converts the set of version V (3, 4, 5 or 6)\n"
          "  --to NEWDIR  writes the new set and its tree file into NEWDIR, an\n"
          "               existing folder, instead: for old data on a CD-R or a\n"
          "               write-protected stick, read where it lies\n"
          "  --merge      when the new set already there holds notes, keeps them: the\n"
          "               old notes it does not hold yet (the same category, title\n"
          "               and text) are added after its own, which stay as they\n"
          "               were; the set as it was before is kept in the backup\n"
          "               folder all the same, and a second merge adds nothing\n"
          "  --no-verify  leaves the verification out\n"
          "  --dry-run    says what a conversion would do and writes nothing: the\n"
          "               version, the records and how many are marked deleted,\n"
          "               the damage it would read around (as check shows it),\n"
          "               where the new set would go and whether a new set there\n"
          "               would be backed up\n"
          "  --json       the summary as JSON on standard output (see\n"
          "               'scrapset --help')\n"
          "Exit status: 0 every note came over whole (and verified), 3 no old data\n"
          "(of that version) in DIR or no such folder, 2 several old sets and no\n"
          "--from, 1 failure, a text cut or lost, or a difference found."}},
        {"verify",
         {verify_command, "verify [DIR] [--from 3|4|5|6] [--to NEWDIR] [--json]",
          "Holds the new set (scribl7.*) in DIR, or in NEWDIR, against the old set in\n"
          "DIR (chosen as convert chooses it) and shows that nothing was lost: every\n"
          "live old record must be in the new set once, as the conversion makes it,\n"
          "and the new set must hold nothing else. The new set is read as the new\n"
          "version reads it: through its category index and its text store.\n"
          "What a record should be: its category (version 3: spaces made '_', and a\n"
          "folder record for each category before its first scrap); its title, at\n"
          "most 50 bytes, else the first line of its text (up to 41 bytes), else\n"
          "\"Null\" (cuts never split a double-byte character); its whole text; its\n"
          "tag (at most 26 bytes; versions 3 and 4 \"Scribbleton V3\"/\"V4\") and flag.\n"
          "Versions 5 and 6 keep creation and update time (version-6 scraps also the\n"
          "creation tick). Times and ticks made by the conversion cannot be known\n"
          "afterwards: they must be there (not 0, the update time not after the\n"
          "creation time), the ticks in the order the records were written, and the\n"
          "text identifier made from them; convert, which knows when it ran, also\n"
          "checks that they lie within its run. Records without category, title and\n"
          "text are not converted. After version 6, the tree file must list the\n"
          "categories.\n"
          "The old set is read straight from its files, not through its indexes:\n"
          "records past a stale header count are expected when the files prove them\n"
          "(an index names them, or they run on to the end of the table), and the\n"
          "records stand in the order of their categories. An old text cut at damage\n"
          "in its files (a chain that loops or leaves the file, a piece missing from\n"
          "the store) is expected as far as it can be read and counts as a\n"
          "difference, as does a text of which nothing can be read: that note is\n"
          "lost. What the old files hold damaged is listed first.\n"
          "Prints one line per difference (old record number, category, title, what\n"
          "differs; or a new record that no old one accounts for) and a last line\n"
          "\"verified: N of N scraps match the old set\".\n"
          "A merged set (convert --merge) is known by its first records: when they\n"
          "are every record of the newest backup folder's set (scribl7-backup-*),\n"
          "byte for byte, the new set is held against the old set and against that\n"
          "set from before the merge: its records and texts must be unchanged, and\n"
          "each old note must be once either one of them or added after them.\n"
          "  --from V     the old set of version V (3, 4, 5 or 6)\n"
          "  --to NEWDIR  the new set is in NEWDIR (as convert --to wrote it)\n"
          "  --json       the result as JSON: matches, old_records, differing, more,\n"
          "               old_damage, differences, last_line\n"
          "Exit status: 0 the sets match, 1 differences found or a set not readable,\n"
          "2 several old sets and no --from, 3 no old set, no new set or no such\n"
          "folder."}},
        {"dump",
         {dump_command, "dump FILE [--json] [--raw] [--texts]",
          "Prints a table file (.dat, .tx of versions 6 and 7), an index file (.ix0,\n"
          ".ix1, .itx), a block text file (.tx of versions 3 to 5) or, given a text\n"
          "store's table, its texts by identifier. Text is shown as UTF-8; bytes that\n"
          "do not convert are shown as \\xNN.\n"
          "The scrap table of a known set (scribble.dat, scribl.dat, scribl5.dat,\n"
          "scribl6.dat, scribl7.dat) is shown with its fields decoded: creation and\n"
          "update time (CTIME, UTIME) in local time, the creation tick (CMTIME) as a\n"
          "number, the tag and the flag from the spare area (YOBI) as the version\n"
          "lays them out, and a folder record's title as (folder). Other tables show\n"
          "their fields as they lie, binary fields in hex.\n"
          "  --json   the same as JSON; times in ISO 8601 with the local time's\n"
          "           offset (2004-07-12T11:40:00+09:00) and the raw number beside\n"
          "           them (CTIME_raw, UTIME_raw)\n"
          "  --raw    the raw values too: the numbers of the times and YOBI in hex;\n"
          "           for a text store, every piece record\n"
          "  --texts  each record's text: from the text store (version 6, new set)\n"
          "           or the block text file (versions 3 to 5) beside the table"}},
        {"check",
         {check_command, "check DIR [--json]",
          "Checks every scrap set in DIR: table headers, indexes (every live record\n"
          "once, key order, tree shape) and texts. Prints one line per problem and a\n"
          "summary; with --json the sets, each with its problems and what a conversion\n"
          "reads all the same, and the number of problems, as JSON.\n"
          "Exit status: 0 clean, 1 problems found, no scrap set in DIR or\n"
          "no such folder."}},
        {"export",
         {export_command, "export DIR OUT [--format txt|md|json|html] [--set 3|4|5|6|new]",
          "Writes every live scrap of the set in DIR out as UTF-8, for reading the\n"
          "notes without the note manager or keeping them in a plain form. The set\n"
          "is the one --set names; without it, the new set (scribl7.*) when DIR holds\n"
          "one, else the only old set there (several: choose with --set). Its files\n"
          "are only read.\n"
          "  --format txt  (the default) OUT is a new folder: a folder per category,\n"
          "                a file per scrap named after its title, with a short\n"
          "                header (title, category, creation and update time in\n"
          "                local time with its offset from UTC, ISO 8601:\n"
          "                2004-07-12T11:40:00+09:00; tag), an empty line and\n"
          "                the text\n"
          "  --format md   the same as Markdown files\n"
          "  --format json OUT is a new file (- for standard output) holding every\n"
          "                scrap: category, title, text, times in ISO 8601 with\n"
          "                their offset and their raw numbers, creation tick,\n"
          "                tag, flag, text identifier and record number\n"
          "  --format html OUT is a new file (- for standard output): one web page\n"
          "                that any current browser opens, also from a USB stick\n"
          "                without a network: the categories with the number of\n"
          "                scraps in each, the titles under them, the selected\n"
          "                scrap's text with its times and tag, and a search box\n"
          "                that finds titles and texts as you type. Everything is\n"
          "                in the one file; nothing is fetched, and texts are shown\n"
          "                as text, never run. The address can name a scrap by its\n"
          "                record number or fill the search: notes.html#note=12,\n"
          "                notes.html#q=word\n"
          "Names are made safe for every file system (characters that Windows or\n"
          "POSIX refuse become _, at most 100 bytes, no device names); equal names\n"
          "in one folder are numbered: \"name (2).txt\". Folder records stand for\n"
          "categories: each category gets its folder, also an empty one, and no\n"
          "file. Deleted records are left out. Bytes that are not Shift_JIS are kept\n"
          "as \\xNN, never dropped, and the summary counts them.\n"
          "Exit status: 0 done, 3 no such set in DIR or no such folder, 1 failure or\n"
          "texts that could not be read whole (the rest is exported)."}},
        {"restore",
         {restore_command, "restore DIR [BACKUP] | restore --list DIR",
          "Puts the new set (scribl7.*) of a backup folder back in place in DIR: each\n"
          "conversion that found a new set in DIR moved it into a folder\n"
          "scribl7-backup-YYYYMMDD-HHMMSS beside it. BACKUP names that folder; without\n"
          "it, the newest. The set in place is first moved into a backup folder of its\n"
          "own, so that a restore can be undone by restoring that one; the backup\n"
          "restored stays as it is. The files are put in place as a conversion puts its\n"
          "new set (staged, flushed, then exchanged through a journal): when the\n"
          "restore is stopped halfway, DIR holds the earlier set or the restored one,\n"
          "whole, once anything starts there next. A backup that holds no whole set\n"
          "is refused.\n"
          "  --list  lists the backup folders of DIR, oldest first: when each was made,\n"
          "          its number of notes, and whether it holds a whole set (the table,\n"
          "          both indexes, the texts and their index, the table readable)\n"
          "Without the tool: move the scribl7.* files out of DIR (into a folder of\n"
          "their own, to keep them), then move the scribl7.* files of the backup folder\n"
          "into DIR.\n"
          "Exit status: 0 done, 1 no such backup, none in DIR, not a whole set, or a\n"
          "failure (DIR as it was), 2 usage."}},
        {"sample",
         {sample_command, "sample --version 3|4|5|6 DIR",
          "Writes a small sample scrap set of the given version into DIR, for trying\n"
          "the converter. DIR and the folders above it are made when missing."}},
    };
    return table;
}

// The caller chooses the stream: stdout when the overview was asked for, stderr when it follows a
// mistake, so that it does not end up in redirected output.
void print_overview(FILE* out) {
    std::fputs(text(Text::OverviewHead), out);
    // The commonest first, then the rest.
    const std::vector<std::string> first = {"convert", "verify", "restore", "export", "check", "dump", "sample"};
    // A name in the list that the table does not hold is skipped; without that test at() would
    // throw.
    for (const std::string& name : first)
        if (commands().count(name)) std::fprintf(out, "  scrapset %s\n", commands().at(name).synopsis);
    // Catches commands that the list above does not name, so a new row in the table shows up in
    // the overview even when the list is forgotten. At present the list covers the whole table and
    // this loop prints nothing.
    for (const auto& [name, c] : commands())
        if (std::find(first.begin(), first.end(), name) == first.end())
            std::fprintf(out, "  scrapset %s\n", c.synopsis);
    std::fputs(text(Text::OverviewTail), out);
}

}  // namespace

// Returns kUsage so that a command can report and leave in one statement. The problem often
// contains what the user typed, and so it is passed as an argument and never as the format.
int usage_error(const std::string& command, const std::string& problem) {
    // A command name that is not in the table still gets its problem line, only without the usage
    // line after it.
    auto it = commands().find(command);
    std::fprintf(stderr, "scrapset %s: %s\n", command.c_str(), problem.c_str());
    if (it != commands().end()) std::fprintf(stderr, text(Text::Usage), it->second.synopsis);
    return kUsage;
}

// Runs before the command reads its arguments, so a request for help wins over any mistake beside
// it. It does not know which options take values: in "convert --to -h" the -h is a request for
// help too.
bool wants_help(const Args& args) {
    for (const auto& a : args) {
        // After "--" even "--help" is the name of a folder or file, the same rule that
        // read_arguments follows.
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

namespace {
// Written by run_tool alone, before any command runs; the commands read it through verbosity().
Verbosity g_verbosity = Verbosity::Normal;
}  // namespace

Verbosity verbosity() { return g_verbosity; }

// Gives the full path with a separator at its end, so that callers can append a file name
// directly: "old" inside /home becomes "/home/old/". It does not look whether the folder exists.
std::string absolute_dir(const std::string& dir) {
    std::string d = plat::full_path(dir);
    // When no full path can be had, the folder is used as it was given.
    if (d.empty()) d = dir;
    // A '/' counts as an end on every platform, beside the platform's own separator, so no second
    // one is added after it.
    if (d.empty() || (d.back() != '/' && d.back() != plat::kPathSeparator)) d += plat::kPathSeparator;
    return d;
}

// True means that the folder is missing and the message has been printed; the caller then only has
// to choose its exit status.
bool no_such_folder(const std::string& command, const std::string& dir) {
    if (plat::directory_exists(dir)) return false;
    // The two arguments around the name keep the spacing right: with "export" the line begins
    // "scrapset export: ", with an empty command "scrapset: ".
    std::fprintf(stderr, text(Text::NoSuchFolder), command.empty() ? "" : " ", command.c_str(), dir.c_str());
    return true;
}

// Makes the parents first by calling itself on the path above, until it meets a folder that exists
// or a path with no parent. For "a/b/c/" with nothing there yet, a is made, then b, then c. When a
// step fails, the folders already made stay.
bool make_folders(const std::string& command, const std::string& dir) {
    // A copy, because the separators at its end are cut off: left in place, the search for the
    // parent would find the folder itself again. A lone "/" is kept.
    std::string d = dir;
    while (d.size() > 1 && (d.back() == '/' || d.back() == plat::kPathSeparator)) d.pop_back();
    if (d.empty() || plat::directory_exists(d)) return true;
    const size_t up = d.find_last_of(std::string("/") + plat::kPathSeparator);
    // A separator at position 0 means that the parent is the root, which needs no making, so "/x"
    // goes straight to being made.
    if (up != std::string::npos && up > 0 && !make_folders(command, d.substr(0, up + 1))) return false;
    plat::FileError cause;
    // Someone else may make the folder between the first look and this call. What matters is that
    // it exists in the end, so a failed attempt is forgiven when it does.
    if (plat::make_directory(d, &cause) != 0 && !plat::directory_exists(d)) {
        std::fprintf(stderr, "scrapset %s: cannot make the folder %s (%s)\n", command.c_str(), d.c_str(),
                     plat::error_text(cause).c_str());
        return false;
    }
    return true;
}

// Clears up what a stopped conversion may have left in the folder and tells the user about it.
// Nothing is returned: the caller goes on whatever the outcome, even after Failed. The messages go
// to stderr, which keeps them out of a result written to standard output.
void settle_new_set_folder(const std::string& folder) {
    const runs::Settling s = runs::settle_folder_unless_running(folder);
    switch (s.what) {
    case runs::Settled::Nothing:
        // Nothing to settle does not rule out a conversion at work, so that is asked separately;
        // the user should know that the set being read may soon be replaced.
        if (runs::conversion_running_in(folder))
            std::fprintf(stderr, "scrapset: a conversion is running in %s; the new set there is the one before it\n",
                         folder.c_str());
        break;
    case runs::Settled::Running:
        std::fprintf(stderr,
                     "scrapset: a conversion is running in %s; the new set there is the one before it, until the "
                     "conversion puts its own in place\n",
                     folder.c_str());
        break;
    // An interruption before the new set was complete is undone, while one during the exchange,
    // the next case, is carried through to its end.
    case runs::Settled::Discarded:
        std::fprintf(stderr, "scrapset: %s: a conversion was interrupted before its new set was complete; what it "
                     "left in %s has been removed, the folder is as before it\n",
                     folder.c_str(), runs::kStagingFolder);
        break;
    case runs::Settled::Finished:
        // The last two %s form one optional remark. With a backup they read " (the earlier new set
        // is in X)"; without one both are empty and the sentence ends after "finished".
        std::fprintf(stderr, "scrapset: %s: a conversion was interrupted while it put its new set in place; that "
                     "has been finished%s%s\n",
                     folder.c_str(), s.publish.backup.empty() ? "" : " (the earlier new set is in ",
                     s.publish.backup.empty() ? "" : (s.publish.backup + ")").c_str());
        break;
    case runs::Settled::Failed:
        // The line names what failed, why, and where the files now are, since the folder may be
        // between two states and the user has to find them.
        std::fprintf(stderr, "scrapset: %s: a conversion was interrupted while it put its new set in place, and that "
                     "cannot be finished now: %s (%s). Where the files are: %s\n",
                     folder.c_str(), s.publish.failed.c_str(), plat::error_text(s.publish.cause).c_str(),
                     s.publish.left.c_str());
        break;
    }
}

// Prepares a folder for reading and returns its mirror, which is empty when there is none.
// Settling comes before the view is set, and so before the caller reads through it, so that
// leftovers of a stopped conversion are dealt with first.
std::string read_through_view(const std::string& dir) {
    const std::string mirror = plat::virtual_store_mirror(dir);
    // Both places are settled because a file of the set may come from either of them. The test
    // skips a mirror that does not exist.
    for (const std::string& folder : {dir, mirror})
        if (!folder.empty()) settle_new_set_folder(folder);
    // Called with an empty mirror too; only the notice below depends on there being one.
    plat::set_read_view(dir, mirror);
    if (!mirror.empty())
        std::fprintf(stderr, "reading %s as Windows shows it to older programs: each file from %s where it is there\n",
                     dir.c_str(), mirror.c_str());
    return mirror;
}

// The name must be in the table, else at() throws; run_tool looks it up before each call. Help
// that was asked for is a success, so it goes to stdout and the status is kOk.
int show_help(const std::string& name) {
    const Command& c = commands().at(name);
    std::printf(text(Text::Usage), c.synopsis);
    std::printf("\n%s\n", c.help);
    return kOk;
}

// Shown where the console window would close with the program.
const char* const kPressAKey = "\n何かキーを押すと閉じます。(Press any key to close.)\n";

// Takes the arguments without the program's name and returns the exit status. The tests below go
// from the special forms to the table of commands, and their order matters: each one relies on the
// earlier ones having returned.
int run_tool(const Args& given) {
    // The options of every command, wherever they stand before "--".
    Args args;
    // Set anew on each call, so that a second run in one process would not inherit the first one's
    // setting.
    g_verbosity = Verbosity::Normal;
    bool options_ended = false;
    // The verbosity options are taken out here, as read_arguments would call them unknown. When
    // several are given, the last one counts. "-q convert -- -q" leaves "convert -- -q": the
    // second -q stands after "--" and is an operand.
    for (const std::string& a : given) {
        if (!options_ended && (a == "-q" || a == "--quiet")) g_verbosity = Verbosity::Quiet;
        else if (!options_ended && a == "--verbose") g_verbosity = Verbosity::Verbose;
        else args.push_back(a);
        // Comes after the push, so "--" itself is handed on; the command needs it to know where
        // its own options end.
        if (a == "--") options_ended = true;
    }
    // Looked for in first place only, because sample has a --version of its own.
    if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
        std::printf("scrapset %s\n", SCRAPSET_VERSION);
        return kOk;
    }
    // Has to come before the test for a lone "help" further down, which would answer "help
    // convert" with the overview. Words after the command's name are ignored.
    if (args.size() >= 2 && args[0] == "help") {
        if (commands().count(args[1])) return show_help(args[1]);
        std::fprintf(stderr, text(Text::HelpUnknown), args[1].c_str());
        print_overview(stderr);
        return kUsage;
    }
    // Without the "--" the folder stands first, where the tests below look for it. This is how a
    // folder whose name begins with '-' can be given alone.
    if (args.size() == 2 && args[0] == "--") args.erase(args.begin());   // "scrapset -- DIR"
    // Nothing was asked for, so this counts as a usage error on stderr, although --help prints the
    // same overview with success. The wait is for a console window that would close before the
    // text can be read.
    if (args.empty()) {
        print_overview(stderr);
        plat::wait_for_key(kPressAKey);
        return kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_overview(stdout);
        return kOk;
    }
    // The table is asked before the disk: a folder called "convert" given alone runs the command,
    // while "./convert" reaches the folder.
    auto it = commands().find(args[0]);
    if (it == commands().end() && args.size() == 1 && plat::directory_exists(args[0])) {
        // A folder alone, as when one is dropped on the program.
        const int status = page_command(args[0]);
        // The status is kept first so that the wait can come between the finished page and the
        // return, with the messages still in view.
        plat::wait_for_key(kPressAKey);
        return status;
    }
    if (it == commands().end()) {
        // A path alone names a folder that is not there.
        const bool path = args.size() == 1 && args[0].find_first_of(std::string("/") + plat::kPathSeparator) != std::string::npos;
        // The remark about the folder is added only for a single argument with a separator in it:
        // "sets/old" gets it, a mistyped command name such as "covnert" does not.
        std::fprintf(stderr, text(Text::UnknownCommand), args[0].c_str(), path ? text(Text::AndNoSuchFolder) : "");
        print_overview(stderr);
        plat::wait_for_key(kPressAKey);   // several folders dropped at once, say
        return kUsage;
    }
    // Drops the command's name, so that the command does not take it for an operand.
    Args rest(args.begin() + 1, args.end());
    // Tested before the command is started, so "convert --help" converts nothing.
    if (wants_help(rest)) return show_help(args[0]);
    return it->second.run(rest);
}

}  // namespace cli

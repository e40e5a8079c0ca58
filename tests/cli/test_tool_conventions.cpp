// What scrapset shares with other command-line tools: its version, help for
// a command, "--" ending the options, -q and --verbose, a progress line that
// fits the terminal, and paths with spaces as users have them.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>

#include "cli/progress.h"
#include "runs/conversion_runs.h"
#include "support/scrapset_run.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::has;
using scrapset_test::Result;
using scrapset_test::scrapset;
using scrapset_test::scrapset_with;
using testsupport::TempDir;

TEST(ToolConventions, VersionAndHelpOfACommand) {
    for (const char* option : {"--version", "-V"}) {
        const Result r = scrapset(option);
        EXPECT_EQ(r.status, 0) << option;
        // "scrapset 1.2.3"
        const std::string version = r.out.rfind("scrapset ", 0) == 0 ? r.out.substr(9) : "";
        // Without the "scrapset " prefix the version is an empty string, which has no dots, so the
        // count fails here. The character test below would accept an empty string.
        EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << option << r.out;
        EXPECT_EQ(version.find_first_not_of("0123456789.\n"), std::string::npos) << option << r.out;
        // "1.2.3\n" has 6 characters, the shortest form that passes. The size is tested first so
        // that back() is not called on an empty string, and the first newline must also be the
        // last character, which rules out a second line.
        EXPECT_TRUE(version.size() >= 6 && version.back() == '\n' && version.find('\n') == version.size() - 1)
            << option << r.out;
    }
    for (const char* command : {"convert", "verify", "check", "dump", "export", "sample"}) {
        const Result help = scrapset(std::string("help ") + command);
        EXPECT_EQ(help.status, 0) << command;
        // Both ways of asking must print the same bytes, so the usage line tested next holds for
        // either.
        EXPECT_EQ(help.out, scrapset(std::string(command) + " --help").out) << command;
        EXPECT_EQ(help.out.rfind(std::string("usage: scrapset ") + command, 0), 0u) << command;
    }
    const Result unknown = scrapset("help frobnicate", true);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(has(unknown.out, "unknown command 'frobnicate'")) << unknown.out;
    // The overview names the options every command takes.
    const Result overview = scrapset("--help");
    for (const char* option : {"--quiet", "--verbose", "--version", "scrapset help COMMAND"})
        EXPECT_TRUE(has(overview.out, option)) << option;
}

TEST(ToolConventions, DoubleDashEndsTheOptions) {
    // Before "--" an option, after it an operand: here a folder named --help.
    EXPECT_EQ(scrapset("check --help").status, 0);
    // The usage text must be absent and the name present: together they show that --help was taken
    // as a folder to check. The status is nonzero because the working directory is expected to
    // hold no such folder.
    const Result r = scrapset("check -- --help", true);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(has(r.out, "usage: scrapset check")) << r.out;
    EXPECT_TRUE(has(r.out, "--help")) << r.out;
    // -q after "--" is no option of the tool either.
    EXPECT_TRUE(has(scrapset("check -- -q", true).out, "-q"));
}

// The same folder is converted four times in a row: plain, twice quiet, then verbose. A new set
// from an earlier run must therefore not stop a later one, and the four outputs differ by the
// options alone.
TEST(ToolConventions, QuietAndVerbose) {
    TempDir d;
    ASSERT_EQ(scrapset("sample --version 5 " + d.path()).status, 0);
    const Result normal = scrapset("convert " + d.path(), true);
    ASSERT_EQ(normal.status, 0) << normal.out;
    EXPECT_TRUE(has(normal.out, "records read:"));
    // The sample holds 5 records, one of them marked deleted, so the progress count runs to 4.
    EXPECT_TRUE(has(normal.out, "converted 4 of 4 records")) << normal.out;
    // This text is what tells the verbose run below from a plain one.
    EXPECT_FALSE(has(normal.out, runs::kDone));
    // The option is accepted before the command as well as after it, in its short and long form.
    for (const char* quiet : {"-q convert ", "convert --quiet "}) {
        const Result q = scrapset(quiet + d.path(), true);
        EXPECT_EQ(q.status, 0) << quiet << q.out;
        EXPECT_FALSE(has(q.out, "records read:")) << quiet << q.out;
        EXPECT_FALSE(has(q.out, "converted 4 of 4")) << quiet << q.out;
        // Quiet drops the summary and the progress but keeps the result of the proof.
        EXPECT_TRUE(has(q.out, "verified:")) << quiet << q.out;
    }
    // Verbose: each step of the run as the window's status line shows it.
    const Result v = scrapset("convert --verbose " + d.path(), true);
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(has(v.out, runs::kDone)) << v.out;
    EXPECT_TRUE(has(v.out, "records read:"));
}

TEST(ToolConventions, ProgressLineFitsTheTerminal) {
    // Width not known: the bar 30 wide, as always.
    EXPECT_EQ(cli::progress_line(15, 30, 2.0, 0), "[###############               ] 15/30 records  2.0/s  0:07 left ");
    // A wide terminal does not stretch the bar: 200 columns give the same line as an unknown
    // width.
    EXPECT_EQ(cli::progress_line(15, 30, 2.0, 200), cli::progress_line(15, 30, 2.0, 0));
    for (int width = 1; width <= 120; ++width) {
        for (long done : {1L, 500L, 123456L}) {
            const std::string line = cli::progress_line(done, 123456, 1234.5, width);
            // Strictly less than the width, so the last column stays free and the terminal has no
            // cause to wrap. At width 1 that leaves room for nothing but an empty line.
            EXPECT_LT(static_cast<int>(line.size()), width) << width << " [" << line << "]";
            // Below 40 columns the count may be dropped to make the line fit; from 40 on it has to
            // be there, even at its longest, the 13 characters of 123456/123456.
            if (width >= 40) {
                EXPECT_TRUE(has(line, std::to_string(done) + "/123456")) << width << line;
            }
        }
    }
    // With a bar of 10 the line is 29 characters long, the most that fits in 30 columns. It has no
    // rate and no time left.
    EXPECT_EQ(cli::progress_line(100, 100, 5, 30), "[##########] 100/100 records ");
    // Width 6 gives 5 spaces between the two returns, one less than the width, for the same reason
    // as the progress line: the cursor must not run past the last column.
    EXPECT_EQ(cli::clearing_line(6), "\r     \r");
}

TEST(ToolConventions, PathsWithSpacesAsUsersHaveThem) {
    // The tool where Windows puts programs, the data in a folder with spaces.
    TempDir d;
    const std::filesystem::path programs = std::filesystem::path(d.path()) / "Program Files (x86)" / "Scrap Sets";
    std::filesystem::create_directories(programs);
    // The copy keeps the executable's own file name, and with it the suffix that Windows needs to
    // run it.
    const std::filesystem::path tool = programs / std::filesystem::path(SCRAPSET_EXE).filename();
    std::filesystem::copy_file(SCRAPSET_EXE, tool);
    // The path ends in a separator because file names are appended to it as plain text below, and
    // the tool's message is compared with it as given.
    const std::string data = d.path() + "My notes (old)" + std::string(1, std::filesystem::path::preferred_separator);
    std::filesystem::create_directories(data);
    // The arguments go as a list, one element per argument, so the spaces in a path do not split
    // it.
    ASSERT_EQ(scrapset_with({"sample", "--version", "6", data}, false, "TZ=UTC", tool.string()).status, 0);
    const Result r = scrapset_with({"convert", data}, false, "TZ=UTC", tool.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "converted version 6 in " + data)) << r.out;
    EXPECT_TRUE(std::filesystem::exists(data + "scribl7.dat"));
}

}  // namespace

namespace {

TEST(ToolConventions, AMissingFolderIsNamedAsSuch) {
    TempDir d;
    const std::string missing = d.path() + "no-such";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // check reports an absent folder as a problem (1), while the commands that look for a set in
    // it report that there is no data (3).
    const Case cases[] = {
        {{"convert", missing}, 3},
        {{"convert", "--from", "5", missing}, 3},
        {{"verify", missing}, 3},
        {{"check", missing}, 1},
        {{"export", missing, d.path() + "out"}, 3},
        {{"export", missing, "-", "--format", "json"}, 3},
        {{missing + "/"}, 2},   // no command either: a usage error
    };
    for (const Case& c : cases) {
        const Result r = scrapset_with(c.args, true);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(has(r.out, missing)) << c.args[0] << r.out;
        EXPECT_TRUE(has(r.out, "no such folder")) << c.args[0] << r.out;
        // An absent folder must not pass for an existing one without a set, nor, in check, for one
        // in which nothing was wrong.
        EXPECT_FALSE(has(r.out, "no old scrap set")) << c.args[0] << r.out;
        EXPECT_FALSE(has(r.out, "0 problems")) << c.args[0] << r.out;
    }
    // verify's --to folder too.
    ASSERT_EQ(scrapset("sample --version 4 " + d.path()).status, 0);
    // The old set is there by now, so status 3 can come from the --to folder alone.
    const Result to = scrapset_with({"verify", d.path(), "--to", missing}, true);
    EXPECT_EQ(to.status, 3);
    EXPECT_TRUE(has(to.out, "no such folder")) << to.out;
}

TEST(ToolConventions, SampleMakesItsFolder) {
    TempDir d;
    // None of the three levels exists yet, and the path has no separator at its end, so sample and
    // convert must both cope with that form.
    const std::string deep = d.path() + "new/deeper/set";
    const Result r = scrapset_with({"sample", "--version", "4", deep});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(deep + "/scribl.dat"));
    EXPECT_EQ(scrapset_with({"convert", deep}).status, 0);
    // Where a folder cannot be made, the cause is given.
    testsupport::write_bytes(d.path() + "file", {1, 2, 3});
    // "file" is a regular file, so no folder can be made below it. The expected text stops at
    // "file" and so matches whether the message names that path or the longer one.
    const Result blocked = scrapset_with({"sample", "--version", "4", d.path() + "file/set"}, true);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(has(blocked.out, "cannot make the folder " + d.path() + "file")) << blocked.out;
}

TEST(ToolConventions, DumpOfAFileOfNoFormatSaysSo) {
    TempDir d;
    ASSERT_EQ(scrapset("sample --version 4 " + d.path()).status, 0);
    std::vector<uint8_t> noise(5000);
    // A fixed pattern rather than random bytes, so each run dumps the same file. It starts 0, 37,
    // 74 and goes on to 222, then 8 (259 - 251), and repeats after 251 bytes.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 % 251);
    testsupport::write_bytes(d.file("noise.bin"), noise);
    const std::string text = "just some words, not a table\n";
    testsupport::write_bytes(d.file("words.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    testsupport::write_bytes(d.file("empty"), {});
    for (const char* name : {"noise.bin", "words.txt", "empty"}) {
        const Result r = scrapset_with({"dump", d.file(name)}, true);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(has(r.out, d.file(name) + " is none of the formats")) << name << r.out;
    }
    // The block text file of the set is one.
    const Result tx = scrapset_with({"dump", d.file("scribl.tx")});
    EXPECT_EQ(tx.status, 0);
    EXPECT_TRUE(has(tx.out, "kind: \"block text file\"")) << tx.out.substr(0, 300);
}

}  // namespace

namespace {

TEST(ToolConventions, ConvertOfSeveralFoldersEndsWithALinePerFolder) {
    TempDir d;
    const std::string sep(1, std::filesystem::path::preferred_separator);
    const std::string a = d.path() + "alice" + sep, b = d.path() + "bob" + sep, none = d.path() + "nobody" + sep;
    ASSERT_EQ(scrapset_with({"sample", "--version", "4", a}).status, 0);
    ASSERT_EQ(scrapset_with({"sample", "--version", "6", b}).status, 0);
    // The folder without data stands between the two good ones, so bob being converted shows that
    // the run goes on after a failure. The exit status is still 3, not the 0 of the last folder.
    const Result r = scrapset_with({"convert", a, none, b});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(std::filesystem::exists(a + "scribl7.dat"));
    EXPECT_TRUE(std::filesystem::exists(b + "scribl7.dat"));
    // Each run said its own summary; the last lines sum them up.
    EXPECT_TRUE(has(r.out, "converted version 4 in " + a)) << r.out;
    EXPECT_TRUE(has(r.out, "converted version 6 in " + b)) << r.out;
    // The folders come in the order of the arguments, each with the status it would have given
    // alone.
    EXPECT_TRUE(has(r.out, "\n3 folders:\n  " + a + ": done (0)\n  " + none + ": no old data (3)\n  " + b +
                               ": done (0)\n"))
        << r.out;
    // Both folders already hold a new set from the run above; converting again is no error.
    EXPECT_EQ(scrapset_with({"convert", a, b}).status, 0);

    // As JSON: one array, an object per folder.
    const Result j = scrapset_with({"convert", "--json", a, none, b});
    const nlohmann::json runs = scrapset_test::parse_json(j.out);
    ASSERT_TRUE(runs.is_array()) << j.out;
    // The elements are indexed below, so the test has to stop here if one is absent.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].at("folder"), a);
    EXPECT_EQ(runs[0].at("exit_status"), 0);
    EXPECT_TRUE(has(runs[0].at("backup").get<std::string>(), "scribl7-backup-"));
    EXPECT_EQ(runs[1].at("folder"), none);
    EXPECT_EQ(runs[1].at("exit_status"), 3);
    // The version is a JSON string, not a number.
    EXPECT_EQ(runs[2].at("version"), "6");
}

}  // namespace

namespace {

TEST(ToolConventions, MessagesInTheUsersLanguage) {
    TempDir d;
    ASSERT_EQ(scrapset("sample --version 5 " + d.path()).status, 0);
    struct Case {
        const char* env;
        bool japanese;
    };
    const Case cases[] = {
        {"LANG=ja_JP.UTF-8", true}, {"LC_MESSAGES=ja_JP.UTF-8", true}, {"LANG=C", false},
        {"LANG=en_US.UTF-8", false}, {"LC_ALL=C", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const Result help = scrapset_with({"--help"}, false, c.env);
        // Comparing with the flag tests both directions: the Japanese text must appear in the
        // Japanese cases and must be absent in the others.
        EXPECT_EQ(has(help.out, "使い方: scrapset コマンド"), c.japanese) << help.out;
        EXPECT_EQ(has(help.out, "usage: scrapset COMMAND"), !c.japanese) << help.out;
        EXPECT_TRUE(has(help.out, "scrapset convert [DIR...]"));   // the synopses are the commands' own
        const Result usage = scrapset_with({"check", "--bogus"}, true, c.env);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(has(usage.out, "不明なオプション --bogus"), c.japanese) << usage.out;
        EXPECT_EQ(has(usage.out, "使い方: scrapset check"), c.japanese) << usage.out;
        const Result missing = scrapset_with({"check", d.path() + "none"}, true, c.env);
        EXPECT_EQ(has(missing.out, "そのようなフォルダはありません"), c.japanese) << missing.out;
        // The folder is converted anew in each case, and this has to come before the check below,
        // which counts 2 sets: the old one and the new one made here.
        const Result convert = scrapset_with({"convert", d.path()}, true, c.env);
        EXPECT_EQ(convert.status, 0);
        EXPECT_EQ(has(convert.out, "  読んだレコード:      4 件 (旧テーブルの 5 件中)"), c.japanese) << convert.out;
        EXPECT_EQ(has(convert.out, "  records read:        4 of 5"), !c.japanese) << convert.out;
        const Result check = scrapset_with({"check", d.path()}, false, c.env);
        EXPECT_EQ(has(check.out, "検査したセット 2 個"), c.japanese) << check.out;
        // The converter's status texts are the same in both.
        EXPECT_TRUE(has(scrapset_with({"convert", "--verbose", d.path()}, true, c.env).out, runs::kDone));
    }
    // LC_ALL comes before LANG.
    const std::string both =
        testsupport::run_program(SCRAPSET_EXE, {"--help"}, false, {"LANG=ja_JP.UTF-8", "LC_ALL=C"}).out;
    // LANG=ja_JP.UTF-8 alone gives Japanese in the first case above, so English here can only come
    // from LC_ALL.
    EXPECT_TRUE(has(both, "usage: scrapset COMMAND")) << both;
}

}  // namespace

namespace {

// The manual page's commands (the ".B" line of each ".TP" under COMMANDS)
// are the tool's, as its overview lists them, synopses and all.
TEST(ToolConventions, ManualPageListsTheToolsCommands) {
    const std::string page = scrapset_test::file_text(SCRAPSET_MANUAL);
    ASSERT_FALSE(page.empty());
    std::vector<std::string> manual;
    bool in_commands = false;
    std::string previous;
    std::istringstream lines(page);
    // The loop header sets previous, so it is also updated when the body leaves by continue. It
    // thus holds the line directly above, which the .TP test depends on.
    for (std::string line; std::getline(lines, line); previous = line) {
        // Any section heading decides anew, so the heading after COMMANDS ends the collecting.
        if (line.rfind(".SH", 0) == 0) in_commands = line == ".SH COMMANDS";
        if (!in_commands || previous != ".TP" || line.rfind(".B ", 0) != 0) continue;
        std::string synopsis;
        for (size_t i = 3; i < line.size(); ++i) {
            // Only the backslash is skipped; the '-' is added on the next turn, so "\-\-json"
            // becomes "--json". Other backslashes are kept.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;   // "\-" is '-'
            synopsis += line[i];
        }
        manual.push_back("scrapset " + synopsis);
    }
    std::vector<std::string> tool;
    std::istringstream overview(scrapset("--help").out);
    bool in_list = false;
    for (std::string line; std::getline(overview, line);) {
        // The list runs from the heading to the first line that is not a synopsis. Cutting the two
        // spaces of indent leaves "scrapset ...", the form built from the manual above.
        if (line == "Commands:") in_list = true;
        else if (in_list && line.rfind("  scrapset ", 0) == 0) tool.push_back(line.substr(2));
        else if (in_list) break;
    }
    // Without this, two empty lists would compare equal and the test would pass with nothing read.
    ASSERT_FALSE(tool.empty());
    // The order counts too: the manual must list the commands in the sequence of the overview.
    EXPECT_EQ(manual, tool);
}

}  // namespace

// Where a run reads and writes: the old set's folder as the old program saw
// it under Windows' file virtualization (each old file from the folder's
// VirtualStore mirror where it is there, the new set where the old program
// wrote), a folder where nothing can be made, and old or new files that
// another program holds. The virtualized folders are set by the tests, so
// this runs on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "scrapsets/sample_sets.h"
#include "support/fault_guard.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"

using testsupport::RecordingSink;
using testsupport::Snapshot;
using testsupport::TempDir;

namespace {

using testsupport::scrap_of;

std::vector<std::string> titles_in(const std::string& dir) {
    std::vector<std::string> titles;
    for (const auto& r : testsupport::new_records(dir)) titles.push_back(r.title);
    std::sort(titles.begin(), titles.end());
    return titles;
}

bool file_holds(const std::string& path, const std::string& text) {
    const auto bytes = testsupport::read_bytes(path);
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Every file under dir, folders included, as bytes ("" for a folder).
Snapshot tree(const std::string& dir) {
    Snapshot all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(testsupport::fs_path(dir))) {
        const std::string name = testsupport::utf8_path(e.path());
        all[name] = e.is_regular_file() ? testsupport::read_bytes(name) : std::vector<uint8_t>();
    }
    return all;
}

// Puts the files of before back into dir and removes everything else there.
void restore(const std::string& dir, const Snapshot& before) {
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        std::filesystem::remove_all(e.path());
    for (const auto& [path, bytes] : before) testsupport::write_bytes(path, bytes);
}

// A program folder under a virtualized "Program Files" and the store of its
// mirrors, both in one temporary folder; the program's folder is the runs' data folder.
class RunFolders : public ::testing::Test {
protected:
    RunFolders() {
        plat::set_tick_source([this] { return ++tick; });
        plat::set_message_box_handler([this](const std::string& text, const std::string&) { shown += text + "\n"; });
        const std::string pf = root.path() + "Program Files";
        std::filesystem::create_directories(testsupport::fs_path(pf + sep + "Scribbleton"));
        store = root.path() + "VirtualStore";
        plat::set_virtual_store({pf}, store);
        folder = pf + sep + "Scribbleton" + sep;
        mirror = plat::mirror_in_store(folder, {pf}, store);
    }
    ~RunFolders() override {
        close_all_tables();
        plat::set_virtual_store({}, "");
        plat::set_tick_source(nullptr);
        plat::set_message_box_handler(nullptr);
    }
    void make_mirror() { std::filesystem::create_directories(testsupport::fs_path(mirror)); }

    static constexpr char sep = plat::kPathSeparator;
    TempDir root;
    std::string store, folder, mirror;
    uint32_t tick = 1000;
    RecordingSink sink;
    RunOutcome outcome;
    std::string shown;
};

TEST(VirtualStore, MirrorOfAFolderUnderAVirtualizedRoot) {
    const char s = plat::kPathSeparator;
    auto p = [s](std::string path) {
        std::replace(path.begin(), path.end(), '/', s);
        return path;
    };
    const std::vector<std::string> roots = {p("C:/Program Files"), p("C:/Program Files (x86)/")};
    const std::string store = p("C:/Users/u/AppData/Local/VirtualStore");
    struct Case {
        std::string dir, mirror;
    } cases[] = {
        {p("C:/Program Files/Scribbleton/"), p("C:/Users/u/AppData/Local/VirtualStore/Program Files/Scribbleton/")},
        {p("C:/Program Files (x86)/Scribbleton/old/"),
         p("C:/Users/u/AppData/Local/VirtualStore/Program Files (x86)/Scribbleton/old/")},
        {p("C:/Program Files/"), p("C:/Users/u/AppData/Local/VirtualStore/Program Files/")},
        {p("C:/Program Files2/Scribbleton/"), ""},   // a name that only begins like a root
        {p("C:/Programs/Scribbleton/"), ""},
        {p("D:/data/Scribbleton/"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(plat::mirror_in_store(c.dir, roots, store), c.mirror);
    }
    EXPECT_EQ(plat::mirror_in_store(cases[0].dir, roots, ""), "") << "no store, no mirror";
#ifdef _WIN32
    EXPECT_EQ(plat::mirror_in_store("c:\\PROGRAM FILES\\Scribbleton\\", roots, store),
              "C:\\Users\\u\\AppData\\Local\\VirtualStore\\PROGRAM FILES\\Scribbleton\\")
        << "Windows names folders without regard to case";
#endif
}

TEST_F(RunFolders, TheOldSetIsReadFromTheMirrorAndTheNewSetWrittenThere) {
    // The folder holds the set as it was installed; the person's notes went into the mirror.
    ASSERT_EQ(samples::write_v6(folder, {scrap_of("k", "stale", "old text")}), 0);
    make_mirror();
    ASSERT_EQ(samples::write_v6(mirror, {scrap_of("k", "real one", "first"), scrap_of("m", "real two", "second")}), 0);
    const Snapshot folder_before = tree(folder), mirror_old = testsupport::snapshot(mirror);
    std::string elsewhere;
    struct Sink : RecordingSink {
        std::string* to;
        void written_elsewhere(const std::string& f) override { *to = f; }
    } s;
    s.to = &elsewhere;

    outcome = run_from6(s, {folder});
    ASSERT_EQ(s.status, runs::kDone) << shown;
    EXPECT_EQ(titles_in(mirror), (std::vector<std::string>{"real one", "real two"}));
    EXPECT_EQ(elsewhere, mirror);
    EXPECT_EQ(outcome.new_set_dir, mirror);
    EXPECT_EQ(tree(folder), folder_before) << "the program's folder is not touched";
    EXPECT_EQ(testsupport::snapshot(mirror, true), mirror_old) << "the old set is only read";
    EXPECT_TRUE(plat::file_exists(mirror + "scribl7.tre"));
}

TEST_F(RunFolders, EachOldFileComesFromTheMirrorWhereItIsThere) {
    // The table and its indexes were written by the old program (mirror); the
    // text store is still the one in the folder.
    // Both sets' records have the same times, so the same text identifier:
    // the mirror's table finds its text in the folder's store.
    make_mirror();
    ASSERT_EQ(samples::write_v6(folder, {scrap_of("k", "stale title", "text from the folder")}), 0);
    ASSERT_EQ(samples::write_v6(mirror, {scrap_of("k", "real title", "text from the mirror")}), 0);
    for (const char* name : {"scribl6.tx", "scribl6.itx"}) std::filesystem::remove(testsupport::fs_path(mirror + name));

    outcome = run_from6(sink, {folder});
    ASSERT_EQ(sink.status, runs::kDone) << shown;
    EXPECT_TRUE(file_holds(mirror + "scribl7.tx", "text from the folder"));
    EXPECT_EQ(titles_in(mirror), std::vector<std::string>{"real title"});
    EXPECT_FALSE(plat::file_exists(folder + "scribl7.dat"));
}

TEST_F(RunFolders, AFolderThatCannotBeWrittenSendsTheNewSetToItsMirror) {
    ASSERT_EQ(samples::write_legacy(4, folder, {scrap_of("k", "one", "text")}), 0);
    make_mirror();   // there, but without old files
    SCRAP_MAKE_FOLDER_UNWRITABLE_OR_SKIP(folder);
    outcome = run_from4(sink, {folder});
    ASSERT_EQ(sink.status, runs::kDone) << shown;
    EXPECT_EQ(titles_in(mirror), std::vector<std::string>{"one"});
    EXPECT_EQ(outcome.new_set_dir, mirror);
}

TEST_F(RunFolders, AFolderThatCannotBeWrittenWithoutMirrorSaysWhyAndWhatToDo) {
    ASSERT_EQ(samples::write_legacy(5, folder, {scrap_of("k", "one", "text")}), 0);
    SCRAP_MAKE_FOLDER_UNWRITABLE_OR_SKIP(folder);
    const Snapshot before = tree(folder);
    outcome = run_from5(sink, {folder});
    EXPECT_EQ(outcome.result, RunResult::FolderNotWritable);
    EXPECT_EQ(sink.status, runs::kNewSetFailed);
    EXPECT_NE(shown.find(folder), std::string::npos) << shown;
    EXPECT_NE(shown.find(runs::kCopyFolderRemedy), std::string::npos) << shown;
    EXPECT_FALSE(outcome.reason.empty()) << "the system's words for why";
    EXPECT_NE(shown.find(outcome.reason), std::string::npos) << shown;
    EXPECT_EQ(tree(folder), before);
    EXPECT_TRUE(sink.enabled[RunButton::From5]) << "nothing was done: the buttons stay";
}

// Started from the command line, a run stopped by a held file says to run
// the command again, not to press a button.
TEST_F(RunFolders, AHeldFileFromTheCommandLineSaysToRunTheCommandAgain) {
    ASSERT_EQ(samples::write_v6(folder, {scrap_of("k", "one", "text")}), 0);
    struct CommandSink : RecordingSink {
        bool from_command_line() const override { return true; }
    } command;
    {
        testsupport::FaultGuard fault(plat::FileFault{plat::FaultMode::Once, 1, plat::FileErrorKind::InUse});
        outcome = run_from6(command, {folder});
    }
    EXPECT_EQ(outcome.result, RunResult::OldSetInUse);
    EXPECT_NE(shown.find(std::string(runs::kHeldBy) + runs::kRetryCommand), std::string::npos) << shown;
    EXPECT_EQ(shown.find(runs::kRetryButton), std::string::npos) << shown;
}

// Another program holding a file shows as a sharing violation at some file
// call. Before anything is written that ends the run with "in use" (old or
// new files), nothing changed and the buttons as they were; the person closes
// the other program and presses again.
TEST_F(RunFolders, FilesHeldByAnotherProgramStopTheRunBeforeAnythingChanges) {
    ASSERT_EQ(samples::write_v6(folder, {scrap_of("k", "one", "text"), scrap_of("k", "two", "")}), 0);
    // A new set from an earlier conversion, which the new version may hold open.
    for (const char* name : runs::kNewSetFiles) testsupport::write_bytes(folder + name, {1, 2, 3});
    const Snapshot before = tree(folder);
    bool old_seen = false, new_seen = false;
    // The calls before the first record, and those of the publish at the end.
    sink = RecordingSink();
    long calls = 0;
    {
        testsupport::FaultGuard count(1000000);
        outcome = run_from6(sink, {folder});
        calls = plat::file_call_count();
    }
    close_all_tables();
    std::vector<long> faulted;
    for (long call = 1; call <= calls; ++call)
        if (call <= 60 || call > calls - 70) faulted.push_back(call);
    for (long call : faulted) {
        SCOPED_TRACE("call " + std::to_string(call));
        restore(folder, before);
        sink = RecordingSink();
        shown.clear();
        {
            testsupport::FaultGuard fault(plat::FileFault{plat::FaultMode::Once, call, plat::FileErrorKind::InUse});
            outcome = run_from6(sink, {folder});
        }
        close_all_tables();
        const RunResult r = outcome.result;
        if (r != RunResult::OldSetInUse && r != RunResult::NewSetInUse) continue;
        (r == RunResult::OldSetInUse ? old_seen : new_seen) = true;
        EXPECT_EQ(sink.status, r == RunResult::OldSetInUse ? runs::kOldInUse : runs::kNewInUse);
        EXPECT_NE(shown.find(std::string(runs::kHeldBy) + runs::kRetryButton), std::string::npos) << shown;
        // The old file, or the file or folder of the new set's place (a step of the publish).
        if (r == RunResult::OldSetInUse) {
            EXPECT_NE(shown.find(folder + "scribl6."), std::string::npos) << shown;
        }
        EXPECT_EQ(outcome.where.rfind(folder, 0), 0u);
        EXPECT_EQ(outcome.where.find(runs::kStagingFolder), std::string::npos) << "said as the place's own";
        EXPECT_NE(shown.find(": " + outcome.where), std::string::npos) << shown;
        EXPECT_EQ(sink.enabled, RecordingSink().enabled) << "every button as it was";
        EXPECT_EQ(tree(folder), before) << "nothing changed";   // no folder made either
    }
    EXPECT_TRUE(old_seen);
    EXPECT_TRUE(new_seen);
    // Pressed again once the other program has closed: the conversion runs.
    restore(folder, before);
    sink = RecordingSink();
    outcome = run_from6(sink, {folder});
    EXPECT_EQ(sink.status, runs::kDone) << shown;
    EXPECT_EQ(titles_in(folder), (std::vector<std::string>{"one", "two"}));
}

}  // namespace

// A run's hold on its folder and on the disk: one conversion at a time in the
// folder of the new set (a lock taken before anything there is moved or made,
// let go of at the end, never left behind by a killed holder), and a new set
// that is flushed to the device before the run says "変換終了", a flush that
// fails making the run incomplete.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <set>

#include "app/conversion_runs.h"
#include "engine/node_store.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/no_proof.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"

using testsupport::RecordingSink;
using testsupport::RunEnv;
using testsupport::Snapshot;

namespace {

using testsupport::scrap_of;

// Notes at every record whether the folder's lock was held then, and the file
// calls made when the run told of its backup.
struct LockWatchingSink : RecordingSink {
    std::string dir;
    bool held_throughout = true;
    long calls_at_backup = 0;
    void backed_up(const std::string& folder) override {
        RecordingSink::backed_up(folder);
        calls_at_backup = plat::file_call_count();
    }
    void progress(long done, long total) override {
        RecordingSink::progress(done, total);
        held_throughout = held_throughout && runs::conversion_running_in(dir);
    }
};

class RunDurable : public ::testing::Test {
protected:
    RunDurable() {
        plat::set_calendar_source([] { return std::time_t{1700000000}; });
        plat::set_message_box_handler([this](const std::string& text, const std::string&) { shown += text + "\n"; });
        sink.dir = env.dir.path();
    }
    ~RunDurable() override {
        plat::set_calendar_source(nullptr);
        plat::set_message_box_handler(nullptr);
        plat::set_file_fault(0);
        close_all_tables();
    }
    std::string lock_path() const { return env.dir.path() + runs::kLockFile; }

    RunEnv env;
    LockWatchingSink sink;
    std::string shown;
};

TEST_F(RunDurable, ASecondRunInTheFolderChangesNothingAndSaysSo) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "text")}), 0);
    run_from6(sink);
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(sink.held_throughout) << "the run held the folder's lock at every record";
    EXPECT_FALSE(plat::file_exists(lock_path())) << "let go of and removed at the end";
    EXPECT_FALSE(runs::conversion_running_in(env.dir.path()));

    // Another run holds the folder: a second run moves nothing aside and
    // makes nothing; the buttons stay as they were.
    const Snapshot before = testsupport::snapshot(env.dir.path());
    {
        plat::FileLock other;
        ASSERT_EQ(other.take(lock_path()), plat::LockResult::Taken);
        EXPECT_TRUE(runs::conversion_running_in(env.dir.path()));
        sink = LockWatchingSink();
        run_from6(sink);
        EXPECT_EQ(sink.outcome.result, RunResult::FolderBusy);
        EXPECT_EQ(sink.status, runs::kFolderBusy);
        EXPECT_NE(shown.find(std::string("このフォルダではほかの変換が実行中です: ") + env.dir.path()), std::string::npos)
            << shown;
        EXPECT_FALSE(sink.all_conversion_buttons_disabled());
        EXPECT_EQ(sink.backup, "");
        Snapshot now = testsupport::snapshot(env.dir.path());
        now.erase(runs::kLockFile);
        EXPECT_EQ(now, before) << "nothing changed";
    }
    // Once the other run has ended, the button converts.
    sink = LockWatchingSink();
    sink.dir = env.dir.path();
    run_from6(sink);
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_NE(sink.backup, "");
}

#ifndef _WIN32
TEST_F(RunDurable, AKilledHolderLeavesNoLock) {
    ASSERT_EQ(samples::write_legacy(4, env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        plat::FileLock lock;
        if (lock.take(lock_path()) != plat::LockResult::Taken) _exit(2);
        _exit(0);   // as a kill: no release, the file stays
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(plat::file_exists(lock_path()));
    EXPECT_FALSE(runs::conversion_running_in(env.dir.path()));
    run_from4(sink);
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_FALSE(plat::file_exists(lock_path()));
}
#endif

// The last file calls of a run flush the new set: each file is flushed
// through the descriptor the run kept open, then the folder. A fault at any of them makes the run incomplete,
// naming what could not be flushed; none of them is left out. (The proof,
// which reads both sets after the flush, is off: its calls are not counted.)
TEST_F(RunDurable, AFlushThatFailsMakesTheRunIncomplete) {
    testsupport::NoProof no_proof;
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "text")}), 0);
    const Snapshot old_set = testsupport::snapshot(env.dir.path());
    // Every run reads the old set's files from the disk alike: no nodes kept
    // from the writing of the set or from an earlier run.
    forget_kept_stores();
    plat::set_file_fault(plat::FileFault{plat::FaultMode::Off, 0});
    run_from6(sink);
    const long calls = plat::file_call_count();
    ASSERT_EQ(sink.status, runs::kDone);
    std::set<std::string> new_files;
    for (const char* name : runs::kNewSetFiles)
        if (plat::file_exists(env.dir.file(name))) new_files.insert(env.dir.file(name));
    ASSERT_GE(new_files.size(), 5u);

    std::set<std::string> named;
    int incomplete = 0;
    for (long n = calls - 3 * long(new_files.size()) - 1; n <= calls; ++n) {
        SCOPED_TRACE("file call " + std::to_string(n) + " of " + std::to_string(calls));
        testsupport::TempDir dir;
        for (const auto& [name, bytes] : old_set) testsupport::write_bytes(dir.file(name), bytes);
        plat::set_program_dir(dir.path());
        env.tick = 1000;
        sink = LockWatchingSink();
        shown.clear();
        forget_kept_stores();
        plat::set_file_fault(plat::FileFault{plat::FaultMode::Once, n});
        run_from6(sink);
        plat::set_file_fault(0);
        // Faults before the flush: the tree file's writing.
        if (sink.outcome.result == RunResult::Done || sink.outcome.result == RunResult::TreeNotWritten) continue;
        EXPECT_EQ(sink.outcome.result, RunResult::Incomplete);
        EXPECT_EQ(sink.status, runs::kConvertFailed);
        EXPECT_NE(shown.find(sink.outcome.where), std::string::npos) << shown;
        ++incomplete;
        std::string where = sink.outcome.where;
        if (where.rfind(dir.path(), 0) == 0) where = env.dir.path() + where.substr(dir.path().size());
        named.insert(where);
    }
    plat::set_program_dir(env.dir.path());
    // Per file a flush (its open takes the kept descriptor, a close never
    // fails), then the folder.
    EXPECT_EQ(incomplete, int(new_files.size()) + 1);
    std::set<std::string> expected = new_files;
    expected.insert(env.dir.path());
    EXPECT_EQ(named, expected);
}

// The renames that move an existing new set aside reach the device before the
// run writes: a fault at that flush makes the run incomplete, naming the
// backup folder or the folder it lies in.
TEST_F(RunDurable, TheBackupsRenamesAreFlushed) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    run_from5(sink);
    ASSERT_EQ(sink.status, runs::kDone);
    const Snapshot with_new_set = testsupport::snapshot(env.dir.path());
    forget_kept_stores();
    plat::set_file_fault(plat::FileFault{plat::FaultMode::Off, 0});
    sink = LockWatchingSink();
    run_from5(sink);
    ASSERT_NE(sink.backup, "");
    const long told = sink.calls_at_backup;

    // The calls just before the run tells of the backup: the last renames and
    // the flushes (a fault elsewhere may end in a fatal stop).
    std::set<std::string> named;
    for (long n = told - 3; n <= told; ++n) {
        testsupport::TempDir dir;
        for (const auto& [name, bytes] : with_new_set) testsupport::write_bytes(dir.file(name), bytes);
        plat::set_program_dir(dir.path());
        forget_kept_stores();
        sink = LockWatchingSink();
        plat::set_file_fault(plat::FileFault{plat::FaultMode::Once, n});
        run_from5(sink);
        plat::set_file_fault(0);
        if (sink.outcome.result != RunResult::Incomplete || sink.backup.empty()) continue;
        if (sink.outcome.where == sink.backup) named.insert("backup");
        if (sink.outcome.where == dir.path()) named.insert("folder");
    }
    plat::set_program_dir(env.dir.path());
    EXPECT_EQ(named, (std::set<std::string>{"backup", "folder"}));
}

}  // namespace

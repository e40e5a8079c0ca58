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

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "platform/testing/file_faults.h"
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

// Notes at every record whether the folder's lock was held then, and
// whether it still was when the run set its status line at its end.
struct LockWatchingSink : RecordingSink {
    std::string dir;
    bool held_throughout = true;
    bool held_at_end = false;
    void set_status(const std::string& text) override {
        RecordingSink::set_status(text);
        held_at_end = runs::conversion_running_in(dir);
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

    plat::FaultLayer faults;
    RunEnv env;
    LockWatchingSink sink;
    RunOutcome outcome;
    std::string shown;
};

TEST_F(RunDurable, ASecondRunInTheFolderChangesNothingAndSaysSo) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "text")}), 0);
    outcome = run_from6(sink, {env.dir.path()});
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
        outcome = run_from6(sink, {env.dir.path()});
        EXPECT_EQ(outcome.result, RunResult::FolderBusy);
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
    outcome = run_from6(sink, {env.dir.path()});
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
    outcome = run_from4(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_FALSE(plat::file_exists(lock_path()));
}
#endif

// The last file calls of a run flush the staged new set (each file through
// the descriptor the run kept open, then the staging folder) and publish it.
// A fault at any of them leaves the folder as it was, the earlier new set in
// place, and says so, naming what could not be flushed or moved; else the
// run ends "変換終了" with its set in place and the earlier one in the backup.
TEST_F(RunDurable, AFlushOrPublishThatFailsLeavesTheFolderAsItWas) {
    // The proof, which reads both sets after the publish, is off: its calls
    // are not counted.
    testsupport::NoProof no_proof;
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "text")}), 0);
    testsupport::write_bytes(env.dir.file("scribl7.dat"), std::vector<uint8_t>(300, 0x41));
    testsupport::write_bytes(env.dir.file("scribl7.tre"), {'x'});
    const Snapshot before = testsupport::snapshot(env.dir.path());
    Snapshot earlier;
    for (const char* name : {"scribl7.dat", "scribl7.tre"}) earlier[name] = before.at(name);
    plat::set_file_fault(plat::FileFault{plat::FaultMode::Off, 0});
    outcome = run_from6(sink, {env.dir.path()});
    const long calls = plat::file_call_count();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(sink.held_at_end) << "the lock is held until the run has ended";
    std::set<std::string> new_files;
    for (const char* name : runs::kNewSetFiles)
        if (plat::file_exists(env.dir.file(name))) new_files.insert(env.dir.file(name));
    ASSERT_EQ(new_files.size(), 6u);

    std::set<std::string> named;
    int failed = 0;
    // The flushes (three calls a file) and the publish: plan, backup folder,
    // two moves aside, six in, each journaled and flushed, then the
    // staging folder removed.
    for (long n = calls - 100; n <= calls; ++n) {
        SCOPED_TRACE("file call " + std::to_string(n) + " of " + std::to_string(calls));
        testsupport::TempDir dir;
        for (const auto& [name, bytes] : before) testsupport::write_bytes(dir.file(name), bytes);
        env.tick = 1000;
        sink = LockWatchingSink();
        sink.dir = dir.path();
        shown.clear();
        plat::set_file_fault(plat::FileFault{plat::FaultMode::Once, n});
        outcome = run_from6(sink, {dir.path()});
        plat::set_file_fault(0);
        // Faults while records are written leave an incomplete set, published.
        if (outcome.result == RunResult::Done || outcome.result == RunResult::Incomplete) {
            EXPECT_EQ(testsupport::snapshot(sink.backup + "/"), earlier);
            // A fault at the staging folder's removal leaves what the next start removes.
            EXPECT_NE(runs::settle_folder_unless_running(dir.path()).what, runs::Settled::Failed);
            EXPECT_FALSE(plat::directory_exists(dir.file(runs::kStagingFolder)));
            continue;
        }
        EXPECT_FALSE(plat::directory_exists(dir.file(runs::kStagingFolder)));
        // Faults before the flush (the tree file's writing) fail the run too.
        ++failed;
        EXPECT_EQ(testsupport::snapshot(dir.path()), before) << "the folder as it was";
        EXPECT_FALSE(sink.all_conversion_buttons_disabled());
        EXPECT_NE(shown.find(outcome.where), std::string::npos) << shown;
        EXPECT_NE(shown.find("以前の新しいデータ（scribl7.*）は " + dir.path() + " にそのまま残っています"),
                  std::string::npos)
            << shown;
        std::string where = outcome.where;
        if (where.rfind(dir.path(), 0) == 0) where = env.dir.path() + where.substr(dir.path().size());
        named.insert(where);
    }
    EXPECT_GT(failed, 30);
    // Every file's flush, the folder's, and the moves of the publish were made to fail.
    for (const std::string& file : new_files) EXPECT_TRUE(named.count(file)) << file;
    EXPECT_TRUE(named.count(env.dir.path()));
}

}  // namespace

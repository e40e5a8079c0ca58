// A restore of a backup killed (SIGKILL: nothing closed, nothing flushed)
// before each of its file calls in turn: whatever starts next on the folder
// settles it, and the folder then holds the set that was in place byte for
// byte with the backups as they were, or the backup's set with the set that
// was in place in a backup of its own; no staging folder. Kills need
// signals: Linux only.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/file_faults.h"
#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "runs/restore_runs.h"
#include "scrapsets/sample_sets.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// The new set's files directly in dir.
Files new_set_in(const std::string& dir) {
    Files out;
    for (const char* name : runs::kNewSetFiles)
        if (plat::file_exists(dir + name)) out[name] = testsupport::read_bytes(dir + name);
    return out;
}

std::vector<std::string> backups_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const runs::Backup& b : runs::list_backups(dir)) out.push_back(b.name);
    return out;
}

// Copies dir's files and folders (one level down) into to.
void copy_folder(const std::string& from, const std::string& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

TEST(KilledRestore, AtEveryFileCallTheFolderHoldsOneWholeSet) {
    // A folder with a version-5 conversion in a backup and a version-6 one in place.
    testsupport::TempDir original;
    uint32_t tick = 1000;
    plat::set_tick_source([&] { return ++tick; });
    testsupport::RecordingSink sink;
    ASSERT_EQ(samples::write_demo(5, original.path()), 0);
    ASSERT_EQ(run_from5(sink, {original.path(), ""}).result, RunResult::Done);
    const Files earlier = new_set_in(original.path());
    ASSERT_EQ(samples::write_demo(6, original.path()), 0);
    ASSERT_EQ(run_from6(sink, {original.path(), ""}).result, RunResult::Done);
    plat::set_tick_source(nullptr);
    const Files in_place = new_set_in(original.path());
    const std::vector<std::string> backups = backups_in(original.path());
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_NE(earlier, in_place);

    // The clean restore: how many file calls it makes.
    long calls = 0;
    {
        testsupport::TempDir clean;
        copy_folder(original.path(), clean.path());
        plat::FaultLayer faults;
        plat::set_file_fault({});
        ASSERT_EQ(runs::restore_backup(clean.path(), "").result, runs::RestoreResult::Done);
        calls = plat::file_call_count();
        ASSERT_EQ(new_set_in(clean.path()), earlier);
    }
    ASSERT_GT(calls, 10);

    int kept = 0, restored = 0, closes = 0;
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE("killed before file call " + std::to_string(k) + " of " + std::to_string(calls));
        testsupport::TempDir dir;
        copy_folder(original.path(), dir.path());
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            static plat::FaultLayer faults;
            static long kill_at = 0;
            kill_at = k;
            plat::set_file_fault({});
            plat::set_file_call_hook([](long call) {
                if (call == kill_at) ::raise(SIGKILL);
            });
            runs::restore_backup(dir.path(), "");
            std::_Exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // A close is counted but never stops the restore: the kill before
        // the next call stands for it.
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ++closes;
        }

        // What starts next on the folder settles it.
        runs::settle_folder_unless_running(dir.path());
        EXPECT_FALSE(plat::directory_exists(runs::staging_dir(dir.path())));
        const Files now = new_set_in(dir.path());
        const std::vector<std::string> after = backups_in(dir.path());
        if (now == in_place) {
            ++kept;
            EXPECT_EQ(after, backups);
        } else {
            ++restored;
            EXPECT_EQ(now, earlier) << "neither the set in place nor the backup's";
            ASSERT_EQ(after.size(), 2u);
            EXPECT_EQ(new_set_in(dir.path() + after[1] + "/"), in_place) << "the set in place was not kept";
        }
        EXPECT_EQ(new_set_in(dir.path() + backups[0] + "/"), earlier) << "the backup restored changed";
        // Nothing the killed restore left stops the next one.
        EXPECT_EQ(runs::restore_backup(dir.path(), backups[0]).result, runs::RestoreResult::Done);
        EXPECT_EQ(new_set_in(dir.path()), earlier);
    }
    EXPECT_LT(closes, calls);
    EXPECT_GT(kept, 0);
    EXPECT_GT(restored, 0);
}

}  // namespace

#endif

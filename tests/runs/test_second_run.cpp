// A conversion holds its folder until its proof has ended: `scrapset
// convert` started in that folder after the first run has put its new set in
// place, while the first proves it, changes nothing and says that another
// conversion is running; the first run's proof finds its set as it made it.
#include <gtest/gtest.h>

#include <filesystem>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "scrapsets/sample_sets.h"
#include "support/child_process.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"
#include "inspect/verify.h"
#include "platform/testing/file_faults.h"

namespace {

TEST(SecondRun, StartedWhileTheFirstProvesItsSetIsRefused) {
    plat::FaultLayer faults;
    testsupport::RunEnv env;
    const std::string dir = env.dir.path();
    ASSERT_EQ(samples::write_v6(dir, {testsupport::scrap_of("k", "one", "text"), testsupport::scrap_of("m", "two", "t")}),
              0);
    std::vector<testsupport::ProgramResult> tries;
    long after_publish = 0;
    // From the publish's end on (no staging folder, the new set in place),
    // every eighth file call: the proof reads both sets then.
    plat::set_file_call_hook([&](long) {
        if (tries.size() >= 3 || plat::directory_exists(runs::staging_dir(dir)) ||
            !plat::file_exists(dir + "scribl7.dat"))
            return;
        if (after_publish++ % 8 == 0)
            tries.push_back(testsupport::run_program(SCRAPSET_EXE, {"convert", "--from", "6", dir}, true));
    });
    testsupport::RecordingSink sink;
    const RunOutcome outcome = run_from6(sink, {dir});
    plat::set_file_call_hook(nullptr);
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    ASSERT_TRUE(outcome.proof.has_value());
    EXPECT_TRUE(outcome.proof->matches());
    ASSERT_GE(tries.size(), 2u) << "the proof made too few file calls to be caught";
    for (const testsupport::ProgramResult& r : tries) {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(runs::kFolderBusy), std::string::npos) << r.out;
    }
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        EXPECT_EQ(e.path().filename().string().rfind("scribl7-backup-", 0), std::string::npos)
            << "a second run moved the first run's set aside";
    EXPECT_FALSE(runs::conversion_running_in(dir));
}

}  // namespace

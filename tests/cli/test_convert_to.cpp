// scrapset convert --to: an old set in a read-only folder, read where it lies,
// converts into another folder; its files stay byte for byte as they were.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/new_set_files.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

using scrapset_test::has;
// Writes the fixture set of version into dir/old/, makes its files read-only
// and the folder one that takes no new file; the folder's path.
std::string read_only_old_set(int version, const TempDir& dir) {
    const std::string old = dir.file("old") + plat::kPathSeparator;
    std::filesystem::create_directory(old);
    EXPECT_EQ(fixture::write(version, old), 0);
    for (const auto& e : std::filesystem::directory_iterator(old))
        EXPECT_TRUE(testsupport::make_read_only(e.path().string())) << e.path();
    EXPECT_TRUE(testsupport::make_folder_unwritable(old));
    return old;
}

TEST(ConvertTo, ReadOnlyOldSetConvertsIntoAnotherFolder) {
    if (!testsupport::read_only_refusal().empty()) GTEST_SKIP() << testsupport::read_only_refusal();
    if (!testsupport::unwritable_folder_refusal().empty()) GTEST_SKIP() << testsupport::unwritable_folder_refusal();
    for (int version : {3, 4, 5, 6}) {
        SCOPED_TRACE(version);
        TempDir dir, target;
        const std::string old = read_only_old_set(version, dir);
        if (HasFailure()) return;
        const testsupport::Snapshot before = testsupport::snapshot(old);
        const std::string from = "convert --from " + std::to_string(version) + " " + old;

        // Beside the old set, on a medium that takes no file, the new set cannot be made.
        Result beside = scrapset(from, true);
        EXPECT_EQ(beside.status, 1) << beside.out;
        EXPECT_EQ(testsupport::snapshot(old), before);

        Result r = scrapset(from + " --to " + target.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "converted version " + std::to_string(version) + " in " + old + " into " +
                                   target.path()))
            << r.out;
        // Five live records: three scraps, two folder records; the version-3 run
        // adds a folder record before the first record of each of the three categories.
        EXPECT_TRUE(has(r.out, version == 3 ? "written:             3 scraps, 5 folders"
                                            : "written:             3 scraps, 2 folders"))
            << r.out;
        EXPECT_EQ(testsupport::snapshot(old), before);
        for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx"})
            EXPECT_TRUE(std::filesystem::exists(target.file(f))) << f;
        EXPECT_EQ(std::filesystem::exists(target.file("scribl7.tre")), version == 6);

        Result check = scrapset("check " + target.path());
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_TRUE(has(check.out, "new set (scribl7.*): ok")) << check.out;
        // The texts came across.
        Result dump = scrapset("dump --texts " + target.file("scribl7.dat"));
        EXPECT_TRUE(has(dump.out, "text=\"議事録\\r\\nline 2\"")) << dump.out;
    }
}

TEST(ConvertTo, TargetMustBeAFolder) {
    TempDir dir;
    ASSERT_EQ(fixture::write(6, dir.path()), 0);
    const testsupport::Snapshot before = testsupport::snapshot(dir.path());
    Result r = scrapset("convert --from 6 " + dir.path() + " --to " + dir.file("missing"), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, std::string("missing") + plat::kPathSeparator + ": no such folder")) << r.out;
    Result u = scrapset("convert --from 6 " + dir.path() + " --to", true);
    EXPECT_EQ(u.status, 2);
    EXPECT_TRUE(has(u.out, "--to needs a folder")) << u.out;
    EXPECT_EQ(testsupport::snapshot(dir.path()), before);

    // A new set already in the target is moved aside there, as beside the old set.
    TempDir target;
    ASSERT_EQ(scrapset("convert --from 6 " + dir.path() + " --to=" + target.path()).status, 0);
    Result again = scrapset("convert --from 6 " + dir.path() + " --to=" + target.path());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(has(again.out, "the new set that was in " + target.path() + " has been moved to " + target.path() +
                                   "scribl7-backup-"))
        << again.out;
    EXPECT_EQ(testsupport::snapshot(dir.path()), before);
}

}  // namespace

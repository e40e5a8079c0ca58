// scrapset restore: a backup's set back in place byte for byte, the set that
// was there kept in a backup of its own (so a restore of that undoes it),
// the list of backups, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runs/conversion_runs.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/scrapset_run.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::has;
using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::Snapshot;
using testsupport::TempDir;

// The files of the new set in dir (scribl7.*), as bytes.
Snapshot new_set_in(const std::string& dir) {
    Snapshot all = testsupport::snapshot(dir), out;
    for (auto& [name, bytes] : all)
        if (name.rfind("scribl7.", 0) == 0) out[name] = bytes;
    return out;
}

// Every file of dir and of its folders, by path in dir.
Snapshot tree_of(const std::string& dir) {
    Snapshot out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), dir).string()] = testsupport::read_bytes(e.path().string());
        else out[std::filesystem::relative(e.path(), dir).string() + "/"] = {};
    return out;
}

std::vector<std::string> backups_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : plat::folders_in(dir))
        if (name.rfind("scribl7-backup-", 0) == 0) names.push_back(name);
    return names;
}

// A folder with a new set converted from version 5's sample, then another
// from version 6's sample over it: the first lies in the one backup.
struct TwoSets {
    TempDir dir;
    Snapshot first, second;
    std::string backup;   // the first set's backup folder's name
    TwoSets() {
        EXPECT_EQ(samples::write_demo(5, dir.path()), 0);
        EXPECT_EQ(scrapset("convert " + dir.path()).status, 0);
        first = new_set_in(dir.path());
        for (const char* f : {"scribl5.dat", "scribl5.ix0", "scribl5.ix1", "scribl5.tx"})
            std::filesystem::remove(dir.file(f));
        EXPECT_EQ(samples::write_demo(6, dir.path()), 0);
        EXPECT_EQ(scrapset("convert " + dir.path()).status, 0);
        second = new_set_in(dir.path());
        const std::vector<std::string> b = backups_in(dir.path());
        EXPECT_EQ(b.size(), 1u);
        if (!b.empty()) backup = b[0];
    }
};

TEST(Restore, PutsTheNewestBackupBackAndARestoreOfThatUndoesIt) {
    TwoSets sets;
    const std::string& dir = sets.dir.path();
    ASSERT_FALSE(sets.backup.empty());
    ASSERT_NE(sets.first, sets.second);
    ASSERT_TRUE(sets.second.count("scribl7.tre"));   // the version-6 set has a tree file, the first none

    // The newest backup (the only one) goes back in place byte for byte; the
    // set that was there goes into a backup of its own, the backup restored stays.
    Result r = scrapset("restore " + dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(new_set_in(dir), sets.first);
    EXPECT_EQ(new_set_in(dir + sets.backup + plat::kPathSeparator), sets.first);
    std::vector<std::string> backups = backups_in(dir);
    ASSERT_EQ(backups.size(), 2u);
    const std::string undo = backups[0] == sets.backup ? backups[1] : backups[0];
    EXPECT_EQ(new_set_in(dir + undo + plat::kPathSeparator), sets.second);
    EXPECT_TRUE(has(r.out, dir + undo)) << r.out;
    // Nothing of the exchange is left: no staging folder, no lock.
    EXPECT_FALSE(plat::directory_exists(dir + "scribl7-staging"));
    EXPECT_FALSE(plat::file_exists(dir + runs::kLockFile));

    // The restore undone: its backup is now the newest, and goes back in place
    // (named here as a path); the first set goes into a third backup.
    r = scrapset("restore " + dir + " " + dir + undo);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(new_set_in(dir), sets.second);
    backups = backups_in(dir);
    ASSERT_EQ(backups.size(), 3u);
    EXPECT_EQ(new_set_in(dir + backups.back() + plat::kPathSeparator), sets.first);
    // And without a name the newest is taken: the first set again.
    r = scrapset("restore " + dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(new_set_in(dir), sets.first);
}

// --list: one line a backup, oldest first: its name, when it was made, its
// notes, and whether it holds a whole set (every file, the table readable).
TEST(Restore, ListShowsEachBackupWithItsDateNotesAndWhetherItIsWhole) {
    TwoSets sets;
    const std::string& dir = sets.dir.path();
    ASSERT_FALSE(sets.backup.empty());
    const int32_t notes = runs::notes_in_new_set(dir + sets.backup + plat::kPathSeparator);
    ASSERT_GT(notes, 1);
    // A backup with a table and nothing else, and one whose table is not a table.
    const std::string part = dir + "scribl7-backup-20000101-000000" + plat::kPathSeparator;
    const std::string broken = dir + "scribl7-backup-20000101-000000-2" + plat::kPathSeparator;
    std::filesystem::create_directory(part);
    std::filesystem::create_directory(broken);
    std::filesystem::copy_file(dir + sets.backup + "/scribl7.dat", part + "scribl7.dat");
    for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx"})
        testsupport::write_bytes(broken + f, {1, 2, 3});
    std::filesystem::create_directory(dir + "other-folder");

    const std::string stamp = sets.backup.substr(15);
    const std::string made = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
                             stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
    const Result r = scrapset("restore --list " + dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // (The notes of a set are read through its indexes: without them, "?".)
    EXPECT_EQ(r.out, "scribl7-backup-20000101-000000  2000-01-01 00:00:00  ? notes  not a whole set: missing "
                     "scribl7.ix0, scribl7.ix1, scribl7.tx, scribl7.itx\n"
                     "scribl7-backup-20000101-000000-2  2000-01-01 00:00:00  ? notes  not a whole set: "
                     "scribl7.dat cannot be read\n" +
                         sets.backup + "  " + made + "  " + std::to_string(notes) + " notes  whole set\n");

    // A backup that is not whole is not restored.
    const Snapshot before = tree_of(dir);
    const Result refused = scrapset("restore " + dir + " scribl7-backup-20000101-000000", true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has(refused.out, "holds no whole new set (missing scribl7.ix0")) << refused.out;
    EXPECT_EQ(tree_of(dir), before);
}

// A backup that is not there, a folder where a conversion is running, and a
// folder without backups: refused, said so, nothing changed.
TEST(Restore, AMissingBackupOrNoneAtAllIsRefusedAndNothingChanges) {
    TwoSets sets;
    const std::string& dir = sets.dir.path();
    const Snapshot before = tree_of(dir);
    Result r = scrapset("restore " + dir + " scribl7-backup-19990101-000000", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "no backup folder scribl7-backup-19990101-000000 in " + dir)) << r.out;
    EXPECT_TRUE(has(r.out, "nothing changed")) << r.out;
    EXPECT_EQ(tree_of(dir), before);

    // A conversion running in the folder (it holds the folder's lock).
    {
        plat::FileLock lock;
        ASSERT_EQ(lock.take(dir + runs::kLockFile), plat::LockResult::Taken);
        r = scrapset("restore " + dir, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, "a conversion is running in " + dir + "; nothing changed")) << r.out;
    }
    EXPECT_EQ(tree_of(dir), before);

    TempDir alone;
    ASSERT_EQ(samples::write_demo(5, alone.path()), 0);
    ASSERT_EQ(scrapset("convert " + alone.path()).status, 0);
    const Snapshot alone_before = tree_of(alone.path());
    r = scrapset("restore " + alone.path(), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "no backups (scribl7-backup-*) in " + alone.path() + "; nothing changed")) << r.out;
    EXPECT_EQ(tree_of(alone.path()), alone_before);
    r = scrapset("restore --list " + alone.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no backups (scribl7-backup-*) in " + alone.path() + "\n");

    EXPECT_EQ(scrapset("restore", true).status, 2);
    EXPECT_EQ(scrapset("restore --list " + dir + " " + sets.backup, true).status, 2);
}

}  // namespace

// scrapset convert --merge: the notes of the new set in the folder stay, the
// old notes follow them once however often it runs; scrapset verify knows the
// merged set and holds it against the set from before the merge too.
#include <gtest/gtest.h>

#include "support/fixture_sets.h"
#include "support/new_set_files.h"
#include "support/scrapset_run.h"
#include "support/scrap_of.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::has;
using scrapset_test::scrapset;

TEST(ConvertMerge, KeepsTheNotesThereAndVerifiesTheMergedSet) {
    testsupport::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(fixture::write(4, d), 0);
    // Notes typed into the new version: one of them is an old note too.
    samples::Scrap mine = testsupport::scrap_of("mine", "week", "typed last week");
    mine.ctime = mine.utime = 1300000000;
    mine.ctick = 77;
    samples::Scrap same = testsupport::scrap_of(fixture::kDiary, "", "no title here");
    same.ctime = same.utime = 1300000001;
    same.ctick = 78;
    ASSERT_EQ(fixture::write_new_set(d, {mine, same}), 0);

    const scrapset_test::Result merged = scrapset("convert --merge " + d);
    ASSERT_EQ(merged.status, 0) << merged.out;
    // Five live old records (three scraps, two folder records), one held already.
    EXPECT_TRUE(has(merged.out, "merged into the new set that was in " + d + ": 4 old records added after its own, 1 it held already"))
        << merged.out;
    const std::vector<testsupport::NewRecord> records = testsupport::new_records(d);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].title, "week");

    const scrapset_test::Result verified = scrapset("verify " + d);
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_TRUE(has(verified.out, "a merged set: holding it also against the set from before the merge in " + d +
                                      "scribl7-backup-"))
        << verified.out;
    EXPECT_TRUE(has(verified.out, "the 2 records of the set before the merge unchanged")) << verified.out;

    const scrapset_test::Result again = scrapset("convert --merge " + d);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(has(again.out, ": 0 old records added after its own, 5 it held already")) << again.out;
    EXPECT_EQ(testsupport::new_records(d).size(), 6u);
    EXPECT_EQ(scrapset("verify " + d).status, 0);

    // Without --merge the set is replaced, and verify holds it against the old set alone.
    const scrapset_test::Result replaced = scrapset("convert " + d);
    ASSERT_EQ(replaced.status, 0) << replaced.out;
    EXPECT_TRUE(has(replaced.out, "has been moved to")) << replaced.out;
    EXPECT_EQ(testsupport::new_records(d).size(), 5u);
    const scrapset_test::Result plain = scrapset("verify " + d);
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_FALSE(has(plain.out, "a merged set")) << plain.out;
}

}  // namespace

// scrapset check of a damaged old set says what a conversion will read all the
// same: records past a header count that lags, and the order of an index built
// from the table where the set's own index cannot be trusted.
#include <gtest/gtest.h>

#include <functional>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/temp_dir.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::has;
using scrapset_test::scrapset;
using Bytes = std::vector<uint8_t>;

// Each row damages a fresh demo set, then holds two commands to it: check, which reports what a
// conversion will still read, and convert --dry-run, which must report the same parts and leave
// the folder alone.
TEST(CheckRecovery, SaysWhatAConversionReadsAllTheSame) {
    struct Case {
        const char* what;
        int version;
        std::function<void(const std::string& dir)> damage;
        // An empty list means more than nothing to look for: the heading itself must then be
        // absent from both outputs.
        std::vector<std::string> said;   // parts of the lines under "what a conversion reads all the same"
    };
    // Lowers the record count in the table's header, a little-endian 32-bit number at byte 4, and
    // leaves the records themselves in the file. With by = 2 the last two records lie past what
    // the header admits to.
    const auto lower_count = [](const std::string& path, int32_t by) {
        Bytes b = testsupport::read_bytes(path);
        le::put32(&b[4], testsupport::le32(b, 4) - by);
        testsupport::write_bytes(path, b);
    };
    // The sound row is the control: without it, a heading printed for every set would go
    // unnoticed.
    const Case cases[] = {
        {"sound", 5, [](const std::string&) {}, {}},
        {"category index missing", 4, [](const std::string& d) { plat::file_remove(d + "scribl.ix0"); },
         {"scribl.ix0 is not used (it is missing)", "reach the new set"}},
        {"header two records short", 3, [&](const std::string& d) { lower_count(d + "scribble.dat", 2); },
         {"scribble.dat: the header counts", "2 of them past the header's count"}},
        {"store index missing", 6, [](const std::string& d) { plat::file_remove(d + "scribl6.itx"); },
         {"scribl6.itx is not used (it is missing)", "pieces that the index does not name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(samples::write_demo(c.version, dir.path()), 0);
        c.damage(dir.path());
        const scrapset_test::Result r = scrapset("check " + dir.path());
        // Compares two booleans, so a heading that is missing for a damaged set and one that
        // appears for the sound set both fail.
        EXPECT_EQ(has(r.out, "what a conversion reads all the same:"), !c.said.empty()) << r.out;
        for (const std::string& part : c.said) EXPECT_TRUE(has(r.out, part)) << r.out;
        // convert --dry-run reads the same and writes nothing.
        const testsupport::Snapshot before = testsupport::snapshot(dir.path());
        const scrapset_test::Result dry = scrapset("convert --dry-run " + dir.path(), true);
        // Damage of these kinds is read around, so it must not turn the dry run into a failure.
        EXPECT_EQ(dry.status, 0) << dry.out;
        EXPECT_EQ(has(dry.out, "damage that a conversion reads around:"), !c.said.empty()) << dry.out;
        for (const std::string& part : c.said) EXPECT_TRUE(has(dry.out, part)) << dry.out;
        // The snapshot was taken after the damage and after check ran, so a difference here comes
        // from the dry run alone.
        EXPECT_EQ(testsupport::snapshot(dir.path()), before);
    }
}

TEST(DryRun, SaysWhatAConversionWouldDoAndWritesNothing) {
    testsupport::TempDir dir;
    ASSERT_EQ(samples::write_demo(5, dir.path()), 0);
    // Taken before the first command, while the folder holds just the old set.
    const testsupport::Snapshot fresh = testsupport::snapshot(dir.path());
    const scrapset_test::Result first = scrapset("convert --dry-run " + dir.path(), true);
    EXPECT_EQ(first.status, 0);
    // The 5 records include the deleted one; the 4 that remain are the 4 notes the later dry runs
    // find in the new set.
    for (const std::string& part : std::vector<std::string>{"dry run: nothing is written", "would convert version 5 in " + dir.path(),
                                   "records:             5 in the old table, 1 of them marked deleted",
                                   "the new set would go to " + dir.path(), "no new set there to back up"})
        EXPECT_TRUE(has(first.out, part)) << part << "\n" << first.out;
    EXPECT_EQ(testsupport::snapshot(dir.path()), fresh);

    // With a new set there: it would be backed up; --to names where it would go.
    ASSERT_EQ(scrapset("convert " + dir.path()).status, 0);
    // The real conversion has added files, so the dry runs below need this second baseline.
    const testsupport::Snapshot converted = testsupport::snapshot(dir.path());
    const scrapset_test::Result again = scrapset("convert --dry-run " + dir.path());
    EXPECT_TRUE(has(again.out, "the new set there (4 notes) would first be moved to a folder scribl7-backup-"))
        << again.out;
    testsupport::TempDir elsewhere;
    // The backup question is asked of the target folder: this one is empty, so nothing would be
    // backed up although the old set's own folder now holds a new set.
    const scrapset_test::Result to = scrapset("convert --dry-run --to " + elsewhere.path() + " " + dir.path());
    EXPECT_TRUE(has(to.out, "the new set would go to " + elsewhere.path())) << to.out;
    EXPECT_TRUE(has(to.out, "no new set there to back up")) << to.out;

    const scrapset_test::Result json = scrapset("convert --json --dry-run " + dir.path());
    EXPECT_EQ(json.status, 0);
    const nlohmann::json j = scrapset_test::parse_json(json.out);
    // Must stop the test here, since at() throws on a value that is not an object.
    ASSERT_FALSE(j.is_discarded()) << json.out;
    EXPECT_EQ(j.at("dry_run"), true);
    EXPECT_EQ(j.at("version"), "5");
    EXPECT_EQ(j.at("records"), 5);
    EXPECT_EQ(j.at("deleted"), 1);
    // Says what a real run would do; the folder is still compared with its baseline at the end.
    EXPECT_EQ(j.at("backed_up"), true);
    EXPECT_EQ(j.at("earlier_notes"), 4);
    EXPECT_TRUE(j.at("damage_read_around").empty());
    EXPECT_EQ(j.at("merged"), false);
    // With --merge: the notes there would be kept and the old ones added.
    const scrapset_test::Result merge = scrapset("convert --dry-run --merge " + dir.path());
    EXPECT_TRUE(has(merge.out, "the new set there (4 notes) would be merged into")) << merge.out;
    EXPECT_EQ(scrapset_test::parse_json(scrapset("convert --json --dry-run --merge " + dir.path()).out).at("merged"), true);
    // One comparison covers every dry run since the conversion, the merging ones included.
    EXPECT_EQ(testsupport::snapshot(dir.path()), converted);
    EXPECT_TRUE(testsupport::snapshot(elsewhere.path()).empty());
}

}  // namespace

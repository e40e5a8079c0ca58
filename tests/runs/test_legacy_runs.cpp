// The conversion runs of versions 3, 4 and 5, end to end on sets written by
// the sample writer, in a temporary program directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "runs/conversion_runs.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"

using samples::Scrap;
using testsupport::read_bytes;
using testsupport::RecordingSink;
using testsupport::RunEnv;
using testsupport::new_records;
using testsupport::NewRecord;
using testsupport::Snapshot;

namespace {

// Converts small sets of scraps and reads the new scribl7 set back to compare categories, times,
// tags, flags and texts with what each old version should give. The fixture freezes the calendar
// clock at kNow, so a time made new during a run can be told from one carried over. Most tests
// write an old set into env's directory, call convert, which leaves its outcome in sink, and then
// read records with new_records and texts with new_text. Tests that loop over the versions reuse
// that directory, except the read-only one, which makes its own.
constexpr std::time_t kNow = 1700000000;

using testsupport::scrap_of;


// Both arrays are indexed by the version number itself. Entries 0 to 2 are fillers: calling a null
// run would crash, so versions passed to convert must be 3, 4 or 5.
const ConversionRun kRun[] = {nullptr, nullptr, nullptr, run_from3, run_from4, run_from5};
const RunButton kButton[] = {RunButton::From3, RunButton::From3, RunButton::From3,
                             RunButton::From3, RunButton::From4, RunButton::From5};

class LegacyRun : public ::testing::Test {
protected:
    // The clock is process-wide, so the destructor hands it back with nullptr; otherwise later
    // tests would still see kNow.
    LegacyRun() { plat::set_calendar_source([] { return kNow; }); }
    ~LegacyRun() override { plat::set_calendar_source(nullptr); }
    // Runs before the fixture's destructor, so tables are closed while env and its directory still
    // exist.
    void TearDown() override {
        close_all_tables();
    }
    // Converts the set of the version, checking that the old files stay as they were.
    void convert(int version) {
        // Taken after the test has prepared its old set, so any patching of old files must be
        // finished before convert is called.
        Snapshot before = testsupport::snapshot(env.dir.path(), true);
        // A fresh sink keeps the status and button states of the previous version in a loop from
        // satisfying this one's checks.
        sink = RecordingSink();
        kRun[version](sink, {env.dir.path()});
        Snapshot after = testsupport::snapshot(env.dir.path(), true);
        // Walks the names from before, so files the run adds are accepted. A file that vanished
        // reads as empty bytes through operator[] and fails unless it was empty already.
        for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name << " changed";
    }
    // The text stored in the new set under a text identifier.
    std::string new_text(const std::string& id) {
        static const IndexDef idx[] = {{"scribl7.itx", "ID", 0}, {nullptr, nullptr, 0}};
        // CKahenFile6 is given no directory, so the shared Store6 is pointed at this test's
        // directory before each lookup. It therefore can't read the separate directories of the
        // read-only test.
        Store6.Define("scribl7.tx", store::kFields, idx, env.dir.path().c_str());
        std::string text;
        CKahenFile6().GetText(id, text);
        return text;
    }

    RunEnv env;
    RecordingSink sink;
};

TEST_F(LegacyRun, MissingOldDataDisablesOnlyItsButton) {
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        convert(version);
        EXPECT_EQ(sink.status, runs::kNoOldData);
        // A run for version 4, for example, must switch From4 off and leave any other reported
        // button on.
        for (auto [button, on] : sink.enabled) EXPECT_EQ(on, button != kButton[version]);
        // Failing for lack of old data must create nothing, which also gives the next version in
        // the loop an empty directory.
        EXPECT_TRUE(std::filesystem::is_empty(env.dir.path()));
    }
}

TEST_F(LegacyRun, EmptySetsGiveAnEmptyNewSet) {
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        // A set with no scraps still has its files, so the run ends as done, unlike the case with
        // no old data.
        ASSERT_EQ(samples::write_legacy(version, env.dir.path(), {}), 0);
        convert(version);
        EXPECT_EQ(sink.status, runs::kDone);
        EXPECT_TRUE(sink.all_conversion_buttons_disabled());
        for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx"})
            EXPECT_TRUE(plat::file_exists(env.dir.file(f))) << f;
        EXPECT_TRUE(new_records(env.dir.path()).empty());
        EXPECT_FALSE(plat::file_exists(env.dir.file("scribl7.tre")));
    }
}

// Version 3: one folder record per category after spaces became underscores,
// each just before the first scrap of its category.
TEST_F(LegacyRun, Version3WritesAFolderBeforeEachCategory) {
    ASSERT_EQ(samples::write_legacy(3, env.dir.path(),
                                    {
                                        scrap_of("ef", "e1", "text e1"),
                                        scrap_of("ab cd", "s1", "text s1"),
                                        scrap_of("ab_cd", "u1", "text u1"),
                                        scrap_of("ab cd", "s2", "text s2"),
                                        scrap_of("", "", ""),  // empty category: a folder, no scrap
                                        {"zz", "gone", "x", "", 1, 0, 0, 0, true, ""},
                                    }),
              0);
    convert(3);
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(sink.all_conversion_buttons_disabled());

    auto r = new_records(env.dir.path());
    std::vector<std::pair<std::string, bool>> shape;
    // Titles are left out of the shape, so the order of scraps inside a category is not fixed
    // here. "ab cd" and "ab_cd" fall together: one folder and three scraps. With the lone folder
    // for "" and the pair for "ef" that makes 7 records; the deleted "zz" scrap adds neither scrap
    // nor folder.
    for (const auto& rec : r) shape.emplace_back(rec.kubun, rec.folder());
    const std::vector<std::pair<std::string, bool>> want = {
        {"", true}, {"ab_cd", true}, {"ab_cd", false}, {"ab_cd", false}, {"ab_cd", false},
        {"ef", true}, {"ef", false}};
    ASSERT_EQ(shape, want);

    std::set<std::string> ids, titles;
    for (const auto& rec : r) {
        ids.insert(rec.text_id);
        EXPECT_EQ(rec.ctime, kNow);
        EXPECT_EQ(rec.utime, kNow);
        EXPECT_EQ(rec.text_id, scrap::text_identifier(rec.ctime, rec.cmtime));
        if (rec.folder()) continue;
        titles.insert(rec.title);
        EXPECT_EQ(rec.tag, "Scribbleton V3");
        EXPECT_EQ(rec.flag, 1);
        // The sample texts are "text " plus the title, so this shows that each text stayed with
        // its own scrap.
        EXPECT_EQ(new_text(rec.text_id), "text " + rec.title);
    }
    // All records share the creation time kNow, so the identifiers can differ only through cmtime.
    EXPECT_EQ(ids.size(), r.size());  // every record got its own identifier
    EXPECT_EQ(titles, (std::set<std::string>{"s1", "s2", "u1", "e1"}));
}

// More categories than the old program's list of 200 held: each gets its folder.
TEST_F(LegacyRun, Version3HasNoCategoryLimit) {
    std::vector<Scrap> old;
    for (int i = 0; i < 205; ++i) old.push_back(scrap_of("c " + std::to_string(i), "t", ""));
    ASSERT_EQ(samples::write_legacy(3, env.dir.path(), old), 0);
    convert(3);
    auto r = new_records(env.dir.path());
    // 205 categories with one scrap apiece give 205 folders and 205 scraps. The assertion also
    // keeps r[i + 1] in range below, where records are taken in pairs.
    ASSERT_EQ(r.size(), 410u);
    for (size_t i = 0; i < r.size(); i += 2) {
        EXPECT_TRUE(r[i].folder());
        EXPECT_EQ(r[i + 1].kubun, r[i].kubun);
        EXPECT_EQ(r[i].kubun.find(' '), std::string::npos);
    }
}

TEST_F(LegacyRun, Version4TagsFlagsAndNewTimes) {
    const std::string long_text(2600, 'w');
    ASSERT_EQ(samples::write_legacy(4, env.dir.path(),
                                    {
                                        scrap_of("a b", std::string(52, 'T'), long_text),
                                        scrap_of("a b", scrap::kFolderMarker, "folder text"),
                                        scrap_of("c", "no text", ""),
                                    }),
              0);
    convert(4);
    EXPECT_EQ(sink.status, runs::kDone);
    auto r = new_records(env.dir.path());
    // Three records in, three out: the folder here comes from the old record titled with the
    // folder marker, and none is added per category as in version 3.
    ASSERT_EQ(r.size(), 3u);
    int folders = 0;
    for (const auto& rec : r) {
        EXPECT_EQ(rec.ctime, kNow);
        EXPECT_EQ(rec.text_id, scrap::text_identifier(kNow, rec.cmtime));
        if (rec.folder()) {
            ++folders;
            EXPECT_EQ(rec.kubun, "a b");  // no underscores outside version 3
            // The old folder record carried "folder text", which must not reach the new set.
            EXPECT_EQ(new_text(rec.text_id), "");
            continue;
        }
        EXPECT_EQ(rec.tag, "Scribbleton V4");
        EXPECT_EQ(rec.flag, 1);
    }
    EXPECT_EQ(folders, 1);
    // The 52-character title is cut to 50, and that length is used to find its record. An uncut
    // title would leave the iterator at the end, which the next assertion stops on before it is
    // dereferenced.
    auto scrap = std::find_if(r.begin(), r.end(), [](const NewRecord& x) { return x.title.size() == 50; });
    ASSERT_NE(scrap, r.end());
    EXPECT_EQ(scrap->kubun, "a b");
    EXPECT_TRUE(new_text(scrap->text_id) == long_text);
}

TEST_F(LegacyRun, Version5KeepsTimesTagAndFlag) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(),
                                    {
                                        {"a", "kept", "text a", "my tag", 1, 0x11223344, 0, 0x55667788, false, ""},
                                        {"b", "flag 0", "text b", "", 0, 1000, 0, 2000, false, ""},
                                        {"c", "no time", "text c", "t", 1, 1, 0, 3, false, ""},
                                    }),
              0);
    // An old record whose creation time is 0.
    {
        // The third scrap was written with time 1; its four time bytes are zeroed through the
        // table engine. Record numbers start at 1, and the record is read first so that writing it
        // back keeps its other fields.
        TablePtr t = tbl_open(env.dir.file("scribl5.dat"));
        ASSERT_TRUE(t);
        tbl_read(t.get(), 3);
        std::fill_n(t->record.begin() + 163, 4, 0);
        tbl_write(t.get(), 3);
        tbl_close(std::move(t));
    }
    convert(5);
    EXPECT_EQ(sink.status, runs::kDone);
    auto r = new_records(env.dir.path());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].ctime, 0x11223344);
    EXPECT_EQ(r[0].utime, 0x55667788);
    // The identifier begins with the creation time as eight hex digits.
    EXPECT_EQ(r[0].text_id.substr(0, 8), "11223344");
    EXPECT_EQ(r[0].tag, "my tag");
    EXPECT_EQ(r[0].flag, 1);
    EXPECT_EQ(new_text(r[0].text_id), "text a");
    EXPECT_EQ(r[1].ctime, 1000);
    // An empty tag and a flag of 0 are carried over as they are, not replaced by a version tag and
    // 1 as in version 4.
    EXPECT_EQ(r[1].tag, "");
    EXPECT_EQ(r[1].flag, 0);
    // A creation time of 0 discards the old update time too: the 3 written for this scrap becomes
    // kNow.
    EXPECT_EQ(r[2].ctime, kNow);  // all three times made new
    EXPECT_EQ(r[2].utime, kNow);
    // Both old scraps were given tick 0, so differing values show that the run assigns ticks
    // itself.
    EXPECT_NE(r[0].cmtime, r[1].cmtime);
    for (const auto& rec : r) EXPECT_EQ(rec.text_id, scrap::text_identifier(rec.ctime, rec.cmtime));
}

TEST_F(LegacyRun, ReadOnlyOldSetsConvert) {
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        // A new directory per version, so read-only files of one version can't hinder writing the
        // next. As convert works on env's directory, its before-and-after check is repeated here.
        testsupport::TempDir dir;
        ASSERT_EQ(samples::write_legacy(version, dir.path(), {scrap_of("k", "t", "text"), scrap_of("j", "u", "")}),
                  0);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            SCRAP_MAKE_READ_ONLY_OR_SKIP(testsupport::utf8_path(e.path()));
        Snapshot before = testsupport::snapshot(dir.path(), true);
        sink = RecordingSink();
        kRun[version](sink, {dir.path()});
        EXPECT_EQ(sink.status, runs::kDone);
        // Two scraps in two categories: version 3 adds a folder for each and gives 4 records, the
        // others 2.
        EXPECT_EQ(new_records(dir.path()).size(), version == 3 ? 4u : 2u);
        Snapshot after = testsupport::snapshot(dir.path(), true);
        for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name;
    }
}

TEST_F(LegacyRun, DemoSetsConvert) {
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(samples::write_demo(version, env.dir.path()), 0);
        convert(version);
        EXPECT_EQ(sink.status, runs::kDone);
        std::vector<Scrap> demo = samples::demo(version);
        std::set<std::string> categories;
        size_t live = 0;
        for (const Scrap& s : demo) {
            // Deleted scraps are skipped before their category is counted, so a category holding
            // nothing else expects no folder.
            if (s.deleted) continue;
            ++live;
            std::string c = s.category;
            // Spaces are replaced before the insert, so names that differ only in space and
            // underscore count as one folder.
            std::replace(c.begin(), c.end(), ' ', '_');
            categories.insert(c);
        }
        // The new set of the previous version is still in the directory when versions 4 and 5 run,
        // so an exact count also shows that it was replaced, not added to.
        EXPECT_EQ(new_records(env.dir.path()).size(), live + (version == 3 ? categories.size() : 0));
    }
}

}  // namespace

// The version-6 conversion run, end to end on sets written by the sample
// writer, in a temporary program directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "runs/conversion_runs.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"

using samples::Scrap;
using testsupport::read_bytes;
using testsupport::RecordingSink;
using testsupport::RunEnv;
using testsupport::new_records;
using testsupport::NewRecord;
using testsupport::Snapshot;

namespace {



class V6Run : public ::testing::Test {
protected:
    void TearDown() override {
        Table6.Close();
        Store6.Close();
        Table7.Close();
        Store7.Close();
    }
    RunEnv env;
    RecordingSink sink;
    RunOutcome outcome;
};

TEST_F(V6Run, MissingOldDataDisablesOnlyItsButton) {
    for (bool with_table : {false, true}) {
        if (with_table) {
            ASSERT_EQ(samples::write_v6(env.dir.path(), {}), 0);
            plat::file_remove(env.dir.file("scribl6.tx"));
        }
        auto before = testsupport::snapshot(env.dir.path());
        sink = RecordingSink();
        outcome = run_from6(sink, {env.dir.path()});
        EXPECT_EQ(sink.status, runs::kNoOldData);
        EXPECT_FALSE(sink.enabled[RunButton::From6]);
        EXPECT_TRUE(sink.enabled[RunButton::From3] && sink.enabled[RunButton::From4] &&
                    sink.enabled[RunButton::From5]);
        EXPECT_EQ(testsupport::snapshot(env.dir.path()), before);
    }
}

TEST_F(V6Run, EmptySetGivesEmptyNewSet) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {}), 0);
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(sink.all_conversion_buttons_disabled());
    for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx"})
        EXPECT_TRUE(plat::file_exists(env.dir.file(f))) << f;
    EXPECT_TRUE(new_records(env.dir.path()).empty());
    EXPECT_TRUE(read_bytes(env.dir.file("scribl7.tre")).empty());
    EXPECT_TRUE(plat::file_exists(env.dir.file("scribl7.tre")));
}

TEST_F(V6Run, RecordsKeepTheirTimesTagsAndIdentifiers) {
    std::vector<Scrap> old = {
        {"b", "second category", "text b", "tag-b", 0, 1000, 2000, 3000, false, ""},
        {"a", scrap::kFolderMarker, "", "", 1, 5, 6, 7, false, ""},
        {"a", "first category", "text a", "tag-a", 1, 1100, 2100, 3100, false, ""},
        {"a", "deleted", "gone", "", 1, 1200, 2200, 3200, true, ""},
    };
    ASSERT_EQ(samples::write_v6(env.dir.path(), old), 0);
    auto before = testsupport::snapshot(env.dir.path());
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);

    auto r = new_records(env.dir.path());
    ASSERT_EQ(r.size(), 3u);  // the deleted record is not converted
    // Category order; within "a" the old index put the later record first.
    EXPECT_EQ(r[0].title, "first category");
    EXPECT_EQ(r[0].text_id, "0000044C00000834");
    EXPECT_EQ(r[0].ctime, 1100);
    EXPECT_EQ(r[0].cmtime, 2100u);
    EXPECT_EQ(r[0].utime, 3100);
    EXPECT_EQ(r[0].tag, "tag-a");
    EXPECT_EQ(r[0].flag, 1);
    EXPECT_EQ(r[1].title, scrap::kFolderMarker);
    EXPECT_NE(r[1].ctime, 5);  // a folder record gets new times
    EXPECT_EQ(r[1].text_id, scrap::text_identifier(r[1].ctime, r[1].cmtime));
    EXPECT_EQ(r[2].kubun, "b");
    EXPECT_EQ(r[2].flag, 0);
    EXPECT_EQ(r[2].tag, "tag-b");

    auto tree = read_bytes(env.dir.file("scribl7.tre"));
    EXPECT_EQ(std::string(tree.begin(), tree.end()), "a\r\nb\r\n");

    // Old files untouched.
    auto after = testsupport::snapshot(env.dir.path());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;

    // The texts are in the new store under the old identifiers.
    CSCRAPSet6 check;  // read the new store with the store reader
    IndexDef idx[] = {{"scribl7.itx", "ID", 0}, {nullptr, nullptr, 0}};
    Store6.Define("scribl7.tx", store::kFields, idx, env.dir.path().c_str());
    std::string text;
    check.Kahen.GetText("0000044C00000834", text);
    EXPECT_EQ(text, "text a");
}

TEST_F(V6Run, ExistingNewSetIsReplaced) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {{"x", "one", "t", "", 1, 0, 0, 0, false, ""}}), 0);
    testsupport::write_bytes(env.dir.file("scribl7.dat"), std::vector<uint8_t>(5000, 0x41));
    testsupport::write_bytes(env.dir.file("scribl7.tx"), std::vector<uint8_t>(5000, 0x41));
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    ASSERT_EQ(new_records(env.dir.path()).size(), 1u);
    EXPECT_EQ(read_bytes(env.dir.file("scribl7.dat")).size(), 32u * 7 + 34 + 285);
}

TEST_F(V6Run, DemoSetConverts) {
    ASSERT_EQ(samples::write_demo(6, env.dir.path()), 0);
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_EQ(sink.last_done, sink.last_total);
    EXPECT_EQ(new_records(env.dir.path()).size(), samples::demo(6).size() - 1);
}

TEST_F(V6Run, NewSetThatCannotBeCreatedIsReported) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {{"x", "one", "t", "", 1, 0, 0, 0, false, ""}}), 0);
    // A directory where the new table should be.
    std::filesystem::create_directory(env.dir.file("scribl7.dat"));
    std::string shown;
    plat::set_message_box_handler([&](const std::string& t, const std::string&) { shown = t; });
    outcome = run_from6(sink, {env.dir.path()});
    plat::set_message_box_handler(nullptr);
    EXPECT_EQ(sink.status, runs::kNewSetFailed);
    EXPECT_NE(shown.find(env.dir.path()), std::string::npos);
    EXPECT_TRUE(sink.enabled[RunButton::From6]);
}

// An old category index that cannot be read is not trusted: the run reads
// the table in the order of an index built from it and names what it read
// instead. Trusted (as the run once did), it ends the run with nothing read.
TEST_F(V6Run, OldIndexThatCannotBeReadIsReplacedByTheTablesOrder) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string named;   // what the trusting run's message names beside the table
    } cases[] = {
        {"missing", [&] { plat::file_remove(env.dir.file("scribl6.ix0")); }, "(" + env.dir.file("scribl6.ix0") + ")"},
        {"node count above its keys per node",
         [&] {
             auto b = read_bytes(env.dir.file("scribl6.ix0"));
             b[512] = 0x7F;  // count of the root leaf
             testsupport::write_bytes(env.dir.file("scribl6.ix0"), b);
         },
         "(node 1 of " + env.dir.file("scribl6.ix0") + ")"},
    };
    for (const auto& c : cases)
        for (bool trusted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (trusted ? ", trusted" : ""));
            ASSERT_EQ(samples::write_v6(env.dir.path(), {{"x", "one", "t", "", 1, 0, 0, 0, false, ""}}), 0);
            for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx", "scribl7.tre"})
                plat::file_remove(env.dir.file(f));
            c.damage();
            std::string shown;
            plat::set_message_box_handler([&](const std::string& t, const std::string&) { shown = t; });
            runs::set_trust_old_indexes(trusted);
            sink = RecordingSink();
            outcome = run_from6(sink, {env.dir.path()});
            runs::set_trust_old_indexes(false);
            plat::set_message_box_handler(nullptr);
            if (trusted) {
                EXPECT_EQ(sink.status, runs::kOldIndexFailed);
                EXPECT_NE(shown.find("scribl6.dat"), std::string::npos);
                EXPECT_NE(shown.find(c.named), std::string::npos) << shown;
                EXPECT_TRUE(sink.enabled[RunButton::From6]);
                continue;
            }
            EXPECT_EQ(sink.status, runs::kDone);
            ASSERT_EQ(new_records(env.dir.path()).size(), 1u);
            ASSERT_EQ(outcome.recovered.size(), 1u);
            EXPECT_EQ(outcome.recovered[0].record, 0);
            EXPECT_EQ(outcome.recovered[0].title, "one");
            ASSERT_EQ(outcome.repairs.size(), 1u);
            EXPECT_EQ(outcome.repairs[0].rfind("scribl6.ix0: ", 0), 0u) << outcome.repairs[0];
        }
}

}  // namespace

// What a window asks about before a run: the notes of the new set there,
// folder records aside; none without a new set, -1 for one that cannot be read.
TEST_F(V6Run, TheNotesOfTheNewSetThereAreCounted) {
    EXPECT_EQ(runs::notes_in_new_set(env.dir.path()), 0);
    ASSERT_EQ(samples::write_v6(env.dir.path(), samples::demo(6)), 0);
    outcome = run_from6(sink, {env.dir.path()});
    ASSERT_EQ(sink.status, runs::kDone);
    int32_t notes = 0;
    for (const samples::Scrap& s : samples::demo(6)) notes += !s.deleted && s.title != scrap::kFolderMarker;
    ASSERT_GT(notes, 0);
    EXPECT_EQ(runs::notes_in_new_set(env.dir.path()), notes);
    std::filesystem::resize_file(testsupport::fs_path(env.dir.file("scribl7.dat")), 10);
    EXPECT_EQ(runs::notes_in_new_set(env.dir.path()), -1);
}

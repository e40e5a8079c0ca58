// A run asked to merge into a new set that holds notes of its own: the set's
// records stay byte for byte and first, the old notes it does not hold yet
// follow, a note whose text identifier the set already gives to another note
// gets a new tick (its text would replace the other's), version 6 adds its
// categories to the tree file, the set from before is kept in the backup, and
// a second merge adds nothing. Without merge, or with a set without notes,
// the run replaces the set as ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "runs/conversion_runs.h"
#include "runs/run_report.h"
#include "scrapsets/sample_sets.h"
#include "support/fixture_sets.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"
#include "inspect/scrap_reading.h"
#include "inspect/verify.h"

namespace {

constexpr int32_t kOldTime = 1089600000;

samples::Scrap note(const std::string& category, const std::string& title, const std::string& text, int32_t ctime,
                    uint32_t ctick) {
    samples::Scrap s = testsupport::scrap_of(category, title, text);
    s.tag = "mine";
    s.ctime = ctime;
    s.ctick = ctick;
    s.utime = ctime;
    return s;
}

// The bytes of a file.
std::vector<uint8_t> bytes_of(const std::string& path) { return testsupport::read_bytes(path); }

// The records of the table of the new set in dir, each as its bytes lie.
std::vector<std::vector<uint8_t>> table_records(const std::string& dir) {
    std::vector<std::vector<uint8_t>> out;
    TablePtr t = tbl_open(dir + "scribl7.dat");
    if (!t) return out;
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t.get(), n);
        out.push_back(t->record);
    }
    tbl_close(std::move(t));
    return out;
}

// The texts of the new set in dir by their identifier.
std::map<std::string, std::string> texts_of(const std::string& dir) {
    std::map<std::string, std::string> texts;
    inspect::read_set(inspect::SetKind::New, dir, [&texts](const inspect::SetRecord& r) {
        if (!r.folder) texts[r.text_id] = r.text;
    });
    return texts;
}

std::vector<std::string> backups_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        if (e.is_directory() && e.path().filename().string().rfind("scribl7-backup-", 0) == 0)
            out.push_back(testsupport::utf8_path(e.path()) + plat::kPathSeparator);
    return out;
}

struct MergeCase {
    int version;
    ConversionRun run;
};

class MergeRuns : public ::testing::TestWithParam<MergeCase> {};

// The old set: three notes of two categories. Version 6 keeps its ticks:
// the second note's identifier is that of an earlier note of the set.
std::vector<samples::Scrap> old_notes() {
    return {note("k", "same", "held already", kOldTime, 4242), note("k", "clash", "my id is taken", kOldTime + 1, 4243),
            note("z", "fresh", "new here", kOldTime + 2, 4244)};
}

// The new set's own notes: one the old set holds too (other times), one with
// the identifier of the old second note, and, for versions without kept ticks,
// the identifiers of every tick a run can give at the old set's time.
std::vector<samples::Scrap> earlier_notes(int version) {
    std::vector<samples::Scrap> list = {note("k", "same", "held already", kOldTime + 500, 7),
                                        note("m", "week", "typed last week", kOldTime + 1, 4243)};
    if (version == 5)
        for (uint32_t t = 1001; t <= 1600; ++t) list.push_back(note("w", "tick", "taken", kOldTime + 1, t));
    return list;
}

TEST_P(MergeRuns, KeepsTheSetsNotesAndAddsTheOldOnesOnce) {
    const MergeCase c = GetParam();
    testsupport::RunEnv env;
    const std::string dir = env.dir.path();
    ASSERT_EQ(fixture::write(c.version, dir, old_notes()), 0);
    ASSERT_EQ(fixture::write_new_set(dir, earlier_notes(c.version)), 0);
    // A tree file of the new version's own order, and a category the table does not hold.
    {
        std::FILE* f = std::fopen((dir + "scribl7.tre").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("m\r\nk\r\nnone\r\n", f);
        std::fclose(f);
    }
    close_all_tables();
    env.tick = 1000;   // the run's ticks from where the set's own begin
    const std::vector<std::vector<uint8_t>> before = table_records(dir);
    const std::map<std::string, std::string> texts_before = texts_of(dir);
    const std::vector<uint8_t> tree_before = bytes_of(dir + "scribl7.tre");
    ASSERT_EQ(runs::notes_in_new_set(dir), static_cast<int32_t>(before.size()));

    testsupport::RecordingSink sink;
    const RunOutcome first = c.run(sink, {dir, "", true});
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(first.merged);
    EXPECT_EQ(first.merge_added, 2);
    EXPECT_EQ(first.merge_held, 1);
    ASSERT_TRUE(first.proof.has_value());
    EXPECT_TRUE(first.proof->matches()) << first.proof->last_line() << "\n"
                                        << (first.proof->lines.empty() ? "" : first.proof->lines[0]);
    EXPECT_EQ(first.proof->earlier_records, static_cast<long>(before.size()));

    // The set's records first, byte for byte; the old notes after them.
    const std::vector<std::vector<uint8_t>> after = table_records(dir);
    ASSERT_EQ(after.size(), before.size() + 2);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "earlier record " << i + 1;
    const std::vector<testsupport::NewRecord> records = testsupport::new_records(dir);
    EXPECT_EQ(records[before.size()].title, "clash");
    EXPECT_EQ(records[before.size() + 1].title, "fresh");
    // Every identifier once; every earlier text as it was.
    std::set<std::string> ids;
    for (const testsupport::NewRecord& r : records) EXPECT_TRUE(ids.insert(r.text_id).second) << r.text_id;
    const std::map<std::string, std::string> texts = texts_of(dir);
    for (const auto& [id, text] : texts_before) EXPECT_EQ(texts.at(id), text) << id;
    EXPECT_EQ(texts.at(records[before.size()].text_id), "my id is taken");
    if (c.version == 6) {
        EXPECT_EQ(records[before.size()].ctime, kOldTime + 1);
        EXPECT_NE(records[before.size()].cmtime, 4243u) << "the taken identifier was not given a new tick";
        EXPECT_EQ(records[before.size() + 1].cmtime, 4244u);
        // The tree file's lines as they were, the old set's new category after them.
        std::vector<uint8_t> tree = tree_before;
        for (char ch : std::string("z\r\n")) tree.push_back(static_cast<uint8_t>(ch));
        EXPECT_EQ(bytes_of(dir + "scribl7.tre"), tree);
    }

    // The set from before the merge is in the backup, byte for byte.
    std::vector<std::string> backups = backups_in(dir);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(table_records(backups[0]), before);
    EXPECT_EQ(inspect::merged_from(dir), backups[0]);

    // A second merge of the same old set adds nothing.
    env.tick += 5000;
    const RunOutcome second = c.run(sink, {dir, "", true});
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(second.merged);
    EXPECT_EQ(second.merge_added, 0);
    EXPECT_EQ(second.merge_held, 3);
    ASSERT_TRUE(second.proof.has_value());
    EXPECT_TRUE(second.proof->matches()) << second.proof->last_line();
    EXPECT_EQ(table_records(dir), after);
    if (c.version == 6) {
        std::vector<uint8_t> tree = tree_before;
        for (char ch : std::string("z\r\n")) tree.push_back(static_cast<uint8_t>(ch));
        EXPECT_EQ(bytes_of(dir + "scribl7.tre"), tree);
    }
    EXPECT_EQ(backups_in(dir).size(), 2u);

    // The proof of the merged set finds a change to an earlier record.
    const std::string newest = inspect::newest_backup(dir);
    {
        TablePtr t = tbl_open(dir + "scribl7.dat");
        ASSERT_TRUE(t);
        tbl_read(t.get(), 2);
        t->record[130] = 'X';   // in the title
        tbl_write(t.get(), 2);
        tbl_close(std::move(t));
    }
    const std::string earlier = inspect::merged_from(dir);
    EXPECT_EQ(earlier, "") << "a set whose earlier records changed is not known as merged";
    const inspect::VerifyResult changed =
        inspect::verify_merged(c.version == 6 ? inspect::SetKind::V6 : inspect::SetKind::V5, dir, dir, newest);
    EXPECT_FALSE(changed.matches());
    EXPECT_GT(changed.earlier_changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, MergeRuns,
                         ::testing::Values(MergeCase{5, run_from5}, MergeCase{6, run_from6}),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

// Each copy of a note counts once: a set that holds a note twice takes the
// third copy of the old set, and no copy more; a note met once there keeps
// only its first copy out.
TEST(MergeRuns, EachCopyOfANoteIsHeldOnce) {
    testsupport::RunEnv env;
    const std::string dir = env.dir.path();
    const std::vector<samples::Scrap> old = {
        note("k", "twice", "same text", kOldTime, 10), note("k", "twice", "same text", kOldTime, 11),
        note("k", "twice", "same text", kOldTime, 12), note("k", "once", "one text", kOldTime, 13),
        note("k", "once", "one text", kOldTime, 14)};
    ASSERT_EQ(fixture::write(6, dir, old), 0);
    ASSERT_EQ(fixture::write_new_set(dir, {note("k", "twice", "same text", kOldTime + 9, 1),
                                           note("k", "once", "one text", kOldTime + 9, 2),
                                           note("k", "twice", "same text", kOldTime + 9, 3)}),
              0);
    close_all_tables();
    testsupport::RecordingSink sink;
    // The run's own counting, without the proof after it.
    runs::set_verify_after_run(false);
    const RunOutcome o = run_from6(sink, {dir, "", true});
    runs::set_verify_after_run(true);
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(o.merged);
    EXPECT_EQ(o.merge_held, 3);
    EXPECT_EQ(o.merge_added, 2);
    // One copy of each appended, whichever the category order meets last.
    const std::vector<testsupport::NewRecord> records = testsupport::new_records(dir);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ((std::multiset<std::string>{records[3].title, records[4].title}),
              (std::multiset<std::string>{"once", "twice"}));
}

// A set whose files are larger than the pieces a merge copies them in: the
// merged set still begins with its records and holds its texts, byte for byte.
TEST(MergeRuns, CopiesLargeFilesWhole) {
    testsupport::RunEnv env;
    const std::string dir = env.dir.path();
    ASSERT_EQ(fixture::write(6, dir, {note("k", "old", "an old note", kOldTime, 10)}), 0);
    std::vector<samples::Scrap> held;
    for (int i = 0; i < 1200; ++i)
        held.push_back(note(std::string("m").append(std::to_string(i % 7)), std::string("n").append(std::to_string(i)),
                            std::string(1500 + i, static_cast<char>('a' + i % 26)), kOldTime + 9, 100 + uint32_t(i)));
    ASSERT_EQ(fixture::write_new_set(dir, held), 0);
    close_all_tables();
    ASSERT_GT(std::filesystem::file_size(testsupport::fs_path(dir + "scribl7.tx")), 2u << 20);
    const std::vector<std::vector<uint8_t>> before = table_records(dir);
    const std::map<std::string, std::string> texts_before = texts_of(dir);
    testsupport::RecordingSink sink;
    const RunOutcome o = run_from6(sink, {dir, "", true});
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_TRUE(o.merged);
    ASSERT_TRUE(o.proof.has_value());
    EXPECT_TRUE(o.proof->matches()) << o.proof->last_line();
    std::vector<std::vector<uint8_t>> after = table_records(dir);
    ASSERT_EQ(after.size(), before.size() + 1);
    after.pop_back();
    EXPECT_EQ(after, before);
    std::map<std::string, std::string> texts = texts_of(dir);
    for (const auto& [id, text] : texts_before) EXPECT_EQ(texts[id], text) << id;
}

// The identifiers a merge gives are taken as it goes: an old note whose kept
// tick gives the identifier of a note appended hundreds of notes before gets
// a new tick, so that its text does not replace the other's.
TEST(MergeRuns, AnIdentifierGivenLongBeforeIsTaken) {
    testsupport::RunEnv env;
    const std::string dir = env.dir.path();
    std::vector<samples::Scrap> old = {note("a", "first", "the first", kOldTime, 5000)};
    for (uint32_t i = 0; i < 1200; ++i)
        old.push_back(note("m", std::string("n").append(std::to_string(i)), std::string("text ").append(std::to_string(i)),
                           kOldTime, 6000 + i));
    old.push_back(note("z", "last", "the last", kOldTime, 5000));
    ASSERT_EQ(fixture::write(6, dir, old), 0);
    ASSERT_EQ(fixture::write_new_set(dir, {note("k", "mine", "my own", kOldTime + 9, 1)}), 0);
    close_all_tables();
    testsupport::RecordingSink sink;
    runs::set_verify_after_run(false);
    const RunOutcome o = run_from6(sink, {dir, "", true});
    runs::set_verify_after_run(true);
    close_all_tables();
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_EQ(o.merge_added, static_cast<int32_t>(old.size()));
    const std::vector<testsupport::NewRecord> records = testsupport::new_records(dir);
    ASSERT_EQ(records.size(), old.size() + 1);
    EXPECT_EQ(records[1].title, "first");
    EXPECT_EQ(records[1].cmtime, 5000u);
    EXPECT_EQ(records.back().title, "last");
    EXPECT_NE(records.back().cmtime, 5000u);
    const std::map<std::string, std::string> texts = texts_of(dir);
    EXPECT_EQ(texts.size(), old.size() + 1);
    EXPECT_EQ(texts.at(records.back().text_id), "the last");
}

// Without merge, or into a set without notes, the run replaces the set as ever.
TEST(MergeRuns, NotAskedOrNothingToMergeReplacesTheSet) {
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge into a set of folder records only" : "no merge asked");
        testsupport::RunEnv env;
        const std::string dir = env.dir.path();
        ASSERT_EQ(fixture::write(6, dir, old_notes()), 0);
        std::vector<samples::Scrap> earlier = earlier_notes(6);
        if (merge) earlier = {note("m", scrap::kFolderMarker, "", kOldTime + 9, 9)};
        ASSERT_EQ(fixture::write_new_set(dir, earlier), 0);
        close_all_tables();
        testsupport::RecordingSink sink;
        const RunOutcome o = run_from6(sink, {dir, "", merge});
        close_all_tables();
        ASSERT_EQ(sink.status, runs::kDone);
        EXPECT_FALSE(o.merged);
        ASSERT_TRUE(o.proof.has_value());
        EXPECT_TRUE(o.proof->matches());
        EXPECT_EQ(testsupport::new_records(dir).size(), 3u);
        EXPECT_EQ(inspect::merged_from(dir), "");
    }
}

}  // namespace

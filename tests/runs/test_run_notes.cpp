// What a run does and says besides converting: an existing new set is moved
// aside before the new one is made (and nothing starts when that fails), the
// records whose text could not be read are named, and a new set that cannot
// be made writable is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "platform/byte_order.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/fault_guard.h"
#include "support/scrap_of.h"

using testsupport::read_bytes;
using testsupport::RecordingSink;
using testsupport::RunEnv;
using testsupport::Snapshot;

namespace {

// Every table of the program moves its bytes as io says while this is held;
// the buffered way again afterwards.
struct AllTablesIo {
    explicit AllTablesIo(const IoOptions& io) { set_io_options_of_all_tables(io); }
    ~AllTablesIo() { set_io_options_of_all_tables(IoOptions::buffered()); }
    AllTablesIo(const AllTablesIo&) = delete;
    AllTablesIo& operator=(const AllTablesIo&) = delete;
};

// 2023-11-14 22:13:20 UTC; the folder's name comes from the local time.
constexpr std::time_t kNow = 1700000000;

using testsupport::scrap_of;

class RunNotes : public ::testing::Test {
protected:
    RunNotes() {
        plat::set_calendar_source([] { return kNow; });
        plat::set_message_box_handler([this](const std::string& text, const std::string&) { shown += text + "\n"; });
    }
    ~RunNotes() override {
        plat::set_calendar_source(nullptr);
        plat::set_message_box_handler(nullptr);
        close_all_tables();
    }
    std::string stamp() const {
        const std::tm t = plat::local_time(kNow);
        char s[32];
        std::snprintf(s, sizeof s, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        return s;
    }
    // The new set's files as they lie in dir.
    Snapshot new_set_in(const std::string& dir) {
        Snapshot files;
        for (const char* name : runs::kNewSetFiles)
            if (plat::file_exists(dir + name)) files[name] = read_bytes(dir + name);
        return files;
    }

    RunEnv env;
    RecordingSink sink;
    RunOutcome outcome;
    std::string shown;
};

TEST_F(RunNotes, ExistingNewSetIsMovedIntoABackupFolder) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    outcome = run_from6(sink, {env.dir.path()});
    ASSERT_EQ(sink.status, runs::kDone);
    EXPECT_EQ(sink.backup, "");   // nothing was there to keep
    // The person goes on with the new version: the set gains a note, and a
    // stray file of another name lies beside it.
    testsupport::write_bytes(env.dir.file("scribl7.tx"), std::vector<uint8_t>(3000, 0x41));
    testsupport::write_bytes(env.dir.file("scribl7.bak"), {1, 2, 3});
    const Snapshot kept = new_set_in(env.dir.path());
    ASSERT_EQ(kept.size(), 6u);

    for (const char* suffix : {"", "-2"}) {   // a second run in the same second gets a folder of its own
        SCOPED_TRACE(suffix);
        sink = RecordingSink();
        const Snapshot before = new_set_in(env.dir.path());
        outcome = run_from6(sink, {env.dir.path()});
        EXPECT_EQ(sink.status, runs::kDone);
        const std::string folder = env.dir.path() + "scribl7-backup-" + stamp() + suffix;
        EXPECT_EQ(sink.backup, folder);
        EXPECT_EQ(outcome.backup, folder);
        EXPECT_EQ(new_set_in(folder + "/"), before) << "moved unchanged";
        // The new set is made afresh beside it.
        EXPECT_EQ(testsupport::new_records(env.dir.path()).size(), 1u);
        EXPECT_EQ(read_bytes(env.dir.file("scribl7.bak")), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(new_set_in(env.dir.path() + "scribl7-backup-" + stamp() + "/"), kept);
}

TEST_F(RunNotes, ABackupFolderNameTakenByAFileGivesTheNextName) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    testsupport::write_bytes(env.dir.file("scribl7.dat"), std::vector<uint8_t>(700, 0x41));
    // Something that is not a folder holds the backup folder's name.
    testsupport::write_bytes(env.dir.file("scribl7-backup-" + stamp()), {0});
    outcome = run_from5(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    const std::string folder = env.dir.path() + "scribl7-backup-" + stamp() + "-2";
    EXPECT_EQ(outcome.backup, folder);
    EXPECT_EQ(read_bytes(folder + "/scribl7.dat"), std::vector<uint8_t>(700, 0x41));
    EXPECT_EQ(read_bytes(env.dir.file("scribl7-backup-" + stamp())), std::vector<uint8_t>{0});
}

// A folder with a set in place (three files) and a staged set of four files.
void lay_out_publish(const std::string& dir) {
    for (const char* name : {"scribl7.dat", "scribl7.ix1", "scribl7.tre"})
        testsupport::write_bytes(dir + name, {uint8_t(name[9])});
    std::filesystem::create_directory(dir + runs::kStagingFolder);
    for (const char* name : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx"})
        testsupport::write_bytes(runs::staging_dir(dir) + name, {uint8_t(name[9]), 7});
}

// The file calls of a publish of lay_out_publish's folder.
long publish_calls(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    lay_out_publish(dir);
    testsupport::FaultGuard count(1000000);
    EXPECT_TRUE(runs::publish_staged(dir).ok);
    return plat::file_call_count();
}

void lay_out_again(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    lay_out_publish(dir);
}

TEST_F(RunNotes, APublishThatFailsAtAnyStepPutsEverythingBack) {
    const long calls = publish_calls(env.dir.path());
    lay_out_again(env.dir.path());
    const Snapshot before = testsupport::snapshot(env.dir.path());
    const Snapshot in_place = new_set_in(env.dir.path());
    const Snapshot staged = new_set_in(runs::staging_dir(env.dir.path()));
    const std::string backup = env.dir.path() + "scribl7-backup-" + stamp() + "/";
    // The plan, the backup folder, three moves aside, four moves in, each
    // step journaled and flushed.
    EXPECT_GT(calls, 2 + 2 * (1 + 3 + 4));
    int failed = 0;
    for (long failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE("call " + std::to_string(failing));
        lay_out_again(env.dir.path());
        runs::PublishResult r;
        {
            testsupport::FaultGuard fault(failing);
            r = runs::publish_staged(env.dir.path());
        }
        if (r.ok) {   // a close, or the removal of what is left of the staging folder
            EXPECT_EQ(new_set_in(env.dir.path()), staged);
            EXPECT_EQ(new_set_in(backup), in_place);
            // What is left of the staging folder goes at the next start.
            EXPECT_NE(runs::settle_folder(env.dir.path()).what, runs::Settled::Failed);
            EXPECT_FALSE(std::filesystem::exists(env.dir.file(runs::kStagingFolder)));
            EXPECT_EQ(new_set_in(env.dir.path()), staged);
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(env.dir.file(runs::kStagingFolder)));
        ++failed;
        EXPECT_TRUE(r.undone);
        EXPECT_NE(r.failed, "");
        EXPECT_EQ(r.backup, "");
        EXPECT_EQ(testsupport::snapshot(env.dir.path()), before);
        EXPECT_FALSE(std::filesystem::exists(backup));
    }
    EXPECT_GT(failed, 2 * (1 + 3 + 4));
}

TEST_F(RunNotes, APublishThatCanBeNeitherDoneNorUndoneSaysWhereEverythingIsAndIsFinishedNextTime) {
    lay_out_publish(env.dir.path());
    const Snapshot in_place = new_set_in(env.dir.path());
    const Snapshot staged = new_set_in(runs::staging_dir(env.dir.path()));
    const std::string backup = env.dir.path() + "scribl7-backup-" + stamp() + plat::kPathSeparator;
    // Every call fails from one on: the medium has gone.
    const long calls = publish_calls(env.dir.path());
    int neither = 0;
    for (long from = 1; from <= calls; ++from) {
        SCOPED_TRACE("failing from call " + std::to_string(from));
        lay_out_again(env.dir.path());
        runs::PublishResult r;
        {
            testsupport::FaultGuard fault(plat::FileFault{plat::FaultMode::FromThenOn, from});
            r = runs::publish_staged(env.dir.path());
        }
        if (r.ok) {   // only the staging folder's removal failed: the set is in place
            EXPECT_EQ(new_set_in(env.dir.path()), staged);
            EXPECT_NE(runs::settle_folder(env.dir.path()).what, runs::Settled::Failed);
            EXPECT_FALSE(std::filesystem::exists(env.dir.file(runs::kStagingFolder)));
            continue;
        }
        const bool staging_left = std::filesystem::exists(env.dir.file(runs::kStagingFolder));
        if (r.undone) {
            EXPECT_EQ(new_set_in(env.dir.path()), in_place);
            // What could not be removed of the staging folder goes at the next start.
            runs::settle_folder(env.dir.path());
            EXPECT_FALSE(std::filesystem::exists(env.dir.file(runs::kStagingFolder)));
            continue;
        }
        ++neither;
        // Every folder is named with the files that lie in it.
        for (const std::string& folder : {env.dir.path(), runs::staging_dir(env.dir.path()), backup})
            EXPECT_NE(r.left.find(folder), std::string::npos) << r.left;
        EXPECT_TRUE(staging_left) << "the journal stays for the next start";
        // The next start finishes the publish.
        const runs::Settling s = runs::settle_folder(env.dir.path());
        EXPECT_EQ(s.what, runs::Settled::Finished);
        EXPECT_EQ(new_set_in(env.dir.path()), staged);
        EXPECT_EQ(new_set_in(backup), in_place);
        EXPECT_FALSE(std::filesystem::exists(env.dir.file(runs::kStagingFolder)));
    }
    EXPECT_GT(neither, 4);
}

// Record k (from 0) of a table file: its offset.
size_t record_offset(const std::vector<uint8_t>& table, size_t k) {
    return size_t(testsupport::le32(table, 8)) + k * size_t(testsupport::le32(table, 12));
}

TEST_F(RunNotes, RecordsWhoseTextCannotBeReadAreNamed) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        int version;
        const char* file;                  // damaged, or removed when damage is null
        std::function<void(Bytes&)> damage;
        std::vector<int32_t> lost;         // old record numbers named as lost
        std::vector<int32_t> cut = {};     // ... as cut, with the bytes read kept
    };
    const Case cases[] = {
        {"version 3: the chain of record 1 leads out of the file", 3, "scribble.dat",
         [](Bytes& b) { std::memcpy(&b[record_offset(b, 1) + 61], "     99999", 10); }, {1}},
        {"version 5: the text file is missing", 5, "scribl5.tx", nullptr, {0, 1, 2}},
        {"version 4: the first block of every chain is marked D (never read, not lost)", 4, "scribl.tx",
         [](Bytes& b) {
             for (size_t blk = 1; blk * 1006 < b.size(); ++blk) b[blk * 1006 + 4] = 'D';
         },
         {}},
        {"version 6: a piece of record 2's text has a SIZE above 1000", 6, "scribl6.tx",
         [](Bytes& b) { le::put32(&b[record_offset(b, 2) + 21], 5000); }, {}, {2}},
    };
    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    const std::vector<samples::Scrap> scraps = {scrap_of("a", "t0", "text 0"), scrap_of("b", "t1", "text 1"),
                                                scrap_of("c", "t2", "text 2")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(c.version == 6 ? samples::write_v6(dir.path(), scraps)
                                 : samples::write_legacy(c.version, dir.path(), scraps),
                  0);
        if (c.damage) {
            Bytes b = read_bytes(dir.file(c.file));
            c.damage(b);
            testsupport::write_bytes(dir.file(c.file), b);
        } else {
            ASSERT_EQ(plat::file_remove(dir.file(c.file)), 0);
        }
        sink = RecordingSink();
        shown.clear();
        outcome = run[c.version - 3](sink, {dir.path()});

        std::vector<int32_t> named;
        for (const LostText& t : outcome.lost) {
            named.push_back(t.record);
            const size_t k = size_t(t.record);
            ASSERT_LT(k, scraps.size());
            EXPECT_EQ(t.category, scraps[k].category);
            EXPECT_EQ(t.title, scraps[k].title);
        }
        EXPECT_EQ(named, c.lost);
        std::vector<int32_t> cut;
        for (const LostText& t : outcome.cut) {
            cut.push_back(t.record);
            EXPECT_EQ(t.bytes, scraps[size_t(t.record)].text.size());
        }
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(sink.status_calls, 1);
        if (c.lost.empty() && c.cut.empty()) {
            EXPECT_EQ(outcome.result, RunResult::Done);
            EXPECT_EQ(sink.status, runs::kDone);
        } else {
            // Only texts were lost: no read or write of the engine failed.
            EXPECT_EQ(outcome.result, RunResult::Incomplete);
            EXPECT_EQ(outcome.engine_code, 0);
            EXPECT_EQ(sink.status, runs::kConvertFailed);
            // One message: the failure, then what became of the notes.
            EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1 + !c.lost.empty() + !c.cut.empty() + 2)
                << shown;
            EXPECT_EQ(shown.rfind(runs::kConvertFailed, 0), 0u) << shown;
            if (!c.lost.empty()) {
                EXPECT_NE(shown.find("本文を読めなかったノートが " + std::to_string(c.lost.size()) + " 件"),
                          std::string::npos)
                    << shown;
            }
            if (!c.cut.empty()) {
                EXPECT_NE(shown.find("本文が途中で切れたノートが " + std::to_string(c.cut.size()) + " 件"),
                          std::string::npos)
                    << shown;
            }
            EXPECT_NE(shown.find(outcome.report), std::string::npos) << shown;
            EXPECT_TRUE(plat::file_exists(outcome.report));
        }
    }
}

// A leftover temporary file of an index build that cannot be written lies
// in the folder: the run builds its indexes in its own staging folder and
// leaves the leftover be.
TEST_F(RunNotes, ReadOnlyLeftoverOfAnIndexBuildDoesNotStopTheRun) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    testsupport::write_bytes(env.dir.file("scribl7.$$1"), {'x'});
    SCRAP_MAKE_READ_ONLY_OR_SKIP(env.dir.file("scribl7.$$1"));
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_EQ(read_bytes(env.dir.file("scribl7.$$1")), std::vector<uint8_t>{'x'});
}

}  // namespace

namespace {

// The first failure of a run is its result, but a set that cannot be put in
// place fails the run whatever was found before: a tree file that cannot be
// moved into place after a text was lost. The lost text is still named.
TEST_F(RunNotes, TheFirstFailureIsTheResultUnlessTheSetCannotBePutInPlace) {
    ASSERT_EQ(samples::write_v6(env.dir.path(), {scrap_of("a", "t0", "text 0")}), 0);
    std::vector<uint8_t> store = read_bytes(env.dir.file("scribl6.tx"));
    le::put32(&store[record_offset(store, 0) + 21], 5000);
    testsupport::write_bytes(env.dir.file("scribl6.tx"), store);
    std::filesystem::create_directory(env.dir.file("scribl7.tre"));   // the tree file cannot go there
    const Snapshot before = testsupport::snapshot(env.dir.path());
    outcome = run_from6(sink, {env.dir.path()});
    EXPECT_EQ(sink.status_calls, 1);
    EXPECT_EQ(outcome.result, RunResult::NewSetNotMade);
    EXPECT_EQ(outcome.lost.size() + outcome.cut.size(), 1u);
    EXPECT_EQ(outcome.where, env.dir.file("scribl7.tre"));
    EXPECT_FALSE(sink.all_conversion_buttons_disabled());
    EXPECT_EQ(testsupport::snapshot(env.dir.path()), before);
    EXPECT_NE(shown.find(env.dir.path() + " は変更していません"), std::string::npos) << shown;
}

}  // namespace

namespace {

// The offsets of the record numbers of an index file's leaf entries, in key
// order (a walk down from the root).
std::vector<size_t> leaf_record_fields(const std::vector<uint8_t>& b) {
    const int32_t E = le::get32(b.data() + 24);
    std::vector<size_t> out;
    std::function<void(int32_t)> walk = [&](int32_t node) {
        const size_t at = size_t(node) * 512;
        const int32_t c = le::get32(b.data() + at);
        for (int32_t i = 0; i <= c; ++i) {
            const int32_t child = le::get32(b.data() + at + 4 + size_t(i * E));
            if (child != 0) walk(child);
            if (i < c && child == 0) out.push_back(at + 8 + size_t(i * E));
        }
    };
    walk(le::get32(b.data()));
    return out;
}

// An entry of the old category index that names no record of the table is
// damage: the run passes over it, converts every other record and ends
// incomplete naming the index file, on both ways of moving bytes and for
// every version, whatever the entry is next to.
// An index entry that names no record of the table hides the record it
// should name: the index is not trusted, the run reads the table in the order
// of an index built from it, and says which record it found so. A run that
// trusts the index (as it did) passes the entry over and loses that note.
TEST_F(RunNotes, IndexEntriesThatNameNoRecordLeaveTheIndexUntrusted) {
    struct Place {
        const char* what;
        size_t entry;        // in key order: a, b (deleted), c, d, e
        int32_t record;      // what the entry is made to name (the table has 5)
    };
    const Place places[] = {
        {"the first entry, past the end", 0, 9},   {"after a deleted record, past the end", 2, 6},
        {"after a live record, past the end", 3, 9}, {"the last entry, past the end", 4, 9},
        {"the first entry, record 0", 0, 0},       {"a later entry, record 0", 3, 0},
        {"an entry naming record -7", 3, -7},
    };
    std::vector<samples::Scrap> scraps = {scrap_of("a", "t0", "text 0"), scrap_of("b", "t1", "text 1"),
                                          scrap_of("c", "t2", "text 2"), scrap_of("d", "t3", "text 3"),
                                          scrap_of("e", "t4", "text 4")};
    scraps[1].deleted = true;
    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    const char* const index[] = {"scribble.ix0", "scribl.ix0", "scribl5.ix0", "scribl6.ix0"};
    for (int version = 3; version <= 6; ++version) {
        for (const Place& p : places)
        for (bool trusted : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + ": " + p.what + (trusted ? ", index trusted" : ""));
            runs::set_trust_old_indexes(trusted);
            Snapshot converted[2];
            for (bool plain : {false, true}) {
                AllTablesIo io(plain ? IoOptions::plain() : IoOptions::buffered());
                testsupport::TempDir dir;
                        ASSERT_EQ(version == 6 ? samples::write_v6(dir.path(), scraps)
                                       : samples::write_legacy(version, dir.path(), scraps),
                          0);
                std::vector<uint8_t> b = read_bytes(dir.file(index[version - 3]));
                const std::vector<size_t> fields = leaf_record_fields(b);
                ASSERT_EQ(fields.size(), scraps.size());
                le::put32(&b[fields[p.entry]], p.record);
                testsupport::write_bytes(dir.file(index[version - 3]), b);
                sink = RecordingSink();
                shown.clear();
                // Both runs start alike: the same ticks, and no record image
                // left by an earlier run (a folder record keeps its bytes).
                env.tick = 1000;
                std::memset(NewSet.Image, 0, sizeof NewSet.Image);
                outcome = run[version - 3](sink, {dir.path()});
                        EXPECT_TRUE(outcome.lost.empty());
                TablePtr t = tbl_open(dir.file("scribl7.dat"), true);
                ASSERT_TRUE(t);
                if (trusted) {
                    EXPECT_EQ(outcome.result, RunResult::Incomplete);
                    EXPECT_EQ(sink.status, runs::kConvertFailed);
                    EXPECT_NE(shown.find(index[version - 3]), std::string::npos) << shown;
                    // Every live record but the one whose entry was damaged (and,
                    // from version 3, a folder record for each category).
                    EXPECT_EQ(t->header.record_count, version == 3 ? 6 : 3);
                } else {
                    EXPECT_EQ(outcome.result, RunResult::Done);
                    EXPECT_EQ(sink.status, runs::kDone);
                    // Every live record (and a folder record for each of their categories).
                    EXPECT_EQ(t->header.record_count, version == 3 ? 8 : 4);
                    // The record whose entry was damaged (entries: a, b, c, d, e).
                    const int32_t hidden = int32_t(p.entry);
                    ASSERT_EQ(outcome.recovered.size(), 1u);
                    EXPECT_EQ(outcome.recovered[0].record, hidden);
                    EXPECT_EQ(outcome.recovered[0].title, "t" + std::to_string(hidden));
                    ASSERT_EQ(outcome.repairs.size(), 1u);
                    EXPECT_EQ(outcome.repairs[0].rfind(index[version - 3], 0), 0u) << outcome.repairs[0];
                }
                tbl_close(std::move(t));
                converted[plain ? 1 : 0] = new_set_in(dir.path());
            }
            EXPECT_TRUE(converted[0] == converted[1]) << "the two ways of moving bytes differ";
            runs::set_trust_old_indexes(false);
        }
    }
}

}  // namespace

namespace {

// An old table that is there but cannot be opened says why, in the system's
// words after the file, and that the folder is as it was.
TEST_F(RunNotes, AnOldTableThatCannotBeOpenedSaysWhy) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(), {scrap_of("k", "one", "text")}), 0);
    {
        testsupport::FaultGuard denied(plat::FileFault{plat::FaultMode::FromThenOn, 1, plat::FileErrorKind::AccessDenied});
        outcome = run_from5(sink, {env.dir.path()});
    }
    EXPECT_EQ(outcome.result, RunResult::OldTableUnreadable);
    EXPECT_EQ(outcome.reason, plat::error_text(plat::FileError{plat::FileErrorKind::AccessDenied, 0, ""}));
    EXPECT_NE(shown.find(std::string(runs::kOldTableUnreadable) + ": " + env.dir.file("scribl5.dat") + "（" +
                         outcome.reason + "）"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(env.dir.path() + " は変更していません"), std::string::npos) << shown;
}

}  // namespace

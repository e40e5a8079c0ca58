// The scrapset tool, through its executable: convert, check, dump, sample,
// exit statuses, and problems that check must find.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "engine/table_file.h"
#include "platform/platform.h"
#include "platform/byte_order.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

using scrapset_test::Json;
using scrapset_test::Result;
using scrapset_test::scrapset;

class Scrapset : public ::testing::Test {
protected:
    std::string dir() const { return tmp.path(); }
    void convert_sample(int version) {
        ASSERT_EQ(scrapset("sample --version " + std::to_string(version) + " " + dir()).status, 0);
        ASSERT_EQ(scrapset("convert --from " + std::to_string(version) + " " + dir()).status, 0);
    }
    TempDir tmp;
};

TEST_F(Scrapset, ConvertedSamplesCheckClean) {
    for (int version : {3, 4, 5, 6}) {
        TempDir d;
        ASSERT_EQ(scrapset("sample --version " + std::to_string(version) + " " + d.path()).status, 0);
        Result r = scrapset("convert --from " + std::to_string(version) + " " + d.path());
        ASSERT_EQ(r.status, 0) << version;
        EXPECT_NE(r.out.find("texts stored"), std::string::npos);
        r = scrapset("check " + d.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("2 sets checked"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", 0 problems"), std::string::npos) << r.out;
    }
}

TEST_F(Scrapset, ExitStatuses) {
    Result r = scrapset("convert --from 6 " + dir(), true);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(dir()), std::string::npos);
    EXPECT_NE(r.out.find("scribl6.dat"), std::string::npos);

    ASSERT_EQ(scrapset("sample --version 6 " + dir()).status, 0);
    std::filesystem::create_directory(dir() + "scribl7.dat");  // the new table cannot be made
    EXPECT_EQ(scrapset("convert --from 6 " + dir()).status, 1);
    // An engine code is shown with what it means.
    write_bytes(dir() + "scribl6.dat", std::vector<uint8_t>(40, 0x41));
    Result bad = scrapset("check " + dir(), true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("(code 11: short read or damaged file)"), std::string::npos) << bad.out;

    for (const char* args : {"", "convert --from 8 .", "convert --from", "convert --bogus 6 .",
                             "dump", "check", "sample --version 6", "frobnicate", "sample DIR"}) {
        Result u = scrapset(args, true);
        EXPECT_EQ(u.status, 2) << args;
        EXPECT_NE(u.out.find("usage"), std::string::npos) << args;
    }
    for (const char* args : {"--help", "convert --help", "verify --help", "dump --help", "check --help", "sample --help"}) {
        Result h = scrapset(args);
        EXPECT_EQ(h.status, 0) << args;
        EXPECT_EQ(h.out.rfind("usage: scrapset", 0), 0u) << args;
    }
}

// While a conversion holds a folder, a second convert there changes nothing
// and exits 1 with the window's words; check, dump and export say so and
// leave its staging folder alone. Once it has gone (killed before its
// publish), the next of them removes what it left.
TEST_F(Scrapset, AFolderWhereAConversionRunsIsLeftAlone) {
    convert_sample(4);
    const std::string before = scrapset("dump --json " + dir() + "scribl7.dat").out;
    plat::FileLock running;
    ASSERT_EQ(running.take(dir() + runs::kLockFile), plat::LockResult::Taken);
    std::filesystem::create_directory(testsupport::fs_path(runs::staging_dir(dir())));
    testsupport::write_bytes(runs::staging_dir(dir()) + "scribl7.dat", {1, 2, 3});
    Result r = scrapset("convert --from 4 " + dir(), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("このフォルダではほかの変換が実行中です: ") + dir()), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(dir() + "scribl7-backup-")));
    for (const std::string& args : {"check " + dir(), "dump " + dir() + "scribl7.dat",
                                    "export " + dir() + " " + dir() + "out.json --format json"}) {
        Result w = scrapset(args, true);
        EXPECT_NE(w.out.find("a conversion is running in " + dir()), std::string::npos) << args << w.out;
        EXPECT_TRUE(std::filesystem::exists(testsupport::fs_path(runs::staging_dir(dir()) + "scribl7.dat")));
    }
    running.release();
    Result interrupted = scrapset("check " + dir(), true);
    EXPECT_NE(interrupted.out.find("a conversion was interrupted"), std::string::npos) << interrupted.out;
    EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(runs::staging_dir(dir()))));
    EXPECT_EQ(scrapset("dump --json " + dir() + "scribl7.dat").out, before) << "the new set was left as it was";
    Result w = scrapset("check " + dir(), true);
    EXPECT_EQ(w.out.find("conversion"), std::string::npos) << w.out;
}

TEST_F(Scrapset, DumpShowsJapaneseTextIndexAndStore) {
    convert_sample(6);
    Result table = scrapset("dump " + dir() + "scribl7.dat");
    ASSERT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("KUBUN=\"仕事\""), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("会議の議事録"), std::string::npos);

    Result index = scrapset("dump " + dir() + "scribl7.ix0");
    ASSERT_EQ(index.status, 0);
    EXPECT_NE(index.out.find("kind: \"index\""), std::string::npos);
    EXPECT_NE(index.out.find("key=\"買い物\""), std::string::npos) << index.out;

    Result store = scrapset("dump " + dir() + "scribl7.tx");
    ASSERT_EQ(store.status, 0);
    EXPECT_NE(store.out.find("kind: \"text store\""), std::string::npos);
    EXPECT_NE(store.out.find("牛乳と卵を買う\\r\\n"), std::string::npos) << store.out;

    for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.tx", "scribl6.dat"}) {
        Result j = scrapset("dump --json " + dir() + f);
        ASSERT_EQ(j.status, 0) << f;
        EXPECT_TRUE(Json(j.out).valid()) << f << "\n" << j.out.substr(0, 400);
    }
}

TEST_F(Scrapset, DumpEscapesBytesThatDoNotConvert) {
    convert_sample(6);
    // A lead byte followed by a byte that cannot trail it.
    TablePtr t = tbl_open(dir() + "scribl7.dat");
    ASSERT_TRUE(t);
    tbl_read(t.get(), 1);
    t->record[1] = 0x82;
    t->record[2] = 0x20;
    tbl_write(t.get(), 1);
    tbl_close(std::move(t));
    Result r = scrapset("dump " + dir() + "scribl7.dat");
    EXPECT_NE(r.out.find("\\x82"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_TRUE(Json(scrapset("dump --json " + dir() + "scribl7.dat").out).valid());
}

TEST_F(Scrapset, CheckFindsRecordMissingFromIndex) {
    convert_sample(6);
    TablePtr t = tbl_open(dir() + "scribl7.dat");
    ASSERT_TRUE(t);
    tbl_read(t.get(), 1);
    ++t->header.record_count;  // a record appended behind the indexes' back
    t->header_dirty = true;
    tbl_write(t.get(), t->header.record_count);
    int32_t n = t->header.record_count;
    tbl_close(std::move(t));
    Result r = scrapset("check " + dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("scribl7.ix0: record " + std::to_string(n) + " is missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scribl7.ix1: record " + std::to_string(n) + " is missing"), std::string::npos) << r.out;
}

// A file that does not open is named with the system's words for why.
TEST_F(Scrapset, CheckGivesTheSystemsCauseOfFilesThatDoNotOpen) {
    convert_sample(6);
    std::filesystem::remove(testsupport::fs_path(dir() + "scribl7.ix1"));
    plat::FileError missing;
    missing.kind = plat::FileErrorKind::NotFound;
#ifdef _WIN32
    missing.code = 2;   // ERROR_FILE_NOT_FOUND
#else
    missing.code = ENOENT;
    // A folder in place of an index opens, but cannot be read.
    std::filesystem::remove(testsupport::fs_path(dir() + "scribl6.ix0"));
    std::filesystem::create_directory(testsupport::fs_path(dir() + "scribl6.ix0"));
    plat::FileError folder;
    folder.kind = plat::FileErrorKind::Other;
    folder.code = EISDIR;
#endif
    Result r = scrapset("check " + dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("scribl7.ix1: cannot be opened as an index (code 3: file could not be opened): " +
                         plat::error_text(missing) + "\n"),
              std::string::npos)
        << r.out;
#ifndef _WIN32
    EXPECT_NE(r.out.find("scribl6.ix0: cannot be opened as an index (code 11: short read or damaged file): " +
                         plat::error_text(folder) + "\n"),
              std::string::npos)
        << r.out;
#endif
}

TEST_F(Scrapset, CheckFindsNodeOutOfOrder) {
    convert_sample(6);
    // The TEXT_ID index is one leaf (node 1): swap the keys of its first two entries.
    auto b = read_bytes(dir() + "scribl7.ix1");
    const int E = 28;
    ASSERT_GE(b.size(), 1024u);
    for (int i = 0; i < 20; ++i) std::swap(b[512 + 12 + i], b[512 + 12 + E + i]);
    write_bytes(dir() + "scribl7.ix1", b);
    Result r = scrapset("check " + dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("scribl7.ix1"), std::string::npos) << r.out;
}

TEST_F(Scrapset, CheckFindsMissingText) {
    convert_sample(6);
    // Turn the first piece of the new store into a free record.
    TablePtr t = tbl_open(dir() + "scribl7.tx");
    ASSERT_TRUE(t);
    tbl_read(t.get(), 1);
    t->record[1] = 'N';
    tbl_write(t.get(), 1);
    tbl_close(std::move(t));
    Result r = scrapset("check " + dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is missing"), std::string::npos) << r.out;
}

TEST_F(Scrapset, DumpOfBlockTextFile) {
    ASSERT_EQ(scrapset("sample --version 4 " + dir()).status, 0);
    Result r = scrapset("dump " + dir() + "scribl.tx");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("kind: \"block text file\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("牛乳と卵を買う"), std::string::npos) << r.out;
    EXPECT_TRUE(Json(scrapset("dump --json " + dir() + "scribl.tx").out).valid());
}

TEST_F(Scrapset, CheckFindsTextChainLeavingTheFile) {
    ASSERT_EQ(scrapset("sample --version 5 " + dir()).status, 0);
    fixture::break_first_text_v5(dir());   // its chain starts beyond the text file
    Result r = scrapset("check " + dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("text of record 1 (block 99999) lies outside the file"), std::string::npos) << r.out;
    // The conversion still goes through, with the text left empty, and says
    // that it could not read everything.
    Result c = scrapset("convert --from 5 " + dir(), true);
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find("変換中に読み書きできないデータがありました"), std::string::npos) << c.out;
    EXPECT_TRUE(std::filesystem::exists(dir() + "scribl7.dat"));
    // It names the record as check and dump number it, with its category and title.
    Result d = scrapset("dump " + dir() + "scribl5.dat");
    const size_t at = d.out.find("number=1 ");
    ASSERT_NE(at, std::string::npos) << d.out;
    const std::string line = d.out.substr(at, d.out.find('\n', at) - at);
    const size_t k = line.find("KUBUN=\"") + 7, ti = line.find("TITLE=\"") + 7;
    const std::string category = line.substr(k, line.find('"', k) - k);
    const std::string title = line.substr(ti, line.find('"', ti) - ti);
    EXPECT_NE(c.out.find("texts that could not be read"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  record 1: " + category + " / " + title + "\n"), std::string::npos) << c.out;
}

// What convert says of a damaged old set and its exit status: 0 when every
// note the old files hold reached the new set whole (taken from damaged parts
// or not), 1 when a text was lost or a record neither marked deleted nor
// converted; the report's path when one was written; the same status with
// the proof turned off.
TEST_F(Scrapset, ConvertOfADamagedSetSaysWhatCameOver) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& dir);
        int status;
        std::vector<std::string> lines;   // in the output, each a whole line
    };
    const Case cases[] = {
        {"all well", [](const std::string&) {}, 0,
         {"  records read:        4 of 5 in the old table",
          "  passed over:         1 marked deleted, 0 blank (no category, title or text)"}},
        {"the category index is missing", [](const std::string& d) { std::filesystem::remove(d + "scribl5.ix0"); }, 0,
         {"taken from damaged parts of the old set: 4 notes, all whole",
          "  records read:        4 of 5 in the old table"}},
        // The header counts 3 of the 5 records the file holds: the deleted
        // fourth is counted by its mark, the live fifth is taken.
        {"the header counts too few records",
         [](const std::string& d) {
             std::vector<uint8_t> b = read_bytes(d + "scribl5.dat");
             le::put32(b.data() + 4, int32_t{3});
             write_bytes(d + "scribl5.dat", b);
         },
         0,
         {"taken from damaged parts of the old set: 1 note, all whole",
          "  records read:        4 of 5 in the old table",
          "  passed over:         1 marked deleted, 0 blank (no category, title or text)"}},
        // The header counts 2: record 3 holds a NUL in its category and
        // nothing proves it, so the run passes it over; record 4 (deleted) and
        // 5 are taken. Record 3 is neither marked deleted nor converted: a
        // note that may be lost.
        {"a record past the header count that nothing proves",
         [](const std::string& d) {
             std::vector<uint8_t> b = read_bytes(d + "scribl5.dat");
             le::put32(b.data() + 4, int32_t{2});
             b[size_t(le::get32(b.data() + 8)) + 2 * size_t(le::get32(b.data() + 12)) + 1 + 3] = 0;
             write_bytes(d + "scribl5.dat", b);
         },
         1,
         {"taken from damaged parts of the old set: 1 note, all whole",
          "  records read:        3 of 5 in the old table",
          "  passed over:         1 marked deleted, 0 blank (no category, title or text)",
          "  not converted:       1 record neither marked deleted nor converted"}},
        {"a text cannot be read", [](const std::string& d) { fixture::break_first_text_v5(d); }, 1,
         {"texts that could not be read (those scraps have an empty text):"}},
    };
    for (const Case& c : cases) {
        for (const char* proof : {"", "--no-verify "}) {
            SCOPED_TRACE(std::string(c.what) + " " + proof);
            TempDir d;
            ASSERT_EQ(scrapset("sample --version 5 " + d.path()).status, 0);
            c.damage(d.path());
            const Result r = scrapset(std::string("convert --from 5 ") + proof + d.path());
            EXPECT_EQ(r.status, c.status) << r.out;
            for (const std::string& line : c.lines)
                EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("verified:") == std::string::npos, *proof != 0) << r.out;
            // A report exactly when something is to be said, and its path printed.
            std::vector<std::string> reports;
            for (const auto& e : std::filesystem::directory_iterator(d.path()))
                if (e.path().filename().string().rfind("scribl7-report-", 0) == 0) reports.push_back(e.path().string());
            const bool news = c.lines[0].rfind("taken", 0) == 0 || c.lines[0].rfind("texts", 0) == 0;
            ASSERT_EQ(reports.size(), news ? 1u : 0u) << r.out;
            EXPECT_EQ(r.out.find("report: ") != std::string::npos, news) << r.out;
            if (news) {
                EXPECT_NE(r.out.find("report: " + reports[0] + "\n"), std::string::npos) << r.out;
            }
        }
    }
}

}  // namespace

// The new scrap set: records as they land in scribl7.dat, titles, times,
// identifiers, YOBI, folder records and the tree file.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "support/run_env.h"
#include "support/fault_guard.h"

using testsupport::read_bytes;
using testsupport::ProgramDirEnv;

namespace {

// One record of scribl7.dat as stored (offsets of the record on disk).
struct Stored {
    std::string kubun, title, text_id;
    int32_t ctime;
    uint32_t cmtime;
    int32_t utime;
    std::string yobi;
};

std::string trimmed(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::vector<Stored> records(const std::string& path) {
    std::vector<Stored> out;
    TablePtr t = tbl_open(path);
    if (!t) return out;
    EXPECT_EQ(t->header.record_length, 285);
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t.get(), n);
        const uint8_t* r = t->record.data();
        out.push_back({trimmed(r + 1, 100), trimmed(r + 101, 52), trimmed(r + 153, 20), le::get32(r + 173),
                       le::get32u(r + 177), le::get32(r + 181), std::string(reinterpret_cast<const char*>(r + 185), 100)});
    }
    tbl_close(std::move(t));
    return out;
}

class NewSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_calendar_source([this] { return now; });
        ASSERT_EQ(set.OpenSet(1, nullptr), 1);  // must exist: nothing there
        ASSERT_EQ(set.OpenSet(0, nullptr), 0);
        for (const char* f : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx"})
            ASSERT_TRUE(plat::file_exists(env.dir.file(f))) << f;
    }
    void TearDown() override {
        Table7.Close();
        Store7.Close();
        plat::set_calendar_source(nullptr);
    }
    std::vector<Stored> saved() { return records(env.dir.file("scribl7.dat")); }

    ProgramDirEnv env;
    std::time_t now = 1100000000;
    CSCRAPSet set;
};

TEST_F(NewSetTest, BlankRecordIsNotWritten) {
    set.ClearRecord();
    set.SaveRecord();
    EXPECT_EQ(set.RecNo, -1);
    EXPECT_TRUE(saved().empty());
    set.ClearRecord();
    set.Title = "only a title";
    set.SaveRecord();
    EXPECT_EQ(set.RecNo, 0);
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].kubun, "");
}

TEST_F(NewSetTest, TitleFromText) {
    std::string sixty(60, 'q');
    // A double-byte character whose lead byte would be the 41st byte is dropped whole.
    std::string kanji_at_41 = std::string(40, 'k') + "\x8E\x96" + "tail";
    const struct {
        std::string text, category, title;
    } cases[] = {
        {"abc\r\ndef", "c", "abc"},
        {"abc\ndef", "c", "abc\ndef"},
        {sixty, "c", sixty.substr(0, 41)},
        {"\r\nstarts with a return", "c", "Null"},
        {"", "cat", "Null"},
        {kanji_at_41, "c", std::string(40, 'k')},
    };
    for (const auto& c : cases) {
        set.ClearRecord();
        set.Category = c.category;
        set.Text = c.text;
        set.SaveRecord();
        EXPECT_EQ(saved().back().title, c.title) << c.text;
        EXPECT_EQ(set.Title, c.title);  // trailing blank of "Null " removed after the save
    }
}

TEST_F(NewSetTest, ScrapRecordOnDisk) {
    set.ClearRecord();
    set.Category = "cat";
    set.Title = std::string(49, 't') + "\x8E\x96";  // 51 bytes: the character at the cut goes whole
    set.Text = "body";
    set.Tag = std::string(30, 'g');
    set.Flag = 0;
    set.SaveRecord();
    auto r = saved();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kubun, "cat");
    EXPECT_EQ(r[0].title, std::string(49, 't'));
    EXPECT_EQ(r[0].ctime, now);
    EXPECT_EQ(r[0].utime, now);
    EXPECT_NE(r[0].cmtime, 0u);
    char id[17];
    std::snprintf(id, sizeof id, "%08lX%08lX", static_cast<unsigned long>(now), static_cast<unsigned long>(r[0].cmtime));
    EXPECT_EQ(r[0].text_id, id);
    EXPECT_EQ(set.TextId, id);
    EXPECT_EQ(r[0].yobi.substr(0, 26), std::string(26, 'g'));
    EXPECT_EQ(r[0].yobi[26], '\0');
    EXPECT_EQ(r[0].yobi[28], '\0');  // the flag
}

// The identifier that names a record's text: creation time, then creation
// tick, each as eight upper-case hex digits, a time before 1970 as its 32 bits.
TEST(TextIdentifier, IsTimeAndTickInEightUpperCaseHexDigitsEach) {
    struct Case {
        int32_t time;
        uint32_t tick;
        const char* id;
    };
    const Case cases[] = {
        {0, 0, "0000000000000000"},
        {12345, 0x1A, "000030390000001A"},
        {0x7FFFFFFF, 0xFFFFFFFFu, "7FFFFFFFFFFFFFFF"},
        {-1, 0xABCDEF01u, "FFFFFFFFABCDEF01"},
        {0x3B9ACA00, 0x00C0FFEEu, "3B9ACA0000C0FFEE"},
    };
    for (const Case& c : cases) EXPECT_EQ(scrap::text_identifier(c.time, c.tick), c.id) << c.id;
}

TEST_F(NewSetTest, TimesAndIdentifiers) {
    // Two appends in the same second differ in their tick digits.
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        set.ClearRecord();
        set.Title = "t";
        set.SaveRecord();
        ids.push_back(set.TextId);
    }
    EXPECT_EQ(ids[0].substr(0, 8), ids[1].substr(0, 8));
    EXPECT_NE(ids[0].substr(8), ids[1].substr(8));

    // Creation time given, tick not: the tick is taken, the times kept.
    set.ClearRecord();
    set.Title = "t";
    set.CreateTime = 12345;
    set.UpdateTime = 23456;
    set.SaveRecord();
    auto r = saved().back();
    EXPECT_EQ(r.ctime, 12345);
    EXPECT_EQ(r.utime, 23456);
    EXPECT_NE(r.cmtime, 0u);
    EXPECT_EQ(r.text_id.substr(0, 8), "00003039");

    // A second save without ClearRecord rewrites the same record, times unchanged.
    set.Title = "changed";
    set.SaveRecord();
    EXPECT_EQ(saved().size(), 3u);
    EXPECT_EQ(saved().back().title, "changed");
    EXPECT_EQ(saved().back().cmtime, r.cmtime);
}

TEST_F(NewSetTest, FolderRecordHasNoTextAndRepeatsYobi) {
    set.ClearRecord();
    set.Category = "a";
    set.Title = "scrap";
    set.Tag = "TAG";
    set.Text = "text";
    set.SaveRecord();
    set.ClearRecord();
    set.Category = "b";
    set.Title = scrap::kFolderMarker;
    set.Text = "ignored";
    set.SaveRecord();
    EXPECT_TRUE(set.Blank);
    auto r = saved();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].title, scrap::kFolderMarker);
    EXPECT_EQ(r[1].yobi, r[0].yobi);
    EXPECT_EQ(r[1].text_id.size(), 16u);
    // Only the scrap's text is in the store: one record.
    TablePtr store = tbl_open(env.dir.file("scribl7.tx"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->header.record_count, 1);
    tbl_close(std::move(store));
}

// Image keeps its bytes from save to save: a scrap record writes only its tag
// with the zero byte behind it and the flag, so a shorter tag leaves the tail
// of a longer one behind it, and bytes 27 and 29..99 keep whatever they held;
// a folder record writes no YOBI at all and repeats the record before it.
TEST_F(NewSetTest, YobiKeepsWhatASaveDoesNotWrite) {
    std::string yobi(100, '\0');
    for (size_t i = 0; i < yobi.size(); ++i) yobi[i] = static_cast<char>(0x60 + i);
    std::memcpy(set.Image + newset::kYobi, yobi.data(), yobi.size());

    struct Save {
        const char* title;
        std::string tag;
        uint8_t flag;
        std::string tag_bytes;   // what YOBI holds in bytes 0..26 afterwards
        uint8_t stored_flag;     // and in byte 28
    };
    const std::string ab_over_long = std::string("ab\0", 3) + std::string(23, 'L') + '\0';
    const Save saves[] = {
        {"long tag", std::string(30, 'L'), 7, std::string(26, 'L') + '\0', 7},
        {"short tag", "ab", 2, ab_over_long, 2},
        {scrap::kFolderMarker, "not written", 9, ab_over_long, 2},
        {"empty tag", "", 0, std::string("\0b\0", 3) + std::string(23, 'L') + '\0', 0},
    };
    for (size_t i = 0; i < std::size(saves); ++i) {
        set.ClearRecord();
        set.Category = "c";
        set.Title = saves[i].title;
        set.Tag = saves[i].tag;
        set.Flag = saves[i].flag;
        set.Text = "text";
        set.SaveRecord();
        auto r = saved();
        ASSERT_EQ(r.size(), i + 1);
        std::string want = yobi;
        want.replace(0, 27, saves[i].tag_bytes);
        want[28] = static_cast<char>(saves[i].stored_flag);
        EXPECT_EQ(r[i].yobi, want) << saves[i].title;
    }
}

TEST_F(NewSetTest, TreeFile) {
    // Every line feed written becomes CR LF, one inside a name too; a CR stays.
    const char* categories[] = {"", "A", "A", "\tTAB", "B", "", "C\nD", "E\r\nF"};
    for (const char* c : categories) {
        set.ClearRecord();
        set.Category = c;
        set.Title = "t";
        set.SaveRecord();
    }
    ASSERT_EQ(set.WriteTree(), 0);
    auto bytes = read_bytes(env.dir.file("scribl7.tre"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\tTAB\r\nA\r\nB\r\nC\r\nD\r\nE\r\r\nF\r\n");
    // Written again, the file is replaced.
    set.ClearRecord();
    set.Category = "G";
    set.Title = "t";
    set.SaveRecord();
    ASSERT_EQ(set.WriteTree(), 0);
    bytes = read_bytes(env.dir.file("scribl7.tre"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "\tTAB\r\nA\r\nB\r\nC\r\nD\r\nE\r\r\nF\r\nG\r\n");
}

TEST_F(NewSetTest, TreeFileThatCannotBeWrittenIsReported) {
    set.ClearRecord();
    set.Category = "A";
    set.Title = "t";
    set.SaveRecord();
    // The table cannot be opened (the call after the tree file's open), or the
    // first read after the index has opened (a node, or the record when the
    // nodes are held from the last close) fails: the file would lack names.
    for (long failing : {2L, 8L}) {
        SCOPED_TRACE(failing);
        {
            testsupport::FaultGuard fault(failing);
            EXPECT_EQ(set.WriteTree(), 1);
        }
        Table7.Close();
    }
    EXPECT_EQ(set.WriteTree(), 0);
    set.OpenSet(0, env.dir.file("no/such/dir").c_str());
    EXPECT_EQ(set.WriteTree(), 1);
}

TEST_F(NewSetTest, UnknownTextModeIsFatalAfterTheRecord) {
    set.ClearRecord();
    set.Title = "t";
    set.TextMode = 42;
    EXPECT_EXIT(set.SaveRecord(), ::testing::ExitedWithCode(1), "書き込み時に致命的なエラー発生１");
    set.ClearRecord();
    set.Title = "record only";
    set.TextMode = newset::kRecordOnly;
    set.Text = "not stored";
    set.SaveRecord();
    TablePtr store = tbl_open(env.dir.file("scribl7.tx"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->header.record_count, 0);
    tbl_close(std::move(store));
}

}  // namespace

// scrapset dump on the scrap tables of known sets: times in local time, the
// creation tick as a number, tag and flag as each version lays them out in
// YOBI, folder records, texts from the block text file or the store, raw
// values on request, and JSON with the same decoded values.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/table_file.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Json;
using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

// The line of record n in a dump for people.
std::string record_line(const std::string& out, int n) {
    std::string head = "  - number=" + std::to_string(n) + "  ";
    size_t at = out.find(head);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

using scrapset_test::has;
struct Case {
    int version;
    const char* set;
    bool times;   // CTIME, UTIME
    bool tick;    // CMTIME
};

const Case kCases[] = {
    {3, "version 3", false, false}, {4, "version 4", false, false}, {5, "version 5", true, false},
    {6, "version 6", true, true},   {7, "new set", true, true},
};

TEST(DumpDecoded, FieldsOfEveryVersion) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.set);
        TempDir dir;
        ASSERT_EQ(fixture::write(c.version, dir.path()), 0);
        const std::string table = dir.file(fixture::table_of(c.version));
        Result r = scrapset("dump --texts " + table);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(has(r.out, "set: \"" + std::string(c.set) + "\"")) << r.out;

        const std::string first = record_line(r.out, 1), folder = record_line(r.out, 2);
        const std::string deleted = record_line(r.out, 3), bad = record_line(r.out, 4);
        EXPECT_TRUE(has(first, "KUBUN=\"仕事\"  TITLE=\"会議\"")) << first;
        EXPECT_TRUE(has(first, "text=\"議事録\\r\\nline 2\"")) << first;
        EXPECT_TRUE(has(folder, "TITLE=(folder)")) << folder;
        EXPECT_FALSE(has(folder, "text=")) << folder;
        EXPECT_TRUE(has(deleted, "deleted=yes")) << deleted;
        EXPECT_TRUE(has(bad, "TITLE=\"bad\\xFF\"")) << bad;
        EXPECT_TRUE(has(bad, "text=\"a\\x82 b\"")) << bad;
        EXPECT_FALSE(has(r.out, "_raw")) << "raw values only with --raw";
        EXPECT_FALSE(has(r.out, "YOBI=")) << "raw values only with --raw";

        if (c.times) {
            EXPECT_TRUE(has(first, "CTIME=\"2004-07-12 02:40:00\"")) << first;
            EXPECT_TRUE(has(first, "UTIME=\"2004-07-12 03:40:00\"")) << first;
            EXPECT_TRUE(has(first, "tag=\"tag one\"  flag=1")) << first;
            EXPECT_TRUE(has(bad, "tag=\"t2\"  flag=0")) << bad;
            // A folder record's spare area means nothing.
            EXPECT_FALSE(has(folder, "tag=")) << folder;
        } else {
            EXPECT_FALSE(has(r.out, "CTIME")) << r.out;
            EXPECT_FALSE(has(r.out, "tag=")) << r.out;
        }
        EXPECT_EQ(has(first, "CMTIME=4242"), c.tick) << first;
        EXPECT_EQ(has(first, "TEXT_ID=\"" + scrap::text_identifier(fixture::kCreated1, 4242) + "\""), c.tick)
            << first;
    }
}

TEST(DumpDecoded, TimesAreLocalRawAndJson) {
    TempDir dir;
    ASSERT_EQ(fixture::write(6, dir.path()), 0);
    const std::string table = dir.file("scribl6.dat");
    // Nine hours east of UTC.
    Result tokyo = scrapset("dump " + table, false, "TZ=JST-9");
    EXPECT_TRUE(has(record_line(tokyo.out, 1), "CTIME=\"2004-07-12 11:40:00\"")) << tokyo.out;

    Result raw = scrapset("dump --raw " + table);
    const std::string first = record_line(raw.out, 1);
    EXPECT_TRUE(has(first, "CTIME=\"2004-07-12 02:40:00\"  CTIME_raw=1089600000")) << first;
    EXPECT_TRUE(has(first, "UTIME_raw=1089603600")) << first;
    // YOBI in hex: the tag from byte 0, the flag at byte 28.
    EXPECT_TRUE(has(first, "YOBI=\"746167206f6e65" + std::string(42, '0') + "01")) << first;

    Result json = scrapset("dump --json " + table);
    ASSERT_EQ(json.status, 0);
    EXPECT_TRUE(Json(json.out).valid()) << json.out.substr(0, 400);
    EXPECT_TRUE(has(json.out, "\"CTIME\": \"2004-07-12T02:40:00+00:00\",\n      \"CTIME_raw\": 1089600000,")) << json.out;
    EXPECT_TRUE(has(json.out, "\"CMTIME\": 4242,")) << json.out;
    EXPECT_TRUE(has(json.out, "\"TITLE\": \"(folder)\",\n      \"folder\": true,")) << json.out;
    EXPECT_TRUE(has(json.out, "\"TITLE\": \"会議\",\n      \"folder\": false,")) << json.out;
    EXPECT_TRUE(has(json.out, "\"tag\": \"tag one\",\n      \"flag\": 1")) << json.out;
    EXPECT_FALSE(has(json.out, "\"YOBI\": ")) << "YOBI only with --raw";
    // The JSON's times carry the local time's offset at that time (ISO 8601).
    const struct {
        const char* zone;
        const char* ctime;
    } zones[] = {
        {"TZ=JST-9", "2004-07-12T11:40:00+09:00"},
        {"TZ=EST5EDT,M3.2.0,M11.1.0", "2004-07-11T22:40:00-04:00"},   // summer time in July
        {"TZ=IST-5:30", "2004-07-12T08:10:00+05:30"},
        {"TZ=NST3:30", "2004-07-11T23:10:00-03:30"},
    };
    for (const auto& z : zones) {
        const std::string out = scrapset("dump --json " + table, false, z.zone).out;
        EXPECT_TRUE(has(out, std::string("\"CTIME\": \"") + z.ctime + "\",")) << z.zone << out.substr(0, 600);
    }
}

// YOBI read by hand-made bytes, as each version lays it out.
TEST(DumpDecoded, TagAndFlagBytesOfEachVersion) {
    struct Yobi {
        int version;
        std::string head;    // the spare area's first bytes
        size_t flag_at;      // and one byte further on
        uint8_t flag_value;
        const char* tag;     // what the dump shows
        int flag;
    };
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";   // 28 bytes
    const Yobi cases[] = {
        // Version 5: a tag only behind a '*', in bytes 1 to 28; the flag at byte 30, 1 or else 0.
        {5, "*abc", 30, 1, "abc", 1},
        {5, " abc", 30, 1, "", 1},
        {5, "*abc", 30, 2, "abc", 0},
        {5, "*abc", 29, 1, "abc", 0},
        {5, "*" + letters, 29, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 0},
        // Version 6: the tag in bytes 0 to 27, the flag at byte 28.
        {6, letters, 28, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 1},
        {6, "xy", 28, 0x20, "xy", 0},
        {6, "xy", 30, 1, "xy", 0},
        // The new set: the tag ends by byte 26, the flag at byte 28.
        {7, letters, 28, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 1},
        {7, "xy", 30, 1, "xy", 0},
    };
    for (const Yobi& y : cases) {
        SCOPED_TRACE(std::to_string(y.version) + " " + y.tag);
        TempDir dir;
        std::vector<samples::Scrap> one = {fixture::scraps()[0]};
        ASSERT_EQ(fixture::write(y.version, dir.path(), one), 0);
        const std::string table = dir.file(fixture::table_of(y.version));
        TablePtr t = tbl_open(table);
        ASSERT_TRUE(t);
        tbl_read(t.get(), 1);
        const size_t yobi = t->header.record_length - 100;   // YOBI is the last field
        std::memset(t->record.data() + yobi, 0, 100);
        std::memcpy(t->record.data() + yobi, y.head.data(), y.head.size());
        t->record[yobi + y.flag_at] = y.flag_value;
        tbl_write(t.get(), 1);
        tbl_close(std::move(t));
        Result r = scrapset("dump " + table);
        EXPECT_TRUE(has(record_line(r.out, 1), "tag=\"" + std::string(y.tag) + "\"  flag=" + std::to_string(y.flag)))
            << r.out;
    }
}

TEST(DumpDecoded, TextsOfTheStoreAndOtherTablesStayGeneric) {
    TempDir dir;
    ASSERT_EQ(fixture::write(7, dir.path()), 0);
    Result store = scrapset("dump --raw " + dir.file("scribl7.tx"));
    EXPECT_TRUE(has(store.out, "kind: \"text store\"")) << store.out;
    EXPECT_TRUE(has(store.out, "text=\"議事録\\r\\nline 2\"")) << store.out;
    EXPECT_TRUE(has(store.out, "piece_records:")) << store.out;
    EXPECT_TRUE(has(store.out, "id=\"" + scrap::text_identifier(fixture::kCreated1, 4242) + "000\"  size=")) << store.out;

    // A store table without its index is no known table: its fields as they lie.
    std::filesystem::copy_file(dir.file("scribl7.tx"), dir.file("other.dat"));
    Result other = scrapset("dump " + dir.file("other.dat"));
    ASSERT_EQ(other.status, 0);
    EXPECT_FALSE(has(other.out, "set:")) << other.out;
    EXPECT_TRUE(has(other.out, "SIZE=\"")) << other.out;

    // A scrap table whose text file is missing: the dump says so and goes on.
    TempDir old;
    ASSERT_EQ(fixture::write(4, old.path()), 0);
    std::filesystem::remove(old.file("scribl.tx"));
    Result r = scrapset("dump --texts " + old.file("scribl.dat"));
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(record_line(r.out, 1), "text=\"\"")) << r.out;
    EXPECT_TRUE(has(r.out, "scribl.tx: no such file")) << r.out;
}

}  // namespace

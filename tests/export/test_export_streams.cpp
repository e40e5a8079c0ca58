// The one-file exports written as the set is read, a note at a time: the
// JSON in pieces is the document that json_text writes whole; a set is read
// with or without its texts in one order; an output that cannot be written
// whole is not left behind cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "export/export_files.h"
#include "inspect/report.h"
#include "inspect/scrap_reading.h"
#include "support/child_process.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::has;
using testsupport::TempDir;

inspect::Value scrap_value(const std::string& title, const std::string& text) {
    inspect::Value v;
    v.add("category", "仕事");
    v.add("title", title);
    v.add("text", text);
    v.add("created_raw", inspect::Value::integer_value(-5));
    v.add("flag", inspect::Value::boolean(true));
    v.add("record", 7);
    return v;
}

TEST(ExportStreams, JsonInPiecesIsTheWholeDocument) {
    struct Case {
        const char* what;
        std::vector<std::string> categories;
        std::vector<inspect::Value> scraps;
    };
    const Case cases[] = {
        {"an empty set", {}, {}},
        {"categories without scraps", {"空", "a\"b"}, {}},
        {"one of each", {"仕事"}, {scrap_value("会議", "議事録\r\nline 2")}},
        {"texts to escape, bytes that are no UTF-8",
         {"\x82\xA0", "tab\there"},
         {scrap_value("<b>&</b>", std::string("nul\0 \x01 \\ \"q\"\n", 14)), scrap_value("", "\xE2\x80\xA8 \xFF"),
          scrap_value("last", "")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inspect::Value whole;
        whole.add("set", "version 6");
        whole.add("source", "/data/メモ/");
        inspect::Value& categories = whole.add("categories", inspect::Value::array());
        for (const std::string& name : c.categories) categories.push(inspect::Value::str(name));
        inspect::Value& scraps = whole.add("scraps", inspect::Value::array());
        for (const inspect::Value& s : c.scraps) scraps.push(s);

        std::string pieces;
        exports::JsonWriter json(pieces);
        json.start("version 6", "/data/メモ/", c.categories);
        for (const inspect::Value& s : c.scraps) json.scrap(s);
        json.end();
        EXPECT_EQ(pieces, inspect::json_text(whole));
    }
}

// The set's records in the order of its category index, with their texts or
// without them; every version and the new set.
TEST(ExportStreams, SetReadWithAndWithoutTexts) {
    for (int version : {3, 4, 5, 6, 7}) {
        SCOPED_TRACE(version);
        TempDir dir;
        ASSERT_EQ(fixture::write(version, dir.path()), 0);
        const inspect::SetKind kind = version == 7 ? inspect::SetKind::New : inspect::sets_in(dir.path()).at(0);
        std::vector<inspect::SetRecord> with, without;
        ASSERT_EQ(inspect::read_set(kind, dir.path(), [&](const inspect::SetRecord& r) { with.push_back(r); }), "");
        ASSERT_EQ(
            inspect::read_set(kind, dir.path(), [&](const inspect::SetRecord& r) { without.push_back(r); }, false), "");
        ASSERT_EQ(with.size(), 5u);   // the deleted one left out
        ASSERT_EQ(without.size(), with.size());
        for (size_t i = 0; i < with.size(); ++i) {
            EXPECT_EQ(without[i].record, with[i].record);
            EXPECT_EQ(without[i].category, with[i].category);
            EXPECT_EQ(without[i].title, with[i].title);
            EXPECT_EQ(without[i].folder, with[i].folder);
            EXPECT_EQ(without[i].utime, with[i].utime);
            EXPECT_EQ(without[i].text, "");
            EXPECT_FALSE(without[i].text_lost);
        }
        const auto meeting = std::find_if(with.begin(), with.end(), [](const auto& r) { return r.record == 1; });
        ASSERT_NE(meeting, with.end());
        EXPECT_EQ(meeting->text, fixture::kMinutes + "\r\nline 2");
    }
    // A text that cannot be read whole is not looked at without the texts.
    TempDir broken;
    ASSERT_EQ(fixture::write(5, broken.path()), 0);
    fixture::break_first_text_v5(broken.path());
    size_t lost = 0, lost_without = 0;
    inspect::read_set(inspect::SetKind::V5, broken.path(), [&](const inspect::SetRecord& r) { lost += r.text_lost; });
    inspect::read_set(
        inspect::SetKind::V5, broken.path(), [&](const inspect::SetRecord& r) { lost_without += r.text_lost; }, false);
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(lost_without, 0u);
}

#ifndef _WIN32

// The file cannot grow past 64 KiB (ulimit, the signal of it ignored, so that
// the write fails): the export of a set larger than that, in each format of
// one file, fails, says so and leaves no file cut short behind. The page is
// written while the set is read, so its writes fail in the middle of it.
TEST(ExportStreams, OutputThatCannotBeWrittenWholeIsNotLeft) {
    TempDir dir, out;
    std::vector<samples::Scrap> s;
    for (int i = 0; i < 300; ++i)
        s.push_back({fixture::kWork, "n" + std::to_string(i), std::string(8000, 'a' + i % 26), "", 1,
                     fixture::kCreated1 + i, static_cast<uint32_t>(i), fixture::kCreated1 + i, false, ""});
    ASSERT_EQ(fixture::write(6, dir.path(), s), 0);
    for (const char* format : {"json", "html"}) {
        SCOPED_TRACE(format);
        const std::string file = out.file(std::string("notes.") + format);
        const testsupport::ProgramResult r = testsupport::run_program(
            "sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" export --format \"$1\" \"$2\" \"$3\"", SCRAPSET_EXE,
                   format, dir.path(), file},
            true);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "cannot write " + file)) << r.out;
        EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(file)));
        // With room for it, the same export is whole.
        ASSERT_EQ(scrapset_test::scrapset(std::string("export --format ") + format + " " + dir.path() + " " + file).status,
                  0);
        EXPECT_GT(std::filesystem::file_size(testsupport::fs_path(file)), 2'000'000u);
        EXPECT_TRUE(has(scrapset_test::file_text(file), "n299")) << format;
    }
}

#endif

}  // namespace

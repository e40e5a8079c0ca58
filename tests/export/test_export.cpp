// scrapset export, through the executable: a folder per category and a file
// per live scrap (txt, md), or one JSON file; names safe for every file
// system with collisions numbered; bytes that do not convert kept and
// counted; old data only read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "engine/table_file.h"
#include "support/new_set_files.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Json;
using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

using scrapset_test::has;
// Every entry under dir, relative, folders ending with '/'.
std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string rel = e.path().lexically_relative(dir).generic_string();
        entries.insert(e.is_directory() ? rel + "/" : rel);
    }
    return entries;
}

using scrapset_test::file_text;

// Makes every file of dir read-only; false when that is not possible here.
bool old_files_read_only(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (!testsupport::make_read_only(e.path().string())) return false;
    return true;
}

TEST(Export, TxtOfEveryVersion) {
    for (int version : {3, 4, 5, 6, 7}) {
        SCOPED_TRACE(version);
        TempDir dir, out;
        ASSERT_EQ(fixture::write(version, dir.path()), 0);
        if (!testsupport::read_only_refusal().empty()) GTEST_SKIP() << testsupport::read_only_refusal();
        ASSERT_TRUE(old_files_read_only(dir.path()));
        const testsupport::Snapshot old = testsupport::snapshot(dir.path());

        Result r = scrapset("export " + dir.path() + " " + out.file("notes"));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string notes = out.file("notes/");
        // The folder records give folders, also to the category that has no scrap;
        // the deleted record is left out. The new set's writer titles the untitled
        // scrap with its text's first line.
        const std::string untitled = version == 7 ? "日記/no title here.txt" : "日記/(no title).txt";
        EXPECT_EQ(tree(notes), (std::set<std::string>{"仕事/", "仕事/会議.txt", "日記/", "日記/bad_xFF.txt", untitled,
                                                      "空/"}));

        const bool times = version >= 5;
        std::string expected = "Title: 会議\r\nCategory: 仕事\r\n";
        if (times) expected += "Created: 2004-07-12T02:40:00+00:00\r\nUpdated: 2004-07-12T03:40:00+00:00\r\nTag: tag one\r\n";
        expected += "\r\n議事録\r\nline 2";
        EXPECT_EQ(file_text(notes + "仕事/会議.txt"), expected);
        // Bytes that do not convert are kept visibly; a text without CR LF gets LF.
        std::string bad = file_text(notes + "日記/bad_xFF.txt");
        EXPECT_EQ(bad.rfind("Title: bad\\xFF\nCategory: 日記\n", 0), 0u) << bad;
        EXPECT_TRUE(has(bad, "\n\na\\x82 b")) << bad;
        EXPECT_EQ(has(bad, "Tag: t2\n"), times) << bad;

        EXPECT_TRUE(has(r.out, "scraps:              3 in 3 categories")) << r.out;
        EXPECT_TRUE(has(r.out, "folder records:      2")) << r.out;
        EXPECT_TRUE(has(r.out, "bytes not converted: 2, kept as \\xNN\n    日記/bad_xFF.txt (2)\n")) << r.out;
        EXPECT_EQ(testsupport::snapshot(dir.path()), old);
    }
}

TEST(Export, MarkdownHeader) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path()), 0);
    ASSERT_EQ(scrapset("export --format md " + dir.path() + " " + out.file("md")).status, 0);
    EXPECT_EQ(file_text(out.file("md/仕事/会議.md")),
              "# 会議\r\n\r\n- Category: 仕事\r\n- Created: 2004-07-12T02:40:00+00:00\r\n- Updated: 2004-07-12T03:40:00+00:00\r\n"
              "- Tag: tag one\r\n\r\n議事録\\\r\nline 2");
    // Local time is the reader's own.
    ASSERT_EQ(scrapset("export --format=md " + dir.path() + " " + out.file("tokyo"), false, "TZ=JST-9").status, 0);
    EXPECT_TRUE(has(file_text(out.file("tokyo/仕事/会議.md")), "- Created: 2004-07-12T11:40:00+09:00\r\n"));
}

// A note's text in Markdown reads as the note: each line break kept (a hard
// break, where a paragraph goes on), and what Markdown would take as markup at
// the start of a line escaped; blank lines stay paragraph breaks.
TEST(Export, MarkdownKeepsTheTextAsItIs) {
    struct Case {
        std::string text, md;
    };
    const Case cases[] = {
        {"one\ntwo\n\nthree", "one\\\ntwo\n\nthree"},
        {"# not a heading\n## nor this", "\\# not a heading\\\n\\## nor this"},
        {"- item\n+ item\n* item", "\\- item\\\n\\+ item\\\n\\* item"},
        {"1. first\n12) twelfth\n3 no mark", "1\\. first\\\n12\\) twelfth\\\n3 no mark"},
        {"> quote\n  > indented", "\\> quote\\\n  \\> indented"},
        {"title\n===\n```\n~~~\n| a |\n<div>", "title\\\n\\===\\\n\\```\\\n\\~~~\\\n\\| a |\\\n\\<div>"},
        {"a - b # c > d 1. e", "a - b # c > d 1. e"},   // inside a line nothing is markup here
        {"last line\n", "last line\n"},
        {"windows\r\nlines", "windows\\\r\nlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir, out;
        std::vector<samples::Scrap> s = {{fixture::kWork, "note", c.text, "", 1, fixture::kCreated1, 1,
                                          fixture::kUpdated1, false, ""}};
        ASSERT_EQ(fixture::write(6, dir.path(), s), 0);
        ASSERT_EQ(scrapset("export --format md " + dir.path() + " " + out.file("md")).status, 0);
        const std::string md = file_text(out.file("md/仕事/note.md"));
        const std::string eol = c.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        const size_t body = md.find(eol + eol, md.find("Updated:"));
        ASSERT_NE(body, std::string::npos) << md;
        EXPECT_EQ(md.substr(body + 2 * eol.size()), c.md);
        // The plain text file keeps the text as it is.
        ASSERT_EQ(scrapset("export --format txt " + dir.path() + " " + out.file("txt")).status, 0);
        const std::string txt = file_text(out.file("txt/仕事/note.txt"));
        EXPECT_EQ(txt.substr(txt.size() - c.text.size()), c.text);
    }
}

TEST(Export, JsonHoldsEveryLiveScrap) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path()), 0);
    // To standard output: the summary goes to standard error.
    Result r = scrapset("export --format json " + dir.path() + " -");
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(Json(r.out).valid()) << r.out;
    EXPECT_TRUE(has(r.out, "\"set\": \"version 6\""));
    // Categories in index order, the one of a lone folder record too.
    EXPECT_TRUE(has(r.out, "\"categories\": [\n    \"空\",\n    \"仕事\",\n    \"日記\"\n  ]")) << r.out;
    const std::string id = scrap::text_identifier(fixture::kCreated1, 4242);
    EXPECT_TRUE(has(r.out, "      \"category\": \"仕事\",\n      \"title\": \"会議\",\n"
                           "      \"text\": \"議事録\\r\\nline 2\",\n"
                           "      \"created\": \"2004-07-12T02:40:00+00:00\",\n      \"created_raw\": 1089600000,\n"
                           "      \"creation_tick\": 4242,\n"
                           "      \"updated\": \"2004-07-12T03:40:00+00:00\",\n      \"updated_raw\": 1089603600,\n"
                           "      \"tag\": \"tag one\",\n      \"flag\": 1,\n      \"id\": \"" + id + "\",\n"
                           "      \"record\": 1\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\"title\": \"bad\\\\xFF\",\n      \"text\": \"a\\\\x82 b\",")) << r.out;
    EXPECT_TRUE(has(r.out, "\"flag\": 0,")) << r.out;
    EXPECT_FALSE(has(r.out, "deleted")) << r.out;
    EXPECT_FALSE(has(r.out, "<DIR>")) << r.out;
    size_t scraps = 0;
    for (size_t at = 0; (at = r.out.find("\"category\":", at)) != std::string::npos; ++at) ++scraps;
    EXPECT_EQ(scraps, 3u);

    // To a file, which is never replaced.
    const std::string file = out.file("notes.json");
    Result f = scrapset("export " + dir.path() + " " + file + " --format json");
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(file_text(file), r.out);
    EXPECT_TRUE(has(f.out, "bytes not converted: 2")) << f.out;
    EXPECT_EQ(scrapset("export " + dir.path() + " " + file + " --format json").status, 1);
    EXPECT_EQ(file_text(file), r.out);
}

TEST(Export, NamesAreSafeAndCollisionsNumbered) {
    // Shift_JIS: 50 double-byte characters (100 bytes, 150 in UTF-8).
    std::string long_category;
    const std::string ten = "\x88\xEA\x93\xF1\x8E\x4F\x8E\x6C\x8C\xDC\x98\x5A\x8E\xB5\x94\xAA\x8B\xE3\x8F\x5C";
    for (int i = 0; i < 5; ++i) long_category += ten;
    std::string cut;   // 33 characters: 99 of the 100 bytes a name may have
    for (int i = 0; i < 3; ++i) cut += "一二三四五六七八九十";
    cut += "一二三";

    struct Case {
        std::string category, title;
        std::string file;   // as exported
    };
    const Case cases[] = {
        {"n", "a/b", "n/a_b.txt"},
        {"n", "a_b", "n/a_b (2).txt"},
        {"n", "a\\b", "n/a_b (3).txt"},
        {"n", "Memo", "n/Memo.txt"},
        {"n", "memo", "n/memo (2).txt"},
        {"n", "CON", "n/CON_.txt"},
        {"n", "con.txt", "n/con_.txt.txt"},
        {"n", "lpt1 ", "n/lpt1_.txt"},
        {"n", "..", "n/_.txt"},
        {"n", ".", "n/_ (2).txt"},
        {"n", ".hidden", "n/_hidden.txt"},
        {"n", "tab\there\x01", "n/tab_here_.txt"},
        {"n", "end. . ", "n/end.txt"},
        {"n", "q?*<>|:\"", "n/q_______.txt"},
        {"n", std::string(25, '\xFF'), "n/" + [] { std::string s; for (int i = 0; i < 25; ++i) s += "_xFF"; return s; }() + ".txt"},
        {"n", "", "n/(no title).txt"},
        {"c/d", "x", "c_d/x.txt"},
        {"c_d", "x", "c_d (2)/x.txt"},
        {"", "x", "(no category)/x.txt"},
        {"aux", "x", "aux_/x.txt"},
        {long_category, "x", cut + "/x.txt"},
    };
    std::vector<samples::Scrap> scraps;
    for (const Case& c : cases) scraps.push_back({c.category, c.title, "text", "", 1, 0, 0, 0, false, ""});
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path(), scraps), 0);
    Result r = scrapset("export " + dir.path() + " " + out.file("names"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Scraps of one category come in index order, which leaves open which of
    // "Memo" and "memo" comes first: names are compared without ASCII case.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::set<std::string> expected, exported;
    for (const Case& c : cases) {
        expected.insert(lower(c.file));
        expected.insert(lower(c.file.substr(0, c.file.find('/') + 1)));
    }
    for (const auto& e : tree(out.file("names"))) exported.insert(lower(e));
    EXPECT_EQ(exported, expected);
    EXPECT_TRUE(has(r.out, "bytes not converted: 25")) << r.out;
}

TEST(Export, Refusals) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(4, dir.path()), 0);
    ASSERT_EQ(fixture::write(5, dir.path()), 0);
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    std::filesystem::create_directory(out.file("full"));
    testsupport::write_bytes(out.file("full/keep.txt"), {'k'});
    const std::string d = dir.path();
    const Case cases[] = {
        {"export " + d + " " + out.file("a"), 2, "several old sets: version 4 (scribl.*), version 5 (scribl5.*); choose one with --set"},
        {"export --set 6 " + d + " " + out.file("a"), 3, "no version 6 (scribl6.*) in"},
        {"export --set 8 " + d + " " + out.file("a"), 2, "unknown set 8"},
        {"export --format pdf " + d + " " + out.file("a"), 2, "unknown format pdf"},
        {"export " + d, 2, "usage: scrapset export DIR OUT"},
        {"export --set", 2, "--set needs a value"},
        {"export " + out.file("full") + " " + out.file("a"), 3, "no scrap set in"},
        {"export --set 5 " + d + " " + out.file("full"), 1, "is not an empty folder"},
        {"export --set 5 " + d + " " + out.file("full/keep.txt") + " --format json", 1, "does not replace it"},
    };
    for (const Case& c : cases) {
        Result r = scrapset(c.args, true);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << c.args << "\n" << r.out;
    }
    EXPECT_EQ(file_text(out.file("full/keep.txt")), "k");
    EXPECT_FALSE(std::filesystem::exists(out.file("a")));

    Result chosen = scrapset("export --set 5 " + d + " " + out.file("five"));
    EXPECT_EQ(chosen.status, 0) << chosen.out;
    EXPECT_TRUE(has(chosen.out, "version 5 (scribl5.*)")) << chosen.out;
    Result help = scrapset("export --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "--format json")) << help.out;
}

TEST(Export, TextThatCannotBeReadIsReported) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(5, dir.path()), 0);
    fixture::break_first_text_v5(dir.path());   // its chain starts beyond the text file
    Result r = scrapset("export " + dir.path() + " " + out.file("x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "texts not read whole: 1 (exported with what could be read)\n    仕事/会議.txt (record 1)"))
        << r.out;
    // Everything else is there; the scrap itself with its header.
    EXPECT_TRUE(has(file_text(out.file("x/仕事/会議.txt")), "Title: 会議\n")) << file_text(out.file("x/仕事/会議.txt"));
    EXPECT_TRUE(std::filesystem::exists(testsupport::fs_path(out.file("x/日記/bad_xFF.txt"))));
}

}  // namespace

// scrapset export --format html, and a folder given alone (scrapset DIR, a
// folder dropped on scrapset.exe): one self-contained page whose data block
// no note can break out of; on Linux the page is opened in Chromium and
// looked at through its DOM (categories and counts, a note, the search, a
// note full of markup shown as text).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/table_file.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "export/export_html.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Json;
using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

using scrapset_test::has;
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

using scrapset_test::file_text;

// A note that is all markup: it must show as the text it is.
const std::string kHostileTitle = "<b id=pwned>bold</b>";
const std::string kHostileText =
    "</script><script>document.body.id='pwned'</script>\r\n</textarea><!--<script>\r\n"
    "<img src=x onerror=\"this.id='pwned'\">";

// The fixture's set and the note of markup (record 7).
std::vector<samples::Scrap> scraps_with_markup() {
    std::vector<samples::Scrap> s = fixture::scraps();
    s.push_back({fixture::kWork, kHostileTitle, kHostileText, "<tag>", 1, fixture::kCreated2 + 3, 4248,
                 fixture::kCreated2 + 3, false, ""});
    return s;
}

// The JSON blocks of a page, each what lies between its start tag and the
// next "</script>": the set's (#data), and the texts and the notes of each
// part; other is any other.
struct PageData {
    std::string head;
    std::vector<std::string> texts, notes, other;
    // Every block, one after the other.
    std::string all() const {
        std::string text = head;
        for (size_t k = 0; k < notes.size(); ++k) text += (k < texts.size() ? texts[k] : "") + notes[k];
        return text;
    }
};
PageData page_data(const std::string& page) {
    PageData d;
    const std::string start = "<script type=\"application/json\"";
    for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        const size_t body = page.find('>', at) + 1;
        const std::string tag = page.substr(at, body - at);
        const std::string block = page.substr(body, page.find("</script>", body) - body);
        if (tag == start + " id=\"data\">") d.head = block;
        else if (tag == start + " class=\"texts\">") d.texts.push_back(block);
        else if (tag == start + " class=\"notes\">") d.notes.push_back(block);
        else d.other.push_back(tag + block);
    }
    return d;
}
std::string data_block(const std::string& page) { return page_data(page).all(); }

// The notes of a page in its order, each with its text ("x") from its part's texts.
nlohmann::json page_notes(const PageData& d) {
    nlohmann::json all = nlohmann::json::array();
    EXPECT_EQ(d.texts.size(), d.notes.size());
    for (size_t k = 0; k < std::min(d.texts.size(), d.notes.size()); ++k) {
        const nlohmann::json texts = nlohmann::json::parse(d.texts[k]), notes = nlohmann::json::parse(d.notes[k]);
        EXPECT_EQ(texts.size(), notes.size()) << "part " << k;
        for (size_t i = 0; i < std::min(texts.size(), notes.size()); ++i) {
            nlohmann::json n = notes[i];
            n["x"] = texts[i];
            all.push_back(n);
        }
    }
    return all;
}

// The note of record r among notes (null when none is).
nlohmann::json of_record(const nlohmann::json& notes, int r) {
    for (const auto& n : notes)
        if (n.value("r", 0) == r) return n;
    return nullptr;
}

TEST(ExportHtml, ScriptJsonStrings) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain 日本語", "\"plain 日本語\""},
        {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
        {"a & b", "\"a \\u0026 b\""},
        {"q\"\\", "\"q\\\"\\\\\""},
        {"one\r\ntwo\rthree\nfour", "\"one\\ntwo\\nthree\\nfour\""},
        {"\r\r\n", "\"\\n\\n\""},
        {"tab\t nul" + std::string(1, '\0') + " \x01\x1f\x7f", "\"tab\\t nul\\u0000 \\u0001\\u001f\\u007f\""},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},   // the neighbours stay
        {"\\xFF kept", "\"\\\\xFF kept\""},
    };
    for (const Case& c : cases) {
        const std::string json = exports::script_json_string(c.in);
        EXPECT_EQ(json, c.out) << c.in;
        EXPECT_TRUE(Json(json).valid()) << json;
    }
    EXPECT_EQ(exports::html_text("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(ExportHtml, OnePageHoldingEveryLiveScrap) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path(), scraps_with_markup()), 0);
    const std::string file = out.file("notes.html");
    Result r = scrapset("export --format html " + dir.path() + " " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "to " + file + " (html)")) << r.out;
    EXPECT_TRUE(has(r.out, "scraps:              4 in 3 categories")) << r.out;
    EXPECT_TRUE(has(r.out, "bytes not converted: 2, kept as \\xNN")) << r.out;
    const std::string page = file_text(file);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);

    // The set and the notes in JSON blocks that no note ends early: no '<' in
    // them at all, and the page has its own script element and no other that
    // runs: the set's block, and the texts and the notes of its one part.
    const PageData blocks = page_data(page);
    const std::string& data = blocks.head;
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(blocks.notes.size(), 1u);
    EXPECT_TRUE(blocks.other.empty());

    // Self-contained: nothing is fetched from anywhere, and the page's policy says so.
    std::string frame = page;
    for (const std::string& block : {data, blocks.texts[0], blocks.notes[0]}) frame.erase(frame.find(block), block.size());
    for (const char* link : {"src=", "href=", "url(", "@import", "://"}) EXPECT_FALSE(has(frame, link)) << link;
    EXPECT_TRUE(has(page, "content=\"default-src 'none'; script-src 'sha256-")) << page.substr(0, 600);
    for (const std::string& block : {data, blocks.texts[0], blocks.notes[0]}) {
        EXPECT_FALSE(has(block, "<")) << block;
        EXPECT_TRUE(Json(block).valid()) << block;
    }
    EXPECT_EQ(count(page, "<script"), 4u);
    EXPECT_EQ(count(page, "<script>"), 1u);
    EXPECT_EQ(count(page, "</script"), 4u);
    EXPECT_TRUE(has(blocks.texts[0], "\\u003c/script\\u003e\\u003cscript\\u003edocument.body.id='pwned'\\u003c/script\\u003e\\n"
                                     "\\u003c/textarea\\u003e\\u003c!--\\u003cscript\\u003e\\n"))
        << blocks.texts[0];
    EXPECT_TRUE(has(page, "<title>ノート — ")) << page.substr(0, 800);

    // Categories in the set's order, the one of a lone folder record too, with
    // the counts of their notes; every live scrap with its text (line ends as
    // \n), times in local time and tag; the deleted one left out.
    EXPECT_TRUE(has(data, "\"categories\":[\"空\",\"仕事\",\"日記\"],\"counts\":[0,2,2],\"dated\":true,\"chunk\":1000}"))
        << data;
    EXPECT_TRUE(has(blocks.notes[0], "{\"r\":1,\"c\":1,\"t\":\"会議\",\"cr\":\"2004-07-12T02:40:00+00:00\","
                                     "\"up\":\"2004-07-12T03:40:00+00:00\",\"g\":\"tag one\"}"))
        << blocks.notes[0];
    const nlohmann::json notes = page_notes(blocks);
    EXPECT_EQ(of_record(notes, 1), nlohmann::json::parse(R"({"r":1,"c":1,"t":"会議","x":"議事録\nline 2",
        "cr":"2004-07-12T02:40:00+00:00","up":"2004-07-12T03:40:00+00:00","g":"tag one"})"));
    EXPECT_EQ(of_record(notes, 4).value("t", ""), "bad\\xFF");
    EXPECT_EQ(of_record(notes, 4).value("x", ""), "a\\x82 b");
    EXPECT_EQ(notes.size(), 4u) << notes;
    EXPECT_FALSE(has(blocks.all(), "gone")) << blocks.all();

    // To standard output the same page; a file there is never replaced.
    Result piped = scrapset("export --format=html " + dir.path() + " -");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, page);
    Result again = scrapset("export --format html " + dir.path() + " " + file, true);
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(has(again.out, "does not replace it")) << again.out;
    EXPECT_EQ(file_text(file), page);
}

TEST(ExportHtml, SetsWithoutTimesShowNone) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(4, dir.path()), 0);
    ASSERT_EQ(scrapset("export --format html " + dir.path() + " " + out.file("v4.html")).status, 0);
    const PageData blocks = page_data(file_text(out.file("v4.html")));
    EXPECT_TRUE(has(blocks.head, "\"dated\":false")) << blocks.head;
    const std::string data = blocks.all();
    EXPECT_TRUE(has(data, "{\"r\":1,\"c\":1,\"t\":\"会議\"}")) << data;
    EXPECT_EQ(of_record(page_notes(blocks), 1), nlohmann::json::parse(R"({"r":1,"c":1,"t":"会議","x":"議事録\nline 2"})"));
    EXPECT_FALSE(has(data, "\"cr\"")) << data;
    EXPECT_FALSE(has(data, "\"g\"")) << data;
}

// A text that cannot be read whole: the page is written all the same, with
// what could be read and the note marked; the export ends with status 1.
TEST(ExportHtml, TextNotReadWholeIsMarked) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(5, dir.path()), 0);
    fixture::break_first_text_v5(dir.path());   // its chain starts beyond the text file
    Result r = scrapset("export --format html " + dir.path() + " " + out.file("x.html"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "texts not read whole: 1 (exported with what could be read)\n    仕事 / 会議 (record 1)"))
        << r.out;
    const std::string data = data_block(file_text(out.file("x.html")));
    EXPECT_TRUE(has(data, "\"g\":\"tag one\",\"lost\":1}")) << data;
    EXPECT_EQ(count(data, "\"lost\""), 1u) << data;
}

// scrapset FOLDER: the page beside the folder, numbered when the name is
// taken, never replacing anything; standard input is no console here, so the
// program does not wait for a key.
TEST(ExportHtml, FolderAlonePutsThePageBesideIt) {
    TempDir root;
    const std::string folder = root.file("notes");
    ASSERT_TRUE(std::filesystem::create_directory(testsupport::fs_path(folder)));
    ASSERT_EQ(fixture::write(6, folder + plat::kPathSeparator), 0);

    Result first = scrapset(folder, true);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string page = root.file("notes-notes.html");
    EXPECT_TRUE(has(first.out, "to " + page + " (html)")) << first.out;
    EXPECT_TRUE(has(first.out, "ノートをWebページに書き出しました。ブラウザで開いてください:\n  " + page)) << first.out;
    EXPECT_TRUE(has(data_block(file_text(page)), "\"t\":\"会議\"")) << file_text(page);

    // Taken names: the page written before, and a folder of the next name.
    testsupport::write_bytes(page, {'m', 'i', 'n', 'e'});
    ASSERT_TRUE(std::filesystem::create_directory(testsupport::fs_path(root.file("notes-notes (2).html"))));
    Result second = scrapset(folder + plat::kPathSeparator, true);   // the separator at its end changes nothing
    ASSERT_EQ(second.status, 0) << second.out;
    const std::string third = root.file("notes-notes (3).html");
    EXPECT_TRUE(has(second.out, "to " + third + " (html)")) << second.out;
    EXPECT_EQ(file_text(page), "mine");
    EXPECT_TRUE(has(data_block(file_text(third)), "\"t\":\"会議\""));

    // A folder without a set: said so, nothing written. A name that is no
    // folder and no command stays a usage error.
    const std::string empty = root.file("empty");
    ASSERT_TRUE(std::filesystem::create_directory(testsupport::fs_path(empty)));
    Result none = scrapset(empty, true);
    EXPECT_EQ(none.status, 3) << none.out;
    EXPECT_TRUE(has(none.out, "no scrap set in")) << none.out;
    EXPECT_TRUE(has(none.out, "このフォルダにはScribbletonのデータ")) << none.out;
    EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(root.file("empty-notes.html"))));
    Result unknown = scrapset(root.file("missing"), true);
    EXPECT_EQ(unknown.status, 2) << unknown.out;
    EXPECT_TRUE(has(unknown.out, "unknown command")) << unknown.out;

    Result help = scrapset("--help");
    EXPECT_TRUE(has(help.out, "'scrapset DIR' (an existing folder and nothing else)")) << help.out;
    Result export_help = scrapset("export --help");
    EXPECT_TRUE(has(export_help.out, "--format html OUT is a new file")) << export_help.out;
}

// A folder where nothing can be written beside it (as under Program Files):
// said so, and how to go on.
TEST(ExportHtml, FolderAloneWhereNothingCanBeWritten) {
    TempDir root;
    const std::string parent = root.file("locked");
    const std::string folder = parent + plat::kPathSeparator + "notes";
    ASSERT_TRUE(std::filesystem::create_directories(testsupport::fs_path(folder)));
    ASSERT_EQ(fixture::write(6, folder + plat::kPathSeparator), 0);
    SCRAP_MAKE_FOLDER_UNWRITABLE_OR_SKIP(parent);
    Result r = scrapset(folder, true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "cannot write " + parent + plat::kPathSeparator + "notes-notes.html")) << r.out;
    EXPECT_TRUE(has(r.out, "Webページを書き出せませんでした。フォルダを「ドキュメント」などの書き込める場所にコピーしてから"))
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(parent + plat::kPathSeparator + "notes-notes.html")));
}

// A set of 2,500 notes: 1,200 in one category, 1,300 in another, one with a
// folder record alone; note i has "needle" in its text when i % 500 is 7.
std::vector<samples::Scrap> scraps_in_parts() {
    std::vector<samples::Scrap> s;
    for (int i = 0; i < 2500; ++i)
        s.push_back({i < 1200 ? fixture::kWork : fixture::kDiary, "t" + std::to_string(i),
                     "text " + std::to_string(i) + (i % 500 == 7 ? " needle" : "") + "\r\nline 2\r", "g" + std::to_string(i % 3),
                     1, fixture::kCreated1 + i, static_cast<uint32_t>(i), fixture::kUpdated1 + (7 * i) % 2500, false, ""});
    s.push_back({fixture::kEmpty, scrap::kFolderMarker, "", "", 1, fixture::kCreated2, 9999, fixture::kCreated2, false, ""});
    return s;
}

// The page holds every note as the JSON export does, in its order, in parts
// of 1,000 notes: category, title, text (its line ends as \n), record,
// times and tag, the categories' counts; with times and without.
TEST(ExportHtml, PageHoldsTheNotesAsTheJsonDoes) {
    for (int version : {6, 4}) {
        SCOPED_TRACE(version);
        TempDir dir, out;
        ASSERT_EQ(fixture::write(version, dir.path(), scraps_in_parts()), 0);
        Result page = scrapset("export --format html " + dir.path() + " -");
        Result json = scrapset("export --format json " + dir.path() + " -");
        ASSERT_EQ(page.status, 0);
        ASSERT_EQ(json.status, 0);
        const PageData blocks = page_data(page.out);
        EXPECT_EQ(blocks.notes.size(), 3u);
        const nlohmann::json head = nlohmann::json::parse(blocks.head), notes = page_notes(blocks);
        const nlohmann::json exported = nlohmann::json::parse(json.out);
        EXPECT_EQ(head["categories"], exported["categories"]);
        EXPECT_EQ(head["chunk"], 1000);
        EXPECT_EQ(head["dated"], version == 6);
        const nlohmann::json& scraps = exported["scraps"];
        ASSERT_EQ(notes.size(), scraps.size());
        ASSERT_EQ(notes.size(), 2500u);
        std::vector<int> counts(head["categories"].size());
        for (size_t i = 0; i < notes.size(); ++i) {
            const nlohmann::json &n = notes[i], &e = scraps[i];
            SCOPED_TRACE(e.dump());
            std::string text = e["text"];
            for (size_t at; (at = text.find('\r')) != std::string::npos;)
                text.replace(at, text[at + 1] == '\n' ? 2 : 1, "\n");
            EXPECT_EQ(head["categories"][n["c"].get<size_t>()], e["category"]);
            ++counts[n["c"].get<size_t>()];
            EXPECT_EQ(n["t"], e["title"]);
            EXPECT_EQ(n["x"], text);
            EXPECT_EQ(n["r"], e["record"]);
            EXPECT_EQ(n.value("cr", "-"), e.value("created", "-"));
            EXPECT_EQ(n.value("up", "-"), e.value("updated", "-"));
            EXPECT_EQ(n.value("g", "-"), e.value("tag", "-"));
            EXPECT_EQ(n.size(), version == 6 ? 7u : 4u);
            if (HasFailure()) break;
        }
        EXPECT_EQ(head["counts"], counts);
    }
}

#ifndef _WIN32

// ---- The page in a browser (Linux) --------------------------------------

// The Chromium to use: $SCRAP_CHROMIUM, else chromium on the PATH.
std::string chromium() {
    if (const char* given = std::getenv("SCRAP_CHROMIUM"); given && *given) return given;
    testsupport::ProgramResult found = testsupport::run_program("sh", {"-c", "command -v chromium"});
    std::string path = found.status == 0 ? found.out : "";
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Percent-encodes a fragment's value.
std::string url_encoded(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// The page at file opened in headless Chromium once for each fragment (all
// at once, each with a profile of its own), each DOM as it stands once the
// page is loaded and its timers (the search's wait) have run: the body up to
// the page's data, which the DOM repeats as it is.
std::vector<std::string> page_doms(const std::string& file, const std::vector<std::string>& fragments) {
    const std::string browser = chromium();
    if (browser.empty()) {
        ADD_FAILURE() << "Chromium is not installed (scripts/install-deps installs it; or set SCRAP_CHROMIUM)";
        return std::vector<std::string>(fragments.size());
    }
    TempDir work;
    std::string script;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const std::string n = std::to_string(i);
        script += "timeout 120 '" + browser + "' --headless --no-sandbox --disable-gpu --no-first-run" +
                  " --user-data-dir=" + work.file("profile" + n) + " --virtual-time-budget=5000 --dump-dom 'file://" +
                  file + fragments[i] + "' >" + work.file("dom" + n) + " 2>" + work.file("log" + n) + " &\n";
    }
    script += "wait\n";
    std::ofstream(work.file("load.sh")) << script;
    testsupport::run_program("sh", {work.file("load.sh")});
    std::vector<std::string> doms;
    for (size_t i = 0; i < fragments.size(); ++i) {
        std::string dom = file_text(work.file("dom" + std::to_string(i)));
        const size_t body = dom.find("<body"), end = dom.find("<noscript>");
        if (body == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << "Chromium showed no page for " << fragments[i] << ":\n"
                          << dom << file_text(work.file("log" + std::to_string(i)));
            dom.clear();
        } else {
            dom = dom.substr(body, end - body);
        }
        doms.push_back(dom);
    }
    return doms;
}

// The inside of the element with the id (no element of its own kind nested in it).
std::string element(const std::string& dom, const std::string& id) {
    const size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "(no #" + id + ")";
    const size_t open = dom.rfind('<', at);
    const std::string tag = dom.substr(open + 1, dom.find_first_of(" >", open) - open - 1);
    const size_t from = dom.find('>', at) + 1;
    return dom.substr(from, dom.find("</" + tag + ">", from) - from);
}

// The category with its count in the list.
std::string category(const std::string& name, int notes) {
    return "<span class=\"name\">" + name + "</span><span class=\"count\">" + std::to_string(notes) + "</span>";
}

// The titles of the rows in the list (their markup, marks included), in order.
std::vector<std::string> rows(const std::string& dom) {
    std::vector<std::string> titles;
    const std::string start = "<span class=\"t\">";
    for (size_t at = dom.find(start); at != std::string::npos; at = dom.find(start, at + 1)) {
        const size_t from = at + start.size();
        titles.push_back(dom.substr(from, dom.find("</span>", from) - from));
    }
    return titles;
}

class ExportHtmlInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fixture::write(6, set_.path(), scraps_with_markup()), 0);
        page_ = out_.file("notes.html");
        Result r = scrapset("export --format html " + set_.path() + " " + page_);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    TempDir set_, out_;
    std::string page_;
};

TEST_F(ExportHtmlInBrowser, ListsShowsAndSearches) {
    const std::vector<std::string> doms =
        page_doms(page_, {"", "#note=1", "#q=LINE", "#q=" + url_encoded("here\xE3\x80\x80no"), "#q=zzz",
                          "#q=bad&note=4"});
    ASSERT_EQ(doms.size(), 6u);

    // Every category with its count, the empty one with 0; none open, no note shown.
    const std::string& start = doms[0];
    EXPECT_TRUE(has(start, category("空", 0) + "</button></section>")) << start;
    EXPECT_TRUE(has(start, category("仕事", 2))) << start;
    EXPECT_TRUE(has(start, category("日記", 2))) << start;
    EXPECT_EQ(element(start, "status"), "4 件のノート、3 の分類");
    EXPECT_EQ(element(start, "note"), "<p class=\"hint\">左の一覧からノートを選んでください。</p>");
    EXPECT_TRUE(rows(start).empty()) << start;
    EXPECT_FALSE(has(start, "id=\"text\"")) << start;

    // A note chosen by the address: its category open with its titles, the
    // note shown with its category, times, tag and text with its line break.
    const std::string& note = doms[1];
    EXPECT_EQ(rows(note), (std::vector<std::string>{"&lt;b id=pwned&gt;bold&lt;/b&gt;", "会議"}));
    EXPECT_TRUE(has(note, "aria-expanded=\"true\">" + category("仕事", 2))) << note;
    EXPECT_TRUE(has(note, "aria-expanded=\"false\">" + category("日記", 2))) << note;
    EXPECT_TRUE(has(note, "aria-current=\"true\"><span class=\"t\">会議</span>")) << note;
    EXPECT_EQ(element(note, "note-title"), "会議");
    EXPECT_EQ(element(note, "note-meta"),
              "<span>分類: 仕事</span><span>作成: 2004-07-12T02:40:00+00:00</span><span>更新: 2004-07-12T03:40:00+00:00</span>"
              "<span>タグ: tag one</span>");
    EXPECT_EQ(element(note, "text"), "議事録\nline 2");

    // The search, as typed: titles and texts, without regard to case, every
    // word (split at blanks, the full-width one too) in any order.
    struct Search {
        size_t dom;
        std::vector<std::string> hits;
        std::string status;
    };
    const Search searches[] = {
        {2, {"会議"}, "1 件見つかりました"},
        {3, {"(無題)"}, "1 件見つかりました"},
        {4, {}, "見つかりません"},
        {5, {"<mark>bad</mark>\\xFF"}, "1 件見つかりました"},
    };
    for (const Search& s : searches) {
        const std::string& dom = doms[s.dom];
        SCOPED_TRACE(dom);
        EXPECT_EQ(rows(dom), s.hits);
        EXPECT_EQ(element(dom, "status"), s.status);
        EXPECT_TRUE(has(dom, "<ul class=\"hits\">"));
        EXPECT_FALSE(has(dom, "class=\"cat\""));
    }
    EXPECT_TRUE(has(doms[2], "<span class=\"where\">仕事 — 議事録 <mark>line</mark> 2</span>")) << doms[2];
    // A search and a note: the note's words marked, bytes that are no Shift_JIS as \xNN.
    EXPECT_TRUE(has(doms[5], "aria-current=\"true\"><span class=\"t\"><mark>bad</mark>\\xFF")) << doms[5];
    EXPECT_EQ(element(doms[5], "note-title"), "<mark>bad</mark>\\xFF");
    EXPECT_EQ(element(doms[5], "text"), "a\\x82 b");
}

TEST_F(ExportHtmlInBrowser, MarkupInNotesIsShownAsText) {
    const std::vector<std::string> doms = page_doms(page_, {"#note=7", "#q=" + url_encoded("<script>")});
    ASSERT_EQ(doms.size(), 2u);
    for (const std::string& dom : doms) {
        SCOPED_TRACE(dom);
        // Nothing of the note ran or became an element.
        EXPECT_FALSE(has(dom, "id=\"pwned\"")) << "a script of the note ran";
        EXPECT_FALSE(has(dom, "<img")) << "the note's markup became an element";
        EXPECT_FALSE(has(dom, "<b ")) << "the note's markup became an element";
        EXPECT_FALSE(has(dom, "<script")) << "the note's markup became an element";
        EXPECT_TRUE(has(dom, "<span class=\"t\">&lt;b id=pwned&gt;bold&lt;/b&gt;</span>"));
    }
    EXPECT_EQ(element(doms[0], "note-title"), "&lt;b id=pwned&gt;bold&lt;/b&gt;");
    EXPECT_EQ(element(doms[0], "text"),
              "&lt;/script&gt;&lt;script&gt;document.body.id='pwned'&lt;/script&gt;\n&lt;/textarea&gt;&lt;!--&lt;script&gt;\n"
              "&lt;img src=x onerror=\"this.id='pwned'\"&gt;");
    EXPECT_TRUE(has(element(doms[0], "note-meta"), "<span>タグ: &lt;tag&gt;</span>"));
    EXPECT_EQ(element(doms[1], "status"), "1 件見つかりました");
    EXPECT_TRUE(has(doms[1], "<mark>&lt;script&gt;</mark>document.body.id")) << doms[1];
}

// The page of a set with a script of the test's own after the page's: the
// page's security policy taken out so that it runs. The script drives the
// page as a reader would (keys, the sort, the print button), once the page
// is read whole and has followed its address.
std::string driven_page(const std::string& page, const std::string& driver) {
    std::string text = file_text(page);
    const size_t policy = text.find("<meta http-equiv=\"Content-Security-Policy\"");
    if (policy == std::string::npos) return "";
    text.erase(policy, text.find('>', policy) + 1 - policy);
    text.insert(text.rfind("</body>"),
                "<script>document.addEventListener('DOMContentLoaded', () => {\n" + driver + "\n});</script>\n");
    const std::string file = page + ".driven.html";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A set's page loads with a word that the list is coming: what the reader
// sees until the script has drawn the list, the big pages' seconds among it.
TEST(ExportHtml, PageSaysItIsLoadingUntilItsListIsThere) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path()), 0);
    ASSERT_EQ(scrapset("export --format html " + dir.path() + " " + out.file("p.html")).status, 0);
    const std::string page = file_text(out.file("p.html"));
    EXPECT_TRUE(has(page, "<main id=\"note\"><p class=\"hint\">読み込んでいます…</p></main>")) << page;
    EXPECT_FALSE(has(page, "<main id=\"note\"><p class=\"hint\">左の")) << "the hint stands in the page before its list";
}

// The search does not tell apart what a reader does not see: half-width and
// full-width katakana, letters and digits, a voiced mark written apart, case.
// The hits are marked where they stand in the note as it is written.
TEST(ExportHtml, SearchFoldsWidthsAndCase) {
    TempDir dir, out;
    std::vector<samples::Scrap> s = fixture::scraps();
    // "ﾃﾞｰﾀﾍﾞｰｽ" and "ＡＢＣ１２" in half-width and full-width Shift_JIS.
    s.push_back({fixture::kWork, "\xC3\xDE\xB0\xC0\xCD\xDE\xB0\xBD", "Db \x82\x60\x82\x61\x82\x62\x82\x50\x82\x51 end",
                 "", 1, fixture::kCreated2 + 3, 4248, fixture::kCreated2 + 3, false, ""});
    ASSERT_EQ(fixture::write(6, dir.path(), s), 0);
    const std::string page = out.file("p.html");
    ASSERT_EQ(scrapset("export --format html " + dir.path() + " " + page).status, 0);
    // "データ" and "abc12" as typed, and "ﾍﾞ" half-width against itself.
    const std::vector<std::string> doms =
        page_doms(page, {"#q=" + url_encoded("データ") + "&note=7", "#q=" + url_encoded("abc12") + "&note=7",
                         "#q=" + url_encoded("\xEF\xBE\x8D\xEF\xBE\x9E") + "&note=7", "#q=" + url_encoded("ＬＩＮＥ")});
    ASSERT_EQ(doms.size(), 4u);
    EXPECT_EQ(rows(doms[0]), (std::vector<std::string>{"<mark>ﾃﾞｰﾀ</mark>ﾍﾞｰｽ"})) << doms[0];
    EXPECT_EQ(element(doms[0], "note-title"), "<mark>ﾃﾞｰﾀ</mark>ﾍﾞｰｽ");
    EXPECT_EQ(rows(doms[1]), (std::vector<std::string>{"ﾃﾞｰﾀﾍﾞｰｽ"})) << doms[1];
    EXPECT_EQ(element(doms[1], "text"), "Db <mark>ＡＢＣ１２</mark> end");
    EXPECT_TRUE(has(doms[1], "<span class=\"where\">仕事 — Db <mark>ＡＢＣ１２</mark> end</span>")) << doms[1];
    EXPECT_EQ(element(doms[2], "note-title"), "ﾃﾞｰﾀ<mark>ﾍﾞ</mark>ｰｽ");
    EXPECT_EQ(rows(doms[3]), (std::vector<std::string>{"会議"})) << doms[3];
    EXPECT_TRUE(has(doms[3], "議事録 <mark>line</mark> 2")) << doms[3];
}

// A category of hundreds of notes: a note opened by its address is drawn
// and marked in the list though it lies past the first rows; the list sorts
// by title and by date, shows whole, walks with the arrow keys, and prints
// the whole category.
TEST(ExportHtml, LongCategoryInTheBrowser) {
    TempDir dir, out;
    std::vector<samples::Scrap> s;
    const int kNotes = 400;
    for (int i = 0; i < kNotes; ++i) {
        char title[8];
        std::snprintf(title, sizeof title, "n%03d", (7 * i) % kNotes);   // the titles in an order of their own
        // The updates in an order of their own: record i updated at (37 i mod 400).
        s.push_back({fixture::kWork, title, "text " + std::to_string(i), "", 1, fixture::kCreated1 + i,
                     static_cast<uint32_t>(i), fixture::kCreated1 + kNotes + (37 * i) % kNotes, false, ""});
    }
    s.push_back({fixture::kDiary, "other", "x", "", 1, fixture::kCreated2, 9, fixture::kCreated2, false, ""});
    ASSERT_EQ(fixture::write(6, dir.path(), s), 0);
    const std::string page = out.file("long.html");
    ASSERT_EQ(scrapset("export --format html " + dir.path() + " " + page).status, 0);
    const auto run = [&](const std::string& fragment, const std::string& driver) {
        const std::string file = driven_page(page, driver.empty() ? ";" : driver);
        return page_doms(file, {fragment})[0];
    };
    // The page as printed: its print rules applied to the screen, and what of
    // it is shown left on the heading.
    const std::string as_printed =
        "const asPrinted = () => { for (const r of document.styleSheets[0].cssRules)"
        " if (r.media && r.media.mediaText === 'print') r.media.mediaText = 'all';"
        " document.getElementById('heading').dataset.shown = ['header', '#side', '#note', '#printout']"
        ".filter((q) => getComputedStyle(document.querySelector(q)).display !== 'none').join(' '); };\n";
    const std::string click = "const click = (sel) => document.querySelector(sel).click();\n";
    const std::string key =
        "const key = (k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}));\n";
    const std::string sort_by = "const sortBy = (v) => { const s = document.getElementById('sort'); s.value = v;"
                                " s.dispatchEvent(new Event('change')); };\n";

    // The category's notes stand from the last record to the first: record 50
    // is row 351, beyond the first 300.
    const std::string far = run("#note=50", "");
    EXPECT_TRUE(has(far, "aria-current=\"true\"><span class=\"t\">n343</span>")) << far;
    EXPECT_EQ(element(far, "note-title"), "n343");
    EXPECT_EQ(count(far, "<span class=\"t\">"), 351u);

    // Sorted by title, by date (the newest first), and back; shown whole.
    const std::string by_title = run("#note=400", sort_by + "sortBy('title');");
    std::vector<std::string> titles = rows(by_title);
    ASSERT_GE(titles.size(), 3u) << by_title;
    EXPECT_EQ(titles[0], "n000");
    EXPECT_EQ(titles[1], "n001");
    EXPECT_EQ(titles.size(), 300u);
    // The newest update: i = 227 (37 i = 399 mod 400), titled 7 i mod 400.
    const std::string by_date = run("#note=400", sort_by + "sortBy('date');");
    titles = rows(by_date);
    ASSERT_GE(titles.size(), 2u) << by_date;
    EXPECT_EQ(titles[0], "n389");
    EXPECT_EQ(titles[1], "n378");   // i = 54 (37 i = 398 mod 400)
    const std::string whole = run("#note=400", click + "click('button.all');");
    EXPECT_EQ(rows(whole).size(), static_cast<size_t>(kNotes));
    EXPECT_FALSE(has(whole, "さらに表示")) << whole;

    // The arrow keys: down from the note shown to the next, and on; up back.
    const std::string walked = run("#note=400", "document.querySelector('[aria-current]').focus();\n" + key +
                                                   "key('ArrowDown'); key('ArrowDown'); key('ArrowUp');");
    EXPECT_EQ(element(walked, "note-title"), "n386");   // record 399
    EXPECT_TRUE(has(walked, "aria-current=\"true\"><span class=\"t\">n386</span>")) << walked;
    // (What the script sees it leaves on the heading.)
    const std::string from_search =
        run("", "document.getElementById('q').focus();\n" + key + "key('ArrowDown');" +
                    "document.getElementById('heading').dataset.focused = document.activeElement.textContent;");
    EXPECT_TRUE(has(from_search, "data-focused=\"仕事400\"")) << from_search;

    // The category printed: every note of it, in the list's order, and the print asked for.
    const std::string printed =
        run("#note=400", "window.print = () => { document.getElementById('heading').dataset.printed ="
                           " document.body.className; };\n" + click + sort_by + "sortBy('title'); click('button.print');");
    EXPECT_TRUE(has(printed, "data-printed=\"printing-category\"")) << printed.substr(0, 300);
    // Printed, the note or the category comes with the heading and the set's name, without the list.
    EXPECT_TRUE(has(run("#note=400", as_printed + "asPrinted();"), "data-shown=\"header #note\""));
    EXPECT_TRUE(has(run("#note=400", as_printed + click + "window.print = asPrinted; click('button.print');"),
                    "data-shown=\"header #printout\""));
    const std::string printout = printed.substr(std::min(printed.size(), printed.find("id=\"printout\">") + 14));
    EXPECT_EQ(count(printout, "<article>"), static_cast<size_t>(kNotes));
    EXPECT_EQ(printout.rfind("<h1>仕事</h1><article><h2>n000</h2>", 0), 0u) << printout.substr(0, 300);
    EXPECT_TRUE(has(printout, "<h2>n000</h2><p class=\"meta\"><span>分類: 仕事</span>")) << printout.substr(0, 300);
    EXPECT_TRUE(has(printout, "<div class=\"text\">text 0</div></article><article><h2>n001</h2>"))
        << printout.substr(0, 300);
}

// A page in three parts: the categories and their counts, a note of the last
// part chosen by the address, a search whose hits lie in every part; and what
// a reader does while the browser has read only the first part: a category
// whose notes are not read yet says so and is drawn once they are, a search
// counts the hits read so far and goes on to the end.
TEST(ExportHtml, PageInPartsInTheBrowser) {
    TempDir dir, out;
    ASSERT_EQ(fixture::write(6, dir.path(), scraps_in_parts()), 0);
    const std::string page = out.file("parts.html");
    ASSERT_EQ(scrapset("export --format html " + dir.path() + " " + page).status, 0);
    const nlohmann::json notes = page_notes(page_data(file_text(page)));
    ASSERT_EQ(notes.size(), 2500u);
    const nlohmann::json& far = notes[2300];
    size_t needles_in_first_part = 0;
    for (size_t i = 0; i < 1000; ++i) needles_in_first_part += has(notes[i]["x"].get<std::string>(), "needle");
    ASSERT_GT(needles_in_first_part, 0u);
    ASSERT_LT(needles_in_first_part, 5u);

    const std::vector<std::string> doms =
        page_doms(page, {"", "#note=" + std::to_string(far["r"].get<int>()), "#q=needle"});
    ASSERT_EQ(doms.size(), 3u);
    EXPECT_TRUE(has(doms[0], category("空", 0))) << doms[0];
    EXPECT_TRUE(has(doms[0], category("仕事", 1200))) << doms[0];
    EXPECT_TRUE(has(doms[0], category("日記", 1300))) << doms[0];
    EXPECT_EQ(element(doms[0], "status"), "2500 件のノート、3 の分類");
    EXPECT_EQ(element(doms[1], "note-title"), far["t"]);
    EXPECT_EQ(element(doms[1], "text"), far["x"]);
    EXPECT_TRUE(has(doms[1], "aria-current=\"true\"><span class=\"t\">" + far["t"].get<std::string>() + "</span>"))
        << doms[1];
    EXPECT_EQ(element(doms[2], "status"), "5 件見つかりました");
    EXPECT_EQ(rows(doms[2]).size(), 5u) << doms[2];
    EXPECT_FALSE(has(doms[2], "aria-busy")) << doms[2];

    // A script of the test's own after the first part (the policy taken out so
    // that it runs), leaving on the heading what it saw then.
    const auto after_first_part = [&](const std::string& script) {
        std::string text = file_text(page);
        const size_t policy = text.find("<meta http-equiv=\"Content-Security-Policy\"");
        text.erase(policy, text.find('>', policy) + 1 - policy);
        const size_t part = text.find("</script>\n", text.find("<script type=\"application/json\" class=\"notes\">"));
        text.insert(part + 10, "<script>const seen = (s) => { document.getElementById('heading').dataset.seen = s; };\n" +
                                   script + "</script>\n");
        const std::string file = page + ".early.html";
        std::ofstream(file, std::ios::binary) << text;
        return page_doms(file, {""})[0];
    };
    const std::string opened = after_first_part(
        "document.querySelector('button.cat[data-cat=\"2\"]').click();"
        "seen(document.querySelector('section[data-cat=\"2\"] ul').textContent);");
    EXPECT_TRUE(has(opened, "data-seen=\"読み込んでいます…\"")) << opened.substr(0, 400);
    EXPECT_FALSE(has(opened, "<li class=\"hint\">")) << opened;
    EXPECT_EQ(rows(opened).size(), 300u);
    EXPECT_TRUE(has(opened, "さらに表示（残り 1000 件）")) << opened;
    const std::string searched = after_first_part(
        "const q = document.getElementById('q'); q.value = 'needle';"
        "q.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));"
        "seen(document.getElementById('status').textContent + ' ' + document.getElementById('list').ariaBusy);");
    // The first slice of the search is bounded in time, so a loaded machine
    // may have looked at fewer of the first part's notes by then: never more.
    const size_t seen_at = searched.find("data-seen=\"");
    ASSERT_NE(seen_at, std::string::npos) << searched.substr(0, 400);
    const std::string seen = searched.substr(seen_at + 11, searched.find('"', seen_at + 11) - seen_at - 11);
    const size_t hits_so_far = std::strtoul(seen.c_str(), nullptr, 10);
    EXPECT_LE(hits_so_far, needles_in_first_part) << seen;
    EXPECT_EQ(seen, std::to_string(hits_so_far) + " 件見つかりました（検索中…） true");
    EXPECT_EQ(element(searched, "status"), "5 件見つかりました");
    EXPECT_EQ(rows(searched).size(), 5u);

    // The hits sorted: by a sort chosen before the search, and by one chosen
    // while it goes on (once it is through).
    std::vector<nlohmann::json> needles;
    for (const auto& n : notes)
        if (has(n["x"].get<std::string>(), "needle")) needles.push_back(n);
    std::stable_sort(needles.begin(), needles.end(), [](const auto& a, const auto& b) { return a["up"] > b["up"]; });
    std::vector<std::string> by_date;
    for (const auto& n : needles) by_date.push_back(n["t"]);
    const std::string sort_by = "const sortBy = (v) => { const s = document.getElementById('sort'); s.value = v;"
                                " s.dispatchEvent(new Event('change')); };\n";
    const std::string enter = "const q = document.getElementById('q'); q.value = 'needle';"
                              "q.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));\n";
    EXPECT_EQ(rows(page_doms(driven_page(page, sort_by + "sortBy('date');" + enter), {""})[0]), by_date);
    const std::vector<std::string> by_title = {"t7", "t507", "t1007", "t1507", "t2007"};   // numbers as numbers
    EXPECT_EQ(rows(after_first_part(sort_by + enter + "sortBy('title');")), by_title);
}

#endif

}  // namespace

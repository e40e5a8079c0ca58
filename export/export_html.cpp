// scrapset export --format html: the page. Its frame and style are here, its
// script in export_page.js (built in as export/export_page_script.h); what it
// draws from lies in JSON blocks, which the script reads as it needs them.
//
//   <!DOCTYPE html> ... <meta charset="utf-8">
//   <meta http-equiv="Content-Security-Policy" ...>   nothing is fetched; the
//                                                      one script that runs is
//                                                      the page's own (by its hash)
//   <style> ... </style>
//   <header> ... <nav> #q #sort (the list's order) #status #list
//   <main id="note"> (the selected note: #note-title, #note-meta, #text; until
//                     the script has drawn the list, that the page is loading)
//   <div id="printout"> (a category being printed)
//   <script type="application/json" id="data"> the set, its categories with
//                                               their counts </script>
//   <script> the page script </script>
//   per part of kNotesInPart notes:
//   <script type="application/json" class="texts"> [text, ...] </script>
//   <script type="application/json" class="notes"> [{...}, ...] </script>
#include "export/export_html.h"

#include <cstdio>

#include "export/export_page_script.h"

namespace exports {

namespace {

// Builds the page by appending to one string that the caller owns. start() joins the fixed pieces
// with the policy, the title and the data block; note() sends each text straight to out_ while the
// rest of that note gathers in part_; end_part() closes the texts and puts the gathered block
// behind them. The two arrays of a part therefore run in step: entry i of one belongs to entry i
// of the other. No call checks the order, and each piece continues the markup the last one left
// open. Strings of the set pass through script_json_string or html_text on their way.
constexpr const char kHead[] = R"page(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="scrapset export">
)page";

// Ends inside the open data element, so the JSON object must be the very next thing appended.
constexpr const char kStyle[] = R"page(<style>
:root {
  color-scheme: light dark;
  --bg: #fff; --fg: #222; --muted: #6b6b6b; --line: #dcdcdc; --side: #f5f5f2;
  --hover: #e9e9e4; --current: #d9e5f7; --mark: #ffe27a; --warn: #a33;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #1e1f21; --fg: #ddd; --muted: #9a9a9a; --line: #3a3c3f; --side: #26282b;
    --hover: #303337; --current: #2f3f58; --mark: #6d5a10; --warn: #f08a8a;
  }
}
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body {
  display: flex; flex-direction: column; background: var(--bg); color: var(--fg);
  font-family: "Hiragino Kaku Gothic ProN", "Hiragino Sans", "Yu Gothic UI", "Yu Gothic", YuGothic, Meiryo,
    "MS PGothic", "IPAPGothic", "IPAexGothic", "Noto Sans CJK JP", "Noto Sans JP", sans-serif;
  font-size: 15px; line-height: 1.6;
}
header {
  display: flex; flex-wrap: wrap; align-items: baseline; gap: 0 1.2rem;
  padding: .5rem 1rem; border-bottom: 1px solid var(--line);
}
h1 { margin: 0; font-size: 1.1rem; }
#source { margin: 0; color: var(--muted); font-size: .85rem; overflow-wrap: anywhere; }
#panes { flex: 1; display: flex; min-height: 0; }
#side {
  display: flex; flex-direction: column; width: 24rem; max-width: 45%; min-height: 0;
  background: var(--side); border-right: 1px solid var(--line);
}
#q {
  margin: .7rem .7rem .3rem; padding: .35rem .6rem; font: inherit; color: inherit; background: var(--bg);
  border: 1px solid var(--line); border-radius: 4px;
}
#sort {
  align-self: flex-start; margin: 0 .7rem .3rem; padding: .1rem .3rem; font: inherit; font-size: .85rem; color: inherit;
  background: var(--bg); border: 1px solid var(--line); border-radius: 4px;
}
#status { margin: 0 .9rem .3rem; min-height: 1.4em; color: var(--muted); font-size: .85rem; }
#list { flex: 1; overflow-y: auto; padding-bottom: 2rem; }
#list ul { list-style: none; margin: 0; padding: 0; }
#list button {
  display: block; width: 100%; margin: 0; border: 0; background: none; color: inherit; font: inherit;
  text-align: left; cursor: pointer;
}
#list button:hover { background: var(--hover); }
#list button[aria-current="true"] { background: var(--current); }
#list button.cat { display: flex; gap: .4rem; padding: .3rem .9rem; font-weight: bold; }
button.cat::before { content: "\25B8"; color: var(--muted); }
button.cat[aria-expanded="true"]::before { content: "\25BE"; }
button.cat .count { margin-left: auto; color: var(--muted); font-weight: normal; }
#list button.title { padding: .15rem .9rem .15rem 2.2rem; }
button.title .t, button.title .where { display: block; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
#list ul.hits button.title { padding: .3rem .9rem; border-bottom: 1px solid var(--line); }
button.title .where { color: var(--muted); font-size: .8rem; }
#list li.more, #list li.tools { display: flex; }
#list li.more button, #list li.tools button { padding: .3rem .9rem .3rem 2.2rem; color: var(--muted); font-size: .85rem; }
#list li.more button.all { width: auto; padding-left: .9rem; }
#list button:focus-visible { outline: 2px solid var(--muted); outline-offset: -2px; }
.untitled { color: var(--muted); }
#note { flex: 1; min-width: 0; overflow-y: auto; padding: 1.2rem 2rem 4rem; }
main h2, #printout h2 { margin: 0 0 .2rem; font-size: 1.35rem; overflow-wrap: anywhere; }
.meta { display: flex; flex-wrap: wrap; gap: 0 1.4rem; margin: 0 0 1rem; color: var(--muted); font-size: .85rem; }
.text { margin: 0; padding-top: 1rem; border-top: 1px solid var(--line); white-space: pre-wrap; overflow-wrap: anywhere; }
#printout { display: none; }
.hint { color: var(--muted); }
.warn { color: var(--warn); }
mark { background: var(--mark); color: inherit; }
@media (max-width: 700px) {
  #panes { flex-direction: column; }
  #side { width: auto; max-width: none; max-height: 45%; border-right: 0; border-bottom: 1px solid var(--line); }
  #note { padding: 1rem; }
}
@media print {
  html, body, #panes { display: block; height: auto; }
  header { padding: 0 0 .5rem; }
  #side, .hint { display: none; }
  #note { overflow: visible; padding: 1rem 0 0; }
  body.printing-category #note { display: none; }
  body.printing-category #printout { display: block; }
  #printout h1 { margin: 1rem 0; font-size: 1.2rem; }
  #printout article { padding-top: 1rem; }
  #printout article + article { break-before: page; }
}
</style>
</head>
<body>
<header><h1 id="heading"></h1><p id="source"></p></header>
<div id="panes">
<nav id="side">
<input id="q" type="search" placeholder="タイトルと本文を検索" aria-label="検索" autocomplete="off" spellcheck="false">
<select id="sort" aria-label="並べ替え"><option value="">元の順</option><option value="title">タイトル順</option><option value="date">更新日の新しい順</option></select>
<p id="status" aria-live="polite"></p>
<div id="list"></div>
</nav>
<main id="note"><p class="hint">読み込んでいます…</p></main>
</div>
<div id="printout"></div>
<noscript><p class="warn">このページを表示するには JavaScript を有効にしてください。</p></noscript>
<script type="application/json" id="data">)page";

// No line break may follow the opening script tag, nor stand at the start of kScriptEnd: the hash
// in the policy covers every character between the tags, and one more would make the browser
// refuse the script.
constexpr const char kScriptStart[] = R"page(</script>
<script>)page";

constexpr const char kScriptEnd[] = R"page(</script>
)page";

constexpr const char kTail[] = R"page(</body>
</html>
)page";

// The SHA-256 digest in hex as the base64 that a security policy names.
std::string base64_of_hex(const std::string& hex) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Two digits make a byte, so "ff" gives 255 and a digest of 64 digits gives 32 bytes. An odd
    // last digit is dropped, and stoi throws on a pair such as "zz".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string out;
    // Three bytes form 24 bits, read as four digits of 6 bits: 4D 61 6E gives 19, 22, 5, 46, which
    // is "TWFu". The 32 bytes of a digest make ten full groups and one of two bytes, 44 characters
    // in all.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast goes through unsigned char because a signed char of 0x80 or more would widen
        // with leading ones and, in the lower two bytes, overwrite the bits of those above.
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        // A group short of bytes is padded: one byte gives two digits and "==", two bytes give
        // three digits and "=".
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Writes the comma first, so the object must already have a member; start() and note() write
// theirs by hand before calling this. The name goes out unescaped and must need no escaping.
void member(std::string& out, const char* name, const std::string& value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += script_json_string(value);
}

}  // namespace

// Works byte by byte, which is sound for UTF-8 because the bytes of a longer character are all
// 0x80 or above and match none of the ASCII cases. Such bytes are copied as they are, so invalid
// UTF-8 is not repaired. The quotes are part of the result; an empty string gives "".
std::string script_json_string(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        // As a signed char, 0xE3 would be -29, pass the test for control characters below and be
        // escaped by mistake.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r':
                out += "\\n";
                // Steps over the LF of a CR LF pair so that it gives one line end; CR CR LF gives
                // two.
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
                break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
                    // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
                    out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // The separator has three bytes: two are skipped here and the loop's own step
                    // passes the first. A sequence cut off at the end of the string takes the
                    // branch below instead.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Reads the source once and writes to a new string, so the & of a reference just written is not
// escaped again: < gives &lt; and not &amp;lt;.
std::string html_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void PageWriter::start(const PageHead& head) {
    out_ += kHead;
    // The policy stands ahead of the style and the scripts because a browser applies a policy in a
    // meta element only to what follows it. The JSON blocks need no hash, since they are data and
    // are not run.
    out_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-" +
            base64_of_hex(kPageScriptSha256) +
            "'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">\n";
    // The heading goes out twice, escaped for each place: as character references here, as JSON in
    // the data block.
    out_ += "<title>" + html_text(head.heading) + "</title>\n";
    out_ += kStyle;
    out_ += "{\"heading\":" + script_json_string(head.heading);
    member(out_, "source", head.source);
    member(out_, "set", head.set);
    out_ += ",\"categories\":[";
    // The order must stay as given, because a note names its category by its position in this
    // list.
    for (size_t i = 0; i < head.categories.size(); ++i) {
        if (i) out_ += ',';
        out_ += script_json_string(head.categories[i]);
    }
    out_ += "],\"counts\":[";
    for (size_t i = 0; i < head.counts.size(); ++i) {
        if (i) out_ += ',';
        out_ += std::to_string(head.counts[i]);
    }
    out_ += "],\"dated\":";
    out_ += head.dated ? "true" : "false";
    // Carries the size that note() splits by into the page: counted from 0, note 2500 is entry 500
    // of part 2.
    out_ += ",\"chunk\":" + std::to_string(kNotesInPart) + "}";
    out_ += kScriptStart;
    // Goes out unescaped and unchanged: it must be exactly the text the hash was taken from and
    // must not contain a closing script tag.
    out_ += kPageScript;
    out_ += kScriptEnd;
}

// An in_part_ of 0 means that no part is open, so the first note opens a block on both sides and
// later ones begin with a comma. The category is written without a check against the list given to
// start().
void PageWriter::note(const PageNote& n) {
    // The texts go out as they come; the rest of the part's notes follows them.
    out_ += in_part_ ? ",\n" : "<script type=\"application/json\" class=\"texts\">[\n";
    out_ += script_json_string(n.text);
    // The first two members are numbers and are written directly; the strings follow through
    // member(), giving for example {"r":7,"c":2,"t":"one"}.
    part_ += in_part_ ? ",\n{" : "<script type=\"application/json\" class=\"notes\">[\n{";
    part_ += "\"r\":" + std::to_string(n.record) + ",\"c\":" + std::to_string(n.category);
    member(part_, "t", n.title);
    // Without times the three members are left out altogether, not written as empty strings.
    if (n.times) {
        member(part_, "cr", n.created);
        member(part_, "up", n.updated);
        member(part_, "g", n.tag);
    }
    // Written only when set. Whatever text there is has already gone out above, even if empty,
    // which keeps the two arrays in step.
    if (n.text_lost) part_ += ",\"lost\":1";
    part_ += '}';
    // The note that fills the part closes it at once, so a set of exactly 1000 notes leaves
    // nothing open for end() to close.
    if (++in_part_ == kNotesInPart) end_part();
}

void PageWriter::end_part() {
    // Without this, a set with no notes, or one whose last part was just filled, would get closing
    // tags that match no opening ones.
    if (!in_part_) return;
    out_ += "]</script>\n";
    out_ += part_;
    out_ += "]</script>\n";
    // Both must be reset together: notes left in part_ would be written again with the next part,
    // and note() opens new blocks only when the count is 0.
    part_.clear();
    in_part_ = 0;
}

// Must be called even after the last note, since the titles of an unfilled part are still only in
// part_. With 2500 notes, two parts are already out and the last 500 are completed here.
void PageWriter::end() {
    end_part();
    out_ += kTail;
}

}  // namespace exports

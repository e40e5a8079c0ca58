/*
 * Turns the notes of a set into the names and text that an export writes. export_scrap converts a
 * record's text fields to UTF-8, and plain_file, json_scrap and page_note each build their own
 * form from the result, fetching times and other raw values through its record pointer. safe_name
 * makes a name fit for a file system, and unique_name then tells it apart from those already in
 * the caller's set. JsonWriter appends one document piece by piece and needs its calls in the
 * order start, scrap for each note, end.
 */
#include "export/export_files.h"

#include <cctype>
#include <cstring>

#include "inspect/inspect.h"
#include "platform/platform.h"

namespace exports {

namespace {

std::string ascii_lower(std::string s) {
    // The inner cast is needed because bytes of UTF-8 characters can be negative as char, which
    // tolower does not accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool reserved_on_windows(const std::string& stem) {
    static const std::set<std::string> names = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};
    std::string s = stem;
    // Windows ignores blanks at the end of a device name, so "con  " has to match as "con". A stem
    // of blanks alone becomes empty, since npos + 1 is 0.
    s.erase(s.find_last_not_of(' ') + 1);
    return names.count(ascii_lower(s)) != 0;
}

void trim_end(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
}

// File and folder names are cut to this many bytes (before a collision number
// and the extension), never inside a UTF-8 character.
constexpr size_t kNameCap = 100;

}  // namespace

std::string safe_name(const std::string& utf8, const std::string& fallback) {
    std::string s;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) s += '_';
        else s += static_cast<char>(c);
    }
    // Leading blanks go before the dot is tested, so that "  .x" becomes ".x" and then "_x" and
    // does not end up as a hidden file.
    size_t lead = s.find_first_not_of(' ');
    s.erase(0, lead == std::string::npos ? s.size() : lead);
    if (!s.empty() && s[0] == '.') s[0] = '_';
    if (s.size() > kNameCap) {
        // s[cut] is the first byte to be dropped. While it is a continuation byte the cut moves
        // back: a three-byte character at 98 to 100 moves it from 100 to 98, and the whole
        // character goes.
        size_t cut = kNameCap;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    // Done after the cut, which can leave a blank or a dot at the end.
    trim_end(s);
    // The fallback skips the replacements above, so it has to be a valid name already.
    if (s.empty()) s = fallback;
    size_t dot = s.find('.');
    // Windows reserves a device name whatever extension follows, so the part before the first dot
    // is tested: "aux.txt" becomes "aux_.txt" and "con" becomes "con_".
    if (reserved_on_windows(s.substr(0, dot))) s.insert(dot == std::string::npos ? s.size() : dot, "_");
    return s;
}

// used holds the lower-case names of one folder, extension included, and has to be passed to every
// call for that folder. After "Memo.txt", the name "memo" gives "memo (2).txt" and the next one
// "memo (3).txt".
std::string unique_name(const std::string& name, const std::string& ext, std::set<std::string>& used) {
    std::string candidate = name + ext;
    for (int k = 2; used.count(ascii_lower(candidate)) != 0; ++k)
        candidate = name + " (" + std::to_string(k) + ")" + ext;
    used.insert(ascii_lower(candidate));
    return candidate;
}

ExportScrap export_scrap(const inspect::SetRecord& r) {
    ExportScrap s;
    s.record = &r;
    s.category = plat::sjis_to_utf8(r.category, &s.unconverted);
    s.title = plat::sjis_to_utf8(r.title, &s.unconverted);
    s.text = plat::sjis_to_utf8(r.text, &s.unconverted);
    s.tag = plat::sjis_to_utf8(r.tag, &s.unconverted);
    return s;
}

namespace {

// The text as Markdown shows it as it is: each line break kept (a backslash at
// the end of a line that another line follows), and what would start markup
// at the start of a line (a heading, a list item, a quote, a rule, a fence, a
// table, an HTML block) escaped with a backslash.
std::string markdown_text(const std::string& text, const std::string& eol) {
    std::string out;
    size_t at = 0;
    // The test is <= so that a text ending in a line feed gets a last, empty pass, which leaves
    // through the break below without adding another line end.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos) {
            size_t digits = lead;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
            // The backslash goes before the dot or bracket, as Markdown would show one placed
            // before a digit: "12. x" becomes "12\. x".
            if (digits > lead && digits < line.size() && (line[digits] == '.' || line[digits] == ')'))
                line.insert(digits, "\\");
            else if (std::strchr("#-+*>=_`~|<", line[lead]) != nullptr)
                line.insert(lead, "\\");
        }
        out += line;
        if (end == text.size()) break;
        // A line followed by another that is not blank ends in a hard break.
        const size_t next = text.find('\n', end + 1);
        std::string following = text.substr(end + 1, (next == std::string::npos ? text.size() : next) - end - 1);
        if (!following.empty() && following.back() == '\r') following.pop_back();
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        // No backslash is written before a blank line, because the paragraph ends there and
        // Markdown would show it as text.
        if (!blank && following.find_first_not_of(' ') != std::string::npos) out += '\\';
        out += eol;
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string plain_file(const ExportScrap& s, inspect::SetKind kind, ExportFormat format) {
    // One CRLF anywhere in the text is enough to give the header CRLF line ends. The Markdown form
    // rewrites the text's own line ends to match, while the plain text form leaves them as they
    // are.
    const std::string eol = s.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string item = format == ExportFormat::Md ? "- " : "";
    std::string out = (format == ExportFormat::Md ? "# " : "Title: ") + s.title + eol;
    if (format == ExportFormat::Md) out += eol;
    out += item + "Category: " + s.category + eol;
    if (inspect::has_times(kind)) {
        out += item + "Created: " + inspect::local_time_text(s.record->ctime, true) + eol;
        out += item + "Updated: " + inspect::local_time_text(s.record->utime, true) + eol;
    }
    // Depends on the tag alone, unlike json_scrap, which writes the tag only for kinds with times,
    // and then even when it is empty.
    if (!s.tag.empty()) out += item + "Tag: " + s.tag + eol;
    return out + eol + (format == ExportFormat::Md ? markdown_text(s.text, eol) : s.text);
}

inspect::Value json_scrap(const ExportScrap& s, inspect::SetKind kind) {
    const inspect::SetRecord& r = *s.record;
    inspect::Value v;
    v.add("category", s.category);
    v.add("title", s.title);
    v.add("text", s.text);
    if (inspect::has_times(kind)) {
        v.add("created", inspect::local_time_text(r.ctime, true));
        v.add("created_raw", inspect::Value::integer_value(r.ctime));
        if (inspect::has_store(kind)) v.add("creation_tick", inspect::Value::integer_value(r.ctick));
        v.add("updated", inspect::local_time_text(r.utime, true));
        v.add("updated_raw", inspect::Value::integer_value(r.utime));
        v.add("tag", s.tag);
        v.add("flag", r.flag);
    }
    // No counter is passed here, so bytes of the id that cannot be converted are missing from the
    // scrap's unconverted count.
    if (inspect::has_store(kind)) v.add("id", plat::sjis_to_utf8(r.text_id));
    v.add("record", r.record);
    return v;
}

namespace {

// A value's JSON as it stands at depth levels of the whole document: every
// line after the first indented by two blanks a level more. No string breaks
// a line in JSON, so every line feed is one between lines.
void append_nested(std::string& out, const inspect::Value& v, int levels) {
    const std::string text = inspect::json_text(v);
    const std::string pad(static_cast<size_t>(levels) * 2, ' ');
    // The final line feed is left off so that the caller can put a comma or a bracket right behind
    // the value. At 2 levels each later line gets 4 more blanks, and a closing brace moves from
    // column 0 to column 4.
    const size_t end = text.size() - 1;   // the text's own line feed
    size_t at = 0;
    for (size_t feed = text.find('\n'); feed < end; feed = text.find('\n', at)) {
        out.append(text, at, feed + 1 - at);
        out += pad;
        at = feed + 1;
    }
    out.append(text, at, end - at);
}

}  // namespace

// Stops right behind the "scraps" key without a bracket, because only the first scrap, or end when
// there was none, can tell whether to open a list or write "[]". scraps_ is not reset here, so
// each document needs a writer of its own.
void JsonWriter::start(const std::string& set, const std::string& source, const std::vector<std::string>& categories) {
    out_ += "{\n  \"set\": ";
    append_nested(out_, inspect::Value::str(set), 1);
    out_ += ",\n  \"source\": ";
    append_nested(out_, inspect::Value::str(source), 1);
    out_ += ",\n  \"categories\": ";
    if (categories.empty()) out_ += "[]";
    for (size_t i = 0; i < categories.size(); ++i) {
        out_ += i ? ",\n    " : "[\n    ";
        append_nested(out_, inspect::Value::str(categories[i]), 2);
    }
    if (!categories.empty()) out_ += "\n  ]";
    out_ += ",\n  \"scraps\": ";
}

void JsonWriter::scrap(const inspect::Value& value) {
    out_ += scraps_ ? ",\n    " : "[\n    ";
    scraps_ = true;
    append_nested(out_, value, 2);
}

void JsonWriter::end() { out_ += scraps_ ? "\n  ]\n}\n" : "[]\n}\n"; }

PageNote page_note(const ExportScrap& s, inspect::SetKind kind, size_t category) {
    const inspect::SetRecord& r = *s.record;
    PageNote n;
    n.record = r.record;
    n.category = category;
    n.title = s.title;
    n.text = s.text;
    n.times = inspect::has_times(kind);
    // For kinds without times, the times and the tag keep their defaults.
    if (n.times) {
        n.created = inspect::local_time_text(r.ctime, true);
        n.updated = inspect::local_time_text(r.utime, true);
        n.tag = s.tag;
    }
    n.text_lost = r.text_lost;
    return n;
}

// The newest kind is described in words and the others by their option; both add the stem with
// ".*", which stands for every file of that stem.
std::string set_for_page(inspect::SetKind kind) {
    const inspect::KnownSet& s = inspect::known_set(kind);
    const std::string files = std::string("（") + s.stem + ".*）";
    return kind == inspect::SetKind::New ? "新しいデータ" + files : std::string("Ver ") + s.option + " のデータ" + files;
}

}  // namespace exports

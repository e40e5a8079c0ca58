// scrapset export: every live scrap of a set as UTF-8 plain files (a folder
// per category, a file per scrap), as one JSON file or as one web page; and
// the web page of a folder written beside it (scrapset DIR, a folder dropped
// on the program).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/export_html.h"
#include "tools/inspect.h"
#include "tools/options.h"
#include "tools/report.h"
#include "tools/scrap_reading.h"
#include "tools/set_choice.h"

namespace cli {

namespace {

enum class Format { Txt, Md, Json, Html };

// Formats whose output is one file (or standard output) rather than a folder.
bool one_file(Format f) { return f == Format::Json || f == Format::Html; }

// File and folder names are cut to this many bytes (before a collision number
// and the extension), never inside a UTF-8 character.
constexpr size_t kNameCap = 100;

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ascii_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool reserved_on_windows(const std::string& stem) {
    static const std::set<std::string> names = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};
    std::string s = stem;
    s.erase(s.find_last_not_of(' ') + 1);
    return names.count(ascii_lower(s)) != 0;
}

void trim_end(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
}

// A UTF-8 name that every file system takes: characters that Windows or
// POSIX refuse in a name become '_', a leading dot (a hidden file) too;
// trailing blanks and dots, which Windows drops, go; a reserved device name
// gets a '_' behind it; the length is capped. Never empty, never "." or "..".
std::string safe_name(const std::string& utf8, const std::string& fallback) {
    std::string s;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) s += '_';
        else s += static_cast<char>(c);
    }
    size_t lead = s.find_first_not_of(' ');
    s.erase(0, lead == std::string::npos ? s.size() : lead);
    if (!s.empty() && s[0] == '.') s[0] = '_';
    if (s.size() > kNameCap) {
        size_t cut = kNameCap;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    trim_end(s);
    if (s.empty()) s = fallback;
    size_t dot = s.find('.');
    if (reserved_on_windows(s.substr(0, dot))) s.insert(dot == std::string::npos ? s.size() : dot, "_");
    return s;
}

// name + ext, or "name (2)" + ext and on, whichever is not yet used in its
// folder; names are compared without regard to ASCII case, as Windows does.
std::string unique_name(const std::string& name, const std::string& ext, std::set<std::string>& used) {
    std::string candidate = name + ext;
    for (int k = 2; used.count(ascii_lower(candidate)) != 0; ++k)
        candidate = name + " (" + std::to_string(k) + ")" + ext;
    used.insert(ascii_lower(candidate));
    return candidate;
}

bool write_file(const std::string& path, const std::string& bytes) {
    plat::clear_file_error();
    int fd = plat::file_open(path, plat::OpenMode::Truncate);
    if (fd < 0) return false;
    bool ok = plat::write_exact_at(fd, bytes.data(), bytes.size(), 0).ok();
    return plat::file_close(fd) == 0 && ok;
}

// One scrap converted for the output; unconverted counts the bytes kept as \xNN.
struct Scrap {
    const SetRecord* record = nullptr;
    std::string category, title, text, tag;
    size_t unconverted = 0;
};

Scrap convert(const SetRecord& r) {
    Scrap s;
    s.record = &r;
    s.category = sjis_to_utf8(r.category, &s.unconverted);
    s.title = sjis_to_utf8(r.title, &s.unconverted);
    s.text = sjis_to_utf8(r.text, &s.unconverted);
    s.tag = sjis_to_utf8(r.tag, &s.unconverted);
    return s;
}

// A plain file: a short header (title, category, times, tag), an empty line,
// the text. The header's lines end as the text's do.
std::string plain_file(const Scrap& s, SetKind kind, Format format) {
    const std::string eol = s.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string item = format == Format::Md ? "- " : "";
    std::string out = (format == Format::Md ? "# " : "Title: ") + s.title + eol;
    if (format == Format::Md) out += eol;
    out += item + "Category: " + s.category + eol;
    if (has_times(kind)) {
        out += item + "Created: " + local_time_text(s.record->ctime, false) + eol;
        out += item + "Updated: " + local_time_text(s.record->utime, false) + eol;
    }
    if (!s.tag.empty()) out += item + "Tag: " + s.tag + eol;
    return out + eol + s.text;
}

Value json_scrap(const Scrap& s, SetKind kind) {
    const SetRecord& r = *s.record;
    Value v;
    v.add("category", s.category);
    v.add("title", s.title);
    v.add("text", s.text);
    if (has_times(kind)) {
        v.add("created", local_time_text(r.ctime, true));
        v.add("created_raw", Value::integer_value(r.ctime));
        if (has_store(kind)) v.add("creation_tick", Value::integer_value(r.ctick));
        v.add("updated", local_time_text(r.utime, true));
        v.add("updated_raw", Value::integer_value(r.utime));
        v.add("tag", s.tag);
        v.add("flag", r.flag);
    }
    if (has_store(kind)) v.add("id", sjis_to_utf8(r.text_id));
    v.add("record", r.record);
    return v;
}

struct Options {
    std::string dir, out, set;
    Format format = Format::Txt;
};

int parse(const Args& args, Options& o) {
    std::vector<std::string> positional;
    auto format = [&o](const std::string& value) -> std::string {
        if (value == "txt") o.format = Format::Txt;
        else if (value == "md") o.format = Format::Md;
        else if (value == "json") o.format = Format::Json;
        else if (value == "html") o.format = Format::Html;
        else return "unknown format " + value + " (txt, md, json or html)";
        return "";
    };
    auto operand = [&positional](const std::string& a) {
        positional.push_back(a);
        return std::string();
    };
    const std::string problem = read_arguments(
        args, {{"--format", "--format needs a value", format}, {"--set", "--set needs a value", keep_value(o.set)}},
        operand);
    if (!problem.empty()) return usage_error("export", problem);
    if (positional.size() < 2) return usage_error("export", "the set's directory and the output are needed");
    if (positional.size() > 2) return usage_error("export", "more than a directory and an output given");
    o.dir = positional[0];
    o.out = positional[1];
    return kOk;
}

// The set for people, on the page: "新しいデータ（scribl7.*）", "Ver 6 のデータ（scribl6.*）".
std::string set_for_page(SetKind kind) {
    const KnownSet& s = known_set(kind);
    const std::string files = std::string("（") + s.stem + ".*）";
    return kind == SetKind::New ? "新しいデータ" + files : std::string("Ver ") + s.option + " のデータ" + files;
}

// The last name of a path (separators at its end left out), "" for a root.
std::string last_name(std::string path) {
    auto separator = [](char c) { return c == '/' || c == plat::kPathSeparator; };
    while (!path.empty() && separator(path.back())) path.pop_back();
    size_t at = path.size();
    while (at > 0 && !separator(path[at - 1])) --at;
    std::string name = path.substr(at);
    return name.size() == 2 && name[1] == ':' ? "" : name;   // a drive, "C:"
}

int run_export(const Options& o) {
    const std::string dir = absolute_dir(o.dir);
    read_through_view(dir);
    SetKind kind = SetKind::New;
    // The set asked for, else the new set when DIR has one, else the only old set.
    if (int status = choose_set({"export", "--set", o.set, true}, dir, kind); status != kOk) return status;
    const bool to_stdout = one_file(o.format) && o.out == "-";

    // The output never replaces what is there.
    std::string out = o.out;
    if (!to_stdout) {
        std::error_code ec;
        if (one_file(o.format)) {
            if (plat::file_exists(out) || plat::directory_exists(out)) {
                std::fprintf(stderr, "scrapset export: %s exists; the export does not replace it\n", out.c_str());
                return kFailure;
            }
        } else {
            if (plat::file_exists(out) ||
                (plat::directory_exists(out) && !std::filesystem::is_empty(fs_path(out), ec))) {
                std::fprintf(stderr, "scrapset export: %s exists and is not an empty folder\n", out.c_str());
                return kFailure;
            }
            if (!plat::directory_exists(out) && plat::make_directory(out) != 0) {
                std::fprintf(stderr, "%s\n", and_cause("scrapset export: cannot make the folder " + out).c_str());
                return kFailure;
            }
            out = absolute_dir(out);
        }
    }

    // Every record of the set, in category order.
    std::vector<SetRecord> records;
    std::string problem = read_set(kind, dir, [&](const SetRecord& r) { records.push_back(r); });
    if (!problem.empty()) {
        std::fprintf(stderr, "scrapset export: %s\n", problem.c_str());
        return kFailure;
    }

    long scraps = 0, folders = 0;
    size_t unconverted = 0;
    std::vector<std::string> unconverted_in, lost;
    std::map<std::string, std::string> folder_of;   // category bytes -> folder name
    std::set<std::string> used_folders;
    std::map<std::string, std::set<std::string>> used_files;   // per folder name
    Value json;
    json.add("set", known_set(kind).name);
    json.add("source", dir);
    Value& json_categories = json.add("categories", Value::array());
    Value& json_scraps = json.add("scraps", Value::array());
    const std::string ext = o.format == Format::Md ? ".md" : ".txt";
    Page page;
    page.heading = "ノート — " + (last_name(dir).empty() ? dir : last_name(dir));
    page.source = dir;
    page.set = set_for_page(kind);

    for (const SetRecord& r : records) {
        Scrap s = convert(r);
        if (!folder_of.count(r.category)) {
            std::string name = unique_name(safe_name(s.category, "(no category)"), "", used_folders);
            folder_of[r.category] = name;
            json_categories.push(Value::str(s.category));
            page.categories.push_back(s.category);
            // A folder per category, for a category that has only its folder record too.
            if (!one_file(o.format) && plat::make_directory(out + name) != 0) {
                std::fprintf(stderr, "%s\n", and_cause("scrapset export: cannot make the folder " + out + name).c_str());
                return kFailure;
            }
        }
        if (r.folder) {
            ++folders;
            continue;
        }
        ++scraps;
        std::string where;
        if (o.format == Format::Json) {
            json_scraps.push(json_scrap(s, kind));
            where = s.category + " / " + s.title;
        } else if (o.format == Format::Html) {
            PageNote n;
            n.record = r.record;
            n.category = page.categories.size() - 1;
            n.title = s.title;
            n.text = s.text;
            n.times = has_times(kind);
            if (n.times) {
                n.created = local_time_text(r.ctime, false);
                n.updated = local_time_text(r.utime, false);
                n.tag = s.tag;
            }
            n.text_lost = r.text_lost;
            page.notes.push_back(std::move(n));
            where = s.category + " / " + s.title;
        } else {
            const std::string& folder = folder_of[r.category];
            std::string file = unique_name(safe_name(s.title, "(no title)"), ext, used_files[folder]);
            where = folder + "/" + file;
            if (!write_file(out + where, plain_file(s, kind, o.format))) {
                std::fprintf(stderr, "%s\n", and_cause("scrapset export: cannot write " + out + where).c_str());
                return kFailure;
            }
        }
        if (s.unconverted > 0) {
            unconverted += s.unconverted;
            unconverted_in.push_back(where + " (" + std::to_string(s.unconverted) + ")");
        }
        if (r.text_lost) lost.push_back(where + " (record " + std::to_string(r.record) + ")");
    }

    if (one_file(o.format)) {
        const std::string text = o.format == Format::Json ? json_text(json) : html_page(page);
        if (to_stdout) {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else if (!write_file(out, text)) {
            std::fprintf(stderr, "%s\n", and_cause("scrapset export: cannot write " + out).c_str());
            return kFailure;
        }
    }

    FILE* report = to_stdout ? stderr : stdout;
    const char* format = o.format == Format::Json   ? "json"
                         : o.format == Format::Html ? "html"
                         : o.format == Format::Md   ? "md"
                                                    : "txt";
    std::fprintf(report, "exported the scraps of %s (%s.*) in %s to %s (%s)\n", known_set(kind).name,
                 known_set(kind).stem, dir.c_str(), out.c_str(), format);
    std::fprintf(report, "  scraps:              %ld in %zu categories\n", scraps, folder_of.size());
    std::fprintf(report, "  folder records:      %ld (categories, not exported as scraps)\n", folders);
    std::fprintf(report, "  bytes not converted: %zu, kept as \\xNN\n", unconverted);
    for (const auto& w : unconverted_in) std::fprintf(report, "    %s\n", w.c_str());
    if (!lost.empty()) {
        std::fprintf(report, "  texts not read whole: %zu (exported with what could be read)\n", lost.size());
        for (const auto& w : lost) std::fprintf(report, "    %s\n", w.c_str());
        return kFailure;
    }
    return kOk;
}

}  // namespace

int export_command(const Args& args) {
    Options o;
    if (int status = parse(args, o); status != kOk) return status;
    return run_export(o);
}

std::string page_beside(const std::string& folder) {
    std::string base = plat::full_path(folder);
    if (base.empty()) base = folder;
    const std::string name = last_name(base);
    while (!base.empty() && (base.back() == '/' || base.back() == plat::kPathSeparator)) base.pop_back();
    // A drive or the root has nothing beside it: the page goes into it.
    base += name.empty() ? std::string(1, plat::kPathSeparator) + "notes" : "-notes";
    std::string page = base + ".html";
    for (int k = 2; plat::file_exists(page) || plat::directory_exists(page); ++k)
        page = base + " (" + std::to_string(k) + ").html";
    return page;
}

int page_command(const std::string& folder) {
    Options o;
    o.dir = folder;
    o.out = page_beside(folder);
    o.format = Format::Html;
    const int status = run_export(o);
    // Said in Japanese too, for the people who drop a folder on the program.
    if (plat::file_exists(o.out)) {
        // Also when some text could not be read whole: the page holds the rest.
        std::printf("\nノートをWebページに書き出しました。ブラウザで開いてください:\n  %s\n", o.out.c_str());
    } else if (status == kNoOldData) {
        std::printf("\nこのフォルダにはScribbletonのデータ（scribble.*、scribl.*、scribl5.*、scribl6.*、scribl7.*）が"
                    "ありません: %s\n",
                    folder.c_str());
    } else if (status == kFailure) {
        std::printf("\nWebページを書き出せませんでした。フォルダを「ドキュメント」などの書き込める場所にコピーしてから、"
                    "もう一度ドロップしてください。\n");
    }
    return status;
}

}  // namespace cli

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
#include <utility>

#include "platform/platform.h"
#include "cli/commands.h"
#include "export/export_files.h"
#include "export/export_html.h"
#include "inspect/inspect.h"
#include "cli/options.h"
#include "inspect/report.h"
#include "inspect/scrap_reading.h"
#include "cli/set_choice.h"

namespace cli {

namespace {

using Format = exports::ExportFormat;

// Formats whose output is one file (or standard output) rather than a folder.
bool one_file(Format f) { return f == Format::Json || f == Format::Html; }

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Writes the file; false, with why in cause, when it cannot be written whole.
bool write_file(const std::string& path, const std::string& bytes, plat::FileError& cause) {
    int fd = plat::file_open(path, plat::OpenMode::Truncate, &cause);
    if (fd < 0) return false;
    const bool ok = plat::moved_all(plat::write_exact_at(fd, bytes.data(), bytes.size(), 0), &cause);
    return plat::file_close(fd) == 0 && ok;
}

// The output of the formats of one file, written from its start as it is
// made: a file made new, or standard output (path ""). What the writers put
// into bytes goes out once there is enough of it, and at close.
class OneFile {
public:
    explicit OneFile(std::string path) : path_(std::move(path)) {}
    ~OneFile() { abandon(); }
    OneFile(const OneFile&) = delete;
    OneFile& operator=(const OneFile&) = delete;

    bool open(plat::FileError& cause) {
        if (path_.empty()) return true;
        fd_ = plat::file_open(path_, plat::OpenMode::Truncate, &cause);
        return fd_ >= 0;
    }
    // Writes what is in bytes once it is 1 MiB or more.
    bool write_some(plat::FileError& cause) { return bytes.size() < (1u << 20) || write_out(cause); }
    // Writes the rest and closes the file.
    bool close(plat::FileError& cause) {
        bool ok = write_out(cause);
        if (fd_ >= 0) ok = plat::file_close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }
    // An output that did not come out whole: the file goes, standard output
    // keeps what it got.
    void abandon() {
        if (fd_ < 0) return;
        plat::file_close(fd_);
        fd_ = -1;
        plat::file_remove(path_);
    }

    std::string bytes;   // what is yet to be written

private:
    bool write_out(plat::FileError& cause) {
        bool ok = true;
        // Standard output is written as every command writes it, unchecked.
        if (path_.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        else ok = plat::moved_all(plat::write_exact_at(fd_, bytes.data(), bytes.size(), written_), &cause);
        written_ += static_cast<int64_t>(bytes.size());
        bytes.clear();
        return ok;
    }

    std::string path_;
    int fd_ = -1;
    int64_t written_ = 0;
};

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
    if (no_such_folder("export", dir)) return kNoOldData;
    read_through_view(dir);
    inspect::SetKind kind = inspect::SetKind::New;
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
            if (plat::FileError cause; !plat::directory_exists(out) && plat::make_directory(out, &cause) != 0) {
                std::fprintf(stderr, "%s\n",
                             inspect::and_cause("scrapset export: cannot make the folder " + out, cause).c_str());
                return kFailure;
            }
            out = absolute_dir(out);
        }
    }

    // The formats of one file name the categories (the page with their
    // counts) before the notes: they are read first, from the table alone,
    // and the notes then written as they are read, one at a time. A note
    // stands in the category that was named last.
    std::vector<std::string> categories;   // UTF-8, in the set's order
    std::vector<size_t> counts;
    if (one_file(o.format)) {
        std::set<std::string> seen;
        std::string problem = inspect::read_set(
            kind, dir,
            [&](const inspect::SetRecord& r) {
                if (seen.insert(r.category).second) {
                    categories.push_back(plat::sjis_to_utf8(r.category));
                    counts.push_back(0);
                }
                if (!r.folder) ++counts.back();
            },
            false);
        if (!problem.empty()) {
            std::fprintf(stderr, "scrapset export: %s\n", problem.c_str());
            return kFailure;
        }
    }
    OneFile file(to_stdout ? "" : out);
    if (plat::FileError cause; one_file(o.format) && !file.open(cause)) {
        std::fprintf(stderr, "%s\n", inspect::and_cause("scrapset export: cannot write " + out, cause).c_str());
        return kFailure;
    }
    exports::JsonWriter json(file.bytes);
    exports::PageWriter page(file.bytes);
    if (o.format == Format::Json) {
        json.start(inspect::known_set(kind).name, dir, categories);
    } else if (o.format == Format::Html) {
        exports::PageHead head;
        head.heading = "ノート — " + (last_name(dir).empty() ? dir : last_name(dir));
        head.source = dir;
        head.set = exports::set_for_page(kind);
        head.categories = std::move(categories);
        head.dated =
            inspect::has_times(kind) && std::any_of(counts.begin(), counts.end(), [](size_t n) { return n > 0; });
        head.counts = std::move(counts);
        page.start(head);
    }

    long scraps = 0, folders = 0;
    size_t unconverted = 0;
    std::vector<std::string> unconverted_in, lost;
    std::map<std::string, std::string> folder_of;   // category bytes -> folder name
    std::set<std::string> used_folders;
    std::map<std::string, std::set<std::string>> used_files;   // per folder name
    const std::string ext = o.format == Format::Md ? ".md" : ".txt";
    bool failed = false;   // something could not be written: nothing more is
    plat::FileError write_cause;

    std::string problem = inspect::read_set(kind, dir, [&](const inspect::SetRecord& r) {
        if (failed) return;
        exports::ExportScrap s = exports::export_scrap(r);
        if (!folder_of.count(r.category)) {
            std::string name = exports::unique_name(exports::safe_name(s.category, "(no category)"), "", used_folders);
            folder_of[r.category] = name;
            // A folder per category, for a category that has only its folder record too.
            if (plat::FileError cause; !one_file(o.format) && plat::make_directory(out + name, &cause) != 0) {
                std::fprintf(stderr, "%s\n",
                             inspect::and_cause("scrapset export: cannot make the folder " + out + name, cause).c_str());
                failed = true;
                return;
            }
        }
        if (r.folder) {
            ++folders;
            return;
        }
        ++scraps;
        std::string where;
        if (o.format == Format::Json) {
            json.scrap(exports::json_scrap(s, kind));
            where = s.category + " / " + s.title;
        } else if (o.format == Format::Html) {
            page.note(exports::page_note(s, kind, folder_of.size() - 1));
            where = s.category + " / " + s.title;
        } else {
            const std::string& folder = folder_of[r.category];
            std::string file_name =
                exports::unique_name(exports::safe_name(s.title, "(no title)"), ext, used_files[folder]);
            where = folder + "/" + file_name;
            if (plat::FileError cause; !write_file(out + where, exports::plain_file(s, kind, o.format), cause)) {
                std::fprintf(stderr, "%s\n", inspect::and_cause("scrapset export: cannot write " + out + where, cause).c_str());
                failed = true;
                return;
            }
        }
        if (one_file(o.format) && !file.write_some(write_cause)) {
            failed = true;
            return;
        }
        if (s.unconverted > 0) {
            unconverted += s.unconverted;
            unconverted_in.push_back(where + " (" + std::to_string(s.unconverted) + ")");
        }
        if (r.text_lost) lost.push_back(where + " (record " + std::to_string(r.record) + ")");
    });
    if (!problem.empty()) {
        std::fprintf(stderr, "scrapset export: %s\n", problem.c_str());
        file.abandon();
        return kFailure;
    }
    if (one_file(o.format) && !failed) {
        if (o.format == Format::Json) json.end();
        else page.end();
        failed = !file.close(write_cause);
    }
    if (failed && one_file(o.format))
        std::fprintf(stderr, "%s\n", inspect::and_cause("scrapset export: cannot write " + out, write_cause).c_str());
    if (failed) {
        file.abandon();
        return kFailure;
    }

    FILE* report = to_stdout ? stderr : stdout;
    const char* format = o.format == Format::Json   ? "json"
                         : o.format == Format::Html ? "html"
                         : o.format == Format::Md   ? "md"
                                                    : "txt";
    std::fprintf(report, "exported the scraps of %s (%s.*) in %s to %s (%s)\n", inspect::known_set(kind).name,
                 inspect::known_set(kind).stem, dir.c_str(), out.c_str(), format);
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

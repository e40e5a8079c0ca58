// What the export writes of each note: its plain file (txt, md), its JSON
// value, its entry on the web page, and the names of the files and folders
// that hold the plain files.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "export/export_html.h"
#include "inspect/report.h"
#include "inspect/scrap_reading.h"

namespace exports {

enum class ExportFormat { Txt, Md, Json, Html };

// A UTF-8 name that every file system takes: characters that Windows or
// POSIX refuse in a name become '_', a leading dot (a hidden file) too;
// trailing blanks and dots, which Windows drops, go; a reserved device name
// gets a '_' behind it; the length is capped at 100 bytes, never inside a
// UTF-8 character. Never empty, never "." or "..".
std::string safe_name(const std::string& utf8, const std::string& fallback);

// name + ext, or "name (2)" + ext and on, whichever is not yet used in its
// folder; names are compared without regard to ASCII case, as Windows does.
std::string unique_name(const std::string& name, const std::string& ext, std::set<std::string>& used);

// One note of a set converted for the output; unconverted counts the bytes
// kept as \xNN. It refers to its record, which must outlive it.
struct ExportScrap {
    const inspect::SetRecord* record = nullptr;
    std::string category, title, text, tag;   // UTF-8
    size_t unconverted = 0;
};
ExportScrap export_scrap(const inspect::SetRecord& r);

// A plain file (txt or md): a short header (title, category, times, tag), an
// empty line, the text. The header's lines end as the text's do.
std::string plain_file(const ExportScrap& s, inspect::SetKind kind, ExportFormat format);
// The note as one value of the JSON export.
inspect::Value json_scrap(const ExportScrap& s, inspect::SetKind kind);

// The JSON export written a piece at a time into out, so that a set of any
// size needs no more than one scrap's value: start (the set, its folder and
// its categories), each scrap, then end. The bytes are those that json_text
// writes of the whole document {"set", "source", "categories", "scraps"}.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void start(const std::string& set, const std::string& source, const std::vector<std::string>& categories);
    void scrap(const inspect::Value& value);
    void end();

private:
    std::string& out_;
    bool scraps_ = false;   // a scrap has been written
};

// The note on the web page, under the page's category of that index.
PageNote page_note(const ExportScrap& s, inspect::SetKind kind, size_t category);

// The set for people, on the page: "新しいデータ（scribl7.*）", "Ver 6 のデータ（scribl6.*）".
std::string set_for_page(inspect::SetKind kind);

}  // namespace exports

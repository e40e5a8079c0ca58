// The scrap sets the tool knows (versions 3 to 6 and the new set, the table of
// sets.h): how a scrap table of each is recognised from its fields, what a
// record's fields mean, and local times for people.
//
//   set        TITLE  texts                      YOBI (tag, flag)
//   version 3  50     block chains, TEXT = first  -
//   version 4  52     block chains, TEXT = first  -
//   version 5  52     block chains, TEXT = first  '*' at 0 when tagged, tag 1..28, flag at 30
//   version 6  52     store by TEXT_ID            tag 0..27, flag at 28
//   new set    52     store by TEXT_ID            tag 0..26 (NUL-ended), flag at 28
//
// Versions 6 and the new set share one record layout; their tables are told
// apart by the file name only. A flag reads 1 when its byte is 1, else 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table_file.h"
#include "scrapsets/sets.h"

namespace inspect {

using sets::SetKind;
// A known set: its kind, stem, name for people and command-line option.
using KnownSet = sets::ScrapSet;

// Every known set, oldest first.
using sets::known_sets;
using sets::known_set;

// True when the set keeps its texts in a text store (versions 6 and new).
using sets::has_store;
bool has_times(SetKind kind);
bool has_yobi(SetKind kind);

// The set whose scrap table t (opened from path) is, or null for any other table.
const KnownSet* scrap_table_kind(const TableHandle* t, const std::string& path);

// A scrap record's fields as the set's readers take them (Shift_JIS bytes).
struct ScrapFields {
    std::string category;
    std::string title;       // the whole TITLE field, trailing blanks removed
    bool folder = false;     // the title is the folder marker
    int32_t chain = 0;       // versions 3 to 5: the text's first block (0: none)
    std::string text_id;     // versions 6 and new
    int32_t ctime = 0, utime = 0;
    uint32_t ctick = 0;
    std::string tag;
    int flag = 0;
    std::string yobi;        // the raw spare area
};

// The fields of t's loaded record, read in the layout of kind.
ScrapFields decode_scrap(const TableHandle* t, SetKind kind);

// A calendar time in local time: "2004-07-12 03:00:12", or with iso in
// ISO 8601 with the local time's offset from UTC at that time
// "2004-07-12T03:00:12+09:00".
std::string local_time_text(int32_t t, bool iso);

}  // namespace inspect

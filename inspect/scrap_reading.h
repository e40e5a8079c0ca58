// Reading a whole scrap set of any version, or the new set, through the sets'
// own readers: every live record in category order, with its text. The files
// are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "inspect/scrap_tables.h"

namespace inspect {

// One record as the set's reader delivers it; texts are Shift_JIS bytes.
struct SetRecord {
    int32_t record = 0;      // in the table, from 1
    std::string category;
    std::string title;
    std::string title_field; // the whole TITLE field as it lies, before the reader takes 50 bytes of it
    bool folder = false;     // a folder record: it stands for its category
    std::string text;
    bool text_lost = false;  // the record names a text that could not be read whole
    // Versions 5, 6 and the new set:
    std::string tag;
    int flag = 0;
    int32_t ctime = 0, utime = 0;
    // Versions 6 and the new set:
    uint32_t ctick = 0;
    std::string text_id;
};

// The sets of which dir (ending with the separator) holds a scrap table.
std::vector<SetKind> sets_in(const std::string& dir);

// Reads the set of kind in dir and hands each live record to each, in the
// order of the category index. Returns an empty string, or why the set could
// not be read. Without with_texts the records come without their texts
// (text empty, text_lost false): a walk over what the table alone says.
std::string read_set(SetKind kind, const std::string& dir, const std::function<void(const SetRecord&)>& each,
                     bool with_texts = true);

}  // namespace inspect

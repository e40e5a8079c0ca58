// What the scrap sets of every version share: the folder marker, the set's
// directory, defining a set's table, listing its records in category order,
// text identifiers, the tick wait and text cut to a byte width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/isam_file.h"

namespace scrap {

// Title of a folder record: a tab, then ". . ... ....... <DIR>".
inline constexpr char kFolderMarker[] = "\t. . ... ....... <DIR>";

// Mode of every OpenSet and OpenStore.
inline constexpr int kMustExist = 1;
inline constexpr int kCreateIfMissing = 0;

// The directory of a set: dir with a separator appended when it lacks one, or
// the program's own directory when dir is null.
std::string set_directory(const char* dir);

// What define_table found.
enum class TableFound {
    Opens,     // the table is there and opens
    Missing,   // it does not open (must-exist mode)
    Made,      // it did not open and was made afresh (create-if-missing mode)
    NotMade,   // it did not open and could not be made
};

// Defines table as the file table_file with its fields and indexes in dir
// (ending with the separator) and tests that it opens; leaves it closed. A
// table that does not open is made afresh with its indexes in
// create-if-missing mode, and left closed. Whether it is opened for reading
// alone is the caller's (T_ISAM_FILE::SetReadOnly).
TableFound define_table(T_ISAM_FILE& table, const char* table_file, const FieldDef* fields, const IndexDef* indexes,
                        int mode, const std::string& dir);

// The live records of a table in the order of its category index (KUBUN).
struct CategoryOrder {
    bool listed = false;            // false: the records could not be listed
    std::vector<int32_t> records;   // numbered from 0
    int32_t header_count = 0;       // the records the table's header counts
    // When not listed: the index that failed, as T_ISAM_FILE::IndexFailure
    // names it ("" when it names none).
    std::string index_failure;
};

// Opens table and lists its live records in category order, leaving it open.
// The list is sized from the table, so that it holds every record however
// many. An index that cannot be opened or read would list nothing, and a
// table that does not open would size the list too small: then nothing is
// listed, the table is closed and the failed index is named. The table's
// code (T_ISAM_FILE::Code) is cleared before the listing.
CategoryOrder list_in_category_order(T_ISAM_FILE& table);

// Old sets are read as their files prove them, whatever their indexes and
// header counts say (T_ISAM_FILE::SetSalvage); on by default. Off, they are
// read through their indexes and counts as they lie: only for tests that show
// what such a reading loses.
void set_salvage_old_sets(bool on);
bool salvage_old_sets();

// Text identifier: creation time and creation tick as 8 upper-case hex digits each.
std::string text_identifier(int32_t create_time, uint32_t create_tick);
// Writes the last `digits` upper-case hex digits of value into out (no NUL).
void put_hex(char* out, uint32_t value, int digits);

// Waits until the tick count differs from t.
void wait_for_tick_after(uint32_t t);
// Reads the tick count into t and waits until it differs from t.
void wait_for_new_tick();

// The text of a fixed-width slot: its bytes up to the first NUL, at most n.
std::string slot_text(const uint8_t* slot, size_t n);

// s cut to at most n bytes without leaving the lead byte of a double-byte
// character alone at its end.
std::string cut_bytes(const std::string& s, size_t n);

// Copies s into a slot of n bytes, NUL-padded (s must not be longer than n).
void put_slot_text(uint8_t* slot, size_t n, const std::string& s);

}  // namespace scrap

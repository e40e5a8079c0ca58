// Old sets of every version with one damage laid into them, as crashes and
// worn disks leave them, and the notes that a new set made from them must
// hold. A sound set is written through the sample writers; each kind of
// damage then changes the files of a copy in its own way, and says which
// notes the damage hides from a reader that trusts the old indexes and counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrapsets/sample_sets.h"

namespace damaged {

// A sound set of the version (3 to 6) of n records, the same for the same
// seed: Japanese categories and titles (Shift_JIS), each title unique
// (it ends in "#" and the record's number, from 1); texts of one to five
// blocks or pieces, a few empty; a few records marked deleted; version 6
// also a folder record or two.
std::vector<samples::Scrap> sound_scraps(int version, int n, unsigned seed = 1);

// Writes the set of the version into dir (ending with the separator),
// replacing one there. 0 on success.
int write_set(int version, const std::string& dir, const std::vector<samples::Scrap>& scraps);

// The files of a version's set: table, category index, title index, texts
// (and the store's index for version 6).
struct SetFiles {
    std::string table, ix0, ix1, text, store_index;
};
SetFiles files_of(int version);

// One note of a new set as it must be read back (Shift_JIS bytes).
struct Note {
    std::string category, title, text;
    bool folder = false;
    bool operator==(const Note&) const = default;
    bool operator<(const Note& o) const;
};

enum class Kind {
    IndexMissesLast,         // the category index lacks the table's last records (a crash before its write)
    IndexMissing,            // the category index file is not there
    IndexRootPastEnd,        // the category index's root names a node past its end
    CountLowered,            // the table's header counts fewer records than it holds; the indexes name them
    CountLoweredIndexMisses, // as CountLowered, and neither index names them: only the end of the file proves them
    StoreIndexMissing,       // version 6: the text store's index is not there
    StoreIndexMissesLast,    // version 6: the store's index lacks the pieces of the last records' texts
    StoreKeyByte,            // version 6: one byte of a key in a leaf of the store's index changed
    ChainLoop,               // versions 3-5: a middle block of a text's chain links back to the chain's first
    StoreCountRaised,        // version 6: the store's header counts more records than the file holds
    StoreCountLowered,       // version 6: the store's header counts fewer records than the file holds
};
const std::vector<Kind>& all_kinds();
const char* kind_name(Kind kind);
bool applies(Kind kind, int version);

// What a damage did, besides the bytes.
struct Laid {
    std::string file;              // the file the damage is in (or that is missing)
    std::vector<int32_t> hidden;   // records (from 0) whose notes a trusting reader misses: not listed,
                                   // or their texts not found; sorted. Empty where the damage makes a
                                   // whole file unusable rather than hiding some notes
    int32_t cut_record = -1;       // ChainLoop: the record whose text is cut
    size_t cut_bytes = 0;          // ... and the bytes of it kept
};

// Writes the sound set of scraps into dir, then lays the damage of kind into
// it (count, 0 to 10: the records that the damage hides, or by how much a
// count is changed; the last 10 records of a sound set are live scraps with
// a text). 0 on success, with what was done in laid.
int write_damaged(int version, const std::string& dir, const std::vector<samples::Scrap>& scraps, Kind kind,
                  int count, Laid& laid);

// The notes that the new set made from the set must hold, one for each live
// record (version 3: also the folder record the conversion makes for each
// category), sorted. With a laid ChainLoop, the cut record's text is cut.
std::vector<Note> expected_notes(int version, const std::vector<samples::Scrap>& scraps, const Laid* laid = nullptr);

// The notes of the new set (scribl7.*) in dir, read by the tool's reader of
// sets, sorted; problem says why they could not be read ("" when they were).
std::vector<Note> new_set_notes(const std::string& dir, std::string& problem);

}  // namespace damaged

// Proof that a conversion lost nothing: the old set and the new set of a
// folder held against each other. Every live record of the old set must be
// in the new set once, as the conversion rules make it, and the new set must
// hold nothing else.
//
// The expected new records are made here from the rules, not by the
// conversion's code, so that a fault of the conversion shows:
//   - the category as it was; version 3: every space byte made '_', and a
//     folder record for each category before its first scrap;
//   - the title: at most 50 bytes of the old title field, else the first
//     line of the text (up to a CR) cut to 41 bytes, else "Null "; cuts never
//     end in the lead byte of a double-byte character; a title that is the
//     folder marker makes a folder record, which has no text, tag or flag;
//   - the text whole; the tag cut to 26 bytes as the title is: versions 3
//     and 4 "Scribbleton V3"/"V4" and flag 1, versions 5 and 6 their own;
//   - records with no category, title or text are not converted;
//   - times: versions 5 and 6 keep creation and update time when the old
//     creation time is not 0, version 6 scraps also the creation tick when
//     it is not 0; everything else is new. New times are not 0 and the update
//     time is not after the creation time (within the conversion's time when
//     that is known); new ticks follow each other in the new table's order
//     (and lie within the conversion's ticks when known). The text
//     identifier is made from the record's creation time and tick.
// The old set is read straight from its files (inspect/old_files.h), never
// through its indexes nor the conversion's readers: records past a stale
// header count that the files prove are expected in the new set like any
// other, and a text cut at damage in the old files is expected as far as it
// can be read, and counted as a difference all the same, as a lost text is.
// The new set's records must stand in the old set's category order (records
// of one category in any order among themselves). The new set is read
// through its category index and its text store, as the new version reads
// it, with the table's records that the index leaves out. A version-6
// conversion's tree file lists the new set's categories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/scrap_tables.h"

namespace inspect {

// The calendar times and ticks between which a conversion ran, when known.
struct RunWindow {
    int64_t time_from = 0, time_to = 0;
    uint32_t tick_from = 0, tick_to = 0;
};

// An old note whose text was cut or lost at damage in the old files.
struct DamagedText {
    int32_t old_record = 0;          // in the old table, from 1
    std::string category, title;     // Shift_JIS, as the old record holds them (the whole title field)
    size_t bytes = 0;                // the bytes of the text that could be read (0 when lost)
    std::string how;                 // the damage, in English: "its text chain loops back to block 7"
};

struct VerifyResult {
    std::string failure;              // the sets could not be read: why ("" when they were)
    std::vector<std::string> lines;   // one per difference, UTF-8
    long old_records = 0;             // live records of the old set
    long differing = 0;               // old records that are not in the new set as they should be
    long more = 0;                    // records and texts of the new set that no old record accounts for
    long file_problems = 0;           // problems of the new set's files (text store index, tree file)
    // What the old files gave up only as damaged (each also a difference when it concerns a note):
    long taken_past_count = 0;               // old records taken from past a stale header count
    std::vector<DamagedText> cut_texts;      // texts cut at damage
    std::vector<DamagedText> lost_texts;     // texts of which nothing could be read
    std::vector<std::string> old_damage;     // what was found damaged in the old files, one line each

    // A merged set (verify_merged): the set before the merge, its records,
    // and what of it is not in the merged set as it was.
    std::string merged_from;
    long earlier_records = 0;
    long earlier_changed = 0;

    bool matches() const {
        return failure.empty() && differing == 0 && more == 0 && file_problems == 0 && earlier_changed == 0;
    }
    // "verified: N of N scraps match the old set", or with what differs.
    std::string last_line() const;
};

// What makes two notes of the new set the same note: the category and the
// title (each without trailing blanks) and the text, as Shift_JIS bytes; a
// folder record has no text. A merge appends an old note only when the set
// does not hold it under this key yet.
std::string note_key(const std::string& category, const std::string& title, const std::string& text);

// Holds the new set in new_dir against the old set of old_kind (3 to 6) in
// old_dir (both absolute, ending with the separator). Both are only read.
VerifyResult verify_sets(SetKind old_kind, const std::string& old_dir, const std::string& new_dir,
                         const RunWindow* window = nullptr);

// The same for a new set merged into the set in earlier_dir (the backup
// folder it was kept in): the first records of the new set are that set's
// records byte for byte and its texts are all there unchanged; every old
// note is once either one of them (the same category, title and text,
// note_key) or appended after them as the conversion rules make it, where a
// kept creation tick is new when an earlier record held its text identifier.
// A version-6 merge's tree file is the earlier one with the categories it
// lacked added in index order.
VerifyResult verify_merged(SetKind old_kind, const std::string& old_dir, const std::string& new_dir,
                           const std::string& earlier_dir, const RunWindow* window = nullptr);

// The backup folders of dir are named after this prefix, a stamp
// YYYYMMDD-HHMMSS and, for a second one of the same second, "-2" and on.
inline constexpr char kBackupPrefix[] = "scribl7-backup-";
// The stamp and the number of a backup folder's name: "scribl7-backup-
// YYYYMMDD-HHMMSS" is the first of its second, "...-2" the second, and on.
// False for a name of another shape.
bool parse_backup_name(const std::string& name, std::string& stamp, int& number);
// The newest backup folder in dir that holds a new set's table (ending with
// the separator), or "".
std::string newest_backup(const std::string& dir);
// The set a merge kept from before it: the newest backup folder of dir when
// the new set in dir begins with every record of that backup's table, byte
// for byte (a merge appends after them; a run that replaced the set makes
// records of its own); "" when dir holds no merged set.
std::string merged_from(const std::string& dir);

}  // namespace inspect

// The old sets of versions 3 to 6 read straight from their files, for the
// proof after a run and for the check of a folder: plain reads of the table,
// the text file or text store, and (only to prove records past a stale
// header count) a plain scan of the index files' nodes. No reader, index or
// engine object of the conversion is used, so that what a damaged index or
// header hides from the conversion is still seen here.
//
//   - A table is read from its own header: a count beyond the whole records
//     the file holds is read as those records; records past the count are
//     taken when they are well-formed and either a leaf node of one of the
//     table's index files names them or they run on to the end of the file,
//     and never when their fields are those of a live record taken already.
//   - The live records come in category order: by the bytes of the category
//     field as they lie (blank-padded, unsigned), then by record number.
//   - Versions 3 to 5: a text is its block chain, up to its end mark; a chain
//     that leaves the file, loops or meets a block that cannot be read ends
//     there: the text is cut (what was read is kept) or, with nothing read,
//     lost. Version 6: a text is the pieces of its identifier found in the
//     store table (its index is not used), in the order of their identifier
//     bytes; a SIZE outside 1..1000, a piece that is not the next one or a
//     text without its end are damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inspect/scrap_reading.h"
#include "inspect/scrap_tables.h"

namespace inspect {

enum class TextDamage {
    None,
    Cut,    // damage met after some text was read: the text holds what was read
    Lost,   // nothing of the text could be read: the text is empty
};

// One live record of an old set as its files give it. text_lost (of
// SetRecord) is set when the text is cut or lost.
struct OldRecord : SetRecord {
    std::string category_key;                // the category field's bytes as they lie in the file
    TextDamage text_damage = TextDamage::None;
    std::string text_how;                    // the damage, e.g. "its text chain loops back to block 7"
    bool past_count = false;                 // taken from past the table header's record count
};

struct OldFiles {
    std::string failure;                 // the set could not be read: why ("" when it was)
    std::vector<OldRecord> records;      // the live records, in category order
    // What was found damaged, one line each, naming the file: "scribl5.dat:
    // the header counts 2970 records, the file holds 3000 whole records: 30
    // past the count taken".
    std::vector<std::string> damage;
    long taken_past_count = 0;           // records of `records` taken from past the header's count
};

// Reads the set of kind (versions 3 to 6) in dir (ending with the separator).
// The files are only read.
OldFiles read_old_files(SetKind kind, const std::string& dir);

// The same set read a record at a time, in bounded memory: for the proof of
// a set of any size, which keeps no more than a digest of each record and
// reads again the records whose differences it names. The files stay open
// while it lives.
class OldSet {
public:
    OldSet(SetKind kind, const std::string& dir);
    ~OldSet();
    OldSet(const OldSet&) = delete;
    OldSet& operator=(const OldSet&) = delete;

    // Hands each live record with its text to each, in table order; "" or why
    // the set could not be read (OldFiles::failure).
    std::string each_record(const std::function<void(OldRecord&)>& each);
    // Record k (from 1, live) with its text, as each_record hands it; what
    // damaged its text, as a line of damage(), into *damage when given. A set
    // that cannot be read (failure()) gives records with their number alone.
    OldRecord record(int32_t k, std::string* damage = nullptr);
    // "" or why the set cannot be read, or a read of it failed.
    std::string failure() const { return failure_.empty() ? read_failure() : failure_; }

    // The records of the table, live or not (0 when it cannot be read).
    int32_t records() const { return count(); }
    // After each_record: as OldFiles has them.
    const std::vector<std::string>& damage() const { return damage_; }
    long taken_past_count() const { return taken_past_count_; }

private:
    int32_t count() const;
    bool live(int32_t k) const;
    std::string read_failure() const;

    struct Files;
    std::unique_ptr<Files> files_;
    std::string failure_;
    std::vector<std::string> damage_;
    long taken_past_count_ = 0;
};

}  // namespace inspect

// Variable-length text store: a table of 1000-byte pieces with an index on
// the piece identifier. The new set keeps its texts in one; the version-6
// set has one of the same format.
//
// Table file, record length 1025 (B fields are declared C, DATA split in four):
//   offset  size  field
//   0       1     deletion mark (always blank)
//   1       20    ID    piece identifier: text identifier + piece number "%s%03X",
//                       or free identifier "N%08lX" (tick count); blank-padded
//   21      4     SIZE  meaningful bytes of DATA, 1..1000, 32-bit little-endian
//   25      1000  DATA  the piece's bytes, blank-padded (DATA1..DATA4, 250 each)
// Index: key "ID" (20 bytes), not unique; pieces of one text list in piece order.
//
// Field-value block: ID 20 (NUL-padded), SIZE 4, DATA 1000 = 1024 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/isam_file.h"
#include "scrapsets/sets.h"

namespace store {

constexpr size_t kIdOffset = 0, kIdSize = 20;
constexpr size_t kSizeOffset = 20;
constexpr size_t kDataOffset = 24, kPieceSize = 1000;
constexpr size_t kBlockSize = 1024;
// In the table file a record is the deletion mark, then the fields at their
// block offsets: field f of a record image lies at kRecordField + f's offset.
constexpr size_t kRecordField = 1;
constexpr size_t kRecordLength = kRecordField + kBlockSize;
// A text identifier has 16 characters; a free identifier begins with this letter.
constexpr size_t kTextIdLength = 16;
constexpr char kFreeMark = 'N';
// Piece numbers have three hex digits; a text of more pieces would not list in order.
constexpr size_t kMaxPieces = 4096;

extern const FieldDef kFields[];
// The index of the new set's store, on ID.
inline constexpr const IndexDef* kNewSetIndex = sets::known_set(sets::SetKind::New).store_index;

// Defines store (table_file, index_file) in the set's directory and tests that it
// opens; leaves it closed. When it does not open: 1 in must-exist mode, or, in
// create-if-missing mode, an empty store is created and 0 returned.
int open_store(T_ISAM_FILE& store, const char* table_file, const IndexDef* index, int mode, const char* dir);

// The writing operations of a store, on any store table (see CKahenFile).
void put_text(T_ISAM_FILE& store, const std::string& id, const char* bytes, size_t len);
void delete_text(T_ISAM_FILE& store, const std::string& id);
void free_record(T_ISAM_FILE& store, int32_t n);

}  // namespace store

// The store table of the new set.
extern T_ISAM_FILE Store7;

// Writes texts into the new set's store.
class CKahenFile {
public:
    int OpenStore(int mode, const char* dir);
    // Creates the store afresh and leaves it open. 0 on success.
    int CreateStore();
    // Stores len bytes under the 16-character identifier id, replacing what was
    // stored under it.
    void PutText(const std::string& id, const char* bytes, size_t len);
    // Turns every piece of id into a free record.
    void DeleteText(const std::string& id);
    // Turns record n (from 0) into a free record; the store is open.
    void FreeRecord(int32_t n);
};

// Reader of the version-6 scrap set: its table with the indexes on KUBUN and
// TITLE, texts in its text store (the store format of kahen_store.h); the
// files and fields are those of sets.h.
//
// Record on disk, length 285 (field-value block: the same less byte 0):
//   offset  size  field
//   0       1     deletion mark
//   1       100   KUBUN    category, blank-padded
//   101     52    TITLE    title, blank-padded; folder marker for a folder record
//   153     20    TEXT_ID  16-character text identifier, blank-padded
//   173     4     CTIME    creation time, little-endian
//   177     4     CMTIME   creation tick, little-endian
//   181     4     UTIME    update time, little-endian
//   185     100   YOBI     tag in bytes 0..27 (NUL-ended or full), flag at byte 28
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/isam_file.h"
#include "scrapsets/sets.h"

namespace v6 {
constexpr size_t kKubun = 0, kTitle = 100, kTextId = 152, kCtime = 172, kCmtime = 176, kUtime = 180;
constexpr size_t kYobi = 184, kBlockSize = 284;
constexpr size_t kTagSize = 28, kFlagByte = 28;
inline constexpr const sets::SetFiles& kFiles = sets::known_set(sets::SetKind::V6).files;
inline constexpr const FieldDef* kFields = sets::known_set(sets::SetKind::V6).fields;
inline constexpr const IndexDef* kIndexes = sets::known_set(sets::SetKind::V6).indexes;
inline constexpr const IndexDef* kStoreIndex = sets::known_set(sets::SetKind::V6).store_index;
}  // namespace v6

extern T_ISAM_FILE Table6;
extern T_ISAM_FILE Store6;

// Reads texts from the version-6 store: Store6, or a store table of the same
// format given at construction.
class CKahenFile6 {
public:
    CKahenFile6() = default;
    explicit CKahenFile6(T_ISAM_FILE& store) : store_(&store) {}

    int OpenStore(int mode, const char* dir);
    int CreateStore();
    // The whole text stored under the 16-character identifier id, up to its
    // NUL. False when a piece of it could not be read whole or is damaged:
    // out then holds what could be read (a failed read leaves its code).
    bool GetText(const std::string& id, std::string& out);
    // The store table it reads.
    T_ISAM_FILE& Store() const { return *store_; }

private:
    T_ISAM_FILE* store_ = &Store6;
    std::vector<int32_t> pieces_;   // the record numbers of a text's pieces, from the last GetText
};

// Reads the version-6 set through Table6 and Store6, or through a table and a
// store of its own given at construction: any set in the version-6 layout
// (the new set has it) is read so without changing what Table6 and Store6
// are defined as.
class CSCRAPSet6 {
public:
    CSCRAPSet6() = default;
    CSCRAPSet6(T_ISAM_FILE& table, T_ISAM_FILE& store) : Kahen(store), table_(&table) {}

    std::string Category;
    std::string Title;
    std::string Text;
    std::string Tag;
    uint8_t Flag = 0;
    int32_t CreateTime = 0;
    uint32_t CreateTick = 0;
    int32_t UpdateTime = 0;
    std::string TextId;
    int32_t RecNo = 0;
    uint8_t Image[v6::kBlockSize] = {};
    bool TextLost = false;   // the text of the last record read could not be read whole
    CKahenFile6 Kahen;

    // Defines the table and the store as the version-6 set's in dir. 0 when
    // the set is ready, 1 when it is missing (must-exist mode).
    int OpenSet(int mode, const char* dir);
    // Reads record RecNo; with text_wanted, a scrap record's text too.
    void ReadScrap(bool text_wanted);

private:
    T_ISAM_FILE* table_ = &Table6;
};

// The scrap set of the new version: its table with the indexes on KUBUN and
// TEXT_ID, its text store and its tree file (the files of sets.h).
//
// Field-value block of a record (284 bytes; on disk 285 with the deletion mark):
//   offset  size  field    content
//   0       100   KUBUN    category (C)
//   100     52    TITLE    title, or the folder marker for a folder record (C)
//   152     20    TEXT_ID  16 upper-case hex digits "%08lX%08lX" of CTIME, CMTIME (C)
//   172     4     CTIME    creation time, seconds, little-endian (B)
//   176     4     CMTIME   creation tick, milliseconds, little-endian (B)
//   180     4     UTIME    update time (B)
//   184     100   YOBI     scrap record: tag (<= 26 bytes + NUL) from byte 0,
//                          flag at byte 28; other bytes as left by earlier saves (B)
//
// Tree file: one Shift_JIS line per distinct non-empty category, in index
// order, each ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "engine/isam_file.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/sets.h"

namespace newset {
constexpr size_t kKubun = 0, kKubunSize = 100;
constexpr size_t kTitle = 100, kTitleSize = 52;
constexpr size_t kTextId = 152, kTextIdSize = 20;
constexpr size_t kCtime = 172, kCmtime = 176, kUtime = 180;
constexpr size_t kYobi = 184, kYobiSize = 100;
constexpr size_t kBlockSize = 284;
constexpr size_t kTitleCut = 50, kTitleFromText = 41, kTagCut = 26, kFlagByte = 28;
// TextMode values.
constexpr int32_t kStoreText = 1137, kRecordOnly = 1731;
// The set's files, the table's fields and its indexes (on KUBUN, on
// TEXT_ID), for objects of its own that read the new set.
inline constexpr const sets::SetFiles& kFiles = sets::new_set_files();
inline constexpr const FieldDef* kFields = sets::known_set(sets::SetKind::New).fields;
inline constexpr const IndexDef* kIndexes = sets::known_set(sets::SetKind::New).indexes;
}  // namespace newset

extern T_ISAM_FILE Table7;
extern std::string SetDir;

class CSCRAPSet {
public:
    std::string Category;
    std::string Title;
    std::string Text;        // the scrap's text, without its terminating NUL
    std::string Tag;
    uint8_t Flag = 0;
    int32_t CreateTime = 0;
    uint32_t CreateTick = 0;
    int32_t UpdateTime = 0;
    std::string TextId;
    int32_t RecNo = 0;
    int32_t TextMode = 0;
    uint8_t Image[newset::kBlockSize] = {};
    bool Blank = false;
    CKahenFile Kahen;

    // 0 when the set is ready; 1 (must-exist mode) when table or store is missing.
    int OpenSet(int mode, const char* dir);
    void ClearRecord();
    void SaveRecord();
    // Writes the tree file; 0 on success, 1 when it could not be written.
    int WriteTree();
    // Adds to the tree file the lines of those of categories that the table
    // holds and the file does not list yet, in the table's index order, after
    // its lines (which stay as they are); a missing file is made. 0 on
    // success, 1 when the file could not be read or written whole.
    int AddToTree(const std::set<std::string>& categories);
};

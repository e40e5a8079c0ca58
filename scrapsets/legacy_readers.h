// Readers of the scrap sets of versions 3, 4 and 5: a table of scrap records
// with two indexes (KUBUN, TITLE) and a block text file (text_file.h, 1000
// text bytes per block) holding each scrap's text as one chain; the files
// and fields of each version are those of sets.h.
//
// Record on disk (byte 0 is the deletion mark):
//   field  type  v3       v4        v5        content
//   KUBUN  C     1, 10    1, 100    1, 100    category, blank-padded
//   TITLE  C     11, 50   101, 52   101, 52   title, blank-padded
//   TEXT   N     61, 10   153, 10   153, 10   first block of the text's chain,
//                                             right-aligned decimal (0: no text)
//   CTIME  B                        163, 4    creation time, little-endian
//   UTIME  B                        167, 4    update time, little-endian
//   YOBI   B                        171, 100  byte 0 '*' when a tag is present,
//                                             bytes 1..28 the tag (NUL-ended or
//                                             full), byte 30 the flag (1, else 0)
//   record length                   71 / 163 / 271
//
// Field-value block: the same fields back to back without the deletion mark,
// TEXT as a 32-bit integer: 64, 156 and 264 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "blockfile/text_file.h"
#include "engine/isam_file.h"

namespace legacy {

// What sets one version's set apart from the others.
struct SetLayout {
    const char* table_file;
    const char* text_file;
    const FieldDef* fields;
    const IndexDef* indexes;
    T_ISAM_FILE* table;
    T_TEXT_FILE* text;
    size_t kubun_size;    // KUBUN in the block, all of it taken into Category
    size_t title_size;    // TITLE in the block
    size_t text_offset;   // TEXT in the block, a 32-bit integer
};

extern const SetLayout kSet3, kSet4, kSet5;

constexpr size_t kBlock3 = 64, kBlock4 = 156, kBlock5 = 264;
// Version 5's further fields in the block, and YOBI's bytes.
constexpr size_t kCtime5 = 156, kUtime5 = 160, kYobi5 = 164, kYobiSize = 100;
constexpr size_t kTagMark = 0, kTagStart = 1, kTagSize = 28, kFlagByte = 30;
// Bytes of the title taken into Title.
constexpr size_t kTitleTaken = 50;
// Text bytes per block of the text files.
constexpr int kTextSize = 1000;

}  // namespace legacy

// The module-level table and text objects of the three sets.
extern T_TEXT_FILE Text3;
extern T_ISAM_FILE Table3;
extern T_TEXT_FILE Text4;
extern T_ISAM_FILE Table4;
extern T_TEXT_FILE Text5;
extern T_ISAM_FILE Table5;

// What the three readers share: the members every version fills, and opening
// and reading on the version's layout.
class CLegacyScrap {
public:
    std::string Category;
    std::string Title;
    std::string Text;      // the whole text, its pieces joined without their NULs
    int32_t TextChain = 0;
    int32_t RecNo = 0;     // record to read, from 0; set by the caller
    bool TextLost = false; // the record names a text that could not be read whole

protected:
    // Sets up the text file and defines the table in dir (the program's
    // directory when null), then tests that the table opens; leaves it closed.
    // 0 when it opens; when it does not, 1, or with create_missing an empty set
    // is made (table and both indexes, no text file) and 0 returned when that
    // worked.
    static int OpenLayout(const legacy::SetLayout& set, bool create_missing, const char* dir);
    // Reads record RecNo into image (the version's block) and fills the shared
    // members; the text only when text_wanted.
    void ReadLayout(const legacy::SetLayout& set, uint8_t* image, bool text_wanted);
};

// Version 3.
class CSCRAP : public CLegacyScrap {
public:
    uint8_t Image[legacy::kBlock3] = {};

    // 0 when the set is there, 1 when its table does not open. The set lies
    // in dir, or in the program's directory when dir is null.
    int OpenSet(const char* dir = nullptr);
    void ReadScrap(bool text_wanted);
};

// Version 4.
class CSCRAPSet4 : public CLegacyScrap {
public:
    uint8_t Image[legacy::kBlock4] = {};

    int OpenSet(const char* dir = nullptr);
    void ReadScrap(bool text_wanted);
};

// Version 5, with tag, flag and times.
class CSCRAPSet5 : public CLegacyScrap {
public:
    std::string Tag;
    uint8_t Flag = 0;
    int32_t CreateTime = 0;
    int32_t UpdateTime = 0;
    uint8_t Image[legacy::kBlock5] = {};

    // Must-exist mode (1): 0 when the set is there, 1 when its table does not
    // open. Create-if-missing mode (0): a missing set is made empty; 0, or 1
    // when it could not be made. In dir, or the program's directory when null.
    int OpenSet(int mode, const char* dir = nullptr);
    void ReadScrap(bool text_wanted);
};

// Every scrap set: versions 3 to 6 and the new set, with the names of their
// files, the fields of their scrap tables and where a record keeps its tag
// and flag. The readers, the runs, the command line and the proof after a
// run take every file name from here.
//
//   set        option  stem        texts
//   version 3  "3"     "scribble"  block chains in ".tx"
//   version 4  "4"     "scribl"    block chains in ".tx"
//   version 5  "5"     "scribl5"   block chains in ".tx"
//   version 6  "6"     "scribl6"   text store ".tx" with its index ".itx"
//   new set    "new"   "scribl7"   text store ".tx" with its index ".itx"; tree file ".tre"
//
// Every set has its table ".dat" with the category index ".ix0" (KUBUN) and a
// second index ".ix1" (TITLE; TEXT_ID in the new set).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/isam_file.h"

namespace sets {

enum class SetKind { V3, V4, V5, V6, New };

// The files of a set; null where the set has no such file.
struct SetFiles {
    const char* table;            // the scrap table
    const char* category_index;   // the index on KUBUN
    const char* second_index;     // the index on TITLE, or on TEXT_ID in the new set
    const char* texts;            // the block text file, or the text store's table
    const char* store_index;      // the text store's index on ID
    const char* tree;             // the tree file of the categories
};

// Where a record's spare area YOBI keeps the tag and the flag.
struct YobiLayout {
    int tag_mark;        // byte that is '*' when a tag is there; -1: the tag is always read
    size_t tag_start;    // the tag's first byte
    size_t tag_size;     // bytes of the tag (NUL-ended or full)
    size_t flag_byte;    // the flag: 1, else 0
};

struct ScrapSet {
    SetKind kind;
    const char* option;   // how a command line names it: "5", "new"
    const char* stem;     // what its file names begin with: "scribl5"
    const char* name;     // for people: "version 5", "new set"
    SetFiles files;
    const FieldDef* fields;        // the scrap table's fields
    const IndexDef* indexes;       // its two indexes
    const IndexDef* store_index;   // the text store's index; null for block chains
    const YobiLayout* yobi;        // null for a set without YOBI (versions 3 and 4)
};

namespace detail {

inline constexpr SetFiles kFiles3 = {"scribble.dat", "scribble.ix0", "scribble.ix1", "scribble.tx", nullptr, nullptr};
inline constexpr SetFiles kFiles4 = {"scribl.dat", "scribl.ix0", "scribl.ix1", "scribl.tx", nullptr, nullptr};
inline constexpr SetFiles kFiles5 = {"scribl5.dat", "scribl5.ix0", "scribl5.ix1", "scribl5.tx", nullptr, nullptr};
inline constexpr SetFiles kFiles6 = {"scribl6.dat", "scribl6.ix0", "scribl6.ix1", "scribl6.tx", "scribl6.itx", nullptr};
inline constexpr SetFiles kFilesNew = {"scribl7.dat", "scribl7.ix0", "scribl7.ix1",
                                       "scribl7.tx",  "scribl7.itx", "scribl7.tre"};

inline constexpr FieldDef kFields3[] = {
    {"KUBUN", 'C', 10, 0},
    {"TITLE", 'C', 50, 0},
    {"TEXT", 'N', 10, 0},
    {"", 0, 0, 0},
};
inline constexpr FieldDef kFields4[] = {
    {"KUBUN", 'C', 100, 0},
    {"TITLE", 'C', 52, 0},
    {"TEXT", 'N', 10, 0},
    {"", 0, 0, 0},
};
inline constexpr FieldDef kFields5[] = {
    {"KUBUN", 'C', 100, 0}, {"TITLE", 'C', 52, 0}, {"TEXT", 'N', 10, 0}, {"CTIME", 'B', 4, 0},
    {"UTIME", 'B', 4, 0},   {"YOBI", 'B', 100, 0}, {"", 0, 0, 0},
};
// Version 6 and the new set: one record layout.
inline constexpr FieldDef kFieldsStored[] = {
    {"KUBUN", 'C', 100, 0}, {"TITLE", 'C', 52, 0}, {"TEXT_ID", 'C', 20, 0}, {"CTIME", 'B', 4, 0},
    {"CMTIME", 'B', 4, 0},  {"UTIME", 'B', 4, 0},  {"YOBI", 'B', 100, 0},   {"", 0, 0, 0},
};

inline constexpr IndexDef kIndexes3[] = {
    {kFiles3.category_index, "KUBUN", 0}, {kFiles3.second_index, "TITLE", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kIndexes4[] = {
    {kFiles4.category_index, "KUBUN", 0}, {kFiles4.second_index, "TITLE", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kIndexes5[] = {
    {kFiles5.category_index, "KUBUN", 0}, {kFiles5.second_index, "TITLE", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kIndexes6[] = {
    {kFiles6.category_index, "KUBUN", 0}, {kFiles6.second_index, "TITLE", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kIndexesNew[] = {
    {kFilesNew.category_index, "KUBUN", 0}, {kFilesNew.second_index, "TEXT_ID", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kStoreIndex6[] = {{kFiles6.store_index, "ID", 0}, {nullptr, nullptr, 0}};
inline constexpr IndexDef kStoreIndexNew[] = {{kFilesNew.store_index, "ID", 0}, {nullptr, nullptr, 0}};

// Version 5: '*' at byte 0 when tagged, the tag in bytes 1..28, the flag at 30.
inline constexpr YobiLayout kYobi5 = {0, 1, 28, 30};
// Version 6 and the new set: the tag in bytes 0..27, the flag at 28.
inline constexpr YobiLayout kYobiStored = {-1, 0, 28, 28};

}  // namespace detail

// Every set, oldest first; a set's place is its kind.
inline constexpr ScrapSet kSets[] = {
    {SetKind::V3, "3", "scribble", "version 3", detail::kFiles3, detail::kFields3, detail::kIndexes3, nullptr, nullptr},
    {SetKind::V4, "4", "scribl", "version 4", detail::kFiles4, detail::kFields4, detail::kIndexes4, nullptr, nullptr},
    {SetKind::V5, "5", "scribl5", "version 5", detail::kFiles5, detail::kFields5, detail::kIndexes5, nullptr,
     &detail::kYobi5},
    {SetKind::V6, "6", "scribl6", "version 6", detail::kFiles6, detail::kFieldsStored, detail::kIndexes6,
     detail::kStoreIndex6, &detail::kYobiStored},
    {SetKind::New, "new", "scribl7", "new set", detail::kFilesNew, detail::kFieldsStored, detail::kIndexesNew,
     detail::kStoreIndexNew, &detail::kYobiStored},
};

constexpr std::span<const ScrapSet> known_sets() { return kSets; }
constexpr const ScrapSet& known_set(SetKind kind) { return kSets[static_cast<size_t>(kind)]; }
// The files of the new set.
constexpr const SetFiles& new_set_files() { return known_set(SetKind::New).files; }

// True when the set keeps its texts in a text store (versions 6 and new).
constexpr bool has_store(SetKind kind) { return known_set(kind).store_index != nullptr; }

// The files of the set that are there, in the order table, indexes, texts,
// store index, tree file.
std::vector<const char*> files_of(SetKind kind);

}  // namespace sets

// Index keys and the bulk build of an index from all records of its table.
//
// Key expression: field names separated by runs of '+' and ' ', kept in the
// index header. Byte-string key (kind 0): the named C and D fields' bytes joined
// as they are; key length = sum of their lengths (D: 8). Number key (kind 1):
// 8-byte little-endian double, the sum of the named N fields' values.
//
// Sort entry (work buffer and temporary files), entry size = key length + 4:
//   0  i32  record number (from 1)
//   4  key length bytes  key
// Entries lie back to back with no header.
//
// The build sorts runs of entries in a 24,576-byte work buffer into the first
// temporary file (the index path with everything after its last '.' replaced by
// "$$1"; the second is "$$2"), merges runs pairwise between the two files until
// one sorted run remains, and pours that run into a tree whose nodes are filled
// completely and numbered children first. Both temporary files are removed when
// the build ends. On the buffered way the work buffer is larger
// (IoOptions::build_work_bytes), and the runs are merged all at once as they
// are poured into the tree, each read a chunk at a time into its own part of
// the build's memory (twice the work buffer); only when there are more runs
// than that memory has parts of kBuildMergeAreaBytes for, passes of merges of
// as many runs go back and forth between the two files first. A build whose
// entries and their sort order (key length + 8 bytes each) fit in that memory
// (idx_build_sorts_in_memory) sorts them in memory and pours them into the
// tree directly; it still makes and removes both temporary files, so that it
// fails as the merge build does. The tree is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index_file.h"
#include "engine/table_file.h"

// The work buffer of a build: runs of entries are sorted in it, and a merge
// of two runs splits it into three chunk areas (two inputs, one output). A
// build on the buffered way uses the size its IoOptions give, and a merge of
// many runs gives each at least kBuildMergeAreaBytes; the order of the
// entries is total (key, then record number), so the tree does not depend on
// the sizes.
constexpr int kBuildWorkBufferSize = 24576;
constexpr int kBuildChunkAreaSize = 8192;
constexpr size_t kBuildMergeAreaBytes = 8192;

// Rewrites the index (just made by idx_create) as a complete tree over every
// record of the table and sets the header's key fields, root and next free
// node. Failures store a code: 1 memory, 5 temporary file, 11 short read,
// 12 short write, 13 bad key expression (unknown field, a type other than C, D
// and N, N joined with C or D, no field at all, or a key longer than 100 bytes;
// nothing is changed then).
void idx_build(TableHandle* table, IndexHandle* index);

// Whether a build of an index of that key length over a table of that many
// records, moving bytes as io says, sorts in memory (no runs, no merge passes).
bool idx_build_sorts_in_memory(int64_t records, int32_t key_length, const IoOptions& io);

// The entries an index over expression would hold, as a build makes them from
// every record of the table (1 .. record count), kept in memory: no index file
// and no temporary file is written. Used to read old tables whose index cannot
// be trusted.
struct BuiltIndex {
    int32_t key_kind = 0;        // 0 byte string, 1 number
    int32_t key_length = 0;
    int32_t records = 0;
    std::vector<uint8_t> keys;   // record r's key at (r - 1) * key_length
    std::vector<int32_t> order;  // record numbers (from 1) in the build's order: key, then record number
    std::vector<uint8_t> deleted;   // 1 for record r at r - 1 when it carries the deletion mark

    const uint8_t* key_of(int32_t r) const { return keys.data() + size_t(r - 1) * size_t(key_length); }
    // Whether a's key comes before b's in the build's order (key only).
    int compare_keys(const uint8_t* a, const uint8_t* b) const;
};
// False with a code: 13 an expression that cannot be used, 11 a record that
// cannot be read, 1 no memory.
bool idx_build_in_memory(TableHandle* table, const std::string& expression, BuiltIndex& out);

// The keys the table's records make under expression, handed to each in
// record order (the record from 1, its key of key_length bytes, whether it
// carries the deletion mark) and none kept: what idx_build_in_memory holds
// in keys and deleted, in bounded memory. False as idx_build_in_memory.
bool idx_each_key(TableHandle* table, const std::string& expression, int32_t& key_kind, int32_t& key_length,
                  const std::function<void(int32_t record, const uint8_t* key, bool deleted)>& each);

// Makes the key of the record in the table's record buffer under the index's
// expression and key kind. The key buffer must hold the key length (8 for a
// number key); nothing is written past the key length. Returns 1 when the
// expression named at least one field and every name was found, else 0 (the
// buffer then holds what was made so far).
int make_key(TableHandle* table, const IndexHeader& header, void* key);
inline int make_key(TableHandle* table, const IndexHandle* index, void* key) {
    return make_key(table, index->header, key);
}

// The table's field of that name (single-byte a..z folded to upper case, the two
// bytes of a Shift_JIS character left alone), the first in descriptor order; or
// none. Names longer than 10 bytes match nothing.
const FieldDescriptor* find_field(const TableHandle* table, const std::string& name);

// Value of a number field's text as strtod reads a decimal number: leading white
// space skipped, the longest decimal prefix converted, 0 when there is none.
double parse_number(const void* bytes, size_t length);

// The names of an expression, in order.
std::vector<std::string> split_key_expression(const std::string& expr);

// Path of temporary file 1 or 2 of a build of the index at index_path.
std::string idx_build_temp_path(const std::string& index_path, int which);

// Checker of an index file's B-tree, for tests and the command-line check.
//
// It reads the nodes itself from the index file (node n at n * 512, layout in
// index_file.h), bounds-checked, so it never disturbs the index's cursor or node
// cache. It checks what the index operations keep true between operations:
//   - the header's sizes follow from the key length; the root is a used node;
//   - every node holds 0..m entries; its children are all 0 (a leaf) or all
//     within 1 .. next free - 1, never itself, and no node is reached twice
//     (no cycle, no shared subtree);
//   - every leaf lies at one depth; leaf entries carry a record number >= 1,
//     inner entries record 0;
//   - the leaf keys, read left to right, ascend (strictly in a unique index);
//   - an inner key equals the greatest key of the subtree on its left, which
//     holds at least one entry (only a last child may be an empty subtree, as a
//     build of a unique index over duplicates leaves one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_file.h"

struct IndexEntry {
    int32_t record = 0;
    std::vector<uint8_t> key;   // key length bytes
};

// One human-readable line per problem; empty when the tree is sound. When
// entries is given, it receives the leaf entries in key order.
std::vector<std::string> idx_check_tree(IndexHandle* index, std::vector<IndexEntry>* entries = nullptr);
// The same, handing each leaf entry (its record number and its key of key
// length bytes) to each in key order as it is found, none of them kept: a
// check of a large index in bounded memory.
std::vector<std::string> idx_check_tree(IndexHandle* index,
                                        const std::function<void(int32_t record, const uint8_t* key)>& each);

// How an index stands against its table, whose entries were built from the
// table's records in memory (idx_build_in_memory). The index is sound when its
// tree passes idx_check_tree, every entry names a record of the table that is
// read (passed_over(r) false) under the key that record makes, and every live
// record is named by exactly one entry. hidden lists the live records (from 1)
// that a search through the index would not find once under their key.
struct IndexAgainstTable {
    bool sound = false;
    std::string why;               // the first thing found wrong, for people
    std::vector<int32_t> hidden;
};
IndexAgainstTable idx_check_against_table(IndexHandle* index, const BuiltIndex& built,
                                          const std::vector<int32_t>& passed_over);

// Whether idx_check_against_table would find the index sound against the
// records of table under expression, found without building the index in
// memory: the entries are walked and a 128-bit digest of the key each names
// kept by its record (16 bytes a record), then held against the keys the
// records make, read in order. False also when it cannot tell (the table
// cannot be read): the full check then says what is wrong. Two different
// keys are taken for one only when their digests agree, a chance of about
// 2^-128 a pair; the keys are a set's own, not made to collide.
bool idx_sound_against_records(IndexHandle* index, TableHandle* table, const std::string& expression,
                               const std::vector<int32_t>& passed_over);

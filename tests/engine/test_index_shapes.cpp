// The shape of index files built by inserts and deletes alone: where full
// nodes split (leaves and inner nodes), how a delete that empties a node climbs
// the tree, and that an emptied tree grows again. Each script runs in stages;
// after a stage the nodes that show the rules are compared with a layout worked
// out by hand below, and the whole file with the image it must have.
//
// Split of a full node that receives one more entry (c' = m + 1 entries):
// h = (c' + 1) / 2. A leaf keeps h entries; an inner node keeps h - 1, its entry
// h - 1 moving up, and its child h - 1 becoming its last child; the right node
// takes the other c' - h. The key lengths here give an odd c', where h differs
// from c' / 2:
//   key length 100: E 108, m 4,  c' 5,  h 3: leaf 3 | 2,  inner 2 | 1 | 2
//   key length 20:  E 28,  m 18, c' 19, h 10: leaf 10 | 9, inner 9 | 1 | 9
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/index_check.h"
#include "engine/index_file.h"
#include "support/index_image.h"
#include "support/temp_dir.h"

using testsupport::empty_index;
using testsupport::key_of;
using testsupport::le32;
using testsupport::Node;
using testsupport::node_at;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// 64-bit FNV-1a of a whole file image.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Key numbers first, first + step, ... (count of them).
std::vector<int> seq(int first, int count, int step = 1) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
}

// A node as it must be: key numbers and, for an inner node, its count + 1
// children. No children given: a leaf, every child 0, the record of key k
// being k + 1.
struct Want {
    int32_t node;
    std::vector<int> keys;
    std::vector<int32_t> children;
};

enum class Op { Insert, Delete };

struct Stage {
    const char* what;
    Op op;
    std::vector<int> keys;   // in script order
    int32_t root, next_free;
    std::vector<Want> nodes;
    uint64_t image;   // FNV-1a of the whole file after the stage, the index closed
};

struct Script {
    int32_t key_length;
    std::vector<Stage> stages;
};

void PrintTo(const Script& s, std::ostream* os) { *os << "key length " << s.key_length; }

class IndexShapes : public ::testing::TestWithParam<Script> {
protected:
    int32_t kl() const { return GetParam().key_length; }
    std::string key(int k) const { return key_of(k, kl()); }

    // After one insert: every node that was full and lost entries is the left
    // part of a split, every new node a right part or the new root.
    void expect_split_shapes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                             int32_t old_root, int32_t old_next, const IndexHeader& now, int key_number) {
        const int32_t m = idx_keys_per_node(kl());
        const int32_t h = (m + 1 + 1) / 2;
        int32_t lefts = 0;
        for (int32_t n = 1; n < old_next; ++n) {
            const int32_t was = le32(before, size_t(n) * 512), is = le32(after, size_t(n) * 512);
            if (was != m || is == m) continue;
            ++lefts;
            const bool leaf = le32(after, size_t(n) * 512 + 4) == 0;
            EXPECT_EQ(is, leaf ? h : h - 1) << "left part, node " << n << ", inserting key " << key_number;
        }
        for (int32_t n = old_next; n < now.next_free_node; ++n) {
            const int32_t is = le32(after, size_t(n) * 512);
            if (n == now.root_node && n != old_root)
                EXPECT_EQ(is, 1) << "new root " << n << ", inserting key " << key_number;
            else
                EXPECT_EQ(is, m + 1 - h) << "right part, node " << n << ", inserting key " << key_number;
        }
        const int32_t new_nodes = now.next_free_node - old_next;
        EXPECT_EQ(new_nodes, lefts + (now.root_node != old_root ? 1 : 0)) << "inserting key " << key_number;
    }

    // The tree is sound and holds exactly the live keys.
    void expect_holds(IndexHandle* ix, const std::set<int>& live, const std::string& step) {
        std::vector<IndexEntry> entries;
        for (const auto& p : idx_check_tree(ix, &entries)) ADD_FAILURE() << step << ": " << p;
        ASSERT_EQ(entries.size(), live.size()) << step;
        auto k = live.begin();
        for (const IndexEntry& e : entries) {
            EXPECT_EQ(std::string(e.key.begin(), e.key.end()), key(*k)) << step;
            EXPECT_EQ(e.record, *k + 1) << step;
            ++k;
        }
    }

    void expect_node(const std::vector<uint8_t>& file, const Want& w, const char* stage) {
        const Node n = node_at(file, w.node, kl());
        SCOPED_TRACE(std::string(stage) + ", node " + std::to_string(w.node));
        ASSERT_EQ(n.count, int32_t(w.keys.size()));
        for (size_t i = 0; i < w.keys.size(); ++i) {
            EXPECT_EQ(n.key[i], key(w.keys[i])) << "entry " << i;
            EXPECT_EQ(n.record[i], w.children.empty() ? w.keys[i] + 1 : 0) << "entry " << i;
        }
        for (size_t i = 0; i <= w.keys.size(); ++i)
            EXPECT_EQ(n.child[i], w.children.empty() ? 0 : w.children[i]) << "child " << i;
    }

    TempDir dir;
    std::string path = dir.file("t.ix0");
};

TEST_P(IndexShapes, ScriptGivesTheWorkedOutTree) {
    write_bytes(path, empty_index(kl()));
    std::set<int> live;
    for (const Stage& stage : GetParam().stages) {
        SCOPED_TRACE(stage.what);
        IndexPtr ix = idx_open(path, false, IoOptions::plain());   // the file is looked at after every insert
        ASSERT_TRUE(ix);
        for (int k : stage.keys) {
            const std::string step = std::string(stage.op == Op::Insert ? "insert " : "delete ") + std::to_string(k);
            if (stage.op == Op::Insert) {
                const auto before = read_bytes(path);
                const int32_t old_root = ix->header.root_node, old_next = ix->header.next_free_node;
                idx_insert(ix.get(), key(k).data(), k + 1);
                live.insert(k);
                expect_split_shapes(before, read_bytes(path), old_root, old_next, ix->header, k);
            } else {
                ASSERT_EQ(idx_find(ix.get(), key(k).data(), kl()), k + 1) << step;
                idx_delete(ix.get());
                live.erase(k);
            }
            expect_holds(ix.get(), live, step);
            if (HasFatalFailure()) return;
        }
        idx_close(std::move(ix));
        const auto file = read_bytes(path);
        EXPECT_EQ(le32(file, 0), stage.root);
        EXPECT_EQ(le32(file, 4), stage.next_free);
        EXPECT_EQ(file.size(), size_t(stage.next_free) * 512);
        for (const Want& w : stage.nodes) expect_node(file, w, stage.what);
        EXPECT_EQ(fnv1a(file), stage.image) << std::hex << "image 0x" << fnv1a(file);
    }
}

// Key length 100, four keys per node.
//
// Keys 0..16 ascending. Each leaf split leaves 3 keys on the left, so the
// leaves are node 1 [0 1 2], 2 [3 4 5], 4 [6 7 8], 5 [9 10 11], 6 [12 13 14]
// and 7 [15 16] (nodes 1 and 2 from the first split, root 3; then one new
// leaf per split). The root 3 gets one entry per split; the split that makes
// leaf 7 brings it to c' = 5: (1,2) (2,5) (4,8) (5,11) (6,14), last child 7.
// h = 3: node 3 keeps (1,2) (2,5) with child 4 of entry 2 as its last child,
// key 8 moves up, node 8 takes (5,11) (6,14) and last child 7, and the new
// root 9 is (3,8) over 8. Next free node 10.
//
// Deletes (rules by number: 1 an inner node of count 0 whose child emptied,
// 2 last entry of a leaf, 3 the emptied child was the last child, 4 otherwise):
//  0 1 2   leaf 1 empties (rule 2, nothing left to copy), node 3 drops entry 0
//          (rule 4): (2,5), last 4.
//  3 4 5   leaf 2 empties, node 3 drops entry 0: count 0, its only child 4.
//  16      leaf 7 keeps [15] (rule 2); key 15 goes up but 7 and 8 are last
//          children all the way, so no key changes.
//  15      leaf 7 empties; node 8 loses its last child (rule 3): (5,11), last 6.
//  6 7 8   leaf 4 empties; node 3 has count 0 (rule 1): its child becomes 0, and
//          the root, its parent, drops entry 0 (rule 4): count 0, only child 8.
//  14 13 12  leaf 6, last child of 8, empties; node 8 (rule 3): count 0, child 5.
//  9 10 11   leaf 5 empties; node 8 (rule 1) and the root 9 (rule 1) both end
//          with count 0 and child 0: the tree is empty, the root acts as a leaf.
//
// Growing again, keys 36 down to 20: the root 9 is the leaf. 36..33 fill it,
// 32 splits it: 9 [32 33 34], 10 [35 36], root 11 (9,34) over 10. Every later
// key goes in front of leaf 9: 30 splits it to 9 [30 31 32] and 12 [33 34],
// (9,32) then goes in front in the root: (9,32) (12,34) last 10; 28 adds
// leaf 13 [31 32], 26 leaf 14 [29 30], and 24 leaf 15 [27 28]: the root has
// c' = 5: (9,26) (15,28) (14,30) (13,32) (12,34), last 10. h = 3: node 11
// keeps (9,26) (15,28), last child 14; 30 moves up; node 16 takes (13,32)
// (12,34), last 10; new root 17 (11,30) over 16. 22 and 20 split leaf 9 twice
// more (leaves 18 [25 26] and 19 [23 24]), each separator going in front in
// node 11: (9,22) (19,24) (18,26) (15,28), last 14.
const Script kKey100 = {
    100,
    {
        {"three levels",
         Op::Insert,
         seq(0, 17),
         9,
         10,
         {{9, {8}, {3, 8}},
          {3, {2, 5}, {1, 2, 4}},
          {8, {11, 14}, {5, 6, 7}},
          {1, {0, 1, 2}, {}},
          {2, {3, 4, 5}, {}},
          {4, {6, 7, 8}, {}},
          {5, {9, 10, 11}, {}},
          {6, {12, 13, 14}, {}},
          {7, {15, 16}, {}}},
         0x4038233ba2d3c1d1ull},
        {"left inner node empties",
         Op::Delete,
         {0, 1, 2, 3, 4, 5, 16, 15, 6, 7, 8},
         9,
         10,
         {{9, {}, {8}}, {3, {}, {0}}, {8, {11}, {5, 6}}, {1, {}, {}}, {2, {}, {}}, {4, {}, {}}, {7, {}, {}},
          {5, {9, 10, 11}, {}}, {6, {12, 13, 14}, {}}},
         0x3afdc40cacb02d11ull},
        {"tree empties",
         Op::Delete,
         {14, 13, 12, 9, 10, 11},
         9,
         10,
         {{9, {}, {0}}, {3, {}, {0}}, {8, {}, {0}}, {5, {}, {}}, {6, {}, {}}},
         0xf93a3591bcaf3f56ull},
        {"grows again to three levels",
         Op::Insert,
         seq(36, 13, -1),
         17,
         18,
         {{17, {30}, {11, 16}},
          {11, {26, 28}, {9, 15, 14}},
          {16, {32, 34}, {13, 12, 10}},
          {9, {24, 25, 26}, {}},
          {15, {27, 28}, {}},
          {14, {29, 30}, {}},
          {13, {31, 32}, {}},
          {12, {33, 34}, {}},
          {10, {35, 36}, {}}},
         0xd750f73a95c4ebbaull},
        {"front of the left inner node fills",
         Op::Insert,
         seq(23, 4, -1),
         17,
         20,
         {{17, {30}, {11, 16}},
          {11, {22, 24, 26, 28}, {9, 19, 18, 15, 14}},
          {9, {20, 21, 22}, {}},
          {19, {23, 24}, {}},
          {18, {25, 26}, {}}},
         0xd30dd30f25eddbd6ull},
    }};

// Key length 20, 18 keys per node.
//
// Keys 0..198 ascending. A leaf splits at its 19th key into 10 | 9, so leaf j
// holds 10j .. 10j + 9 (j < 19): node 1, then node 2 (root 3 from the first
// split), then node j + 2; leaf 19 is node 21 [190..198]. The root 3 gets the
// key 10j + 9 of leaf j at each split; the 19th split brings it to c' = 19,
// children 1, 2, 4..20, last child 21. h = 10: node 3 keeps entries 0..8
// (keys 9, 19, .., 89 over leaves 1, 2, 4..10) with child 11 of entry 9 as its
// last child; key 99 moves up; node 22 takes entries 10..18 (keys 109..189
// over leaves 12..20), last child 21; the new root 23 is (3,99) over 22.
//
// Deletes: 0..99 ascending empty leaves 1, 2, 4..10 from the front (node 3
// drops entry 0 each time, rule 4), then leaf 11, the only child left: node 3
// (rule 1) gets child 0 and the root drops entry 0: count 0, only child 22.
// 198..100 descending empty leaves 21, 20, .., 12 from the back: node 22 loses
// its last child each time (rule 3) down to count 0 with child 12; when leaf 12
// empties, node 22 and the root 23 (rule 1 both) end with child 0.
//
// Growing again, keys 699 down to 519, the root 23 being the leaf: every key
// goes in front of leaf 23. Its first split leaves 23 [681..690], 24
// [691..699] under root 25; split s (s >= 2) leaves 23 [L .. L + 9] and makes
// leaf 24 + s [L + 10 .. L + 18], L = 681 - 9 (s - 1), its separator L + 9
// going in front in the root. After split 19 (L = 519) the root has c' = 19:
// entry i holds key 528 + 9i over leaf 23 (i = 0) or 44 - i, last child 24.
// h = 10: node 25 keeps entries 0..8 (keys 528..600), last child 35; key 609
// moves up; node 44 takes entries 10..18 (keys 618..690 over leaves 34..26),
// last child 24; new root 45 (25,609) over 44.
const Script kKey20 = {
    20,
    {
        {"three levels",
         Op::Insert,
         seq(0, 199),
         23,
         24,
         {{23, {99}, {3, 22}},
          {3, seq(9, 9, 10), {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
          {22, seq(109, 9, 10), seq(12, 10)},
          {1, seq(0, 10), {}},
          {11, seq(90, 10), {}},
          {12, seq(100, 10), {}},
          {21, seq(190, 9), {}}},
         0x431f515f0c0bd345ull},
        {"left inner node empties",
         Op::Delete,
         seq(0, 100),
         23,
         24,
         {{23, {}, {22}}, {3, {}, {0}}, {22, seq(109, 9, 10), seq(12, 10)}, {1, {}, {}}, {11, {}, {}}},
         0xee56e251b5bbe884ull},
        {"tree empties",
         Op::Delete,
         seq(198, 99, -1),
         23,
         24,
         {{23, {}, {0}}, {22, {}, {0}}, {12, {}, {}}, {21, {}, {}}},
         0x9f1f6ce4cc5de58cull},
        {"grows again to three levels",
         Op::Insert,
         seq(699, 181, -1),
         45,
         46,
         {{45, {609}, {25, 44}},
          {25, seq(528, 9, 9), {23, 43, 42, 41, 40, 39, 38, 37, 36, 35}},
          {44, seq(618, 9, 9), {34, 33, 32, 31, 30, 29, 28, 27, 26, 24}},
          {23, seq(519, 10), {}},
          {43, seq(529, 9), {}},
          {35, seq(601, 9), {}},
          {24, seq(691, 9), {}}},
         0x2a96ddaaf71ab40bull},
    }};

INSTANTIATE_TEST_SUITE_P(KeyLengths, IndexShapes, ::testing::Values(kKey100, kKey20),
                         [](const ::testing::TestParamInfo<Script>& info) {
                             return "KeyLength" + std::to_string(info.param.key_length);
                         });

}  // namespace

// Index files: exact node layout after inserts and splits, cursor walks, equal
// keys, unique indexes, deletes, number keys, and files that cannot be right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "support/index_image.h"
#include "support/temp_dir.h"
#include "support/fault_guard.h"

using testsupport::empty_index;
using testsupport::key_of;
using testsupport::le32;
using testsupport::Node;
using testsupport::node_at;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// Turns each problem text from the tree check into a non-fatal failure, so one damaged tree
// reports all its problems and the test goes on. An empty list means the tree is sound.
void expect_sound(IndexHandle* ix) {
    for (const auto& p : idx_check_tree(ix)) ADD_FAILURE() << p;
}

// Gives each test its own directory and index file. Tests that look at the disk read the file at
// `path` next to the open handle, or close and reopen the index in between.
class IndexFile : public ::testing::Test {
protected:
    // An open index of the given key length with no entries.
    IndexPtr open_empty(int32_t key_length, int32_t kind = 0, bool unique = false) {
        // The image is written by hand because an index fresh from idx_create ignores inserts
        // until it is built, as CreatedIndexWithoutBuild shows. This one starts with an empty leaf
        // as root and takes entries at once.
        write_bytes(path, empty_index(key_length, kind, unique));
        IndexPtr ix = idx_open(path);
        // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(ix);
        return ix;
    }
    // idx_insert is given no length, so the string must hold at least the key length of the index;
    // a shorter key has to be padded by the caller.
    void insert(IndexHandle* ix, const std::string& key, int32_t record) { idx_insert(ix, key.data(), record); }

    // Must stay declared before `path`: members are initialized in declaration order, and `path`
    // is made from this directory.
    TempDir dir;
    std::string path = dir.file("t.ix0");
};

// A node is 512 bytes: a 4-byte count, the entries, then a 4-byte last child. A 10-byte key makes
// a 20-byte entry (child, record, key padded to 12), so 504 / 20 gives 25 entries and the 26th
// insert must split.
TEST_F(IndexFile, TwentySixthInsertSplitsRootLeaf) {
    IndexPtr ix = open_empty(10);
    for (int i = 0; i < 26; ++i) insert(ix.get(), key_of(i, 10), 100 + i);
    // The header on disk changes only at close.
    EXPECT_EQ(le32(read_bytes(path), 0), 1);
    idx_close(std::move(ix));

    const auto file = read_bytes(path);
    // One header block and nodes 1 to 3. Node n starts at byte n * 512, so the next free node
    // number times 512 is also the file size here.
    ASSERT_EQ(file.size(), 4u * 512);
    EXPECT_EQ(le32(file, 0), 3);   // root
    EXPECT_EQ(le32(file, 4), 4);   // next free node
    EXPECT_EQ(le32(file, 12), 10);
    EXPECT_EQ(le32(file, 16), 25);
    EXPECT_EQ(le32(file, 24), 20);
    for (int32_t n : {1, 2}) {
        const Node leaf = node_at(file, n, 10);
        ASSERT_EQ(leaf.count, 13) << n;
        for (int i = 0; i < 13; ++i) {
            // The split is even: node 1 keeps keys 0 to 12 and node 2 gets 13 to 25. For n = 2 and
            // i = 0 this gives key 13, record 113.
            const int k = (n - 1) * 13 + i;
            EXPECT_EQ(leaf.child[size_t(i)], 0);
            EXPECT_EQ(leaf.record[size_t(i)], 100 + k);
            EXPECT_EQ(leaf.key[size_t(i)], key_of(k, 10));
        }
        EXPECT_EQ(leaf.child[13], 0);
    }
    const Node root = node_at(file, 3, 10);
    // The root entry repeats the highest key of its left child, key 12, which also stays in the
    // leaf. Its record is 0, since records are held in leaves only; everything above key 12 is
    // under the last child.
    ASSERT_EQ(root.count, 1);
    EXPECT_EQ(root.child[0], 1);
    EXPECT_EQ(root.record[0], 0);
    EXPECT_EQ(root.key[0], key_of(12, 10));
    EXPECT_EQ(root.child[1], 2);

    ix = idx_open(path);
    ASSERT_TRUE(ix);
    expect_sound(ix.get());
    // Key 13 is the first entry of the second leaf, so the steps back and forth cross the leaf
    // boundary in both directions.
    EXPECT_EQ(idx_find(ix.get(), key_of(13, 10).data(), 10), 113);
    EXPECT_EQ(idx_prev(ix.get()), 112);
    EXPECT_EQ(idx_next(ix.get()), 113);
}

// Insert order decides among equal keys: a find lands on the newest entry and idx_next goes on to
// older ones. A bulk build orders them the other way, by rising record number.
TEST_F(IndexFile, EqualKeyGoesBeforeOlderOnes) {
    IndexPtr ix = open_empty(4);
    insert(ix.get(), "bbbb", 1);
    insert(ix.get(), "aaaa", 2);
    insert(ix.get(), "bbbb", 3);
    insert(ix.get(), "bbbb", 4);
    EXPECT_EQ(idx_find(ix.get(), "bbbb", 4), 4);
    EXPECT_EQ(idx_next(ix.get()), 3);
    EXPECT_EQ(idx_next(ix.get()), 1);
    EXPECT_EQ(idx_next(ix.get()), 0);
}

TEST_F(IndexFile, EqualKeysAcrossSplitsStayNewestFirst) {
    IndexPtr ix = open_empty(100);   // 4 keys per node: many splits
    for (int r = 1; r <= 30; ++r) insert(ix.get(), key_of(r % 3, 100), r);
    expect_sound(ix.get());
    // Key 0 was given to records 3, 6, ..., 30: the newest comes first.
    int32_t r = idx_find(ix.get(), key_of(0, 100).data(), 100);
    // The step runs after the check, so after record 3 has been compared the loop moves once more.
    // That leaves r on the newest entry of key 1, which is record 28 (28 % 3 = 1).
    for (int expected = 30; expected >= 3; expected -= 3, r = idx_next(ix.get())) EXPECT_EQ(r, expected);
    EXPECT_EQ(r, 28);   // then key 1
}

// A refused insert must leave both the file and the open tree as they were, so the bytes are
// compared first and the entries are then walked through the same handle.
TEST_F(IndexFile, DuplicateInUniqueIndexIsRefused) {
    IndexPtr ix = open_empty(4, 0, true);
    insert(ix.get(), "aaaa", 1);
    insert(ix.get(), "bbbb", 2);
    const auto before = read_bytes(path);
    set_error_code(0);
    insert(ix.get(), "bbbb", 3);
    EXPECT_EQ(error_code(), 7);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(idx_find(ix.get(), "bbbb", 4), 2);
    EXPECT_EQ(idx_next(ix.get()), 0);
}

// In key order the records are 2 (bee001), 3 (cat000), 1 (cat001), 4 (dog001). A find compares
// only the given length, so a length of 0 matches the first entry and "cat" the first of its two.
TEST_F(IndexFile, FindWithEmptyAndPrefixKeys) {
    IndexPtr ix = open_empty(6);
    insert(ix.get(), "cat001", 1);
    insert(ix.get(), "bee001", 2);
    insert(ix.get(), "cat000", 3);
    insert(ix.get(), "dog001", 4);
    EXPECT_EQ(idx_find(ix.get(), "", 0), 2);
    EXPECT_EQ(idx_find(ix.get(), "cat", 3), 3);
    EXPECT_EQ(idx_next(ix.get()), 1);
    // idx_compare tests the entry under the cursor against a prefix. Find, then next while the
    // compare gives 0, visits just the entries that begin with it.
    EXPECT_EQ(idx_compare(ix.get(), "cat", 3), 0);
    EXPECT_EQ(idx_next(ix.get()), 4);
    EXPECT_NE(idx_compare(ix.get(), "cat", 3), 0);
    // A missing key leaves the cursor where it would go.
    EXPECT_EQ(idx_find(ix.get(), "cow", 3), 0);
    // "cow" would go between cat001 and dog001, so the cursor rests on dog001 and one step back
    // gives record 1.
    EXPECT_EQ(idx_prev(ix.get()), 1);
}

// The keys are little-endian doubles, whose bytes do not sort by value, so key kind 1 has to
// compare them as numbers. Negative values are included to test the sign.
TEST_F(IndexFile, NumberKeysOrderNumerically) {
    IndexPtr ix = open_empty(8, 1);
    auto insert_number = [&](double v, int32_t r) {
        uint8_t k[8];
        le::put_double(k, v);
        idx_insert(ix.get(), k, r);
    };
    insert_number(2.0, 1);
    insert_number(-1.5, 2);
    insert_number(0.25, 3);
    insert_number(-20.0, 4);
    EXPECT_EQ(idx_first(ix.get()), 4);
    EXPECT_EQ(idx_next(ix.get()), 2);
    EXPECT_EQ(idx_next(ix.get()), 3);
    EXPECT_EQ(idx_next(ix.get()), 1);
    uint8_t k[8];
    le::put_double(k, 0.25);
    // With byte keys a length of 0 would match the first entry, here record 4. Getting record 3
    // shows that the whole number was compared.
    EXPECT_EQ(idx_find(ix.get(), k, 0), 3);   // the length does not matter for numbers
}

TEST_F(IndexFile, WalkingOffEitherEndLeavesNoCursor) {
    IndexPtr ix = open_empty(100);
    for (int i = 0; i < 9; ++i) insert(ix.get(), key_of(i, 100), i + 1);
    EXPECT_EQ(idx_last(ix.get()), 9);
    // Stepping past the end drops the cursor instead of parking it there, so idx_prev cannot
    // return to record 9. Only a new first, last or find sets it again.
    EXPECT_EQ(idx_next(ix.get()), 0);
    EXPECT_EQ(idx_next(ix.get()), 0);
    EXPECT_EQ(idx_prev(ix.get()), 0);
    EXPECT_EQ(idx_first(ix.get()), 1);
    EXPECT_EQ(idx_prev(ix.get()), 0);
    EXPECT_EQ(idx_next(ix.get()), 0);
    // A full walk each way sees every entry once, in order.
    std::vector<int32_t> forward, backward;
    for (int32_t r = idx_first(ix.get()); r != 0; r = idx_next(ix.get())) forward.push_back(r);
    // Each record goes in at the front, so the backward walk ends up in rising order and can be
    // compared with the forward one directly.
    for (int32_t r = idx_last(ix.get()); r != 0; r = idx_prev(ix.get())) backward.insert(backward.begin(), r);
    EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(backward, forward);
}

// All cursor calls on an empty leaf give 0, and closing an index that was only read leaves its
// bytes unchanged.
TEST_F(IndexFile, EmptyIndex) {
    IndexPtr ix = open_empty(10);
    EXPECT_EQ(idx_first(ix.get()), 0);
    EXPECT_EQ(idx_last(ix.get()), 0);
    EXPECT_EQ(idx_next(ix.get()), 0);
    EXPECT_EQ(idx_find(ix.get(), "", 0), 0);
    EXPECT_EQ(idx_prev(ix.get()), 0);
    idx_close(std::move(ix));
    EXPECT_EQ(read_bytes(path), empty_index(10));
}

TEST_F(IndexFile, DeletingLastEntryOfLeafRenewsAncestorKey) {
    IndexPtr ix = open_empty(10);
    for (int i = 0; i < 26; ++i) insert(ix.get(), key_of(i, 10), 100 + i);
    // The find places the cursor, and idx_delete removes the entry under it. Key 12 is the last
    // entry of leaf 1 and so also the key in the root, which must drop to key 11 with it.
    ASSERT_EQ(idx_find(ix.get(), key_of(12, 10).data(), 10), 112);
    idx_delete(ix.get());
    idx_close(std::move(ix));
    const auto file = read_bytes(path);
    EXPECT_EQ(node_at(file, 1, 10).count, 12);
    EXPECT_EQ(node_at(file, 3, 10).key[0], key_of(11, 10));

    ix = idx_open(path);
    expect_sound(ix.get());
    EXPECT_EQ(idx_find(ix.get(), key_of(12, 10).data(), 10), 0);
    EXPECT_EQ(idx_find(ix.get(), key_of(11, 10).data(), 10), 111);
    // Key 11 is now the last of its leaf; the next entry is key 13 in the second leaf, record 113.
    EXPECT_EQ(idx_next(ix.get()), 113);
}

TEST_F(IndexFile, DeletingOnlyEntryOfLeafRemovesLeaf) {
    // Keys 0..7 with 4 keys per node: leaves [0 1 2] [3 4 5] [6 7] under root [2 5].
    IndexPtr ix = open_empty(100);
    for (int i = 0; i < 8; ++i) insert(ix.get(), key_of(i, 100), i + 1);
    // The ASSERT leaves only this lambda, not the test. It must come before the delete, which acts
    // on whatever entry the find placed the cursor on.
    auto remove = [&](int i) {
        ASSERT_EQ(idx_find(ix.get(), key_of(i, 100).data(), 100), i + 1);
        idx_delete(ix.get());
        expect_sound(ix.get());
    };
    for (int i : {0, 1, 2}) remove(i);   // the first leaf empties: the root drops its entry
    idx_close(std::move(ix));
    auto file = read_bytes(path);
    const int32_t root = le32(file, 0);
    // The root held keys 2 and 5 over three leaves. Losing the first leaf takes key 2 and its
    // child away, leaving key 5 between the other two.
    Node r = node_at(file, root, 100);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.key[0], key_of(5, 100));
    EXPECT_EQ(node_at(file, 1, 100).count, 0);   // stays in the file, unreferenced
    EXPECT_EQ(le32(file, 4), 5);                 // next free node unchanged

    ix = idx_open(path);
    for (int i : {6, 7}) remove(i);   // the last leaf empties: the last child goes
    idx_close(std::move(ix));
    file = read_bytes(path);
    r = node_at(file, root, 100);
    // A root with count 0 is still valid: it has no keys but one last child, the leaf with keys 3
    // to 5. First and last below give records 4 and 6 through it.
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(file.size(), 5u * 512);   // the file never shrinks

    ix = idx_open(path);
    EXPECT_EQ(idx_first(ix.get()), 4);
    EXPECT_EQ(idx_last(ix.get()), 6);
    for (int i : {3, 4, 5}) remove(i);
    EXPECT_EQ(idx_first(ix.get()), 0);
    insert(ix.get(), key_of(9, 100), 10);   // an emptied tree takes entries again
    expect_sound(ix.get());
    EXPECT_EQ(idx_first(ix.get()), 10);
}

TEST_F(IndexFile, HeadersThatCannotBeRight) {
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    };
    // Each case spoils one field of a good header for 10-byte keys, which needs 25 keys per node
    // and 20-byte entries. The last case makes them number keys, which must be 8 bytes long.
    const Case cases[] = {
        {"key length 0", 12, 0},  {"key length 101", 12, 101}, {"keys per node", 16, 24},
        {"entry size", 24, 24},   {"key kind 2", 20, 2},       {"number key of 10 bytes", 20, 1},
    };
    for (const Case& c : cases) {
        auto bytes = empty_index(10);
        le::put32(bytes.data() + c.offset, c.value);
        write_bytes(path, bytes);
        set_error_code(0);
        EXPECT_FALSE(idx_open(path)) << c.what;
        EXPECT_EQ(error_code(), 11) << c.what;
    }
    auto short_file = empty_index(10);
    short_file.resize(523);
    write_bytes(path, short_file);
    EXPECT_FALSE(idx_open(path));
    EXPECT_EQ(error_code(), 11);
    set_error_code(0);
    EXPECT_FALSE(idx_open(dir.file("missing.ix0")));
    // A file that is not there gives code 3, so callers can tell it from a damaged one, code 11.
    EXPECT_EQ(error_code(), 3);
}

TEST_F(IndexFile, NodesThatCannotBeRightEndOperations) {
    // Root 2: entry (leaf 1, "aaaa"), last child leaf 3; leaves hold records 5
    // ("aaaa") and 6 ("bbbb"); next free node 4.
    auto base = empty_index(4);
    base.resize(4 * 512, 0);
    le::put32(base.data() + 0, int32_t{2});
    le::put32(base.data() + 4, int32_t{4});
    // With 4-byte keys an entry takes 12 bytes, so in a node of one entry the first child is at 4,
    // the record at 8, the key at 12 and the last child at 16.
    auto put_node = [&](int32_t n, int32_t child0, int32_t rec0, const char* key, int32_t last) {
        uint8_t* p = base.data() + n * 512;
        le::put32(p, int32_t{1});
        le::put32(p + 4, child0);
        le::put32(p + 8, rec0);
        std::memcpy(p + 12, key, 4);
        le::put32(p + 16, last);
    };
    put_node(1, 0, 5, "aaaa", 0);
    put_node(2, 1, 0, "aaaa", 3);
    put_node(3, 0, 6, "bbbb", 0);
    write_bytes(path, base);
    {
        IndexPtr ix = idx_open(path);
        expect_sound(ix.get());
        EXPECT_EQ(idx_first(ix.get()), 5);
        EXPECT_EQ(idx_next(ix.get()), 6);
    }

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Both children of the root are spoiled, so no walk gets around the damage.
    auto children = [](std::vector<uint8_t>& b, int32_t child) {
        le::put32(b.data() + 1024 + 4, child);
        le::put32(b.data() + 1024 + 16, child);
    };
    // A 4-byte key allows 42 entries, so 43 is the first count too high. Valid node numbers run
    // from 1 to 3: child 4 equals the next free number and is already out of range.
    const Case cases[] = {
        {"count above keys per node", [&](auto& b) { le::put32(b.data() + 1024, int32_t{43}); }},
        {"negative count", [&](auto& b) { le::put32(b.data() + 1024, int32_t{-1}); }},
        {"child beyond next free", [&](auto& b) { children(b, 4); }},
        {"negative child", [&](auto& b) { children(b, -3); }},
        {"child is the node itself", [&](auto& b) { children(b, 2); }},
        {"children in a cycle", [&](auto& b) {
             children(b, 3);                                  // 2 -> 3
             // With a count of 0 the last child moves up to offset 4, right after the count, so
             // that is where the link back to node 2 goes.
             le::put32(b.data() + 1536, int32_t{0});
             le::put32(b.data() + 1536 + 4, int32_t{2});      // 3 -> 2
         }},
        {"root beyond next free", [&](auto& b) { le::put32(b.data() + 0, int32_t{9}); }},
        {"node missing from the file", [&](auto& b) { b.resize(1024 + 100); }},
    };
    for (const Case& c : cases) {
        auto bytes = base;
        c.spoil(bytes);
        write_bytes(path, bytes);
        IndexPtr ix = idx_open(path);
        // Opening checks the header, not the nodes, so even a root number out of range opens. The
        // damage shows when an operation reaches the node.
        ASSERT_TRUE(ix) << c.what;
        EXPECT_FALSE(idx_check_tree(ix.get()).empty()) << c.what;
        set_error_code(0);
        EXPECT_EQ(idx_first(ix.get()), 0) << c.what;
        EXPECT_EQ(error_code(), 11) << c.what;
        EXPECT_EQ(idx_next(ix.get()), 0) << c.what;
        EXPECT_EQ(idx_last(ix.get()), 0) << c.what;
        EXPECT_EQ(idx_find(ix.get(), "aaaa", 4), 0) << c.what;
        // Neither call may write to a damaged tree; the byte comparison after the close proves it,
        // also for the cut file, which must not grow.
        idx_insert(ix.get(), "bbbb", 7);
        idx_delete(ix.get());
        idx_close(std::move(ix));
        EXPECT_EQ(read_bytes(path), bytes) << c.what;
    }
}

TEST_F(IndexFile, SharedSubtreesDoNotWalkForever) {
    // Node 1 is an empty leaf; every child of node k (2..10) is node k - 1, so
    // a walk would pass 43^9 empty leaves.
    const auto head = empty_index(4);
    std::vector<unsigned char> bytes(11 * 512, 0);
    ASSERT_LE(head.size(), bytes.size());
    std::copy(head.begin(), head.end(), bytes.begin());
    le::put32(bytes.data() + 0, int32_t{10});
    le::put32(bytes.data() + 4, int32_t{11});
    // Each inner node is full: 42 entries and 43 children, the last at 4 + 42 * 12 = 508, the
    // final 4 bytes of the node. No node is its own ancestor, so a cycle check alone would not end
    // the walk.
    for (int32_t k = 2; k <= 10; ++k) {
        uint8_t* p = bytes.data() + k * 512;
        le::put32(p, int32_t{42});
        for (int32_t i = 0; i <= 42; ++i) le::put32(p + 4 + i * 12, k - 1);
    }
    write_bytes(path, bytes);
    IndexPtr ix = idx_open(path);
    ASSERT_TRUE(ix);
    EXPECT_FALSE(idx_check_tree(ix.get()).empty());
    EXPECT_EQ(idx_first(ix.get()), 0);
    set_error_code(0);
    EXPECT_EQ(idx_next(ix.get()), 0);
    // The walk has to give up with code 11 after a bounded number of steps; without a bound this
    // test would not finish.
    EXPECT_EQ(error_code(), 11);
    set_error_code(0);
    EXPECT_EQ(idx_last(ix.get()), 0);
    EXPECT_EQ(error_code(), 11);
}

TEST_F(IndexFile, SplitWithoutNodeNumbersLeftChangesNothing) {
    IndexPtr ix = open_empty(100);
    for (int i = 0; i < 4; ++i) insert(ix.get(), key_of(i, 100), i + 1);   // a full root leaf
    // Splitting a root leaf takes two numbers, one for the new leaf and one for the new root, and
    // the second would pass INT32_MAX. The check must come before any change, or a half-done split
    // would remain.
    ix->header.next_free_node = INT32_MAX - 1;                              // room for one node, not two
    const auto before = read_bytes(path);
    set_error_code(0);
    insert(ix.get(), key_of(9, 100), 5);
    EXPECT_EQ(error_code(), 12);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(ix->header.root_node, 1);
    EXPECT_EQ(idx_last(ix.get()), 4);
}

TEST_F(IndexFile, ShortNodeReadIsNotKept) {
    IndexPtr ix = open_empty(4);
    insert(ix.get(), "aaaa", 1);
    idx_close(std::move(ix));
    ix = idx_open(path);
    {
        // The reopened index has to fetch its root from the file, so the first file call is that
        // node read. The guard's scope ends before the retry, which then reads normally.
        testsupport::FaultGuard fault(1, true);   // a read of half a node
        set_error_code(0);
        EXPECT_EQ(idx_first(ix.get()), 0);
        EXPECT_EQ(error_code(), 11);
    }
    EXPECT_EQ(idx_first(ix.get()), 1);   // read again, not taken from the cache
}

TEST_F(IndexFile, CreatedIndexWithoutBuild) {
    IndexPtr ix = idx_create(path, "KUBUN+TITLE", 1);
    ASSERT_TRUE(ix);
    // The expression comes back with a blank after it, which the expected text has to include.
    EXPECT_EQ(idx_expression(ix->header), "KUBUN+TITLE ");
    EXPECT_EQ(ix->header.unique, 1);
    EXPECT_EQ(idx_find(ix.get(), "x", 1), 0);
    EXPECT_EQ(idx_first(ix.get()), 0);
    idx_insert(ix.get(), "x", 1);
    idx_close(std::move(ix));
    EXPECT_TRUE(read_bytes(path).empty());   // nothing is written before a build

    set_error_code(0);
    // 476 characters is the longest expression accepted. A longer one is refused before the file
    // is created, so nothing is left on disk.
    EXPECT_FALSE(idx_create(dir.file("long.ix0"), std::string(477, 'A'), 0));
    EXPECT_EQ(error_code(), 13);
    EXPECT_FALSE(plat::file_exists(dir.file("long.ix0")));
    EXPECT_TRUE(idx_create(dir.file("fits.ix0"), std::string(476, 'A'), 0));
}

TEST_F(IndexFile, HeaderImageRoundTrips) {
    std::vector<uint8_t> image(kIndexHeaderImageSize);
    // Multiplying by 7 gives 256 different byte values in a row, so a lost, swapped or shifted
    // field shows up. The pattern is no valid header, so decoding must carry values over unjudged;
    // idx_open does the checking.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    IndexHeader h;
    idx_decode_header(image.data(), h);
    std::vector<uint8_t> again(kIndexHeaderImageSize);
    idx_encode_header(h, again.data());
    EXPECT_EQ(again, image);
}

}  // namespace

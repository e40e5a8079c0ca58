// Index files: a B-tree of 512-byte nodes ordering a table's records by a key.
//
// Node n lies at offset n * 512. Node 0 is the header, nodes 1.. are tree nodes.
// All integers little-endian, 4-byte fields signed.
//
//   header (node 0)
//     0   i32  root node
//     4   i32  next free node (every number 1 .. next free - 1 has been used)
//     8   4    reserved, 0
//    12   i32  key length, 1..100
//    16   i32  keys per node m = 508 / E
//    20   i32  key kind: 0 byte string, 1 number (8-byte double)
//    24   i32  node entry size E = ((key length - 1) & ~3) + 12
//    28   5    reserved, 0
//    33   u8   unique: 1 when no two entries may have equal keys
//    34   478  key expression, then one blank and a NUL; the rest zero
//
//   tree node, c entries
//     0          i32  count c, 0..m
//     4 + i*E    i32  child of entry i (subtree left of entry i), 0 in a leaf
//     8 + i*E    i32  record of entry i, 0 in an inner node
//    12 + i*E    E-8  key of entry i (key length bytes, then padding)
//     4 + c*E    i32  last child (the child at position c), 0 in a leaf
//
// Every leaf lies at the same depth; an inner key is the greatest key of the
// subtree on its left. A new key goes before all entries with an equal key.
// Nodes are never merged or reused; the file never shrinks.
//
// In memory each tree depth has one node buffer; the buffers from the root
// down to the cursor's node, each with its position, form the cursor's path.
// Nodes come into the buffers through the index's node store (node_store.h),
// of the size the IoOptions given at open ask for: node changes are held
// there and written at close (or when it makes room); a store of no nodes
// reads every node from the file and writes every change at once. The header
// is written at close only. With read-ahead bytes (IoOptions), a walk that goes
// on through the file reads the nodes ahead of it in one call, and a walk of
// every entry may read the whole file in order and walk the tree in memory
// (idx_walk_all); both give what reading node by node gives.
// While files are kept (plat::begin_keeping_files), an index leaves its store
// and header with its file at close; the next open of the file, unchanged
// since, takes both up without reading them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/node_store.h"
#include "engine/open_failure.h"
#include "platform/platform.h"

constexpr int kIndexNodeSize = 512;
constexpr int kIndexHeaderImageSize = 524;   // node 0 and the first 12 bytes of node 1
constexpr int kIndexNodeImageSize = 616;     // a node plus room for one entry before a split
constexpr int kIndexMaxKeyLength = 100;
constexpr int kIndexExpressionSize = 478;
// Deepest node buffer an index may use. A level is added only when a full
// root splits, and a node whose count reaches 0 leaves the tree, so a tree of
// depth d holds at least 2^(d-1) entries: 32 levels cover every record number.
// A file whose children form a cycle is stopped here.
constexpr int kIndexMaxDepth = 64;

// Layout of a tree node, shared by everything that reads or writes nodes.
constexpr int kNodeCount = 0;      // i32 count c
constexpr int kNodeChild = 4;      // + i * E: child of entry i; at c * E the last child
constexpr int kNodeRecord = 8;     // + i * E: record of entry i
constexpr int kNodeKey = 12;       // + i * E: key of entry i
constexpr int kNodeUsable = 508;   // room for entries and the last child: m = 508 / E

constexpr int32_t idx_entry_size(int32_t key_length) { return ((key_length - 1) & ~3) + 12; }
constexpr int32_t idx_keys_per_node(int32_t key_length) { return kNodeUsable / idx_entry_size(key_length); }

// A node image holds a full node with one more entry and its last child (the
// moment before a split), for every key length.
constexpr bool node_image_holds_a_split() {
    for (int32_t kl = 1; kl <= kIndexMaxKeyLength; ++kl) {
        const int32_t e = idx_entry_size(kl);
        if (kNodeChild + (idx_keys_per_node(kl) + 1) * e + 4 > kIndexNodeImageSize) return false;
    }
    return true;
}
static_assert(node_image_holds_a_split());

// Decoded header image. Encoding it gives back the same 524 bytes.
struct IndexHeader {
    int32_t root_node = 0;
    int32_t next_free_node = 0;
    uint8_t reserved8[4] = {};
    int32_t key_length = 0;
    int32_t keys_per_node = 0;
    int32_t key_kind = 0;       // 0 byte string, 1 number
    int32_t entry_size = 0;
    uint8_t reserved28[5] = {};
    uint8_t unique = 0;
    char expression[kIndexExpressionSize] = {};
    uint8_t tail[12] = {};      // start of node 1 as read by idx_open; never written
};

void idx_decode_header(const uint8_t* image524, IndexHeader& header);
void idx_encode_header(const IndexHeader& header, uint8_t* image524);
// The expression text up to its NUL (with the trailing blank that idx_create adds).
std::string idx_expression(const IndexHeader& header);

// Node entry size and keys per node for a key length.

// One node buffer of the cache, one per tree depth.
struct NodeBuffer {
    uint8_t image[kIndexNodeImageSize] = {};   // first 512 bytes: the node as stored
    int32_t node = 0;       // node held in image, 0 for none
    int32_t position = 0;   // entry position of the cursor / descent; count = last child
    std::unique_ptr<NodeBuffer> deeper;   // buffer of the next depth
    NodeBuffer* upper = nullptr;          // buffer of the depth above, none for depth 0
    int32_t depth = 0;

    // Fields of the node image; E is the index's node entry size. Positions
    // whose field would lie outside the image read as 0 (key: none).
    int32_t count() const;
    int32_t child(int32_t pos, int32_t E) const;   // the last child at pos = count
    int32_t record(int32_t pos, int32_t E) const;
    const uint8_t* key(int32_t pos, int32_t E) const;
};

struct IndexHandle {
    std::string path;
    int file = -1;
    plat::FileError cause;                // why the last of its file calls that failed did
    IndexHeader header;
    NodeBuffer* current = nullptr;        // node buffer of the cursor, none for no cursor
    std::unique_ptr<NodeBuffer> first;    // node buffer of depth 0, head of the chain
    NodeBuffer* deepest = nullptr;        // last node buffer created
    const uint8_t* cursor_key = nullptr;  // key of the cursor's entry, inside a node buffer
    bool header_dirty = false;            // header image must be written at close
    int32_t failed_node = 0;              // the node whose last load failed, 0 for none
    // The nodes held (never null on an open handle; of no nodes on the plain
    // way), and whether the handle holds its kept file (plat::take_left): its
    // store may then be left with the file at close.
    std::unique_ptr<NodeStore> store;
    bool holds_file = false;
    bool write_failed = false;
    // Nodes read ahead (IoOptions::read_ahead_bytes, 0 for none): when a node
    // that the store does not hold follows closely the node read before it,
    // the nodes from it on are read in one call, as many as fit, and later
    // loads take them from here. ahead_count nodes from ahead_first, as in
    // the file, with every node change since applied; the store's nodes come
    // first. last_read: the node last read from the file or from here;
    // walking: a walk (idx_first, idx_last, idx_next, idx_prev, idx_read_node)
    // is loading, the only loads that read ahead.
    size_t read_ahead_bytes = 0;
    bool walking = false;
    std::vector<uint8_t> ahead;
    int32_t ahead_first = 0;
    int32_t ahead_count = 0;
    int32_t last_read = 0;
    // Leaf entries that a walk or seek passed over because they name no
    // record: record number 0 or below, or (found by the seeks of a session)
    // past the table's last record.
    int32_t stray_entries = 0;

    IndexHandle() = default;
    IndexHandle(const IndexHandle&) = delete;
    IndexHandle& operator=(const IndexHandle&) = delete;
    // Writes the changed nodes held and closes the file, leaving the header as
    // it is; idx_close is the orderly way.
    ~IndexHandle();
};

using IndexPtr = std::unique_ptr<IndexHandle>;

// Opens an existing index. Refuses (code 11) a file shorter than 524 bytes and a
// header whose key length is outside 1..100, whose entry size or keys per node do
// not follow from the key length, or whose key kind is not 0, or 1 with length 8.
// read_only: opened for reading alone (plat::OpenMode::ReadOnly); writes fail.
// When no handle comes back, *failure (when given) says why; so for idx_create.
IndexPtr idx_open(const std::string& path, bool read_only = false, IoOptions io = {}, OpenFailure* failure = nullptr);
// Opens or creates the file (not shortened) and prepares the header image with
// the expression and the unique flag; nothing is written until a build marks the
// header. An expression that does not fit the header is refused with code 13.
IndexPtr idx_create(const std::string& path, const std::string& expr, int unique, IoOptions io = {},
                    OpenFailure* failure = nullptr);
// Writes the header when it changed, closes the file, releases everything.
void idx_close(IndexPtr index);

void idx_set_key(IndexHandle* index, int32_t kind, int32_t length);

// Searches and walks return a record number, 0 for none. An index that was
// created but not built gives 0 and is left unchanged (no code stored). A node
// that cannot be loaded ends the operation with 0, no cursor and no further
// change; the code tells why: 1 no memory for a node buffer, 11 a node that
// cannot be read or cannot be right (see idx_load_node), or a walk that keeps
// descending into subtrees it has seen (shared children of a damaged file).
int32_t idx_find(IndexHandle* index, const void* key, int32_t len);
int32_t idx_next(IndexHandle* index);
int32_t idx_prev(IndexHandle* index);
int32_t idx_first(IndexHandle* index);
int32_t idx_last(IndexHandle* index);
// Receives the record numbers of a walk over every leaf entry.
class EntryVisitor {
public:
    virtual ~EntryVisitor() = default;
    // False stops the walk at this entry.
    virtual bool visit(int32_t record) = 0;
    // Visits the records of count entries in turn, as visit would; the
    // position of the entry where it stopped, count when it did not.
    virtual size_t visit_all(const int32_t* records, size_t count) {
        for (size_t k = 0; k < count; ++k)
            if (!visit(records[k])) return k;
        return count;
    }
};
// The walk from idx_first on through idx_next, done by reading the file in
// order: on a handle that reads ahead, the whole file is read in large reads
// (the store's nodes in place of the file's), the tree is checked and then
// walked in memory, giving visit every record number in key order. Done only
// for a tree whose every node can be walked plainly (no node sharing or
// reached twice, count within 0..keys per node, leaves of 1 entry or more at
// one depth whose records are all 1 or more, inner nodes without records) and
// whose walk fits in bounded memory; then 1 when the walk reached the end and
// 2 when visit stopped it, with the cursor and node buffers as idx_next would
// have left them (on the entry where it stopped, or past the end with the
// last entry's key). 0 when it was not done, nothing changed and no code
// stored: walk with idx_first and idx_next.
int idx_walk_all(IndexHandle* index, EntryVisitor& visit);
// Lets go of the memory idx_walk_all keeps from one walk for the next (up to
// a few MB), for a caller about to need its room for something else.
void idx_release_walk_memory();
// True when the cursor stands on a leaf entry whose record number is 0: a
// damaged entry where a search ended (walks pass over such entries and count
// them in stray_entries).
bool idx_at_stray_entry(const IndexHandle* index);
// Adds (key, record). Code 7 and no change when the key is present in a unique index.
void idx_insert(IndexHandle* index, const void* key, int32_t record);
// Removes the cursor's entry; the cursor stays where it was.
void idx_delete(IndexHandle* index);
// Search key against the cursor key: negative, 0 or positive. Byte-string keys
// compare len bytes (at most the key length) as unsigned bytes; number keys
// compare numerically, whatever len. Without a cursor key the result is 1.
int idx_compare(IndexHandle* index, const void* key, int32_t len);

// Node buffer of the depth below the current one (depth 0 without a current
// buffer), holding node n (0: the buffer alone, nothing read), made current.
// None on failure: code 1 when a buffer cannot be made, code 11 when the node
// cannot be read, holds more than keys-per-node entries, or its number cannot be
// a child here (outside 1 .. next free - 1, or the parent itself), or the chain
// would grow past kIndexMaxDepth.
NodeBuffer* idx_load_node(IndexHandle* index, int32_t n);
// idx_load_node with 0, labelled with node number n; contents left for the caller.
NodeBuffer* idx_new_node(IndexHandle* index, int32_t n);
// Writes the buffer's first 512 bytes as its node through the store; code 12
// when a write it made was short.
void idx_write_node(IndexHandle* index, NodeBuffer* buffer);
// Node n's 512 bytes as the index holds them (the store's, else the file's),
// leaving the node buffers alone; false when they cannot be read.
bool idx_read_node(IndexHandle* index, int32_t n, uint8_t* image);
// Empties the file for a new tree, forgetting every node held; 0 on success.
int idx_truncate(IndexHandle* index);

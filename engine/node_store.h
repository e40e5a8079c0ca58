// Node store: the nodes of one index file held in memory, and the stores kept
// after their index closed.
//
// A store holds at most its capacity of nodes of 512 bytes (chosen when it is
// made, IoOptions::node_store_nodes), each as it is (or is to be) in the file
// at node * 512, clean or changed. A store of capacity 0 holds nothing: it
// writes a changed node at once and forgets a node read. When it is full,
// the node used longest ago leaves it; if that node is changed, every changed
// node is written first, in node order, consecutive nodes in one write. A
// changed node is never dropped unwritten: after a failed write it stays
// held (and changed) beyond the capacity. The
// owner writes the changed nodes at close in the same way, so what the file
// holds at every close is what writing each change at once would leave.
//
// A closed index may leave its store here, with the file's identity and its
// header (node 0) as they stood at close. The next open of a file with
// the same identity and header image, asking for a store of the same
// capacity, takes it up. At most kRetainedStores are
// kept, holding at most kRetainedNodes nodes together; the store kept longest
// ago leaves first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/io_options.h"
#include "platform/platform.h"

constexpr int kRetainedStores = 8;
constexpr size_t kRetainedNodes = 4096;   // nodes in all kept stores together

class NodeStore {
public:
    // A capacity outside 0..kNodeStoreCapacity is taken as kNodeStoreCapacity.
    explicit NodeStore(int capacity);
    int capacity() const { return capacity_; }
    // The node's 512 bytes, or null when it is not held; a hit becomes the most
    // recently used node.
    const uint8_t* find(int32_t node);
    // The node's 512 bytes, or null when it is not held; its recency stays.
    const uint8_t* peek(int32_t node) const;
    // The numbers of the nodes held, in no particular order.
    std::vector<int32_t> nodes() const;
    // Holds the node's bytes, changed (to be written) or as read. False when
    // making room needed a write that failed; the node is held all the same,
    // and so is every changed node (the store grows past its capacity).
    bool put(int fd, int32_t node, const uint8_t* image, bool changed, plat::FileError* cause = nullptr);
    // Writes every changed node; false when a write failed. Nodes whose write
    // failed stay changed, for the next flush to write and report again.
    // `writes` grows by the write calls made.
    bool flush(int fd, plat::FileError* cause = nullptr);
    // Forgets every node, changed ones too.
    void clear();
    // Write calls made since the count was last restarted.
    int64_t writes() const { return writes_; }
    void restart_count() { writes_ = 0; }
    size_t size() const { return map_.size(); }

private:
    struct Slot {
        int32_t node = 0;
        bool changed = false;
        int prev = -1, next = -1;   // recency list, most recent at head_
        uint8_t image[512];
    };
    void unlink(int i);
    void push_front(int i);

    std::deque<Slot> slots_;   // stable addresses while it grows
    std::unordered_map<int32_t, int> map_;
    int head_ = -1, tail_ = -1;
    std::vector<int> changed_;   // slots holding changed nodes
    int64_t writes_ = 0;
    int capacity_;
};

// Takes up the store kept for the file, when its identity and header (node 0)
// are as they were at close and its capacity is the one asked for; any other
// store kept for that file is dropped, as is every store kept for it when
// header is null.
std::unique_ptr<NodeStore> take_kept_store(const plat::FileIdentity& id, const uint8_t* header_image, int capacity);
// The header image (kIndexHeaderImageSize bytes, as the index's open read
// it) kept with the store of the file, when the file is the same as it stood
// at that close and the system did not have to be asked so (identity.kept):
// then it is what a read of the file's start would give. Else nullptr.
const uint8_t* kept_header(const plat::FileIdentity& id, int capacity);
// Keeps a store for the file (replacing what was kept for it); header_image
// holds kIndexHeaderImageSize bytes.
void keep_store(const plat::FileIdentity& id, const uint8_t* header_image, std::unique_ptr<NodeStore> store);
// Drops every kept store.
void forget_kept_stores();

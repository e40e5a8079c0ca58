// Node store: the nodes of one index file held in memory, and what a closing
// index leaves with its kept file.
//
// A store holds at most its capacity of nodes of 512 bytes (chosen when it is
// made, IoOptions::node_store_nodes), each as it is (or is to be) in the file
// at node * 512, clean or changed. A store of capacity 0 holds nothing: it
// writes a changed node at once and forgets a node read. When it is full,
// the leaf used longest ago leaves it, an inner node only when it holds no
// leaf: every search passes through the inner nodes, so keeping them costs a
// search at most one read (its leaf) once the tree outgrows the store. If the
// node leaving is changed, every changed node is written first, in node
// order, consecutive nodes in one write. A
// changed node is never dropped unwritten: after a failed write it stays
// held (and changed) beyond the capacity. The
// owner writes the changed nodes at close in the same way, so what the file
// holds at every close is what writing each change at once would leave.
//
// While files are kept (plat::begin_keeping_files), a closing index may leave
// its store with its file, with its header (node 0 and the tail read at open)
// as it stood at close. The next open of the file, asking for a store of the
// same capacity, takes both up instead of reading them; the keeping of files
// drops them when anything changes the file. At most kRetainedStores are
// left, holding at most kRetainedNodes nodes together; the store left longest
// ago goes first.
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
    bool flush(int fd, plat::FileError* cause = nullptr);
    // Forgets every node, changed ones too.
    void clear();
    size_t size() const { return map_.size(); }

private:
    struct Slot {
        int32_t node = 0;
        bool changed = false;
        bool leaf = false;          // which recency list holds it
        int prev = -1, next = -1;   // its recency list, most recent at its head
        uint8_t image[512];
    };
    // The recency list of one kind of node: most recent at head.
    struct Recency {
        int head = -1, tail = -1;
    };
    Recency& list_of(const Slot& s) { return s.leaf ? leaves_ : inner_; }
    void unlink(int i);
    void push_front(int i);

    std::deque<Slot> slots_;   // stable addresses while it grows
    std::unordered_map<int32_t, int> map_;
    Recency leaves_, inner_;
    std::vector<int> changed_;   // slots holding changed nodes
    int capacity_;
};

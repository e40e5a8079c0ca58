// How a handle moves bytes between its file and memory, chosen when it is
// opened and kept until it is closed.
//
// The buffered way (the defaults) keeps changed index nodes in a bounded
// store and writes each once, at close or when the store must make room; while
// files are kept, leaves an index's store with its file at close, taken up
// again when the same file is opened unchanged with a store of the same size;
// holds written records back in one run of consecutive records; reads
// sequential records several at a time; and builds indexes in a large work
// buffer, merging all its sorted runs at once.
// The plain way (every value 0) writes every node and record when it changes,
// keeps nothing past a close and reads one record per call. Both leave the
// same bytes in every file at every close; the plain way is kept to compare
// against.
#pragma once

#include <cstddef>

// Nodes an index's store holds at most on the buffered way.
constexpr int kNodeStoreCapacity = 4096;
// Bytes of written records a table holds back, and bytes of records a
// sequential read brings in at once, on the buffered way.
constexpr size_t kHeldRecordBytes = 64 * 1024;
constexpr size_t kReadAheadBytes = 32 * 1024;
// Bytes of an index build's work buffer on the buffered way.
constexpr size_t kBuildWorkBytes = 768 * 1024;

struct IoOptions {
    // Nodes of 512 bytes an index keeps in its store, 0..kNodeStoreCapacity;
    // 0: every node is read from the file and written to it when it changes,
    // and nothing is kept past a close.
    int node_store_nodes = kNodeStoreCapacity;
    // Bytes of written records a table holds back (at least one record when
    // not 0); 0: every record is written when it is written.
    size_t held_bytes = kHeldRecordBytes;
    // Bytes a sequential read of a table brings in at once (at least one
    // record when not 0), and bytes of nodes a walk of an index reads ahead
    // when it goes on through the file. Not 0 also lets the table read every
    // record's deletion mark in one pass after many questions, an index build
    // over the table read it in chunks, and a search for every entry of an
    // index read the whole file in order and walk the tree in memory. 0: one
    // record or node per read.
    size_t read_ahead_bytes = kReadAheadBytes;
    // Bytes of the work buffer an index build over the table sorts its runs
    // of entries in (taken as at least two kBuildMergeAreaBytes,
    // index_build.h): entries that fit in twice that are sorted in memory,
    // and the sorted runs are merged all at once, or as many at a time as
    // that memory gives each an area. 0: the small work buffer and its merge
    // passes of two runs.
    size_t build_work_bytes = kBuildWorkBytes;

    static constexpr IoOptions plain() { return IoOptions{0, 0, 0, 0}; }
    static constexpr IoOptions buffered() { return IoOptions{}; }
    bool operator==(const IoOptions&) const = default;
};

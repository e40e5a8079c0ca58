// Test support for index files: an empty index laid out byte by byte, the
// blank-padded test keys, and one node of a file image decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "support/temp_dir.h"

namespace testsupport {

// Header and one empty root leaf, as a build over an empty table leaves them;
// the key expression is "K".
inline std::vector<uint8_t> empty_index(int32_t key_length, int32_t kind = 0, bool unique = false) {
    std::vector<uint8_t> b(1024, 0);
    le::put32(b.data() + 0, int32_t{1});
    le::put32(b.data() + 4, int32_t{2});
    le::put32(b.data() + 12, key_length);
    le::put32(b.data() + 16, idx_keys_per_node(key_length));
    le::put32(b.data() + 20, kind);
    le::put32(b.data() + 24, idx_entry_size(key_length));
    b[33] = unique ? 1 : 0;
    std::memcpy(b.data() + 34, "K ", 2);
    return b;
}

// "key007" padded with blanks to the key length.
inline std::string key_of(int i, int length) {
    char text[16];
    std::snprintf(text, sizeof text, "key%03d", i);
    std::string k(text);
    k.resize(size_t(length), ' ');
    return k;
}

// One node of a file image, decoded.
struct Node {
    int32_t count;
    std::vector<int32_t> child;    // count + 1 children, the last child at [count]
    std::vector<int32_t> record;
    std::vector<std::string> key;
};

inline Node node_at(const std::vector<uint8_t>& file, int32_t n, int32_t key_length) {
    const int32_t E = idx_entry_size(key_length);
    const size_t base = size_t(n) * 512;
    Node node;
    node.count = le32(file, base);
    for (int32_t i = 0; i <= node.count; ++i) {
        node.child.push_back(le32(file, base + 4 + size_t(i * E)));
        if (i == node.count) break;
        node.record.push_back(le32(file, base + 8 + size_t(i * E)));
        node.key.emplace_back(reinterpret_cast<const char*>(file.data() + base + 12 + size_t(i * E)),
                              size_t(key_length));
    }
    return node;
}

}  // namespace testsupport

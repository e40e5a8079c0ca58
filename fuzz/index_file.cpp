// Fuzz target: an index file opened and walked forwards and backwards,
// searched, then grown by inserts and shrunk by deletes. When the tree checker
// finds the file sound, the walks must give its entries in order, searches
// must find the first entry of their key, and after the changes the tree must
// still be sound and hold exactly the entries of a model kept alongside.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "support.h"

using namespace fuzzsupport;

namespace {

// A small deterministic generator seeded from the input.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
};

int compare_keys(const IndexHeader& h, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (h.key_kind == 1) {
        const double d = le::get_double(a.data()) - le::get_double(b.data());
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    return std::memcmp(a.data(), b.data(), size_t(h.key_length));
}

// Walk steps allowed: more than a sound tree of the header's nodes can hold.
int64_t walk_cap(const IndexHeader& h) {
    return std::clamp<int64_t>((int64_t{h.next_free_node} - 1) * h.keys_per_node + 2, 2, 1 << 16);
}

std::vector<int32_t> walk(IndexHandle* ix, bool forward) {
    std::vector<int32_t> out;
    const int64_t cap = walk_cap(ix->header);
    for (int32_t r = forward ? idx_first(ix) : idx_last(ix); r != 0 && int64_t(out.size()) < cap;
         r = forward ? idx_next(ix) : idx_prev(ix))
        out.push_back(r);
    return out;
}

std::vector<uint8_t> make_key(const IndexHeader& h, Rng& rng) {
    std::vector<uint8_t> key(size_t(h.key_length), 0);
    if (h.key_kind == 1) {
        le::put_double(key.data(), double(int(rng.next() % 64)) - 16.0);
    } else {
        // A small alphabet, so that equal keys and shared prefixes are common.
        for (auto& b : key) b = static_cast<uint8_t>('A' + rng.next() % 3);
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    install_environment();
    clear_scratch();
    const std::string path = scratch_dir() + "x.idx";
    write_file(path, data, size);

    IndexPtr ix = idx_open(path);
    if (!ix) return 0;
    const IndexHeader& h = ix->header;

    std::vector<IndexEntry> model;
    bool sound = idx_check_tree(ix.get(), &model).empty();
    if (sound && h.key_kind == 1)
        for (const auto& e : model)
            if (std::isnan(le::get_double(e.key.data()))) sound = false;

    // Walks in both directions.
    std::vector<int32_t> forward = walk(ix.get(), true);
    std::vector<int32_t> backward = walk(ix.get(), false);
    if (sound) {
        std::vector<int32_t> expected;
        for (const auto& e : model) expected.push_back(e.record);
        if (forward != expected) finding("forward walk differs from the tree's entries");
        std::reverse(expected.begin(), expected.end());
        if (backward != expected) finding("backward walk differs from the tree's entries");
    }

    // The walk of every entry that reads the whole file in order, where it is
    // done, gives what the walk gives.
    struct Collect : EntryVisitor {
        std::vector<int32_t> got;
        bool visit(int32_t record) override {
            got.push_back(record);
            return true;
        }
    } all;
    if (idx_walk_all(ix.get(), all) == 1 && int64_t(forward.size()) < walk_cap(h) && all.got != forward)
        finding("walk of the whole file differs from the walk");

    // Searches: for keys of the tree (each must find the first entry of its
    // key) and for prefixes of them.
    Rng rng{size * 0x9E3779B97F4A7C15ULL + (size > 0 ? data[size / 2] : 0)};
    for (size_t i = 0; i < model.size() && i < 16; ++i) {
        const auto& key = model[i].key;
        const int32_t r = idx_find(ix.get(), key.data(), h.key_length);
        if (sound) {
            auto first = std::find_if(model.begin(), model.end(),
                                      [&](const IndexEntry& e) { return compare_keys(h, e.key, key) == 0; });
            if (r != first->record) finding("search did not find the first entry of its key");
        }
        idx_find(ix.get(), key.data(), int32_t(rng.next() % (h.key_length + 1)));
        idx_next(ix.get());
        idx_prev(ix.get());
    }
    {
        std::vector<uint8_t> key = make_key(h, rng);
        idx_find(ix.get(), key.data(), h.key_length);
        idx_prev(ix.get());
        idx_prev(ix.get());
        idx_next(ix.get());
    }

    // Grown by inserts, shrunk by deletes, kept beside a model in tree order:
    // a new key goes before all equal keys, a delete takes the first equal one.
    auto lower = [&](const std::vector<uint8_t>& key) {
        return std::find_if(model.begin(), model.end(),
                            [&](const IndexEntry& e) { return compare_keys(h, e.key, key) >= 0; });
    };
    const int inserts = 8 + int(rng.next() % 56);
    for (int i = 0; i < inserts; ++i) {
        std::vector<uint8_t> key = make_key(h, rng);
        const int32_t record = 100000 + i;
        set_error_code(kNoError);
        idx_insert(ix.get(), key.data(), record);
        // An insert that fails (a repeated key in a unique index, node numbers
        // used up) leaves the tree as it was.
        const int code = error_code();
        if (sound) {
            auto at = lower(key);
            const bool present = at != model.end() && compare_keys(h, at->key, key) == 0;
            if ((code == kErrDuplicateKey) != (h.unique && present))
                finding("insert's check for a repeated key disagrees with the model");
            if (code == kNoError) model.insert(at, IndexEntry{record, key});
        }
    }
    const int deletes = int(rng.next() % 64);
    for (int i = 0; i < deletes; ++i) {
        std::vector<uint8_t> key = make_key(h, rng);
        if (!model.empty() && rng.next() % 2) key = model[rng.next() % model.size()].key;
        const int32_t r = idx_find(ix.get(), key.data(), h.key_length);
        if (r != 0) idx_delete(ix.get());
        if (sound) {
            auto at = lower(key);
            const bool present = at != model.end() && compare_keys(h, at->key, key) == 0;
            if (present != (r != 0)) finding("search before a delete disagrees with the model");
            if (present) {
                if (at->record != r) finding("search before a delete found another entry");
                model.erase(at);
            }
        }
    }

    std::vector<IndexEntry> after;
    auto problems = idx_check_tree(ix.get(), &after);
    if (sound) {
        if (!problems.empty()) finding("tree unsound after inserts and deletes: " + problems.front());
        if (after.size() != model.size()) finding("entries after inserts and deletes differ from the model");
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i].record != model[i].record || compare_keys(h, after[i].key, model[i].key) != 0)
                finding("entry " + std::to_string(i) + " after inserts and deletes differs from the model");
    }
    walk(ix.get(), true);
    walk(ix.get(), false);
    idx_close(std::move(ix));
    return 0;
}

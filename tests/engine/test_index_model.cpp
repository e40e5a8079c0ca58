// Index operations against an ordered in-memory model: a long seeded sequence
// of inserts, deletes, finds and walks in both directions, with the tree
// checker and the full entry list compared after every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/table_file.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

namespace {

struct Entry {
    std::string key;
    int32_t record;
};

// The index as a sorted list: key order, a new equal key before older ones.
class Model {
public:
    explicit Model(int32_t key_length) : kl_(key_length) {}
    const std::vector<Entry>& entries() const { return v_; }

    bool contains(const std::string& key) const {
        auto it = lower(key, kl_);
        return it != v_.end() && it->key == key;
    }
    void insert(const std::string& key, int32_t record) { v_.insert(lower(key, kl_), Entry{key, record}); }
    void erase(size_t i) { v_.erase(v_.begin() + long(i)); }
    // Position of the first entry whose first len bytes are not below the key's.
    size_t find(const std::string& key, int32_t len) const { return size_t(lower(key, len) - v_.begin()); }
    bool prefix_equal(size_t i, const std::string& key, int32_t len) const {
        return i < v_.size() && v_[i].key.compare(0, size_t(len), key, 0, size_t(len)) == 0;
    }

private:
    std::vector<Entry>::const_iterator lower(const std::string& key, int32_t len) const {
        return std::lower_bound(v_.begin(), v_.end(), key, [len](const Entry& e, const std::string& k) {
            return e.key.compare(0, size_t(len), k, 0, size_t(len)) < 0;
        });
    }
    int32_t kl_;
    std::vector<Entry> v_;
};

struct Config {
    int32_t key_length;
    bool unique;
    int initial;    // records in the table when the index is built
    int letters;    // key length in letters of a 4-letter alphabet (fewer: more equal keys)
    uint32_t seed;
};

class IndexModel : public ::testing::TestWithParam<Config> {
protected:
    std::string random_key(std::mt19937& rng) const {
        static const char alphabet[] = {'a', 'b', '\x83', '\xE0'};   // bytes above 0x7F order unsigned
        std::string k;
        for (int i = 0; i < GetParam().letters; ++i) k += alphabet[rng() % 4];
        k.resize(size_t(GetParam().key_length), ' ');
        return k;
    }

    // The tree is sound and holds exactly the model's entries, in order.
    void expect_matches(IndexHandle* ix, const Model& model, int step) {
        std::vector<IndexEntry> entries;
        const auto problems = idx_check_tree(ix, &entries);
        for (const auto& p : problems) ADD_FAILURE() << "step " << step << ": " << p;
        ASSERT_EQ(entries.size(), model.entries().size()) << "step " << step;
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(std::string(entries[i].key.begin(), entries[i].key.end()), model.entries()[i].key)
                << "step " << step << " entry " << i;
            ASSERT_EQ(entries[i].record, model.entries()[i].record) << "step " << step << " entry " << i;
        }
    }

    // Walks up to steps entries from model position i in one direction.
    void expect_walk(IndexHandle* ix, const Model& model, size_t i, bool forward, int steps, int step) {
        const auto& v = model.entries();
        for (int s = 0; s < steps; ++s) {
            const int32_t got = forward ? idx_next(ix) : idx_prev(ix);
            const bool more = forward ? i + 1 < v.size() : i > 0;
            if (!more) {
                ASSERT_EQ(got, 0) << "step " << step << ": walked off the end";
                ASSERT_EQ(forward ? idx_prev(ix) : idx_next(ix), 0) << "step " << step << ": no cursor left";
                return;
            }
            i = forward ? i + 1 : i - 1;
            ASSERT_EQ(got, v[i].record) << "step " << step << " walk " << s;
        }
    }

    TempDir dir;
};

TEST_P(IndexModel, RandomOperationsMatchTheModel) {
    const Config cfg = GetParam();
    std::mt19937 rng(cfg.seed);
    Model model(cfg.key_length);
    int32_t next_record = 1;

    // The starting tree comes from a build over the initial records.
    FieldSpec f;
    std::strcpy(f.name, "K");
    f.type = 'C';
    f.length = uint8_t(cfg.key_length);
    TablePtr table = tbl_create(dir.file("t.dat"), &f, 1);
    ASSERT_TRUE(table);
    std::vector<Entry> built;
    for (int i = 0; i < cfg.initial; ++i) {
        const std::string k = random_key(rng);
        std::memcpy(table->record.data() + 1, k.data(), k.size());
        ++table->header.record_count;
        table->header_dirty = true;
        tbl_write(table.get(), table->header.record_count);
        built.push_back({k, next_record++});
    }
    // The build orders equal keys by record number (a unique build keeps the first).
    std::stable_sort(built.begin(), built.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (auto it = built.rbegin(); it != built.rend(); ++it)
        if (!cfg.unique || !model.contains(it->key)) {
            if (cfg.unique) {
                // Keep the smallest record number of each key.
                auto first = std::find_if(built.begin(), built.end(), [&](const Entry& e) { return e.key == it->key; });
                model.insert(first->key, first->record);
            } else {
                model.insert(it->key, it->record);
            }
        }
    const std::string path = dir.file("t.ix0");
    IndexPtr ix = idx_create(path, "K", cfg.unique ? 1 : 0);
    ASSERT_TRUE(ix);
    idx_build(table.get(), ix.get());
    tbl_close(std::move(table));
    expect_matches(ix.get(), model, 0);

    const int kSteps = 2000;
    for (int step = 1; step <= kSteps && !HasFatalFailure(); ++step) {
        const unsigned op = rng() % 100;
        const auto& v = model.entries();
        if (op < 40) {   // insert
            const std::string k = random_key(rng);
            const bool refused = cfg.unique && model.contains(k);
            set_error_code(0);
            idx_insert(ix.get(), k.data(), next_record);
            if (refused) {
                ASSERT_EQ(error_code(), 7) << "step " << step;
            } else {
                ASSERT_EQ(error_code(), 0) << "step " << step;
                model.insert(k, next_record);
            }
            ++next_record;
            expect_matches(ix.get(), model, step);
        } else if (op < 70) {   // delete one entry, positioned as the sessions do
            if (v.empty()) continue;
            const size_t i = rng() % v.size();
            const Entry e = v[i];
            int32_t r = idx_find(ix.get(), e.key.data(), cfg.key_length);
            while (r != 0 && r != e.record) r = idx_next(ix.get());
            ASSERT_EQ(r, e.record) << "step " << step;
            idx_delete(ix.get());
            model.erase(i);
            expect_matches(ix.get(), model, step);
        } else if (op < 90) {   // find by a whole key or a prefix, then walk
            const std::string k = (!v.empty() && rng() % 2) ? v[rng() % v.size()].key : random_key(rng);
            const int32_t lens[] = {0, 1, 2, cfg.key_length};
            const int32_t len = lens[rng() % 4];
            const size_t i = model.find(k, len);
            const bool hit = model.prefix_equal(i, k, len);
            const int32_t got = idx_find(ix.get(), k.data(), len);
            ASSERT_EQ(got, hit ? v[i].record : 0) << "step " << step << " len " << len;
            if (hit) {
                ASSERT_EQ(idx_compare(ix.get(), k.data(), len), 0) << "step " << step;
                expect_walk(ix.get(), model, i, rng() % 2 == 0, int(rng() % 12) + 1, step);
            }
        } else {   // from either end, a walk that may run off the other
            const bool forward = rng() % 2 == 0;
            const int32_t got = forward ? idx_first(ix.get()) : idx_last(ix.get());
            if (v.empty()) {
                ASSERT_EQ(got, 0) << "step " << step;
                continue;
            }
            ASSERT_EQ(got, forward ? v.front().record : v.back().record) << "step " << step;
            expect_walk(ix.get(), model, forward ? 0 : v.size() - 1, forward, int(rng() % 40) + 1, step);
        }
    }

    // The header reaches the file at close; the reopened index is the same.
    idx_close(std::move(ix));
    ix = idx_open(path);
    ASSERT_TRUE(ix);
    expect_matches(ix.get(), model, kSteps + 1);
}

INSTANTIATE_TEST_SUITE_P(Configs, IndexModel,
                         ::testing::Values(Config{100, false, 0, 3, 1},     // 4 keys per node: deep trees
                                           Config{100, false, 37, 2, 2},    // many equal keys, built start
                                           Config{6, true, 50, 5, 3},       // unique index
                                           Config{10, false, 300, 4, 4}));  // 25 keys per node
}  // namespace

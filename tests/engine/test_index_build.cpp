// Index build and keys: the exact tree a build writes, sort runs and merge
// passes, equal keys, number keys, key expressions, temporary files.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/field_spec.h"
#include "support/temp_dir.h"

using testsupport::field;
using testsupport::le32;
using testsupport::read_bytes;
using testsupport::TempDir;

namespace {

// Appends one record the way the sessions do; values are blank-padded.
void append(TableHandle* t, const std::vector<std::string>& values, char mark = ' ') {
    std::memset(t->record.data(), ' ', t->record.size());
    t->record[0] = static_cast<uint8_t>(mark);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(t->record.data() + t->fields[i].location, values[i].data(),
                    std::min<size_t>(values[i].size(), t->fields[i].length));
    ++t->header.record_count;
    t->header_dirty = true;
    tbl_write(t, t->header.record_count);
}

std::string key_of(int i, int length) {
    char text[16];
    std::snprintf(text, sizeof text, "key%03d", i);
    std::string k(text);
    k.resize(size_t(length), ' ');
    return k;
}

std::vector<int32_t> walk(IndexHandle* ix) {
    std::vector<int32_t> records;
    for (int32_t r = idx_first(ix); r != 0; r = idx_next(ix)) records.push_back(r);
    return records;
}

void expect_sound(IndexHandle* ix) {
    for (const auto& p : idx_check_tree(ix)) ADD_FAILURE() << p;
}

class IndexBuild : public ::testing::Test {
protected:
    TablePtr table(std::vector<FieldSpec> fields, IoOptions io = {}) {
        TablePtr t = tbl_create(dir.file("t.dat"), fields.data(), int(fields.size()), io);
        EXPECT_TRUE(t);
        return t;
    }
    // Creates and builds the index; returns it open.
    IndexPtr build(TableHandle* t, const std::string& expr, int unique = 0) {
        IndexPtr ix = idx_create(index_path, expr, unique, t->io);
        EXPECT_TRUE(ix);
        idx_build(t, ix.get());
        return ix;
    }
    bool temp_files_left() const {
        return plat::file_exists(dir.file("t.$$1")) || plat::file_exists(dir.file("t.$$2"));
    }

    TempDir dir;
    std::string index_path = dir.file("t.ix0");
};

TEST_F(IndexBuild, EmptyTableGivesOneEmptyLeaf) {
    TablePtr t = table({field("KUBUN", 'C', 10)});
    IndexPtr ix = build(t.get(), "KUBUN");
    EXPECT_EQ(idx_first(ix.get()), 0);
    EXPECT_EQ(idx_find(ix.get(), "", 0), 0);
    idx_close(std::move(ix));
    EXPECT_FALSE(temp_files_left());

    const auto file = read_bytes(index_path);
    std::vector<uint8_t> expected(1024, 0);
    le::put32(expected.data() + 0, int32_t{1});
    le::put32(expected.data() + 4, int32_t{2});
    le::put32(expected.data() + 12, int32_t{10});
    le::put32(expected.data() + 16, int32_t{25});
    le::put32(expected.data() + 24, int32_t{20});
    std::memcpy(expected.data() + 34, "KUBUN ", 6);
    EXPECT_EQ(file, expected);
}

// Expected node: leaf keys or inner (child, key) entries, by key number.
struct Expected {
    int32_t node;
    std::vector<int> keys;         // key numbers of the entries
    std::vector<int32_t> children; // count + 1 children; empty for a leaf
};

TEST_F(IndexBuild, HundredByteKeysFillNodesCompletely) {
    struct Case {
        int records;
        int32_t root, next_free;
        std::vector<Expected> nodes;
    };
    const std::vector<Expected> twenty = {
        {1, {1, 2, 3, 4}, {}},          {2, {5, 6, 7, 8}, {}},     {3, {9, 10, 11, 12}, {}},
        {4, {13, 14, 15, 16}, {}},      {5, {17, 18, 19, 20}, {}}, {6, {4, 8, 12, 16}, {1, 2, 3, 4, 5}},
    };
    std::vector<Expected> twenty_one = twenty;
    twenty_one.push_back({7, {21}, {}});
    twenty_one.push_back({8, {}, {7}});
    twenty_one.push_back({9, {20}, {6, 8}});
    const Case cases[] = {
        {4, 1, 2, {{1, {1, 2, 3, 4}, {}}}},
        {5, 3, 4, {{1, {1, 2, 3, 4}, {}}, {2, {5}, {}}, {3, {4}, {1, 2}}}},
        {20, 6, 7, twenty},
        {21, 9, 10, twenty_one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // Keys 1..n stored in a shuffled record order; record_of[k] holds key k.
        std::vector<int> order(size_t(c.records));
        for (int i = 0; i < c.records; ++i) order[size_t(i)] = i + 1;
        std::shuffle(order.begin(), order.end(), std::mt19937(c.records));
        std::vector<int32_t> record_of(size_t(c.records) + 1);
        TablePtr t = table({field("K", 'C', 100)});
        for (int i = 0; i < c.records; ++i) {
            append(t.get(), {key_of(order[size_t(i)], 100)});
            record_of[size_t(order[size_t(i)])] = i + 1;
        }
        IndexPtr ix = build(t.get(), "K");
        idx_close(std::move(ix));
        tbl_close(std::move(t));

        const auto file = read_bytes(index_path);
        ASSERT_EQ(file.size(), size_t(c.next_free) * 512);
        EXPECT_EQ(le32(file, 0), c.root);
        EXPECT_EQ(le32(file, 4), c.next_free);
        for (const Expected& e : c.nodes) {
            SCOPED_TRACE(e.node);
            const size_t base = size_t(e.node) * 512;
            const bool leaf = e.children.empty();
            ASSERT_EQ(le32(file, base), int32_t(e.keys.size()));
            for (size_t i = 0; i < e.keys.size(); ++i) {
                EXPECT_EQ(le32(file, base + 4 + i * 108), leaf ? 0 : e.children[i]);
                EXPECT_EQ(le32(file, base + 8 + i * 108), leaf ? record_of[size_t(e.keys[i])] : 0);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + base + 12 + i * 108), 100),
                          key_of(e.keys[i], 100));
            }
            EXPECT_EQ(le32(file, base + 4 + e.keys.size() * 108), leaf ? 0 : e.children.back());
        }
        ix = idx_open(index_path);
        expect_sound(ix.get());
        std::vector<int32_t> by_key(record_of.begin() + 1, record_of.end());
        EXPECT_EQ(walk(ix.get()), by_key);
    }
}

TEST_F(IndexBuild, SortRunsAndMergePasses) {
    // 100-byte keys: 236 entries per run. One run, two runs (one pass), three
    // runs (a pass that copies the odd run, then a second pass).
    for (int n : {236, 237, 600}) {
        SCOPED_TRACE(n);
        TablePtr t = table({field("K", 'C', 100)});
        std::mt19937 rng(n);
        std::vector<std::pair<std::string, int32_t>> expected;
        for (int r = 1; r <= n; ++r) {
            const std::string k = key_of(int(rng() % 97), 100);   // many equal keys across runs
            append(t.get(), {k});
            expected.emplace_back(k, r);
        }
        std::sort(expected.begin(), expected.end());
        IndexPtr ix = build(t.get(), "K");
        EXPECT_FALSE(temp_files_left());
        std::vector<IndexEntry> entries;
        for (const auto& p : idx_check_tree(ix.get(), &entries)) ADD_FAILURE() << p;
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(std::string(entries[i].key.begin(), entries[i].key.end()), expected[i].first) << i;
            EXPECT_EQ(entries[i].record, expected[i].second) << i;
        }
        EXPECT_EQ(t->loaded_record, 0);
    }
}

TEST_F(IndexBuild, EqualKeysAndDeletedRecords) {
    TablePtr t = table({field("K", 'C', 100)});
    const char* keys[] = {"c", "a", "b", "a", "c", "b", "d", "a", "e"};
    for (const char* k : keys) append(t.get(), {k}, k[0] == 'b' ? '*' : ' ');
    IndexPtr all = build(t.get(), "K");
    EXPECT_EQ(walk(all.get()), (std::vector<int32_t>{2, 4, 8, 3, 6, 1, 5, 7, 9}));
    idx_close(std::move(all));
    // Unique: the first record of each key stays, also where a duplicate
    // follows a full leaf.
    IndexPtr unique = build(t.get(), "K", 1);
    EXPECT_EQ(walk(unique.get()), (std::vector<int32_t>{2, 3, 1, 7, 9}));
    expect_sound(unique.get());
}

TEST_F(IndexBuild, UniqueDuplicatesAtTheEndLeaveAnEmptyLastLeaf) {
    TablePtr t = table({field("K", 'C', 100)});
    for (const char* k : {"a", "b", "c", "d", "d"}) append(t.get(), {k});
    IndexPtr ix = build(t.get(), "K", 1);
    expect_sound(ix.get());
    EXPECT_EQ(walk(ix.get()), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(idx_last(ix.get()), 4);
    EXPECT_EQ(ix->header.root_node, 3);
    std::string e(100, ' ');
    e[0] = 'e';
    idx_insert(ix.get(), e.data(), 6);
    expect_sound(ix.get());
    EXPECT_EQ(idx_last(ix.get()), 6);
}

TEST_F(IndexBuild, NumberKeysSumTheirFields) {
    TablePtr t = table({field("A", 'N', 5), field("B", 'N', 5)});
    append(t.get(), {"1.5", "2"});     // 3.5
    append(t.get(), {"", "-4"});       // -4
    append(t.get(), {"10", ""});       // 10
    append(t.get(), {"abc", ".25"});   // 0.25
    IndexPtr ix = build(t.get(), "A+B");
    EXPECT_EQ(ix->header.key_kind, 1);
    EXPECT_EQ(ix->header.key_length, 8);
    EXPECT_EQ(walk(ix.get()), (std::vector<int32_t>{2, 4, 1, 3}));
    uint8_t k[8];
    le::put_double(k, 3.5);
    EXPECT_EQ(idx_find(ix.get(), k, 8), 1);
    tbl_read(t.get(), 2);
    ASSERT_EQ(make_key(t.get(), ix.get(), k), 1);
    EXPECT_EQ(le::get_double(k), -4.0);
    idx_close(std::move(ix));

    // A unique number index keeps its first key even when it is 0.0 (all zero bytes).
    TablePtr u = tbl_create(dir.file("u.dat"), std::vector<FieldSpec>{field("A", 'N', 5)}.data(), 1);
    append(u.get(), {""});
    append(u.get(), {"0"});
    append(u.get(), {"5"});
    ix = idx_create(dir.file("u.ix0"), "A", 1);
    idx_build(u.get(), ix.get());
    EXPECT_EQ(walk(ix.get()), (std::vector<int32_t>{1, 3}));
}

TEST_F(IndexBuild, ExpressionsThatCannotBeBuilt) {
    const char* bad[] = {"KUBUN+NUM", "NUM+KUBUN", "MISSING", "KUBUN+MISSING", "FLAG", " + ", "BIG1+BIG2"};
    for (const char* expr : bad) {
        SCOPED_TRACE(expr);
        TablePtr t = table({field("KUBUN", 'C', 10), field("NUM", 'N', 6), field("FLAG", 'L', 1),
                            field("BIG1", 'C', 60), field("BIG2", 'C', 41)});
        append(t.get(), {"x", "1"});
        set_error_code(0);
        IndexPtr ix = build(t.get(), expr);
        EXPECT_EQ(error_code(), 13);
        EXPECT_EQ(ix->header.key_length, 0);
        idx_close(std::move(ix));
        EXPECT_TRUE(read_bytes(index_path).empty());
        EXPECT_FALSE(temp_files_left());
    }
}

TEST_F(IndexBuild, ExpressionNamesAndKeyBytes) {
    TablePtr t = table({field("KUBUN", 'C', 6), field("DATE", 'D', 8), field("TITLE", 'C', 4)});
    append(t.get(), {"cat", "19990101", "zz"});
    append(t.get(), {"cat", "19981231", "yy"});
    append(t.get(), {"bee", "20000101", "xx"});
    IndexPtr ix = build(t.get(), "  kubun + Date+title ");
    EXPECT_EQ(ix->header.key_length, 18);
    EXPECT_EQ(walk(ix.get()), (std::vector<int32_t>{3, 2, 1}));
    uint8_t key[18];
    tbl_read(t.get(), 1);
    ASSERT_EQ(make_key(t.get(), ix.get(), key), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 18), "cat   19990101zz  ");

    // A name that is not found: 0, and the key as far as it was made.
    IndexHeader h = ix->header;
    std::memset(h.expression, 0, sizeof h.expression);
    std::memcpy(h.expression, "TITLE+NOPE ", 11);
    std::memset(key, 'q', sizeof key);
    EXPECT_EQ(make_key(t.get(), h, key), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 5), "zz  q");
}

TEST_F(IndexBuild, FindFieldFoldsSingleByteLettersOnly) {
    // A Shift_JIS name whose trail byte is a lower-case letter (0x83 0x61).
    TablePtr t = table({field("KUBUN", 'C', 2), field("\x83\x61X", 'C', 2), field("KUBUN", 'C', 2)});
    EXPECT_EQ(find_field(t.get(), "kuBun"), &t->fields[0]);
    EXPECT_EQ(find_field(t.get(), "\x83\x61x"), &t->fields[1]);
    EXPECT_EQ(find_field(t.get(), "\x83\x41X"), nullptr);
    EXPECT_EQ(find_field(t.get(), "KUBUNKUBUNX"), nullptr);
    EXPECT_EQ(find_field(t.get(), "KUB"), nullptr);
}

TEST(ParseNumber, ReadsTheLongestDecimalPrefix) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"  12.5abc", 12.5}, {"", 0}, {"     ", 0}, {"-.5", -0.5}, {"+7", 7},  {"1e3", 1000}, {"2E-2x", 0.02},
        {"1e", 1},           {"3.e", 3}, {"abc", 0},  {".", 0},      {"-", 0}, {"0x10", 0},  {"inf", 0},
        {"\t 42 ", 42},      {"1.2.3", 1.2},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text, std::strlen(c.text)), c.value) << c.text;
    EXPECT_EQ(parse_number("12\0" "34", 5), 12);
    EXPECT_EQ(parse_number("123", 2), 12);
}

TEST(BuildTempPath, ReplacesTheExtensionOfTheFileName) {
    EXPECT_EQ(idx_build_temp_path("scribl7.ix0", 1), "scribl7.$$1");
    EXPECT_EQ(idx_build_temp_path("/data/scribl7.ix1", 2), "/data/scribl7.$$2");
    EXPECT_EQ(idx_build_temp_path("/my.data/index", 1), "/my.data/index.$$1");
    EXPECT_EQ(idx_build_temp_path("a.b.c", 2), "a.b.$$2");
    EXPECT_EQ(idx_build_temp_path("noext", 1), "noext.$$1");
}

TEST_F(IndexBuild, TemporaryFileFailures) {
    TablePtr t = table({field("KUBUN", 'C', 10)});
    append(t.get(), {"x"});
    // A directory in the way of the first, then of the second temporary file.
    for (const char* blocked : {"t.$$1", "t.$$2"}) {
        SCOPED_TRACE(blocked);
        ASSERT_TRUE(std::filesystem::create_directory(testsupport::fs_path(dir.file(blocked))));
        set_error_code(0);
        IndexPtr ix = build(t.get(), "KUBUN");
        EXPECT_EQ(error_code(), 5);
        idx_close(std::move(ix));
        EXPECT_TRUE(read_bytes(index_path).empty());
        EXPECT_FALSE(temp_files_left());
        ASSERT_TRUE(std::filesystem::remove(testsupport::fs_path(dir.file(blocked))));
    }
    // Records that the file does not hold: a short read.
    t->header.record_count = 5;
    set_error_code(0);
    IndexPtr ix = build(t.get(), "KUBUN");
    EXPECT_EQ(error_code(), 11);
    EXPECT_FALSE(temp_files_left());
    EXPECT_EQ(t->loaded_record, 0);
}

// The run phase reads the table 648 records of 101 bytes at a time: tables of
// less than one chunk, of whole chunks and of a part chunk at the end, with the
// last records still held by the handle, give the index the plain path builds.
TEST_F(IndexBuild, ChunkedReadsBuildThePlainIndex) {
    for (int n : {5, 1296, 1500}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> indexes[2];
        for (bool plain : {true, false}) {
            plat::file_remove(dir.file("t.dat"));
            TablePtr t = table({field("K", 'C', 60), field("N", 'N', 40)},
                               plain ? IoOptions::plain() : IoOptions::buffered());
            std::mt19937 rng(n);
            for (int r = 1; r <= n; ++r)
                append(t.get(), {key_of(int(rng() % 500), 60), std::to_string(r)}, r % 10 == 0 ? '*' : ' ');
            set_error_code(0);
            IndexPtr ix = build(t.get(), "K");
            EXPECT_EQ(error_code(), 0);
            EXPECT_EQ(walk(ix.get()).size(), size_t(n));
            idx_close(std::move(ix));
            tbl_close(std::move(t));
            indexes[plain ? 1 : 0] = read_bytes(index_path);
        }
        EXPECT_TRUE(indexes[0] == indexes[1]);
    }
}

// On the buffered way a build whose entries fit in memory sorts them there
// and makes no runs; one record more and it sorts runs and merges them through
// the temporary files. Both give the index the plain path (small buffer, many
// merge passes) builds, byte for byte; the merge build makes the more file
// calls (its runs written and read back).
TEST_F(IndexBuild, InMemorySortAndMergeBuildTheSameIndex) {
    plat::FaultLayer faults;
    const int32_t kl = 100;
    int limit = 0;
    while (idx_build_sorts_in_memory(limit + 1, kl, IoOptions::buffered())) ++limit;
    ASSERT_GT(limit, 10000);   // 10,000 records of the new set's category key sort in memory
    EXPECT_FALSE(idx_build_sorts_in_memory(limit + 1, kl, IoOptions::buffered()));
    EXPECT_FALSE(idx_build_sorts_in_memory(5, kl, IoOptions::plain()));
    long calls[2] = {};
    for (int n : {limit, limit + 1}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> indexes[2];
        for (bool plain : {true, false}) {
            plat::file_remove(dir.file("t.dat"));
            TablePtr t = table({field("K", 'C', uint8_t(kl))}, plain ? IoOptions::plain() : IoOptions::buffered());
            std::mt19937 rng{uint32_t(n)};
            for (int r = 1; r <= n; ++r) append(t.get(), {key_of(int(rng() % 300), kl)}, r % 50 == 0 ? '*' : ' ');
            ASSERT_TRUE(tbl_flush(t.get()));
            IndexPtr ix = idx_create(index_path, "K", 0, t->io);
            ASSERT_TRUE(ix);
            set_error_code(0);
            plat::set_file_fault(0);
            idx_build(t.get(), ix.get());
            if (!plain) calls[n == limit ? 0 : 1] = plat::file_call_count();
            EXPECT_EQ(error_code(), 0);
            EXPECT_FALSE(temp_files_left());
            idx_close(std::move(ix));
            tbl_close(std::move(t));
            indexes[plain ? 1 : 0] = read_bytes(index_path);
        }
        EXPECT_EQ(indexes[0].size(), indexes[1].size());
        EXPECT_TRUE(indexes[0] == indexes[1]);
    }
    EXPECT_GE(calls[1], calls[0] + 4);
}

// The buffered way merges its sorted runs all at once, or, with more runs
// than its memory has merge areas for, in passes of merges of several runs
// between the two temporary files first. A work buffer of 16 KiB makes runs
// of 157 entries of 100-byte keys (104 bytes each) and four merge areas in
// its 32 KiB: 2 and 4 runs merge at once; 5, 13 and 40 runs take one, one
// and two passes first (groups of three, the output taking the fourth
// area). Each gives the index the plain path (pairwise passes) builds, byte
// for byte, for keys with many equal ones, a unique index of them (the first
// record of each key stays) and number keys; and a build that fails at any
// one of its file calls stops with a code and leaves no temporary file.
TEST_F(IndexBuild, MergesOfManyRunsBuildThePlainIndex) {
    IoOptions small = IoOptions::buffered();
    small.build_work_bytes = 16 * 1024;
    ASSERT_EQ(size_t(2 * 16 * 1024 / 104), size_t(315));
    struct Case {
        const char* what;
        FieldSpec field;
        const char* expression;
        int unique;
    };
    const Case cases[] = {
        {"byte keys", field("K", 'C', 100), "K", 0},
        {"unique byte keys", field("K", 'C', 100), "K", 1},
        {"number keys", field("N", 'N', 100), "N", 0},
    };
    for (const Case& c : cases) {
        for (int n : {2 * 157, 4 * 157, 5 * 157 - 100, 13 * 157, 40 * 157 - 3}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " records");
            ASSERT_FALSE(idx_build_sorts_in_memory(n, 100, small));
            std::vector<uint8_t> indexes[2];
            for (bool plain : {true, false}) {
                plat::file_remove(dir.file("t.dat"));
                TablePtr t = table({c.field}, plain ? IoOptions::plain() : small);
                std::mt19937 rng{uint32_t(n)};
                for (int r = 1; r <= n; ++r) {
                    const int k = int(rng() % 90);
                    append(t.get(), {c.field.type == 'N' ? std::to_string(k % 45) + "." + std::to_string(k) : key_of(k, 100)},
                           r % 37 == 0 ? '*' : ' ');
                }
                set_error_code(0);
                IndexPtr ix = build(t.get(), c.expression, c.unique);
                EXPECT_EQ(error_code(), 0);
                EXPECT_FALSE(temp_files_left());
                expect_sound(ix.get());
                idx_close(std::move(ix));
                tbl_close(std::move(t));
                indexes[plain ? 1 : 0] = read_bytes(index_path);
            }
            EXPECT_EQ(indexes[0].size(), indexes[1].size());
            EXPECT_TRUE(indexes[0] == indexes[1]);
        }
    }

    // Every file call of a build that makes two passes, made to fail in turn.
    plat::FaultLayer faults;
    plat::file_remove(dir.file("t.dat"));
    TablePtr t = table({field("K", 'C', 100)}, small);
    std::mt19937 rng{7};
    for (int r = 1; r <= 40 * 157; ++r) append(t.get(), {key_of(int(rng() % 90), 100)});
    ASSERT_TRUE(tbl_flush(t.get()));
    IndexPtr ix = idx_create(index_path, "K", 0, small);
    ASSERT_TRUE(ix);
    set_error_code(0);
    plat::set_file_fault(0);
    idx_build(t.get(), ix.get());
    const long calls = plat::file_call_count();
    ASSERT_EQ(error_code(), 0);
    idx_close(std::move(ix));
    const std::vector<uint8_t> clean = read_bytes(index_path);
    for (long at = 1; at <= calls; ++at) {
        SCOPED_TRACE(at);
        ix = idx_create(index_path, "K", 0, small);
        ASSERT_TRUE(ix);
        set_error_code(0);
        plat::set_file_fault(at);
        idx_build(t.get(), ix.get());
        plat::set_file_fault(0);
        // The node runs' writes go through the store when they fail, and
        // reach the file at close: those builds end right. A temporary file
        // stays only when its removal was the call that failed.
        const int code = error_code();
        if (temp_files_left()) {
            EXPECT_EQ(code, 0);
            plat::file_remove(dir.file("t.$$1"));
            plat::file_remove(dir.file("t.$$2"));
        }
        idx_close(std::move(ix));
        if (code == 0 || code == kErrShortWrite) continue;
        EXPECT_TRUE(code == kErrBuildTemp || code == kErrShortRead) << code;
    }
    plat::set_file_fault(0);
    ix = idx_create(index_path, "K", 0, small);
    idx_build(t.get(), ix.get());
    idx_close(std::move(ix));
    EXPECT_TRUE(read_bytes(index_path) == clean);
}

// Records held by the table are written before the run phase reads the file;
// when that fails the build stops with code 12.
TEST_F(IndexBuild, HeldRecordsThatCannotBeWrittenStopTheBuild) {
    TablePtr t = table({field("KUBUN", 'C', 10)});
    append(t.get(), {"x"});
    append(t.get(), {"y"});
    IndexPtr ix = idx_create(index_path, "KUBUN", 0);
    ASSERT_TRUE(ix);
    set_error_code(0);
    {
        testsupport::FaultGuard fault(3);   // two temporary files opened, the write
        idx_build(t.get(), ix.get());
    }
    EXPECT_EQ(error_code(), 12);
    EXPECT_FALSE(temp_files_left());
    EXPECT_EQ(t->loaded_record, 2);   // the build stopped before reading a record
}

}  // namespace


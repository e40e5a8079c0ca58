// Table sessions: position states, index slots, navigation over deleted
// records, the key search, and keeping every index in step on append and update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/table_session.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/field_spec.h"
#include "support/temp_dir.h"

using testsupport::field;
using testsupport::le32;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// KUBUN C 4, NUM N 4, NAME C 6: record length 15.
const FieldSpec kFields[] = {field("KUBUN", 'C', 4), field("NUM", 'N', 4), field("NAME", 'C', 6)};

struct Rec {
    const char* kubun;
    int num;
    const char* name;
};

// The 14 field bytes of a record.
std::vector<uint8_t> bytes_of(const Rec& r) {
    char text[32];
    std::snprintf(text, sizeof text, "%-4.4s%4d%-6.6s", r.kubun, r.num, r.name);
    return std::vector<uint8_t>(text, text + 14);
}

void expect_sound(IndexHandle* ix) {
    for (const auto& p : idx_check_tree(ix)) ADD_FAILURE() << ix->path << ": " << p;
}

std::vector<int32_t> leaf_records(IndexHandle* ix) {
    std::vector<IndexEntry> entries;
    idx_check_tree(ix, &entries);
    std::vector<int32_t> r;
    for (const auto& e : entries) r.push_back(e.record);
    return r;
}

struct Position {
    int32_t current, before_first, after_last;
    bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Position& p) {
    return os << "{" << p.current << ", " << p.before_first << ", " << p.after_last << "}";
}
Position pos(const TableSession* s) { return {s->current, s->before_first, s->after_last}; }

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        set_skip_deleted(1);
        set_error_code(0);
    }
    void TearDown() override { set_skip_deleted(0); }

    // Creates the table with the two indexes (KUBUN on ix0, NUM on ix1), appends
    // the records, closes it and marks the listed records deleted.
    void build(const std::vector<Rec>& recs, std::vector<int> deleted = {}, IoOptions io = {}) {
        SessionPtr s = db_create(table, kFields, 3, io);
        ASSERT_TRUE(s);
        ASSERT_EQ(db_create_index(s.get(), ix0, "KUBUN", 0), 1);
        ASSERT_EQ(db_create_index(s.get(), ix1, "NUM", 0), 2);
        for (const auto& r : recs) db_append(s.get(), bytes_of(r).data());
        db_close(std::move(s));
        if (deleted.empty()) return;
        auto file = read_bytes(table);
        int32_t header_length = le32(file, 8), record_length = le32(file, 12);
        for (int k : deleted) file.at(size_t(header_length + (k - 1) * record_length)) = '*';
        write_bytes(table, file);
    }

    SessionPtr open(std::vector<std::string> indexes, IoOptions io = {}) {
        SessionPtr s = db_open(table, false, io);
        EXPECT_TRUE(s);
        for (const auto& path : indexes) EXPECT_NE(db_attach_index(s.get(), path), 0);
        return s;
    }

    std::vector<int32_t> seek(TableSession* s, const char* key, int32_t max = 100) {
        std::vector<int32_t> out(size_t(std::max(max, 0)) + 1, -7);
        int32_t n = db_seek(s, out.data(), key, int32_t(std::strlen(key)), max);
        EXPECT_EQ(out[size_t(n)], -7) << "stored past the count";
        out.resize(size_t(n));
        return out;
    }

    TempDir dir;
    std::string table = dir.file("t.dat"), ix0 = dir.file("t.ix0"), ix1 = dir.file("t.ix1");
};

TEST_F(Session, EmptyTableAndFirstAppend) {
    build({});
    SessionPtr s = open({});
    EXPECT_EQ(pos(s.get()), (Position{1, 1, 1}));
    db_update(s.get(), bytes_of({"AA", 1, "x"}).data());
    EXPECT_EQ(error_code(), 9);
    EXPECT_EQ(s->table->header.record_count, 0);

    // The append sets the current record alone; the flags stay until a placement.
    db_append(s.get(), bytes_of({"AA", 1, "x"}).data());
    EXPECT_EQ(pos(s.get()), (Position{1, 1, 1}));
    db_goto(s.get(), 1);
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));
    db_close(std::move(s));
    auto file = read_bytes(table);
    EXPECT_EQ(le32(file, 4), 1);
    EXPECT_EQ(file.size(), size_t(3 * 32 + 34 + 15));
}

TEST_F(Session, OpenSessionListNewestFirst) {
    build({{"AA", 1, "a"}});
    SessionPtr a = open({});
    SessionPtr b = open({});
    EXPECT_EQ(db_open_sessions(), b.get());
    EXPECT_EQ(b->next, a.get());
    db_close(std::move(b));
    EXPECT_EQ(db_open_sessions(), a.get());
    EXPECT_EQ(a->next, nullptr);
    a.reset();   // released without db_close: still taken out of the list
    EXPECT_EQ(db_open_sessions(), nullptr);
    EXPECT_EQ(db_open(dir.file("missing.dat")), nullptr);
    EXPECT_EQ(error_code(), 3);
    EXPECT_EQ(db_open_sessions(), nullptr);
}

TEST_F(Session, TenIndexesAtMost) {
    build({{"CC", 3, "c"}, {"AA", 1, "a"}, {"BB", 2, "b"}});
    SessionPtr s = open({});
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));
    // Built over the records: the first index controls, at its smallest key.
    ASSERT_EQ(db_create_index(s.get(), dir.file("k1.ix"), "KUBUN", 0), 1);
    EXPECT_EQ(s->controlling, 1);
    EXPECT_EQ(pos(s.get()), (Position{2, 0, 0}));
    for (int i = 2; i <= 9; ++i)
        ASSERT_EQ(db_create_index(s.get(), dir.file("k" + std::to_string(i) + ".ix"), "NUM", 0), i);
    ASSERT_EQ(db_attach_index(s.get(), ix1), 10);
    EXPECT_EQ(s->controlling, 1);

    set_error_code(0);
    EXPECT_EQ(db_attach_index(s.get(), ix0), 0);
    EXPECT_EQ(error_code(), 4);
    set_error_code(0);
    EXPECT_EQ(db_create_index(s.get(), dir.file("k11.ix"), "KUBUN", 0), 0);
    EXPECT_EQ(error_code(), 4);
    EXPECT_FALSE(plat::file_exists(dir.file("k11.ix")));
    EXPECT_EQ(s->index_count, 10);
    EXPECT_EQ(s->indexes[0], nullptr);

    // Every index follows the append.
    db_append(s.get(), bytes_of({"AB", 0, "d"}).data());
    for (int i = 1; i <= 10; ++i) {
        expect_sound(s->indexes[size_t(i)].get());
        EXPECT_EQ(leaf_records(s->indexes[size_t(i)].get()).size(), 4u) << i;
    }
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 4, 3, 1}));
    EXPECT_EQ(leaf_records(s->indexes[10].get()), (std::vector<int32_t>{4, 2, 3, 1}));
    db_close(std::move(s));
}

TEST_F(Session, FirstAttachedIndexControls) {
    build({{"CC", 1, "c"}, {"AA", 3, "a"}, {"BB", 2, "b"}});
    SessionPtr s = open({ix1, ix0});
    EXPECT_EQ(s->controlling, 1);
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));   // NUM 1
    db_select_index(s.get(), 2);
    EXPECT_EQ(pos(s.get()), (Position{2, 0, 0}));   // KUBUN AA
    db_select_index(s.get(), 3);                     // not attached: nothing changes
    EXPECT_EQ(s->controlling, 2);
    db_close(std::move(s));
}

TEST_F(Session, SeekListsMatchingRecordsInKeyOrder) {
    // Key order of KUBUN: AA(2) NA(3) NB(1) NC(5) ND(7) NE(4) X(6); NC is deleted.
    build({{"NB", 12, "1"}, {"AA", 5, "2"}, {"NA", 12, "3"}, {"NE", 7, "4"}, {"NC", 12, "5"}, {"X", 120, "6"},
           {"ND", 1, "7"}},
          {5});
    SessionPtr s = open({ix0, ix1});

    EXPECT_EQ(seek(s.get(), ""), (std::vector<int32_t>{1, 2, 0, 6, 3, 5}));
    EXPECT_EQ(pos(s.get()), (Position{8, 0, 1}));   // ran off the end
    EXPECT_EQ(seek(s.get(), "N"), (std::vector<int32_t>{2, 0, 6, 3}));
    EXPECT_EQ(pos(s.get()), (Position{6, 0, 0}));   // on X, the first key that does not match
    EXPECT_EQ(seek(s.get(), "NB"), (std::vector<int32_t>{0}));
    EXPECT_EQ(seek(s.get(), "NBB"), (std::vector<int32_t>{}));
    EXPECT_EQ(seek(s.get(), "Z"), (std::vector<int32_t>{}));

    // max 3 of five matching: the deleted NC does not count; the session stays on
    // the third one stored.
    EXPECT_EQ(seek(s.get(), "N", 3), (std::vector<int32_t>{2, 0, 6}));
    EXPECT_EQ(pos(s.get()), (Position{7, 0, 0}));

    // Nothing for max below 1, or a text longer than the key (4 bytes).
    Position before = pos(s.get());
    EXPECT_EQ(seek(s.get(), "N", 0), (std::vector<int32_t>{}));
    EXPECT_EQ(pos(s.get()), before);
    EXPECT_EQ(seek(s.get(), "NB  X"), (std::vector<int32_t>{}));
    EXPECT_EQ(seek(s.get(), "NB  "), (std::vector<int32_t>{0}));

    // A number key from text: 12 and 12.0 are the same key; the deleted one is left out.
    db_select_index(s.get(), 2);
    EXPECT_EQ(seek(s.get(), "12"), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(seek(s.get(), " 12.0abc"), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(seek(s.get(), "1"), (std::vector<int32_t>{6}));   // a number, not a prefix

    // With the switch off the deleted record is listed.
    set_skip_deleted(0);
    EXPECT_EQ(seek(s.get(), "12"), (std::vector<int32_t>{4, 2, 0}));

    // Without a controlling index: nothing stored, nothing moved.
    db_select_index(s.get(), 0);
    before = pos(s.get());
    EXPECT_EQ(seek(s.get(), ""), (std::vector<int32_t>{}));
    EXPECT_EQ(pos(s.get()), before);
    db_close(std::move(s));
}

TEST_F(Session, SkipOffBothEnds) {
    build({{"CC", 1, "c"}, {"AA", 2, "a"}, {"BB", 3, "b"}});
    SessionPtr s = open({});
    // Record-number order.
    db_goto(s.get(), 3);
    db_skip(s.get(), 1);
    EXPECT_EQ(pos(s.get()), (Position{4, 0, 1}));
    db_skip(s.get(), -1);
    EXPECT_EQ(pos(s.get()), (Position{3, 0, 0}));
    db_goto(s.get(), 1);
    db_skip(s.get(), -1);
    EXPECT_EQ(pos(s.get()), (Position{1, 1, 0}));
    db_skip(s.get(), -5);
    EXPECT_EQ(pos(s.get()), (Position{1, 1, 0}));

    // Key order AA(2) BB(3) CC(1).
    ASSERT_EQ(db_attach_index(s.get(), ix0), 1);
    EXPECT_EQ(pos(s.get()), (Position{2, 0, 0}));
    db_skip(s.get(), 2);
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));
    db_skip(s.get(), 1);
    EXPECT_EQ(pos(s.get()), (Position{4, 0, 1}));
    db_skip(s.get(), -1);   // from after the last: the last key
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));
    db_skip(s.get(), -5);
    EXPECT_EQ(pos(s.get()), (Position{1, 1, 0}));
    db_skip(s.get(), 1);    // from before the first: the first key
    EXPECT_EQ(pos(s.get()), (Position{2, 0, 0}));
    db_close(std::move(s));
}

TEST_F(Session, GotoFindsTheRecordAmongEqualKeys) {
    // Appended one by one, equal keys go newest first: order 3, 2, 1, then 4.
    build({{"AA", 1, "1"}, {"AA", 2, "2"}, {"AA", 3, "3"}, {"BB", 4, "4"}});
    SessionPtr s = open({ix0});
    EXPECT_EQ(pos(s.get()), (Position{3, 0, 0}));
    db_goto(s.get(), 2);
    db_skip(s.get(), 1);
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));
    db_goto(s.get(), 2);
    db_skip(s.get(), -1);
    EXPECT_EQ(pos(s.get()), (Position{3, 0, 0}));
    // A number outside the table: code 8, placed there all the same.
    set_error_code(0);
    db_goto(s.get(), 9);
    EXPECT_EQ(error_code(), 8);
    EXPECT_EQ(pos(s.get()), (Position{9, 0, 0}));
    db_close(std::move(s));
}

TEST_F(Session, GoTopPassesOverDeletedRecords) {
    build({{"BB", 1, "1"}, {"AA", 2, "2"}, {"CC", 3, "3"}}, {1, 2, 3});
    SessionPtr s = open({});
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));   // opening does not skip
    db_go_top(s.get());
    EXPECT_EQ(pos(s.get()), (Position{4, 0, 1}));
    ASSERT_EQ(db_attach_index(s.get(), ix0), 1);
    EXPECT_EQ(pos(s.get()), (Position{4, 0, 1}));
    set_skip_deleted(0);
    db_go_top(s.get());
    EXPECT_EQ(pos(s.get()), (Position{2, 0, 0}));
    db_close(std::move(s));

    build({{"BB", 1, "1"}, {"AA", 2, "2"}, {"CC", 3, "3"}}, {2});
    set_skip_deleted(1);
    s = open({ix0});
    EXPECT_EQ(pos(s.get()), (Position{1, 0, 0}));   // AA is deleted: BB
    db_close(std::move(s));
}

TEST_F(Session, UpdateMovesOnlyTheKeysThatChanged) {
    build({{"BB", 1, "1"}, {"AA", 2, "2"}, {"CC", 3, "3"}, {"DD", 4, "4"}});
    // Plain: the files are looked at while the session is open.
    SessionPtr s = open({ix0, ix1}, IoOptions::plain());

    // Same keys: only the record changes.
    auto ix0_before = read_bytes(ix0);
    auto ix1_before = read_bytes(ix1);
    db_goto(s.get(), 2);
    db_update(s.get(), bytes_of({"AA", 2, "two"}).data());
    EXPECT_EQ(read_bytes(ix0), ix0_before);
    EXPECT_EQ(read_bytes(ix1), ix1_before);

    // NUM of record 2 changes from 2 to 9: ix1 moves, ix0 keeps its bytes.
    db_goto(s.get(), 2);
    db_update(s.get(), bytes_of({"AA", 9, "two"}).data());
    EXPECT_EQ(read_bytes(ix0), ix0_before);
    EXPECT_NE(read_bytes(ix1), ix1_before);
    expect_sound(s->indexes[2].get());
    EXPECT_EQ(leaf_records(s->indexes[2].get()), (std::vector<int32_t>{1, 3, 4, 2}));
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 1, 3, 4}));

    // KUBUN of record 1 changes from BB to ZZ.
    db_goto(s.get(), 1);
    db_update(s.get(), bytes_of({"ZZ", 1, "1"}).data());
    expect_sound(s->indexes[1].get());
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(seek(s.get(), "BB"), (std::vector<int32_t>{}));
    EXPECT_EQ(seek(s.get(), "ZZ"), (std::vector<int32_t>{0}));
    db_close(std::move(s));

    // The table holds the new bytes.
    auto file = read_bytes(table);
    int32_t at = le32(file, 8);
    EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 15), " ZZ     1" "1     ");
    EXPECT_EQ(std::string(file.begin() + at + 15, file.begin() + at + 30), " AA     9" "two   ");
}

TEST_F(Session, UpdateWithoutCurrentRecordWritesNothing) {
    build({{"AA", 1, "1"}});
    SessionPtr s = open({ix0});
    auto before = read_bytes(table);
    db_skip(s.get(), 1);
    ASSERT_EQ(s->after_last, 1);
    db_update(s.get(), bytes_of({"ZZ", 1, "1"}).data());
    EXPECT_EQ(error_code(), 9);
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{1}));
    db_close(std::move(s));
    EXPECT_EQ(read_bytes(table), before);
}

TEST_F(Session, ShortRecordWriteStillUpdatesIndexes) {
    build({{"BB", 1, "1"}});
    SessionPtr s = open({ix0}, IoOptions::plain());
    {
        testsupport::FaultGuard fault(1, true);   // the record write comes back short
        db_append(s.get(), bytes_of({"AA", 2, "2"}).data());
    }
    EXPECT_EQ(error_code(), 12);
    EXPECT_EQ(s->table->header.record_count, 2);
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 1}));
    db_close(std::move(s));
}

// Held appends are written at close, ahead of the header: a short write there
// is reported, and the header still counts the record.
TEST_F(Session, ShortHeldWriteIsReportedAtClose) {
    build({{"BB", 1, "1"}});
    SessionPtr s = open({ix0});
    db_append(s.get(), bytes_of({"AA", 2, "2"}).data());
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 1}));
    {
        testsupport::FaultGuard fault(1, true);   // the held record comes back short
        db_close(std::move(s));
    }
    EXPECT_EQ(error_code(), 12);
    EXPECT_EQ(le32(read_bytes(table), 4), 2);
}

// Appends past 64 KiB of records, updates and seeks through the sessions: the
// table and both indexes get the same bytes either way.
TEST_F(Session, HeldAndPlainWritesGiveTheSameFiles) {
    std::vector<std::vector<uint8_t>> files[2];
    for (bool plain : {true, false}) {
        const IoOptions io = plain ? IoOptions::plain() : IoOptions::buffered();
        for (const auto& f : {table, ix0, ix1}) plat::file_remove(f);
        std::vector<Rec> recs;
        std::vector<std::string> names;
        for (int i = 0; i < 5000; ++i) names.push_back(std::to_string(i));
        const char* kubun[] = {"AA", "BB", "CC", "DD", "EE"};
        for (int i = 0; i < 5000; ++i) recs.push_back({kubun[(i * 7) % 5], (i * 37) % 1000, names[size_t(i)].c_str()});
        build(recs, {}, io);
        SessionPtr s = open({ix0, ix1}, io);
        for (int32_t r : {4999, 3, 2500, 4, 4998}) {
            db_goto(s.get(), r);
            db_update(s.get(), bytes_of({"ZZ", r, "upd"}).data());
        }
        for (int i = 0; i < 3; ++i) db_append(s.get(), bytes_of({"AB", i, "more"}).data());
        EXPECT_EQ(seek(s.get(), "ZZ").size(), 5u);
        db_goto(s.get(), 5001);
        db_update(s.get(), bytes_of({"AC", 7, "last"}).data());
        db_close(std::move(s));
        for (const auto& f : {table, ix0, ix1}) files[plain ? 1 : 0].push_back(read_bytes(f));
    }
    EXPECT_EQ(error_code(), 0);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(files[0][i] == files[1][i]) << i;
}

TEST_F(Session, CreateFailures) {
    EXPECT_EQ(db_create(dir.file("no/such/dir.dat"), kFields, 3), nullptr);
    EXPECT_EQ(error_code(), 2);
    build({{"AA", 1, "1"}});
    SessionPtr s = open({});
    set_error_code(0);
    EXPECT_EQ(db_attach_index(s.get(), dir.file("missing.ix")), 0);
    EXPECT_EQ(error_code(), 3);
    // An expression naming no field: the build fails, the index is attached anyway.
    ASSERT_EQ(db_attach_index(s.get(), ix0), 1);
    set_error_code(0);
    EXPECT_EQ(db_create_index(s.get(), dir.file("bad.ix"), "NOPE", 0), 2);
    EXPECT_EQ(error_code(), 13);
    db_close(std::move(s));
}

}  // namespace

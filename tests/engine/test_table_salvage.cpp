// Old tables read as their files prove them: records past a header count that
// lags, and an index held against its table before it is trusted.
//
// The fixture is a table of three fields (KUBUN C 4, NUM N 3, BIN B 2; record
// length 10, header length 129) with an index on KUBUN, written through
// T_ISAM_FILE as the old program wrote it (appends, each key inserted), then
// damaged byte by byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/isam_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const FieldDef kFields[] = {{"KUBUN", 'C', 4, 0}, {"NUM", 'N', 3, 0}, {"BIN", 'B', 2, 0}, {"", 0, 0, 0}};
const IndexDef kIndexes[] = {{"t.ix0", "KUBUN", 0}, {nullptr, nullptr, 0}};
constexpr size_t kHeader = 32 * 3 + 33, kRecord = 10;
constexpr size_t kBlock = 4 + 2 + 2;   // KUBUN, NUM as a 16-bit integer, BIN

struct Row {
    std::string kubun;
    int16_t num;
};

// Writes the rows as a table with its index in dir; the index of the first
// `indexed` rows alone is kept aside in t.ix0.short when indexed < rows.
void write_table(const std::string& dir, const std::vector<Row>& rows, size_t indexed = SIZE_MAX) {
    T_ISAM_FILE t;
    t.Define("t.dat", kFields, kIndexes, dir.c_str());
    ASSERT_EQ(t.Create(), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == indexed) {
            t.Close();
            testsupport::write_bytes(dir + "t.ix0.short", testsupport::read_bytes(dir + "t.ix0"));
            ASSERT_EQ(t.Open(), 0);
        }
        uint8_t block[kBlock] = {};
        std::memcpy(block, rows[i].kubun.data(), std::min<size_t>(4, rows[i].kubun.size()));
        le::put16(block + 4, uint16_t(rows[i].num));
        block[6] = 0;   // binary bytes may hold NULs
        block[7] = uint8_t(i);
        t.WriteRecord(-1, block);
    }
    t.Close();
}

struct Reading {
    std::vector<int32_t> order;   // CollectOrder's record numbers, from 0
    int32_t count = 0;            // the records the table is read as holding
    std::vector<int32_t> taken;
    std::vector<T_ISAM_FILE::IndexRepair> repairs;
};

Reading read_table(const std::string& dir, bool salvage, const char* value = "") {
    T_ISAM_FILE t;
    t.SetReadOnly(true);
    t.SetSalvage(salvage);
    t.Define("t.dat", kFields, kIndexes, dir.c_str());
    Reading r;
    if (t.Open() != 0) return r;
    r.count = t.Session()->table->header.record_count;
    std::vector<int32_t> list(64);
    list.resize(size_t(std::max(0, t.CollectOrder(list.data(), "KUBUN", value, 64))));
    r.order = list;
    if (const ProvenRecords* p = t.Proven()) r.taken = p->taken;
    r.repairs = t.IndexRepairs();
    t.Close();
    return r;
}

void edit(const std::string& path, const std::function<void(Bytes&)>& change) {
    Bytes b = testsupport::read_bytes(path);
    change(b);
    testsupport::write_bytes(path, b);
}

void set_count(Bytes& b, int32_t n) { le::put32(&b[4], n); }
uint8_t* record(Bytes& b, int32_t n) { return &b[kHeader + size_t(n - 1) * kRecord]; }

// Five rows; "bb" twice, so that the index's order of equal keys shows.
const std::vector<Row> kRows = {{"cc", 1}, {"bb", 2}, {"aa", 3}, {"bb", 4}, {"dd", 5}};

TEST(TableSalvage, RecordsPastAStaleCountAreTakenWhenTheFilesProveThem) {
    struct Case {
        const char* what;
        bool short_index;                    // the index lacks the last two appends
        std::function<void(Bytes&)> damage;  // of the table file; its count is then lowered to 3
        std::vector<int32_t> taken;          // records past the count taken
        int32_t count;                       // records the table is read as holding
        std::vector<int32_t> order;          // CollectOrder, from 0
    };
    const Case cases[] = {
        {"an index names them", false, nullptr, {4, 5}, 5, {2, 3, 1, 0, 4}},
        {"an index names them; a record cut short follows", false, [](Bytes& b) { b.insert(b.end(), {' ', 'x', 'y'}); },
         {4, 5}, 5, {2, 3, 1, 0, 4}},
        {"they end the file, with its end mark", true, nullptr, {4, 5}, 5, {2, 1, 3, 0, 4}},
        {"they end the file, without an end mark", true, [](Bytes& b) { b.pop_back(); }, {4, 5}, 5, {2, 1, 3, 0, 4}},
        {"unnamed, and a record cut short follows", true, [](Bytes& b) { b.insert(b.end(), {' ', 'x'}); }, {}, 3,
         {2, 1, 0}},
        {"an index names them, the first has no deletion mark", false, [](Bytes& b) { record(b, 4)[0] = 'X'; }, {5}, 5,
         {2, 1, 0, 4}},
        {"the first has no deletion mark", true, [](Bytes& b) { record(b, 4)[0] = 'X'; }, {5}, 5, {2, 1, 0, 4}},
        {"the last has a NUL in a text field", true, [](Bytes& b) { record(b, 5)[3] = 0; }, {}, 3, {2, 1, 0}},
        {"the first has no number in its number field", true, [](Bytes& b) { std::memcpy(record(b, 4) + 5, "1x3", 3); },
         {5}, 5, {2, 1, 0, 4}},
        {"the last is a copy of a live record", true,
         [](Bytes& b) { std::memcpy(record(b, 5), record(b, 1), kRecord); }, {4}, 4, {2, 1, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        write_table(dir.path(), kRows, c.short_index ? 3 : SIZE_MAX);
        if (c.short_index) testsupport::write_bytes(dir.file("t.ix0"), testsupport::read_bytes(dir.file("t.ix0.short")));
        const Bytes index = testsupport::read_bytes(dir.file("t.ix0"));
        edit(dir.file("t.dat"), [&](Bytes& b) {
            if (c.damage) c.damage(b);
            set_count(b, 3);
        });
        const Bytes table = testsupport::read_bytes(dir.file("t.dat"));
        const Reading r = read_table(dir.path(), true);
        EXPECT_EQ(r.taken, c.taken);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.order, c.order);
        // Read, never written.
        EXPECT_EQ(testsupport::read_bytes(dir.file("t.dat")), table);
        EXPECT_EQ(testsupport::read_bytes(dir.file("t.ix0")), index);
        // Trusted as it lies, the table holds three records.
        EXPECT_EQ(read_table(dir.path(), false).order.size(), 3u);
    }
}

TEST(TableSalvage, ACountBeyondTheFileIsReadAsTheRecordsItHolds) {
    testsupport::TempDir dir;
    write_table(dir.path(), kRows);
    edit(dir.file("t.dat"), [](Bytes& b) { set_count(b, 9); });
    EXPECT_EQ(read_table(dir.path(), false).count, 0) << "refused when trusted";
    const Reading r = read_table(dir.path(), true);
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.order, (std::vector<int32_t>{2, 3, 1, 0, 4}));
}

// A sound index is used as it lies: its order of equal keys (a key inserted
// goes before the equal keys already there) is kept. An index that is not
// sound gives way to the order of an index built from the table: key, then
// record number.
TEST(TableSalvage, AnIndexIsTrustedOnlyWhenItHoldsItsTable) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> damage;
        std::vector<int32_t> hidden;   // records (from 1) the damaged index does not name once under their key
    };
    const Case cases[] = {
        {"sound", [](const std::string&) {}, {}},
        {"missing", [](const std::string& d) { plat::file_remove(d + "t.ix0"); }, {1, 2, 3, 4, 5}},
        {"its root past its end", [](const std::string& d) { edit(d + "t.ix0", [](Bytes& b) { le::put32(&b[0], 40); }); },
         {1, 2, 3, 4, 5}},
        {"one key byte changed, the tree still in order",
         [](const std::string& d) {
             // The leaf (node 1) holds aa, bb(4), bb(2), cc, dd; entry size 12, key at 12.
             edit(d + "t.ix0", [](Bytes& b) { b[512 + 12 + 3 * 12 + 1] = 'd'; });   // "cc" becomes "cd"
         },
         {1}},
        {"an entry names a record past the table",
         [](const std::string& d) { edit(d + "t.ix0", [](Bytes& b) { le::put32(&b[512 + 8 + 4 * 12], 9); }); }, {5}},
        {"the last appends missing",
         [](const std::string& d) { testsupport::write_bytes(d + "t.ix0", testsupport::read_bytes(d + "t.ix0.short")); },
         {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        write_table(dir.path(), kRows, 3);
        c.damage(dir.path());
        const Reading r = read_table(dir.path(), true);
        if (c.hidden.empty()) {
            EXPECT_TRUE(r.repairs.empty());
            EXPECT_EQ(r.order, (std::vector<int32_t>{2, 3, 1, 0, 4})) << "the index's own order";
            EXPECT_EQ(r.order, read_table(dir.path(), false).order);
            continue;
        }
        ASSERT_EQ(r.repairs.size(), 1u);
        EXPECT_EQ(r.repairs[0].path, dir.file("t.ix0"));
        EXPECT_FALSE(r.repairs[0].why.empty());
        EXPECT_EQ(r.repairs[0].hidden, c.hidden);
        EXPECT_EQ(r.order, (std::vector<int32_t>{2, 1, 3, 0, 4})) << "the built order";
        // A search for the records of a key in the built order.
        EXPECT_EQ(read_table(dir.path(), true, "bb").order, (std::vector<int32_t>{1, 3}));
        EXPECT_EQ(read_table(dir.path(), true, "b").order, (std::vector<int32_t>{1, 3}));
        EXPECT_TRUE(read_table(dir.path(), true, "ab").order.empty());
        EXPECT_TRUE(read_table(dir.path(), true, "bbbbb").order.empty()) << "longer than the key";
    }
}

// A file call that fails or comes back short once, anywhere in the reading of
// a sound set, never makes its index look damaged: damage is found twice.
TEST(TableSalvage, AFailedCallDoesNotReplaceASoundIndex) {
    testsupport::TempDir dir;
    write_table(dir.path(), kRows);
    for (bool short_io : {false, true})
        for (long nth = 1; nth <= 40; ++nth) {
            SCOPED_TRACE("call " + std::to_string(nth) + (short_io ? " short" : " failing"));
            Reading r;
            {
                testsupport::FaultGuard fault(nth, short_io);
                r = read_table(dir.path(), true);
            }
            EXPECT_TRUE(r.repairs.empty()) << r.repairs[0].why;
        }
}

}  // namespace

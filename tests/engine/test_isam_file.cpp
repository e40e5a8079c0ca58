// T_ISAM_FILE: field splitting, the packing of every slot type between the
// field-value block and the record image, listing by an index, writes that
// reach every index, files of another layout, and the fatal stops.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/isam_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using testsupport::le32;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// Block layout: KUBUN 0..9, NUM 10..13, SMALL 14..15, PRICE 16..23, FLAGS 24..27,
// DATA 28..1027. Record image: KUBUN 10, NUM 10, SMALL 5, PRICE 8, FLAGS 4,
// DATA1..DATA4 4 x 250: 1037 bytes, record length 1038.
const FieldDef kFields[] = {
    {"KUBUN", 'C', 10, 0}, {"NUM", 'N', 10, 0}, {"SMALL", 'N', 5, 0}, {"PRICE", 'N', 8, 2},
    {"FLAGS", 'B', 4, 0},  {"DATA", 'B', 1000, 0}, {"", 0, 0, 0},
};
const IndexDef kIndexes[] = {{"t.ix0", "KUBUN", 0}, {"t.ix1", "NUM", 0}, {nullptr, nullptr, 0}};

constexpr size_t kBlock = 1028;
constexpr size_t kImage = 1037;
enum : size_t { B_KUBUN = 0, B_NUM = 10, B_SMALL = 14, B_PRICE = 16, B_FLAGS = 24, B_DATA = 28 };
enum : size_t { I_KUBUN = 0, I_NUM = 10, I_SMALL = 20, I_PRICE = 25, I_FLAGS = 33, I_DATA = 37 };

struct Block {
    std::vector<uint8_t> b = std::vector<uint8_t>(kBlock, 0);
    Block& kubun(const std::string& s) {
        std::fill_n(b.begin() + B_KUBUN, 10, 0);
        std::memcpy(b.data() + B_KUBUN, s.data(), std::min<size_t>(s.size(), 10));
        return *this;
    }
    Block& num(int32_t v) { le::put32(b.data() + B_NUM, v); return *this; }
    Block& small(int16_t v) { le::put16(b.data() + B_SMALL, static_cast<uint16_t>(v)); return *this; }
    Block& price(double v) { le::put_double(b.data() + B_PRICE, v); return *this; }
    std::string text(size_t at, size_t n) const { return std::string(b.begin() + long(at), b.begin() + long(at + n)); }
};

std::string image_of(const std::vector<uint8_t>& file, int32_t record) {
    size_t at = size_t(le32(file, 8)) + size_t(record - 1) * size_t(le32(file, 12)) + 1;
    return std::string(file.begin() + long(at), file.begin() + long(at + kImage));
}

void mark_deleted(const std::string& path, std::vector<int32_t> records) {
    auto file = read_bytes(path);
    for (int32_t k : records) file.at(size_t(le32(file, 8)) + size_t(k - 1) * size_t(le32(file, 12))) = '*';
    write_bytes(path, file);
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

class IsamFile : public ::testing::Test {
protected:
    void SetUp() override { set_error_code(0); }
    void define(T_ISAM_FILE& f) { f.Define("t.dat", kFields, kIndexes, dir.path().c_str()); }

    // Creates the table and appends blocks with the given KUBUN and NUM values.
    void make(const std::vector<std::pair<std::string, int32_t>>& recs) {
        T_ISAM_FILE f;
        define(f);
        ASSERT_EQ(f.Create(), 0);
        for (const auto& [k, n] : recs) f.WriteRecord(-1, Block().kubun(k).num(n).b.data());
        f.Close();
    }

    // Every record number listed for the value, with a list sized from the table.
    std::vector<int32_t> collect(T_ISAM_FILE& f, const char* expr, const char* value) {
        EXPECT_EQ(f.Open(), 0);
        int32_t count = f.Session()->table->header.record_count;
        std::vector<int32_t> out(size_t(count) + 1, -7);
        int32_t n = f.CollectOrder(out.data(), expr, value, count);
        EXPECT_EQ(out[size_t(n)], -7);
        out.resize(size_t(n));
        return out;
    }

    TempDir dir;
    std::string table = dir.file("t.dat");
};

TEST_F(IsamFile, LongFieldsAreSplitIntoSlots) {
    const FieldDef fields[] = {{"DATA", 'B', 1000, 0}, {"X", 'C', 251, 0}, {"Y", 'C', 250, 0},
                               {"Z", 'B', 500, 0},     {"", 0, 0, 0}};
    const IndexDef none[] = {{nullptr, nullptr, 0}};
    T_ISAM_FILE f;
    f.Define("s.dat", fields, none, dir.path().c_str());
    EXPECT_EQ(f.TablePath(), dir.file("s.dat"));
    EXPECT_EQ(f.BlockSize(), 2001u);
    ASSERT_EQ(f.Create(), 0);
    f.Close();

    TablePtr t = tbl_open(dir.file("s.dat"));
    ASSERT_TRUE(t);
    struct Expect { const char* name; char type; int length; } expect[] = {
        {"DATA1", 'C', 250}, {"DATA2", 'C', 250}, {"DATA3", 'C', 250}, {"DATA4", 'C', 250}, {"X1", 'C', 250},
        {"X2", 'C', 1},      {"Y", 'C', 250},     {"Z1", 'C', 250},    {"Z2", 'C', 250},
    };
    ASSERT_EQ(t->field_count, 9);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(t->fields[i].name, expect[i].name);
        EXPECT_EQ(t->fields[i].type, expect[i].type) << expect[i].name;
        EXPECT_EQ(t->fields[i].length, expect[i].length) << expect[i].name;
    }
    EXPECT_EQ(t->header.record_length, 2002);
    tbl_close(std::move(t));
}

TEST_F(IsamFile, CreateMakesEveryIndexInTheDirectory) {
    set_skip_deleted(0);
    T_ISAM_FILE f;
    define(f);
    EXPECT_EQ(skip_deleted(), 1);   // every Define switches it on
    EXPECT_FALSE(f.IsOpen());
    ASSERT_EQ(f.Create(), 0);
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Session()->index_count, 2);
    f.Close();
    EXPECT_EQ(f.Session(), nullptr);
    EXPECT_EQ(read_bytes(dir.file("t.ix0")).size(), 1024u);
    EXPECT_EQ(read_bytes(dir.file("t.ix1")).size(), 1024u);
    auto file = read_bytes(table);
    EXPECT_EQ(le32(file, 12), int32_t(kImage + 1));
    EXPECT_EQ(file[36 + 32 * 4 + 11], 'C');   // FLAGS is declared C
    EXPECT_EQ(file[36 + 32 * 1 + 11], 'N');
}

TEST_F(IsamFile, TextFieldsRoundTrip) {
    T_ISAM_FILE f;
    define(f);
    ASSERT_EQ(f.Create(), 0);
    f.WriteRecord(-1, Block().kubun("abc").b.data());
    f.WriteRecord(-1, Block().kubun("0123456789").num(5).b.data());   // full: no NUL
    // Lead byte of "あ" last in the field, its trail byte beyond it.
    Block cut;
    std::memcpy(cut.b.data(), "abcdefghi\x82", 10);
    cut.b[B_NUM] = 0xA0;
    f.WriteRecord(-1, cut.b.data());
    f.WriteRecord(-1, Block().kubun("  x \x82\xA0").b.data());
    f.Close();

    auto file = read_bytes(table);
    EXPECT_EQ(image_of(file, 1).substr(I_KUBUN, 10), "abc       ");
    EXPECT_EQ(image_of(file, 2).substr(I_KUBUN, 10), "0123456789");
    EXPECT_EQ(image_of(file, 3).substr(I_KUBUN, 10), "abcdefghi ");
    EXPECT_EQ(image_of(file, 4).substr(I_KUBUN, 10), "  x \x82\xA0    ");

    Block b;
    f.ReadRecord(0, b.b.data());
    EXPECT_EQ(b.text(B_KUBUN, 10), std::string("abc\0\0\0\0\0\0\0", 10));
    f.ReadRecord(1, b.b.data());
    EXPECT_EQ(b.text(B_KUBUN, 10), "0123456789");
    EXPECT_EQ(le::get32(b.b.data() + B_NUM), 5);
    f.ReadRecord(3, b.b.data());
    EXPECT_EQ(b.text(B_KUBUN, 10), std::string("  x \x82\xA0\0\0\0\0", 10));   // leading blanks stay
}

TEST_F(IsamFile, NumberFieldsRoundTrip) {
    T_ISAM_FILE f;
    define(f);
    ASSERT_EQ(f.Create(), 0);
    f.WriteRecord(-1, Block().num(123).small(-12).price(3.5).b.data());
    f.WriteRecord(-1, Block().num(-999999999).small(32767).price(99999.99).b.data());
    // Wider than their fields: INT32_MIN takes 11 characters, -32768 six, 123456.78 nine.
    Block wide = Block().kubun("k").num(INT32_MIN).small(-32768).price(123456.78);
    std::memcpy(wide.b.data() + B_FLAGS, "FLAG", 4);
    f.WriteRecord(-1, wide.b.data());
    f.Close();

    auto file = read_bytes(table);
    std::string r1 = image_of(file, 1), r2 = image_of(file, 2), r3 = image_of(file, 3);
    EXPECT_EQ(r1.substr(I_NUM, 23), "       123  -12    3.50");
    EXPECT_EQ(r2.substr(I_NUM, 23), "-9999999993276799999.99");
    EXPECT_EQ(r3.substr(I_KUBUN, 37), "k         ***********************FLAG");

    Block b;
    f.ReadRecord(0, b.b.data());
    EXPECT_EQ(le::get32(b.b.data() + B_NUM), 123);
    EXPECT_EQ(int16_t(le::get16(b.b.data() + B_SMALL)), -12);
    EXPECT_EQ(le::get_double(b.b.data() + B_PRICE), 3.5);
    f.ReadRecord(2, b.b.data());   // the stars read as no number
    EXPECT_EQ(le::get32(b.b.data() + B_NUM), 0);
    EXPECT_EQ(le::get_double(b.b.data() + B_PRICE), 0.0);
    f.Close();

    // Hand-made texts: blank, leading blanks and trailing junk, a 5-digit value
    // that a 16-bit integer cannot hold, an exponent.
    std::string r = r1;
    r.replace(I_NUM, 23, "          99999 1.5e2x ");
    auto image = read_bytes(table);
    std::memcpy(image.data() + le32(image, 8) + 1, r.data(), kImage);
    write_bytes(table, image);
    f.ReadRecord(0, b.b.data());
    EXPECT_EQ(le::get32(b.b.data() + B_NUM), 0);
    EXPECT_EQ(int16_t(le::get16(b.b.data() + B_SMALL)), int16_t(99999 - 65536));
    EXPECT_EQ(le::get_double(b.b.data() + B_PRICE), 150.0);

    // A field with decimals reads as a decimal number, and as a number key
    // reads it: words are no number, a magnitude beyond a double is infinite.
    const std::pair<const char*, double> prices[] = {
        {"inf     ", 0.0}, {"infinity", 0.0}, {"  nan   ", 0.0}, {"-INF    ", 0.0}, {"0x1A    ", 0.0},
        {"1e999   ", HUGE_VAL}, {"-9e9999 ", -HUGE_VAL}, {"1e-999  ", 0.0}, {" +2.5e1x", 25.0},
    };
    for (const auto& [text, value] : prices) {
        SCOPED_TRACE(text);
        r.replace(I_PRICE, 8, text);
        std::memcpy(image.data() + le32(image, 8) + 1, r.data(), kImage);
        write_bytes(table, image);
        f.Close();
        f.ReadRecord(0, b.b.data());
        EXPECT_EQ(le::get_double(b.b.data() + B_PRICE), value);
        EXPECT_EQ(parse_number(text, 8), value);
    }
}

TEST_F(IsamFile, BinaryFieldsAreCopiedRaw) {
    T_ISAM_FILE f;
    define(f);
    ASSERT_EQ(f.Create(), 0);
    Block in = Block().kubun("bin");
    const uint8_t flags[] = {0x00, 0x01, 0x20, 0x20};
    std::memcpy(in.b.data() + B_FLAGS, flags, 4);
    for (size_t i = 0; i < 1000; ++i) in.b[B_DATA + i] = uint8_t(i % 251);
    f.WriteRecord(-1, in.b.data());
    f.Close();

    std::string img = image_of(read_bytes(table), 1);
    EXPECT_EQ(img.substr(I_FLAGS, 4), std::string("\x00\x01\x20\x20", 4));
    EXPECT_EQ(img.substr(I_DATA, 1000), in.text(B_DATA, 1000));

    Block out;
    std::fill(out.b.begin(), out.b.end(), 0xEE);
    f.ReadRecord(0, out.b.data());
    EXPECT_EQ(out.b, in.b);
}

TEST_F(IsamFile, CollectOrderListsByKeyPrefix) {
    make({{"N2", 1}, {"A", 2}, {"N1", 3}, {"N3", 4}, {"B", 5}, {"N0", 6}});
    mark_deleted(table, {4});
    T_ISAM_FILE f;
    define(f);
    EXPECT_EQ(collect(f, "KUBUN", ""), (std::vector<int32_t>{1, 4, 5, 2, 0}));
    EXPECT_EQ(collect(f, "KUBUN", "N"), (std::vector<int32_t>{5, 2, 0}));
    EXPECT_EQ(collect(f, "KUBUN", "N1"), (std::vector<int32_t>{2}));
    EXPECT_EQ(collect(f, "KUBUN", "Q"), (std::vector<int32_t>{}));
    EXPECT_EQ(collect(f, "NUM", "3"), (std::vector<int32_t>{2}));
    EXPECT_EQ(collect(f, "NUM", "4"), (std::vector<int32_t>{}));   // deleted
    // Only the index listed by is attached.
    EXPECT_EQ(f.Session()->index_count, 2);
    f.Close();
    EXPECT_EQ(collect(f, "NUM", "5"), (std::vector<int32_t>{4}));
    EXPECT_EQ(f.Session()->index_count, 1);

    int32_t out[2] = {-7, -7};
    EXPECT_EQ(f.CollectOrder(out, "KUBUN", "", 1), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -7);
}

TEST_F(IsamFile, WritesReachEveryIndex) {
    make({{"M", 5}});
    T_ISAM_FILE f;
    define(f);
    ASSERT_EQ(f.Open(), 0);
    TableSession* s = f.Session();
    EXPECT_EQ(f.Open(), 0);   // already open: the same session
    EXPECT_EQ(f.Session(), s);
    EXPECT_EQ(s->index_count, 0);

    f.WriteRecord(-1, Block().kubun("A").num(9).b.data());
    f.WriteRecord(-1, Block().kubun("Z").num(1).b.data());
    ASSERT_EQ(s->index_count, 2);
    for (int i = 1; i <= 2; ++i) expect_sound(s->indexes[size_t(i)].get());
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(leaf_records(s->indexes[2].get()), (std::vector<int32_t>{3, 1, 2}));

    // Rewriting record 0 moves its KUBUN key; NUM stays where it was.
    f.WriteRecord(0, Block().kubun("ZZ").num(5).b.data());
    expect_sound(s->indexes[1].get());
    EXPECT_EQ(leaf_records(s->indexes[1].get()), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(leaf_records(s->indexes[2].get()), (std::vector<int32_t>{3, 1, 2}));

    // A record number outside the table writes nothing.
    auto before = read_bytes(table);
    f.WriteRecord(3, Block().kubun("Q").b.data());
    EXPECT_EQ(error_code(), 8);
    EXPECT_EQ(read_bytes(table), before);

    Block b;
    f.ReadRecord(0, b.b.data());
    EXPECT_EQ(b.text(B_KUBUN, 2), "ZZ");
    f.Close();
    EXPECT_EQ(collect(f, "KUBUN", ""), (std::vector<int32_t>{1, 2, 0}));
    f.Close();
}

TEST_F(IsamFile, DestructorClosesTheTable) {
    make({});
    {
        T_ISAM_FILE f;
        define(f);
        f.WriteRecord(-1, Block().kubun("A").b.data());
        EXPECT_EQ(le32(read_bytes(table), 4), 0);   // the count reaches the file at close
    }
    EXPECT_EQ(le32(read_bytes(table), 4), 1);
    EXPECT_EQ(db_open_sessions(), nullptr);
}

TEST_F(IsamFile, ReadOutsideTheTableGivesAnEmptyRecord) {
    make({{"A", 7}});
    T_ISAM_FILE f;
    define(f);
    Block b = Block().kubun("junk").num(3);
    f.ReadRecord(0, b.b.data());
    for (int32_t n : {1, -1, INT32_MAX}) {
        set_error_code(0);
        Block out = Block().kubun("junk").num(3);
        f.ReadRecord(n, out.b.data());
        EXPECT_EQ(error_code(), 8);
        EXPECT_EQ(out.b, std::vector<uint8_t>(kBlock, 0)) << n;
    }
}

TEST_F(IsamFile, FileOfAnotherLayoutIsReadWithTheDefinition) {
    // The file has KUBUN and FLAGS only: record length 15.
    const FieldDef short_fields[] = {{"KUBUN", 'C', 10, 0}, {"FLAGS", 'B', 4, 0}, {"", 0, 0, 0}};
    const IndexDef short_indexes[] = {{"t.ix0", "KUBUN", 0}, {nullptr, nullptr, 0}};
    {
        T_ISAM_FILE s;
        s.Define("t.dat", short_fields, short_indexes, dir.path().c_str());
        ASSERT_EQ(s.Create(), 0);
        std::vector<uint8_t> block(14, 0);
        std::memcpy(block.data(), "short\0\0\0\0\0\x01\x02\x03\x04", 14);
        s.WriteRecord(-1, block.data());
    }
    write_bytes(dir.file("t.ix1"), read_bytes(dir.file("t.ix0")));

    T_ISAM_FILE f;
    define(f);
    Block b;
    std::fill(b.b.begin(), b.b.end(), 0xEE);
    f.ReadRecord(0, b.b.data());
    // KUBUN as it was; NUM gets the bytes of the file's FLAGS, the rest is missing.
    EXPECT_EQ(b.text(B_KUBUN, 10), std::string("short\0\0\0\0\0", 10));
    EXPECT_EQ(le::get32(b.b.data() + B_NUM), 0);
    EXPECT_EQ(b.text(B_FLAGS, 4), std::string(4, '\0'));
    EXPECT_EQ(b.text(B_DATA, 1000), std::string(1000, '\0'));

    // Writing with the longer definition stores what fits.
    f.WriteRecord(-1, Block().kubun("longer").num(42).b.data());
    f.Close();
    auto file = read_bytes(table);
    EXPECT_EQ(le32(file, 4), 2);
    EXPECT_EQ(file.size(), size_t(97 + 2 * 15 + 1));
    EXPECT_EQ(std::string(file.begin() + 97 + 15, file.begin() + 97 + 30), " longer" + std::string(8, ' '));
}

TEST_F(IsamFile, LongPaths) {
    std::string deep = dir.path();
    for (int i = 0; i < 6; ++i) deep += std::string(40, char('a' + i)) + "/";
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size(), 240u);
    T_ISAM_FILE f;
    f.Define("t.dat", kFields, kIndexes, deep.c_str());
    ASSERT_EQ(f.Create(), 0);
    f.WriteRecord(-1, Block().kubun("deep").b.data());
    f.Close();
    EXPECT_EQ(collect(f, "KUBUN", "deep"), (std::vector<int32_t>{0}));
    EXPECT_TRUE(plat::file_exists(deep + "t.ix1"));
}

// Each failure also stays with the object: the code of its operation that
// failed (Code, until ClearCode) and the cause of the file call that failed.
TEST_F(IsamFile, OpenAndCreateFailures) {
    T_ISAM_FILE f;
    define(f);
    EXPECT_EQ(f.Open(), 1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Code(), kErrOpen);
    EXPECT_EQ(f.Cause().kind, plat::FileErrorKind::NotFound);
    EXPECT_EQ(f.Cause().path, table);
    int32_t out[1] = {-7};
    EXPECT_EQ(f.CollectOrder(out, "KUBUN", "", 1), 0);
    EXPECT_EQ(out[0], -7);

    // The second index cannot be made: the object stays closed, the first index stays on disk.
    std::filesystem::create_directory(dir.file("t.ix1"));
    f.ClearCode();
    EXPECT_EQ(f.Create(), 1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(db_open_sessions(), nullptr);
    EXPECT_TRUE(plat::file_exists(dir.file("t.ix0")));
    EXPECT_EQ(f.Code(), kErrOpen);
    EXPECT_EQ(f.Cause().path, dir.file("t.ix1"));

    // An index that cannot be attached closes the whole object; listing gives 0.
    std::filesystem::remove(dir.file("t.ix1"));
    make({{"A", 1}});
    std::filesystem::remove(dir.file("t.ix1"));
    f.ClearCode();
    EXPECT_EQ(f.CollectOrder(out, "NUM", "", 1), 0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Code(), kErrOpen);
    EXPECT_EQ(f.Cause().kind, plat::FileErrorKind::NotFound);
    EXPECT_EQ(f.Cause().path, dir.file("t.ix1"));
    // Operations that work leave the object's code and the engine's as they were.
    f.ClearCode();
    set_error_code(kErrShortWrite);
    EXPECT_EQ(f.CollectOrder(out, "KUBUN", "", 1), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(f.Code(), kNoError);
    EXPECT_EQ(error_code(), kErrShortWrite);
    EXPECT_EQ(f.RawRecord(1).size(), size_t(kImage) + 1);
    EXPECT_TRUE(f.RawRecord(2).empty()) << "past the table";
    EXPECT_EQ(f.Code(), kErrRecordRange);
    EXPECT_EQ(error_code(), kErrRecordRange);
}

// Files that Create makes anew are never opened read-only: a file in the way
// that cannot be written or deleted makes Create fail with its code, so that
// stale keys or records never pass for a new table.
TEST_F(IsamFile, CreateNeverFallsBackToReadOnly) {
    struct Case {
        const char* what;
        const char* file;   // made read-only before Create
        int code;
    };
    const Case cases[] = {
        {"an index file", "t.ix1", 3},
        {"a temporary file of an index build", "t.$$2", 5},
        {"a table file that cannot be deleted", "t.dat", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        T_ISAM_FILE f;
        f.Define("t.dat", kFields, kIndexes, d.path().c_str());
        write_bytes(d.file(c.file), std::vector<uint8_t>(600, 'x'));
        SCRAP_MAKE_READ_ONLY_OR_SKIP(d.file(c.file));
        // Without root, only a folder that cannot be written keeps a file from
        // being deleted (on Windows the read-only attribute does).
#ifdef _WIN32
        const bool dir_locked = false;
#else
        const bool dir_locked = c.code == 2 && ::geteuid() != 0;
#endif
        if (dir_locked)
            std::filesystem::permissions(d.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        set_error_code(0);
        EXPECT_EQ(f.Create(), 1);
        EXPECT_EQ(error_code(), c.code);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(db_open_sessions(), nullptr);
        EXPECT_EQ(read_bytes(d.file(c.file)), std::vector<uint8_t>(600, 'x'));
        if (dir_locked)
            std::filesystem::permissions(d.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }
}

// A table or index that does not open stops the program with the quoted
// message and, after it, the system's words for the cause of the call that
// failed, which the object keeps (Cause) past its close, until its next open.
// A table that opens but cannot be a table (no file call failed) stops with
// the quoted message alone, whatever failed elsewhere before.
TEST_F(IsamFile, FatalStopsForFilesThatDoNotOpenGiveTheSystemsCause) {
    struct Stopped {};
    std::string shown;
    plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown = text; });
    plat::set_fatal_handler([](int) { throw Stopped{}; });
    Block b;
    auto stop_of = [&](auto call) {
        shown.clear();
        EXPECT_THROW(call(), Stopped);
        return shown;
    };
    auto stale_failure = [&] {   // a failed call before the step
        EXPECT_EQ(plat::file_open(dir.file("missing"), plat::OpenMode::Existing), -1);
    };
    const std::string table_text = "テーブルファイル " + table + " を開けません。";

    {   // a folder where the table should be
        std::filesystem::create_directory(testsupport::fs_path(table));
        T_ISAM_FILE f;
        define(f);
        stale_failure();
        const std::string message = stop_of([&] { f.ReadRecord(0, b.b.data()); });
        const plat::FileError cause = f.Cause();
        EXPECT_EQ(cause.path, table);
#ifndef _WIN32
        EXPECT_EQ(cause.code, EISDIR);
#endif
        EXPECT_EQ(message, table_text + "（" + plat::error_text(cause) + "）");
        std::filesystem::remove(testsupport::fs_path(table));
    }
    {   // a table of no table's layout: nothing failed in the open
        write_bytes(table, std::vector<uint8_t>(600, 'x'));
        T_ISAM_FILE f;
        define(f);
        stale_failure();
        EXPECT_EQ(stop_of([&] { f.WriteRecord(-1, b.b.data()); }), table_text);
    }
    {   // an index that is not there
        make({{"A", 1}});
        std::filesystem::remove(testsupport::fs_path(dir.file("t.ix1")));
        T_ISAM_FILE f;
        define(f);
        stale_failure();
        f.ReadRecord(0, b.b.data());   // the table opens
        EXPECT_FALSE(f.Cause().failed()) << "nothing failed in the table's files";
        const std::string message = stop_of([&] { f.WriteRecord(-1, b.b.data()); });
        const plat::FileError cause = f.Cause();
        EXPECT_EQ(cause.kind, plat::FileErrorKind::NotFound);
        EXPECT_EQ(cause.path, dir.file("t.ix1"));
        EXPECT_EQ(message, "索引ファイル " + dir.file("t.ix1") + " を開けません。（" + plat::error_text(cause) + "）");
        f.Close();
        EXPECT_EQ(f.Cause().path, dir.file("t.ix1")) << "kept past the close";
        ASSERT_EQ(f.Open(), 0);
        EXPECT_FALSE(f.Cause().failed()) << "an open starts afresh";
        f.Close();
    }
    plat::set_fatal_handler(nullptr);
    plat::set_message_box_handler(nullptr);
}

using IsamFileDeathTest = IsamFile;

TEST_F(IsamFileDeathTest, FatalStopsNameTheFile) {
    T_ISAM_FILE f;
    define(f);
    Block b;
    EXPECT_EXIT(f.ReadRecord(0, b.b.data()), ::testing::ExitedWithCode(1), "警告.*t\\.dat");
    EXPECT_EXIT(f.WriteRecord(-1, b.b.data()), ::testing::ExitedWithCode(1), "警告.*t\\.dat");

    make({{"A", 1}});
    std::filesystem::remove(dir.file("t.ix1"));
    EXPECT_EXIT(f.WriteRecord(-1, b.b.data()), ::testing::ExitedWithCode(1), "警告.*t\\.ix1");
    EXPECT_EXIT(f.CollectOrder(nullptr, "TITLE", "", 1), ::testing::ExitedWithCode(1), "警告.*TITLE.*t\\.dat");
}

}  // namespace

// Table files: exact layout, the record cache, deletion marks, read-only
// files and headers that cannot be right.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/table_file.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using testsupport::le32;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

FieldSpec field(const char* name, char type, uint8_t length, uint8_t decimals = 0) {
    FieldSpec f;
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

// Two fields of 10 and 10 bytes: record length 21, header length 97.
const FieldSpec kTwoFields[] = {field("KUBUN", 'C', 10), field("TITLE", 'C', 10)};

// Appends one record the way the sessions do: count up, header dirty, write.
void append(TableHandle* t, const char* text) {
    std::memset(t->record.data(), ' ', t->record.size());
    std::memcpy(t->record.data() + 1, text, std::strlen(text));
    ++t->header.record_count;
    t->header_dirty = true;
    tbl_write(t, t->header.record_count);
}

class TableFile : public ::testing::Test {
protected:
    void SetUp() override {
        // 2000-02-29: the year byte must read 100.
        plat::set_calendar_source([] {
            std::tm tm{};
            tm.tm_year = 100;
            tm.tm_mon = 1;
            tm.tm_mday = 29;
            tm.tm_hour = 12;
            return std::mktime(&tm);
        });
    }
    void TearDown() override { plat::set_calendar_source(nullptr); }
    TempDir dir;
};

TEST_F(TableFile, EmptyTableLayout) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->header.header_length, 97);
    EXPECT_EQ(t->header.record_length, 21);
    EXPECT_EQ(t->fields[0].location, 1u);
    EXPECT_EQ(t->fields[1].location, 11u);
    tbl_close(std::move(t));

    auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 102u);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 100);  // year 2000
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 29);
    EXPECT_EQ(le32(b, 4), 0);
    EXPECT_EQ(le32(b, 8), 97);
    EXPECT_EQ(le32(b, 12), 21);
    for (int i = 16; i < 36; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[36])), "KUBUN");
    EXPECT_EQ(b[36 + 11], 'C');
    EXPECT_EQ(b[36 + 16], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[68])), "TITLE");
    EXPECT_EQ(b[97], 0x1A);   // end mark over the last descriptor's unused tail
    EXPECT_EQ(b[100], 0x0D);  // terminator
    EXPECT_EQ(b[101], 0x1A);
}

TEST_F(TableFile, AppendedRecordAndReopen) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    ASSERT_TRUE(t);
    append(t.get(), "abc");
    tbl_close(std::move(t));

    auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 119u);
    EXPECT_EQ(le32(b, 4), 1);
    EXPECT_EQ(b[97], ' ');
    EXPECT_EQ(b[98], 'a');
    EXPECT_EQ(b[118], 0x1A);

    t = tbl_open(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->header.record_count, 1);
    EXPECT_EQ(t->field_count, 2);
    tbl_read(t.get(), 1);
    EXPECT_EQ(t->loaded_record, 1);
    EXPECT_EQ(std::memcmp(t->record.data(), " abc", 4), 0);
    tbl_close(std::move(t));
}

TEST_F(TableFile, OutOfRangeReadsLeaveBufferAlone) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    append(t.get(), "one");
    append(t.get(), "two");
    tbl_read(t.get(), 1);
    auto before = t->record;
    for (int32_t n : {0, 3, -1}) {
        set_error_code(0);
        tbl_read(t.get(), n);
        EXPECT_EQ(error_code(), 8) << n;
        EXPECT_EQ(t->loaded_record, 1);
        EXPECT_EQ(t->record, before);
        tbl_write(t.get(), n);
        EXPECT_EQ(error_code(), 8) << n;
    }
    tbl_close(std::move(t));
    EXPECT_EQ(read_bytes(path).size(), 97u + 2 * 21 + 1);
}

TEST_F(TableFile, LoadedRecordIsNotReadAgain) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    append(t.get(), "one");
    tbl_close(std::move(t));
    t = tbl_open(path);
    tbl_read(t.get(), 1);
    long calls = 0;
    plat::set_file_fault(0);
    tbl_read(t.get(), 1);
    calls = plat::file_call_count();
    EXPECT_EQ(calls, 0);
    tbl_close(std::move(t));
}

TEST_F(TableFile, OpenReadCloseLeavesFileUnchanged) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    append(t.get(), "one");
    tbl_close(std::move(t));
    auto before = read_bytes(path);
    plat::set_calendar_source([] { return std::time_t{1700000000}; });  // another day
    t = tbl_open(path);
    tbl_read(t.get(), 1);
    tbl_is_deleted(t.get(), 1);
    tbl_close(std::move(t));
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(TableFile, DeletionMarks) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    const char marks[] = {'*', ' ', '#', 0};
    for (char m : marks) {
        append(t.get(), "x");
        t->record[0] = static_cast<uint8_t>(m);
        tbl_write(t.get(), t->header.record_count);
    }
    tbl_close(std::move(t));
    t = tbl_open(path);
    ASSERT_TRUE(t);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tbl_is_deleted(t.get(), i + 1), marks[i] == '*' ? 1 : 0) << i;
    // A refused read tests the record the buffer still holds.
    tbl_read(t.get(), 1);
    EXPECT_EQ(tbl_is_deleted(t.get(), 9), 1);
    tbl_close(std::move(t));
}

TEST_F(TableFile, CreateOverLongerFileKeepsItsTail) {
    std::string path = dir.file("t.dat");
    write_bytes(path, std::vector<uint8_t>(300, 0xEE));
    TablePtr t = tbl_create(path, kTwoFields, 2);
    ASSERT_TRUE(t);
    tbl_close(std::move(t));
    auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 300u);
    EXPECT_EQ(b[101], 0x1A);
    EXPECT_EQ(b[102], 0xEE);
}

TEST_F(TableFile, VersionByteIsNotChecked) {
    std::string path = dir.file("t.dat");
    tbl_close(tbl_create(path, kTwoFields, 2));
    auto b = read_bytes(path);
    b[0] = 0x83;
    write_bytes(path, b);
    TablePtr t = tbl_open(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->header.version, 0x83);
    tbl_close(std::move(t));
}

TEST_F(TableFile, ReadOnlyFileOpensAndRefusesWrites) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    append(t.get(), "one");
    tbl_close(std::move(t));
    auto before = read_bytes(path);
    SCRAP_MAKE_READ_ONLY_OR_SKIP(path);

    t = tbl_open(path);
    ASSERT_TRUE(t);
    tbl_read(t.get(), 1);
    EXPECT_EQ(t->record[1], 'o');
    set_error_code(0);
    tbl_write(t.get(), 1);
    EXPECT_EQ(error_code(), 12);
    tbl_close(std::move(t));
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(TableFile, MissingFile) {
    set_error_code(0);
    EXPECT_FALSE(tbl_open(dir.file("none.dat")));
    EXPECT_EQ(error_code(), 3);
    EXPECT_FALSE(tbl_create(dir.file("no/such/dir.dat"), kTwoFields, 2));
    EXPECT_EQ(error_code(), 2);
}

TEST_F(TableFile, LongPath) {
    std::string name(200, 'n');
    std::string path = dir.file(name + ".dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, path);
    tbl_close(std::move(t));
    EXPECT_TRUE(tbl_open(path));
}

// Headers laid out by hand: each must be refused with code 11, never read past.
TEST_F(TableFile, MalformedHeadersAreRefused) {
    std::string good = dir.file("good.dat");
    TablePtr t = tbl_create(good, kTwoFields, 2);
    append(t.get(), "one");
    tbl_close(std::move(t));
    const auto base = read_bytes(good);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"shorter than a header", [](auto& b) { b.resize(20); }},
        {"header length not 32n+33", [](auto& b) { b[8] = 98; }},
        {"header length below 33", [](auto& b) { b[8] = 1; }},
        {"negative header length", [](auto& b) { b[11] = 0x80; }},
        {"descriptors beyond the file", [](auto& b) { b[8] = 0x21; b[9] = 0x10; }},
        {"record length below its fields", [](auto& b) { b[12] = 20; }},
        {"zero record length", [](auto& b) { b[12] = 0; }},
        {"huge record length", [](auto& b) { b[15] = 0x7F; }},
        {"zero field length", [](auto& b) { b[36 + 16] = 0; }},
        {"cut inside the descriptors", [](auto& b) { b.resize(80); }},
        {"record count beyond the file", [](auto& b) { b[4] = 5; }},
        {"cut inside the last record", [](auto& b) { b.resize(b.size() - 3); }},
        {"negative record count", [](auto& b) { b[7] = 0x80; }},
    };
    for (const auto& c : cases) {
        auto b = base;
        c.damage(b);
        std::string path = dir.file("bad.dat");
        write_bytes(path, b);
        set_error_code(0);
        EXPECT_FALSE(tbl_open(path)) << c.what;
        EXPECT_EQ(error_code(), 11) << c.what;
    }
}

}  // namespace

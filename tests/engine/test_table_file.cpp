// Table files: exact layout, the record cache, deletion marks, read-only
// files and headers that cannot be right; held writes and read-ahead against
// the plain path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "engine/table_file.h"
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
    plat::FaultLayer faults;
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
    // A record that cannot be read is not there to convert: it counts as
    // deleted, whatever live record the buffer held before.
    for (int32_t n : {0, 5, -1}) {
        tbl_read(t.get(), 2);
        set_error_code(0);
        EXPECT_EQ(tbl_is_deleted(t.get(), n), 1) << n;
        EXPECT_EQ(error_code(), 8) << n;
    }
    tbl_close(std::move(t));
    t = tbl_open(path, false, IoOptions::plain());   // nothing read ahead: record 4 comes from the file
    for (bool short_io : {false, true}) {
        tbl_read(t.get(), 2);
        set_error_code(0);
        {
            testsupport::FaultGuard fault(1, short_io);   // the read of record 4
            EXPECT_EQ(tbl_is_deleted(t.get(), 4), 1) << short_io;
        }
        EXPECT_EQ(error_code(), 11);
        EXPECT_EQ(tbl_is_deleted(t.get(), 4), 0) << "read again once it can be";
    }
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
    tbl_close(std::move(t));   // a held record fails when it is written
    EXPECT_EQ(error_code(), 12);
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

// ---- Held writes and read-ahead ------------------------------------------------

// Fills the record buffer with bytes made from seed (a live record).
void fill(TableHandle* t, uint32_t seed) {
    for (size_t i = 0; i < t->record.size(); ++i) t->record[i] = static_cast<uint8_t>('A' + (seed + i * 7) % 26);
    t->record[0] = ' ';
}

void append_filled(TableHandle* t, uint32_t seed) {
    fill(t, seed);
    ++t->header.record_count;
    t->header_dirty = true;
    tbl_write(t, t->header.record_count);
}

// What a script of table calls saw: every record read (with its deletion
// state), the file after each close, and the file calls made.
struct ScriptResult {
    std::vector<std::vector<uint8_t>> reads;
    std::vector<std::vector<uint8_t>> files;
    long calls = 0;
};

// Appends count records (reading and updating some, held or in the file, as it
// goes), reopens the table, scans it with updates behind, at and ahead of the
// scan, reads at random, appends more and scans across the last appended.
ScriptResult run_script(const std::string& path, const std::vector<FieldSpec>& fields, int32_t count, bool plain) {
    plat::FaultLayer faults;
    const IoOptions io = plain ? IoOptions::plain() : IoOptions::buffered();
    ScriptResult r;
    std::mt19937 rng(11);
    auto pick = [&](int32_t last) { return static_cast<int32_t>(rng() % uint32_t(last)) + 1; };
    auto read = [&](TableHandle* t, int32_t n) {
        tbl_read(t, n);
        r.reads.push_back(t->record);
        r.reads.back().push_back(static_cast<uint8_t>(tbl_is_deleted(t, n)));
    };
    auto update = [&](TableHandle* t, int32_t n, uint32_t seed) {
        tbl_read(t, n);
        t->record[1 + seed % (t->record.size() - 1)] ^= 0x20;
        if (seed % 4 == 0) t->record[0] = '*';
        tbl_write(t, n);
    };
    plat::set_file_fault(0);   // restarts the count of calls
    TablePtr t = tbl_create(path, fields.data(), int(fields.size()), io);
    for (int32_t i = 1; i <= count; ++i) {
        append_filled(t.get(), uint32_t(i));
        if (i % 5 == 0) read(t.get(), pick(i));
        if (i % 7 == 0) update(t.get(), pick(i), uint32_t(i));
        if (i % 9 == 0) update(t.get(), i, uint32_t(i));
    }
    tbl_close(std::move(t));
    r.files.push_back(read_bytes(path));

    t = tbl_open(path, false, io);
    for (int32_t n = 1; n <= count; ++n) {
        read(t.get(), n);
        if (n % 3 == 0) update(t.get(), n, uint32_t(n) * 3);
        if (n % 11 == 0 && n + 5 <= count) {
            fill(t.get(), uint32_t(n) * 5);   // a whole record written ahead of the scan
            tbl_write(t.get(), n + 5);
        }
        if (n % 13 == 0 && n > 20) update(t.get(), n - 20, uint32_t(n));
    }
    for (int i = 0; i < count / 4; ++i) read(t.get(), pick(count));
    const int32_t more = std::max(count / 10, 2);
    for (int32_t i = 1; i <= more; ++i) append_filled(t.get(), uint32_t(count + i));
    const int32_t total = t->header.record_count;
    for (int32_t n = std::max(1, total - 2 * more); n <= total; ++n) {
        read(t.get(), n);
        if (n % 4 == 0) update(t.get(), n, uint32_t(n));
    }
    tbl_close(std::move(t));
    r.files.push_back(read_bytes(path));
    r.calls = plat::file_call_count();
    plat::set_file_fault(0);
    return r;
}

std::vector<FieldSpec> fields_of(int count, uint8_t length) {
    std::vector<FieldSpec> f;
    for (int i = 0; i < count; ++i) {
        FieldSpec s;
        std::snprintf(s.name, sizeof s.name, "F%03d", i % 1000);
        s.type = 'C';
        s.length = length;
        f.push_back(s);
    }
    return f;
}

// Records of 21 and 256 bytes, many held runs of 64 KiB in a table; records
// longer than 64 KiB, held one at a time and never read ahead.
TEST_F(TableFile, HeldWritesAndReadAheadLeaveThePlainBytes) {
    struct Case {
        const char* what;
        std::vector<FieldSpec> fields;
        int32_t count;
        bool fewer_calls;
    } cases[] = {
        {"21-byte records", {kTwoFields[0], kTwoFields[1]}, 7000, true},
        {"256-byte records", fields_of(1, 255), 900, true},
        {"records of 258 * 255 + 1 bytes", fields_of(258, 255), 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScriptResult plain = run_script(dir.file("plain.dat"), c.fields, c.count, true);
        const ScriptResult held = run_script(dir.file("held.dat"), c.fields, c.count, false);
        ASSERT_EQ(plain.files.size(), held.files.size());
        for (size_t i = 0; i < plain.files.size(); ++i) EXPECT_TRUE(plain.files[i] == held.files[i]) << "close " << i;
        ASSERT_EQ(plain.reads.size(), held.reads.size());
        size_t differ = 0;
        for (size_t i = 0; i < plain.reads.size(); ++i) differ += plain.reads[i] != held.reads[i];
        EXPECT_EQ(differ, 0u);
        if (c.fewer_calls) {
            EXPECT_LT(held.calls, plain.calls);
        }
    }
}

// A table of n records of 21 bytes, closed.
void write_table(const std::string& path, int32_t n) {
    TablePtr t = tbl_create(path, kTwoFields, 2, IoOptions::plain());
    for (int32_t i = 1; i <= n; ++i) append_filled(t.get(), uint32_t(i));
    tbl_close(std::move(t));
}

std::vector<uint8_t> record_in_file(const std::vector<uint8_t>& file, int32_t n) {
    const size_t at = 97 + size_t(n - 1) * 21;
    return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + 21));
}

TEST_F(TableFile, HeldRecordsAreReadBackAndWrittenAtClose) {
    std::string path = dir.file("t.dat");
    TablePtr t = tbl_create(path, kTwoFields, 2);
    for (uint32_t i = 1; i <= 3; ++i) append_filled(t.get(), i);
    t->record[0] = '*';
    tbl_write(t.get(), 3);
    {
        testsupport::FaultGuard gone(plat::FileFault{plat::FaultMode::FromThenOn, 1});   // any call would fail
        set_error_code(0);
        tbl_read(t.get(), 2);
        const std::vector<uint8_t> got = t->record;
        fill(t.get(), 2);
        EXPECT_EQ(got, t->record);
        EXPECT_EQ(tbl_is_deleted(t.get(), 3), 1);
        EXPECT_EQ(tbl_is_deleted(t.get(), 1), 0);
        EXPECT_EQ(error_code(), 0);
        EXPECT_EQ(plat::file_call_count(), 0);
    }
    EXPECT_EQ(read_bytes(path).size(), 102u);   // nothing written yet
    tbl_close(std::move(t));
    auto b = read_bytes(path);
    ASSERT_EQ(b.size(), 97u + 3 * 21 + 1);
    EXPECT_EQ(le32(b, 4), 3);
    EXPECT_EQ(b[97 + 2 * 21], '*');
}

// A handle dropped without tbl_close (a fatal stop) leaves the records the
// plain path would have written, and the old header.
TEST_F(TableFile, DroppedHandleLeavesItsRecordsInTheFile) {
    std::vector<uint8_t> files[2];
    for (bool plain : {true, false}) {
        std::string path = dir.file(plain ? "plain.dat" : "held.dat");
        write_table(path, 2);
        TablePtr t = tbl_open(path, false, plain ? IoOptions::plain() : IoOptions::buffered());
        for (uint32_t i = 3; i <= 5; ++i) append_filled(t.get(), i);
        t.reset();
        files[plain ? 1 : 0] = read_bytes(path);
    }
    EXPECT_EQ(le32(files[1], 4), 2);
    EXPECT_EQ(files[1].size(), 97u + 5 * 21);
    EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(TableFile, WritesInsideTheHeldRunWaitAndOthersWriteItFirst) {
    plat::FaultLayer faults;
    std::string path = dir.file("t.dat");
    write_table(path, 6);
    const auto before = read_bytes(path);
    TablePtr t = tbl_open(path);
    auto write = [&](int32_t n, uint32_t seed) {
        fill(t.get(), seed);
        plat::set_file_fault(0);
        tbl_write(t.get(), n);
        return plat::file_call_count();
    };
    EXPECT_EQ(write(2, 100), 0);   // a new run
    EXPECT_EQ(write(2, 101), 0);   // inside it
    EXPECT_EQ(write(3, 102), 0);   // continues it
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(write(5, 103), 1);   // outside: the run is written in one call, 5 is held
    auto b = read_bytes(path);
    fill(t.get(), 101);
    EXPECT_EQ(record_in_file(b, 2), t->record);
    fill(t.get(), 102);
    EXPECT_EQ(record_in_file(b, 3), t->record);
    EXPECT_EQ(record_in_file(b, 5), record_in_file(before, 5));
    EXPECT_EQ(write(1, 104), 1);   // before the run does not continue it either
    tbl_close(std::move(t));

    // A full run: 3120 records of 21 bytes fill 64 KiB; the next append writes them.
    path = dir.file("full.dat");
    t = tbl_create(path, kTwoFields, 2);
    plat::set_file_fault(0);
    for (uint32_t i = 1; i <= 3120; ++i) append_filled(t.get(), i);
    EXPECT_EQ(plat::file_call_count(), 0);
    append_filled(t.get(), 3121);
    EXPECT_EQ(plat::file_call_count(), 1);
    plat::set_file_fault(0);
    EXPECT_EQ(read_bytes(path).size(), 97u + 3120 * 21);
    tbl_close(std::move(t));
    EXPECT_EQ(read_bytes(path).size(), 97u + 3121 * 21 + 1);

    // Records longer than 64 KiB are held one at a time.
    const std::vector<FieldSpec> wide = fields_of(258, 255);
    t = tbl_create(dir.file("wide.dat"), wide.data(), int(wide.size()));
    append_filled(t.get(), 1);
    plat::set_file_fault(0);
    append_filled(t.get(), 2);
    EXPECT_EQ(plat::file_call_count(), 1);
    plat::set_file_fault(0);
    tbl_close(std::move(t));
}

// The run is written by the first call of a flush.
TEST_F(TableFile, FailedHeldWriteReportsShortWrite) {
    for (bool short_io : {false, true}) {
        SCOPED_TRACE(short_io);
        std::string path = dir.file("t.dat");
        write_table(path, 5);
        const auto before = read_bytes(path);
        TablePtr t = tbl_open(path);
        tbl_read(t.get(), 1);
        tbl_read(t.get(), 2);   // reads 2 to 5 ahead
        fill(t.get(), 99);
        tbl_write(t.get(), 3);
        {
            testsupport::FaultGuard fault(1, short_io);
            set_error_code(0);
            EXPECT_FALSE(tbl_flush(t.get()));
            EXPECT_EQ(error_code(), 12);
            EXPECT_EQ(plat::file_call_count(), 1);
        }
        // The run is still held: a read of record 3 sees what was written,
        // and the next flush writes it.
        const std::vector<uint8_t> written = t->record;
        tbl_read(t.get(), 1);
        tbl_read(t.get(), 3);
        EXPECT_EQ(t->record, written);
        if (!short_io) {
            EXPECT_EQ(record_in_file(read_bytes(path), 3), record_in_file(before, 3));
        }
        set_error_code(0);
        EXPECT_TRUE(tbl_flush(t.get()));
        EXPECT_EQ(error_code(), 0);
        EXPECT_EQ(record_in_file(read_bytes(path), 3), written);

        // At close: the header and end mark are still written.
        append_filled(t.get(), 6);
        {
            testsupport::FaultGuard fault(1, short_io);
            tbl_close(std::move(t));
        }
        EXPECT_EQ(error_code(), 12);
        auto b = read_bytes(path);
        EXPECT_EQ(le32(b, 4), 6);
        EXPECT_EQ(b.size(), 97u + 6 * 21 + 1);
    }
}

TEST_F(TableFile, SequentialReadsReadAheadAndSeeLaterWrites) {
    plat::FaultLayer faults;
    std::string path = dir.file("t.dat");
    write_table(path, 10);
    TablePtr t = tbl_open(path);
    auto read = [&](int32_t n) {
        plat::set_file_fault(0);
        tbl_read(t.get(), n);
        return plat::file_call_count();
    };
    // Random reads read one record each, and start no read-ahead.
    EXPECT_EQ(read(7), 1);
    EXPECT_EQ(read(3), 1);
    EXPECT_EQ(read(4), 1);   // sequential: 4 to 10 in one read
    for (int32_t n = 5; n <= 10; ++n) EXPECT_EQ(read(n), 0) << n;

    // Writes to records read ahead: one still held, one written since.
    fill(t.get(), 500);
    tbl_write(t.get(), 6);
    fill(t.get(), 501);
    tbl_write(t.get(), 9);   // writes record 6
    fill(t.get(), 502);
    tbl_write(t.get(), 4);   // writes record 9
    for (auto [n, seed] : {std::pair{6, 500u}, {9, 501u}, {4, 502u}}) {
        tbl_read(t.get(), n == 4 ? 5 : 4);   // another record first, so that n is read again
        EXPECT_EQ(read(n), 0) << n;
        const std::vector<uint8_t> got = t->record;
        fill(t.get(), seed);
        EXPECT_EQ(got, t->record) << n;
    }

    // Records held at the end of the table are not read from the file.
    append_filled(t.get(), 11);
    append_filled(t.get(), 12);
    tbl_read(t.get(), 1);
    EXPECT_EQ(read(2), 1);   // 2 to 10 from the file
    for (int32_t n = 3; n <= 12; ++n) EXPECT_EQ(read(n), 0) << n;
    plat::set_file_fault(0);
    tbl_close(std::move(t));

    // A read-ahead stops before held records: the file still has their old bytes.
    t = tbl_open(path);
    fill(t.get(), 600);
    tbl_write(t.get(), 7);
    fill(t.get(), 601);
    tbl_write(t.get(), 8);
    tbl_read(t.get(), 5);
    tbl_read(t.get(), 6);
    fill(t.get(), 602);
    tbl_write(t.get(), 2);   // writes 7 and 8
    tbl_read(t.get(), 5);
    tbl_read(t.get(), 7);
    const std::vector<uint8_t> got = t->record;
    fill(t.get(), 600);
    EXPECT_EQ(got, t->record);
    tbl_close(std::move(t));
}

}  // namespace


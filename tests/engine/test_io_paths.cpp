// The buffered way against the plain one, both in one process, each handle
// opened with its own options: the same seeded scripts of creates, appends,
// updates, deletion marks, searches, index builds and closes, run on two
// copies of a table with indexes of key length 100, 20 and 10; the searches
// must find the same records, and after every close each file must hold the
// same bytes on both. Also: while files are kept, nodes left with a file at
// its close are taken up only while the file is unchanged, and only by a
// store of the same size; outside, nothing is kept past a close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/index_check.h"
#include "engine/io_options.h"
#include "engine/node_store.h"
#include "engine/table_session.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/field_spec.h"
#include "support/temp_dir.h"

using testsupport::field;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// LONG C 100, MID C 20, SHORT C 10, NUM N 6: 137 field bytes.
const FieldSpec kFields[] = {field("LONG", 'C', 100), field("MID", 'C', 20), field("SHORT", 'C', 10),
                             field("NUM", 'N', 6)};
constexpr size_t kFieldBytes = 136;
const char* const kIndexNames[] = {"long.ix", "mid.ix", "short.ix"};
const char* const kExpressions[] = {"LONG", "MID", "SHORT"};
const char* const kFiles[] = {"t.dat", "long.ix", "mid.ix", "short.ix"};

// One side of the comparison: a directory and how its handles move bytes.
struct Side {
    TempDir dir;
    IoOptions io;
};

// Field bytes from the script's random numbers: few distinct long keys (long
// runs of equal keys), more distinct middle ones, short keys nearly all equal.
std::vector<uint8_t> fields_of(std::mt19937& rng) {
    char text[kFieldBytes + 1];
    const unsigned a = rng() % 40, b = rng() % 2000, c = rng() % 3, n = rng() % 100000;
    std::snprintf(text, sizeof text, "%-100.100s%-20.20s%-10.10s%6u", ("category " + std::to_string(a)).c_str(),
                  ("m" + std::to_string(b)).c_str(), ("s" + std::to_string(c)).c_str(), n);
    return std::vector<uint8_t>(text, text + kFieldBytes);
}

// Session `round` of the script seeded with seed, on one side; the records
// each search found are added to found.
void run_session(Side& side, uint32_t seed, int round, std::vector<int32_t>& found) {
    std::mt19937 rng(seed * 7919u + uint32_t(round));
    const std::string table = side.dir.file("t.dat");
    SessionPtr s;
    if (round == 0) {
        s = db_create(table, kFields, 4, side.io);
        ASSERT_TRUE(s);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(db_create_index(s.get(), side.dir.file(kIndexNames[i]), kExpressions[i], 0), 0);
    } else {
        s = db_open(table, false, side.io);   // its indexes take the same options
        ASSERT_TRUE(s);
        if (round % 7 == 3) {
            // Rebuild one index over the records there are, attach the others.
            const int rebuilt = round % 3;
            for (int i = 0; i < 3; ++i) {
                if (i == rebuilt)
                    db_create_index(s.get(), side.dir.file(kIndexNames[i]), kExpressions[i], 0);
                else
                    db_attach_index(s.get(), side.dir.file(kIndexNames[i]));
            }
        } else {
            for (int i = 0; i < 3; ++i) ASSERT_NE(db_attach_index(s.get(), side.dir.file(kIndexNames[i])), 0);
        }
    }
    const int steps = round == 0 ? 400 : 150;
    for (int step = 0; step < steps; ++step) {
        const int32_t count = s->table->header.record_count;
        const unsigned what = rng() % 100;
        if (what < 60 || count == 0) {
            db_append(s.get(), fields_of(rng).data());
        } else if (what < 85) {
            db_goto(s.get(), int32_t(1 + rng() % uint32_t(count)));
            db_update(s.get(), fields_of(rng).data());
        } else if (what < 93) {
            // A deletion mark, as the program sets it: the record rewritten with '*'.
            const int32_t r = int32_t(1 + rng() % uint32_t(count));
            tbl_read(s->table.get(), r);
            s->table->record[0] = '*';
            tbl_write(s->table.get(), r);
        } else {
            db_select_index(s.get(), int32_t(1 + rng() % 3));
            // A third of the searches ask for every entry (the index may walk
            // its file in order then), stopping after a random number of
            // records or at the end; where the walk left the cursor shows in
            // the records the next steps reach.
            const bool every = rng() % 3 == 0;
            std::vector<int32_t> out(every ? size_t(1 + rng() % uint32_t(count + 8)) : 64);
            const std::string key = every ? "" : "category " + std::to_string(rng() % 40);
            const int32_t n = db_seek(s.get(), out.data(), key.c_str(), int32_t(key.size()), int32_t(out.size()));
            found.push_back(-1);   // where a search's records begin
            found.insert(found.end(), out.begin(), out.begin() + n);
            if (every) {
                found.push_back(s->controlling_index()->stray_entries);
                for (int i = 0; i < 2; ++i) {
                    db_skip(s.get(), 1);
                    found.push_back(-2);
                    found.push_back(s->current);
                    found.push_back(s->after_last);
                }
            }
        }
    }
    db_close(std::move(s));
}

class IoPaths : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_calendar_source([] { return std::time_t{1765000000}; });
        set_skip_deleted(1);
    }
    void TearDown() override {
        plat::set_calendar_source(nullptr);
        set_skip_deleted(0);
    }
};

TEST_F(IoPaths, SeededScriptsLeaveTheSameBytesAtEveryClose) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Side plain, buffered;
        plain.io = IoOptions::plain();
        // Small stores, so that nodes are written to make room all the time.
        buffered.io.node_store_nodes = 48;
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", session " + std::to_string(round));
            std::vector<int32_t> found_plain, found_buffered;
            run_session(plain, seed, round, found_plain);
            run_session(buffered, seed, round, found_buffered);
            ASSERT_EQ(found_buffered, found_plain) << "searches found other records";
            for (const char* f : kFiles) {
                const auto want = read_bytes(plain.dir.file(f));
                ASSERT_FALSE(want.empty()) << f;
                ASSERT_TRUE(read_bytes(buffered.dir.file(f)) == want) << f << " differs";
            }
        }
        // The trees are sound at the end (the long keys' tree is far larger
        // than a node store).
        SessionPtr s = db_open(buffered.dir.file("t.dat"));
        for (const char* ix : kIndexNames) {
            ASSERT_NE(db_attach_index(s.get(), buffered.dir.file(ix)), 0);
        }
        for (int k = 1; k <= 3; ++k)
            for (const auto& p : idx_check_tree(s->indexes[size_t(k)].get())) ADD_FAILURE() << p;
        EXPECT_GT(read_bytes(buffered.dir.file("long.ix")).size(), size_t(buffered.io.node_store_nodes) * 512u * 8);
        db_close(std::move(s));
    }
}

// The same scripts on files kept open across every close (as a run keeps its
// new set) leave the bytes of the plain way, which keeps nothing open.
TEST_F(IoPaths, FilesKeptOpenAcrossClosesLeaveThePlainBytes) {
    for (uint32_t seed : {4u, 5u}) {
        Side plain, kept;
        plain.io = IoOptions::plain();
        kept.io.node_store_nodes = 48;
        std::vector<std::vector<int32_t>> found_plain(30), found_kept(30);
        std::vector<std::vector<std::vector<uint8_t>>> files_kept(30);
        {
            plat::KeepingFiles keeping;
            for (int round = 0; round < 30; ++round) {
                run_session(kept, seed, round, found_kept[size_t(round)]);
                for (const char* f : kFiles) files_kept[size_t(round)].push_back(read_bytes(kept.dir.file(f)));
            }
        }
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", session " + std::to_string(round));
            run_session(plain, seed, round, found_plain[size_t(round)]);
            ASSERT_EQ(found_kept[size_t(round)], found_plain[size_t(round)]) << "searches found other records";
            for (size_t i = 0; i < std::size(kFiles); ++i)
                ASSERT_TRUE(files_kept[size_t(round)][i] == read_bytes(plain.dir.file(kFiles[i]))) << kFiles[i];
        }
    }
}

// A table and its index reopened on descriptors kept open take what they
// left at close without a call; a change made to either file in between
// (through any descriptor of this process) makes the open read it again.
TEST_F(IoPaths, ReopensOnKeptFilesReadNothingUnlessTheFileChanged) {
    plat::FaultLayer faults;
    TempDir dir;
    const std::string table = dir.file("t.dat"), index = dir.file("t.ix");
    plat::KeepingFiles keeping;
    std::mt19937 rng(9);
    SessionPtr s = db_create(table, kFields, 4);
    ASSERT_NE(db_create_index(s.get(), index, "SHORT", 0), 0);
    for (int i = 0; i < 30; ++i) db_append(s.get(), fields_of(rng).data());
    db_close(std::move(s));

    auto reopen = [&](long* calls) {
        plat::set_file_fault(0);
        SessionPtr again = db_open(table);
        EXPECT_TRUE(again);
        EXPECT_NE(db_attach_index(again.get(), index), 0);   // and its first record is loaded
        *calls = plat::file_call_count();
        return again;
    };
    long calls = 0;
    s = reopen(&calls);
    EXPECT_EQ(calls, 1);   // the first record in key order, read once
    EXPECT_EQ(s->table->header.record_count, 30);
    db_append(s.get(), fields_of(rng).data());
    db_close(std::move(s));
    s = reopen(&calls);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s->table->header.record_count, 31);
    const std::vector<uint8_t> first = s->table->record;
    db_close(std::move(s));

    // The header's count and the first record changed behind the handles.
    int fd = plat::file_open(table, plat::OpenMode::Existing);
    const uint8_t count[4] = {29, 0, 0, 0};
    ASSERT_TRUE(plat::write_exact_at(fd, count, 4, 4).ok());
    plat::file_close(fd);
    s = reopen(&calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(s->table->header.record_count, 29);
    db_close(std::move(s));
    s = reopen(&calls);
    const int32_t loaded = s->table->loaded_record;
    ASSERT_GT(loaded, 0);
    db_close(std::move(s));
    fd = plat::file_open(table, plat::OpenMode::Existing);
    const uint8_t other = 'Z';
    const int64_t at = int64_t{4 * 32 + 33} + int64_t{loaded - 1} * 137 + 1;
    ASSERT_TRUE(plat::write_exact_at(fd, &other, 1, at).ok());
    plat::file_close(fd);
    s = reopen(&calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(s->table->loaded_record, loaded);
    EXPECT_EQ(s->table->record[1], 'Z');
    EXPECT_NE(s->table->record, first);
    db_close(std::move(s));

    // The index's header changed: read again.
    fd = plat::file_open(index, plat::OpenMode::Existing);
    uint8_t header[512];
    ASSERT_TRUE(plat::read_exact_at(fd, header, 512, 0).ok());
    ASSERT_TRUE(plat::write_exact_at(fd, header, 512, 0).ok());   // the same bytes, but written
    plat::file_close(fd);
    plat::set_file_fault(0);
    IndexPtr ix = idx_open(index);
    EXPECT_GT(plat::file_call_count(), 0);
    idx_close(std::move(ix));
    plat::set_file_fault(0);
    ix = idx_open(index);
    EXPECT_EQ(plat::file_call_count(), 0);
    idx_close(std::move(ix));
}

// An index with a few keys, closed: its nodes are kept.
struct KeptIndex {
    TempDir dir;
    std::string path = dir.file("k.ix");

    KeptIndex() {
        SessionPtr s = db_create(dir.file("k.dat"), kFields, 4);
        db_create_index(s.get(), path, "SHORT", 0);
        std::mt19937 rng(5);
        for (int i = 0; i < 40; ++i) db_append(s.get(), fields_of(rng).data());
        db_close(std::move(s));
    }
    // File calls of an open, a walk to the first entry and a close.
    long calls_to_first(int32_t* first = nullptr, IoOptions io = {}) {
        plat::FaultLayer faults;
        plat::set_file_fault(0);   // restarts the count
        IndexPtr ix = idx_open(path, false, io);
        const int32_t r = idx_first(ix.get());
        if (first) *first = r;
        idx_close(std::move(ix));
        return plat::file_call_count();
    }
};

// A build writes the tree's nodes in runs past the node store; a run whose
// write fails once is reported and goes through the store, whose close writes
// it: the index comes out whole.
TEST_F(IoPaths, BuiltNodesThatFailToBeWrittenAreWrittenAtClose) {
    plat::FaultLayer faults;
    TempDir dir;
    {
        SessionPtr s = db_create(dir.file("t.dat"), kFields, 4, IoOptions::plain());
        std::mt19937 rng(13);
        for (int i = 0; i < 600; ++i) db_append(s.get(), fields_of(rng).data());
        db_close(std::move(s));
    }
    long calls = 0;   // file calls of the last build
    auto build = [&](plat::FileFault fault, int& code) {
        std::filesystem::remove(testsupport::fs_path(dir.file("long.ix")));
        IoOptions io;
        io.node_store_nodes = 4;   // a store that must make room while a failed run goes into it
        SessionPtr s = db_open(dir.file("t.dat"), true, io);
        set_error_code(0);
        plat::set_file_fault(fault);
        db_create_index(s.get(), dir.file("long.ix"), "LONG", 0);
        calls = plat::file_call_count();
        plat::set_file_fault(0);
        db_close(std::move(s));
        code = error_code();
        return read_bytes(dir.file("long.ix"));
    };
    int code = 0;
    const std::vector<uint8_t> clean = build({}, code);
    ASSERT_EQ(code, 0);
    ASSERT_GT(clean.size(), 150u * 512);   // 600 entries, 4 a leaf: three runs of nodes at least
    const long build_calls = calls;
    int write_faults = 0;
    for (long n = 1; n <= build_calls; ++n) {
        SCOPED_TRACE("file call " + std::to_string(n));
        const std::vector<uint8_t> file = build({plat::FaultMode::Once, n}, code);
        // A failed truncate stops the build before a node is made: the file stays empty.
        if (code != kErrShortWrite || file.empty()) continue;
        ++write_faults;
        EXPECT_TRUE(file == clean);
    }
    EXPECT_GE(write_faults, 3);
}

// A walk over a built tree, whose leaves lie in key order in the file, reads
// the nodes after the one it loads in one call on the buffered way (at most
// the read-ahead bytes), and one node a call on the plain way; both walk the
// same records. A walk of the whole file (a search for every entry) reads it
// in a few large reads.
TEST_F(IoPaths, WalksReadTheNodesAheadInFileOrder) {
    plat::FaultLayer faults;
    const FieldSpec key_field[] = {field("K", 'C', 100)};
    TempDir d;
    constexpr int kRecords = 2000;   // 500 leaves of 4 entries, 625 nodes
    {
        SessionPtr s = db_create(d.file("t.dat"), key_field, 1, IoOptions::plain());
        ASSERT_TRUE(s);
        std::mt19937 rng(9);
        for (int i = 0; i < kRecords; ++i) {
            char k[101];
            std::snprintf(k, sizeof k, "%-100u", unsigned(rng() % 1000));
            db_append(s.get(), reinterpret_cast<const uint8_t*>(k));
        }
        ASSERT_NE(db_create_index(s.get(), d.file("t.ix"), "K", 0), 0);
        db_close(std::move(s));
    }
    std::vector<int32_t> records[2];
    long calls[2] = {};
    for (bool plain : {true, false}) {
        IndexPtr ix = idx_open(d.file("t.ix"), true, plain ? IoOptions::plain() : IoOptions::buffered());
        ASSERT_TRUE(ix);
        ASSERT_EQ(ix->header.next_free_node, 626);
        plat::set_file_fault(0);
        for (int32_t r = idx_first(ix.get()); r != 0; r = idx_next(ix.get())) records[plain ? 0 : 1].push_back(r);
        calls[plain ? 0 : 1] = plat::file_call_count();
        idx_close(std::move(ix));
    }
    EXPECT_EQ(records[0].size(), size_t(kRecords));
    EXPECT_EQ(records[1], records[0]);
    EXPECT_GE(calls[0], 625);
    EXPECT_LE(calls[1] * 16, calls[0]);   // 32 KiB: 64 nodes a read, some read twice

    SessionPtr s = db_open(d.file("t.dat"), true, IoOptions::buffered());
    ASSERT_TRUE(s);
    ASSERT_NE(db_attach_index(s.get(), d.file("t.ix"), true), 0);
    set_skip_deleted(0);
    std::vector<int32_t> out(kRecords);
    plat::set_file_fault(0);
    ASSERT_EQ(db_seek(s.get(), out.data(), "", 0, kRecords), kRecords);
    EXPECT_LE(plat::file_call_count(), 8);
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(out[size_t(i)] + 1, records[0][size_t(i)]);
    db_close(std::move(s));
}

// A search for every entry on the buffered way may walk the index file in
// order; on a damaged file, or one whose tree cannot be walked plainly, it
// must answer as the plain walk does: the same records, the same entries
// passed over, the same code, the cursor left in the same place.
TEST_F(IoPaths, WalksOfEveryEntryAnswerAsThePlainWalkOnDamagedFiles) {
    // 100 records, keys of 10 bytes (25 entries a node): a build gives leaves
    // 1 to 4 and the root 5.
    const FieldSpec key_field[] = {field("K", 'C', 10)};
    TempDir d;
    {
        SessionPtr s = db_create(d.file("t.dat"), key_field, 1, IoOptions::plain());
        ASSERT_TRUE(s);
        std::mt19937 rng(5);
        for (int i = 0; i < 100; ++i) {
            char k[11];
            std::snprintf(k, sizeof k, "k%-9u", unsigned(rng() % 60));
            db_append(s.get(), reinterpret_cast<const uint8_t*>(k));
        }
        ASSERT_NE(db_create_index(s.get(), d.file("t.ix"), "K", 0), 0);
        db_close(std::move(s));
    }
    const std::vector<uint8_t> built = read_bytes(d.file("t.ix"));
    ASSERT_EQ(built.size(), 6u * 512);
    auto put = [](std::vector<uint8_t>& f, size_t at, int32_t v) { std::memcpy(f.data() + at, &v, 4); };
    auto record_at = [](int node, int entry) { return size_t(node) * 512 + 8 + size_t(entry) * 20; };
    auto child_at = [](int node, int entry) { return size_t(node) * 512 + 4 + size_t(entry) * 20; };
    // in_memory: the walk of every entry is done in memory (the tree walks
    // plainly), giving what idx_first and idx_next give; else it is not done.
    struct Case {
        const char* what;
        bool in_memory;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"sound", true, [](std::vector<uint8_t>&) {}},
        {"a leaf entry of record 0", false, [&](auto& f) { put(f, record_at(2, 3), 0); }},
        {"a record past the table", true, [&](auto& f) { put(f, record_at(3, 0), 1000); }},
        {"a negative record", false, [&](auto& f) { put(f, record_at(1, 5), -4); }},
        {"a child past the next free node", false, [&](auto& f) { put(f, child_at(5, 2), 77); }},
        {"a child reached twice", false, [&](auto& f) { put(f, child_at(5, 3), 1); }},
        {"a count past keys per node", false, [&](auto& f) { put(f, size_t(4) * 512, 26); }},
        {"an inner entry with a record", false, [&](auto& f) { put(f, record_at(5, 0), 7); }},
        {"an empty first leaf", false, [&](auto& f) { put(f, size_t(1) * 512, 0); }},
        {"an empty leaf after it", false, [&](auto& f) { put(f, size_t(2) * 512, 0); }},
        {"a child that is an inner node's own", false, [&](auto& f) { put(f, child_at(5, 1), 5); }},
        {"a leaf at another depth", false,
         [&](auto& f) {   // a new root over leaf 4 and the old root
             f.resize(7 * 512, 0);
             put(f, 6 * 512, 1);
             put(f, child_at(6, 0), 4);
             std::memcpy(f.data() + 6 * 512 + 12, f.data() + 4 * 512 + 12, 10);
             put(f, child_at(6, 1), 5);
             put(f, 0, 6);
             put(f, 4, 7);
         }},
        {"a damaged node no child names", true,
         [&](auto& f) {
             f.resize(7 * 512, 0);
             put(f, 6 * 512, 999);
             put(f, 4, 7);
         }},
        {"a file cut short", false, [&](auto& f) { f.resize(4 * 512 + 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = built;
        c.damage(file);
        write_bytes(d.file("t.ix"), file);
        IndexPtr ix = idx_open(d.file("t.ix"), true, IoOptions::buffered());
        ASSERT_TRUE(ix);
        struct Collect : EntryVisitor {
            std::vector<int32_t> got;
            bool visit(int32_t record) override {
                got.push_back(record);
                return true;
            }
        } all;
        set_error_code(0);
        const int walked = idx_walk_all(ix.get(), all);
        EXPECT_EQ(walked, c.in_memory ? 1 : 0);
        EXPECT_EQ(error_code(), 0);
        if (walked == 1) {
            std::vector<int32_t> plain;
            for (int32_t r = idx_first(ix.get()); r != 0; r = idx_next(ix.get())) plain.push_back(r);
            EXPECT_EQ(all.got, plain);
        }
        idx_close(std::move(ix));
    }
    for (const Case& c : cases) {
        for (int32_t max : {200, 100, 30}) {
            SCOPED_TRACE(std::string(c.what) + ", at most " + std::to_string(max));
            std::vector<uint8_t> file = built;
            c.damage(file);
            std::vector<int32_t> answers[2];
            for (bool plain : {true, false}) {
                write_bytes(d.file("t.ix"), file);
                const IoOptions io = plain ? IoOptions::plain() : IoOptions::buffered();
                SessionPtr s = db_open(d.file("t.dat"), true, io);
                ASSERT_TRUE(s);
                ASSERT_NE(db_attach_index(s.get(), d.file("t.ix"), true), 0);
                std::vector<int32_t>& a = answers[plain ? 0 : 1];
                std::vector<int32_t> out(static_cast<size_t>(max));
                set_error_code(0);
                const int32_t n = db_seek(s.get(), out.data(), "", 0, max);
                a.assign(out.begin(), out.begin() + n);
                a.push_back(-1);
                a.push_back(error_code());
                a.push_back(s->controlling_index()->stray_entries);
                a.push_back(s->current);   // where the search left the session
                a.push_back(s->after_last);
                for (int i = 0; i < 3; ++i) {
                    db_skip(s.get(), 1);
                    a.push_back(s->current);
                    a.push_back(s->after_last);
                }
                db_close(std::move(s));
            }
            EXPECT_EQ(answers[1], answers[0]);
        }
    }
}

// Trees from a single leaf to many levels, made by appends of 100-byte keys
// (four a node) in a random order: the walk of every entry is done in memory
// and gives the records of idx_first and idx_next; one stopped at an entry
// leaves the cursor where idx_next leaves it there, so that a walk goes on
// from it alike, forward and back.
TEST_F(IoPaths, WalksOfEveryEntryInMemoryFollowTheTreeAtEveryDepth) {
    const FieldSpec key_field[] = {field("K", 'C', 100)};
    for (int n : {3, 12, 60, 400, 3000}) {
        SCOPED_TRACE(n);
        TempDir d;
        SessionPtr s = db_create(d.file("t.dat"), key_field, 1, IoOptions::plain());
        ASSERT_TRUE(s);
        ASSERT_NE(db_create_index(s.get(), d.file("t.ix"), "K", 0), 0);
        std::mt19937 rng{uint32_t(n)};
        for (int i = 0; i < n; ++i) {
            std::string k = "k" + std::to_string(rng() % uint32_t(n / 3 + 1));
            k.resize(100, ' ');
            db_append(s.get(), reinterpret_cast<const uint8_t*>(k.data()));
        }
        db_close(std::move(s));
        IndexPtr ix = idx_open(d.file("t.ix"), true, IoOptions::plain());
        ASSERT_TRUE(ix);
        std::vector<int32_t> plain;
        for (int32_t r = idx_first(ix.get()); r != 0; r = idx_next(ix.get())) plain.push_back(r);
        ASSERT_EQ(plain.size(), size_t(n));
        idx_close(std::move(ix));
        for (size_t stop : {size_t(0), size_t(n) / 2, size_t(n) - 1, size_t(n)}) {
            SCOPED_TRACE(stop);
            ix = idx_open(d.file("t.ix"), true, IoOptions::buffered());   // a store that holds no node
            ASSERT_TRUE(ix);
            struct Collect : EntryVisitor {
                size_t stop;
                std::vector<int32_t> got;
                bool visit(int32_t record) override {
                    got.push_back(record);
                    return got.size() <= stop;
                }
            } some;
            some.stop = stop;
            EXPECT_EQ(idx_walk_all(ix.get(), some), stop < size_t(n) ? 2 : 1);
            std::vector<int32_t> expected(plain.begin(), plain.begin() + std::min(stop + 1, size_t(n)));
            EXPECT_EQ(some.got, expected);
            if (stop + 1 < size_t(n)) {
                EXPECT_EQ(idx_next(ix.get()), plain[stop + 1]);
            } else {
                EXPECT_EQ(idx_next(ix.get()), 0);
            }
            idx_close(std::move(ix));
            // And back: the entry before the one it stopped at.
            if (stop == 0 || stop >= size_t(n)) continue;
            ix = idx_open(d.file("t.ix"), true, IoOptions::buffered());
            ASSERT_TRUE(ix);
            some.got.clear();
            EXPECT_EQ(idx_walk_all(ix.get(), some), 2);
            EXPECT_EQ(idx_prev(ix.get()), plain[stop - 1]);
            idx_close(std::move(ix));
        }
    }
}

TEST_F(IoPaths, KeptNodesAreTakenUpOnlyWhileTheFileIsUnchanged) {
    KeptIndex k;
    // Outside a keeping of files every open reads the header and the nodes:
    // open, header, nodes, close.
    const long reading = k.calls_to_first();
    EXPECT_EQ(k.calls_to_first(), reading);
    plat::KeepingFiles keeping;
    // The first open while files are kept reads the identity besides, and
    // keeps the descriptor at close; the next one takes up what it left.
    EXPECT_EQ(k.calls_to_first(), reading);
    EXPECT_EQ(k.calls_to_first(), 0);
    // Also after sessions that wrote to the index with the nodes taken up.
    for (int i = 0; i < 2; ++i) {
        SessionPtr s = db_open(k.dir.file("k.dat"));
        ASSERT_NE(db_attach_index(s.get(), k.path), 0);
        std::mt19937 rng{static_cast<uint32_t>(i)};
        db_append(s.get(), fields_of(rng).data());
        db_close(std::move(s));
        EXPECT_EQ(k.calls_to_first(), 0) << "after writing session " << i;
        EXPECT_EQ(k.calls_to_first(), 0) << "again after writing session " << i;
    }

    // The first leaf's first entry is changed through another open of the
    // file (the kept descriptor handed out again): the next open reads the
    // header and the nodes again (no open, no identity: the descriptor is
    // kept) and sees the change.
    auto bytes = read_bytes(k.path);
    int32_t first = 0;
    k.calls_to_first(&first);
    const int32_t root = testsupport::le32(bytes, 0);
    ASSERT_GT(root, 0);
    // Walk down the first children to the leftmost leaf.
    size_t node = size_t(root) * 512;
    while (testsupport::le32(bytes, node + 4) != 0) node = size_t(testsupport::le32(bytes, node + 4)) * 512;
    bytes[node + 8] = uint8_t(bytes[node + 8] ^ 0x40);   // record number of entry 0
    {
        const int fd = plat::file_open(k.path, plat::OpenMode::Existing);
        ASSERT_TRUE(plat::write_exact_at(fd, bytes.data() + node, 512, int64_t(node)).ok());
        plat::file_close(fd);
    }
    int32_t changed = 0;
    EXPECT_EQ(k.calls_to_first(&changed), reading - 2);
    EXPECT_EQ(changed, first ^ 0x40);
    EXPECT_TRUE(read_bytes(k.path) == bytes);

    // A copy moved over the file (another file number) is not taken for it.
    EXPECT_EQ(k.calls_to_first(), 0);
    const std::string copy = k.dir.file("copy.ix");
    std::filesystem::copy_file(testsupport::fs_path(k.path), testsupport::fs_path(copy));
    ASSERT_EQ(plat::file_remove(k.path), 0);
    ASSERT_EQ(plat::file_rename(copy, k.path), 0);
    EXPECT_EQ(k.calls_to_first(), reading);

    // A store of another size is not taken up: its nodes are read again.
    EXPECT_EQ(k.calls_to_first(), 0);
    IoOptions smaller;
    smaller.node_store_nodes = 48;
    EXPECT_EQ(k.calls_to_first(nullptr, smaller), reading - 2);
    EXPECT_EQ(k.calls_to_first(nullptr, smaller), 0);
}

// Nothing left with a file outlives the keeping of files: neither an index's
// nodes nor a table's header and fields.
TEST_F(IoPaths, KeptNodesEndWithTheKeepingOfFiles) {
    KeptIndex k;
    const std::string table = k.dir.file("k.dat");
    // File calls of a table's open (its header and fields read, or not) and close.
    auto table_calls = [&] {
        plat::FaultLayer faults;
        plat::set_file_fault(0);
        TablePtr t = tbl_open(table);
        EXPECT_TRUE(t);
        EXPECT_EQ(t ? t->header.record_count : 0, 40);
        tbl_close(std::move(t));
        return plat::file_call_count();
    };
    const long reading = k.calls_to_first();
    const long table_reading = table_calls();   // open, identity, header, close
    {
        plat::KeepingFiles keeping;
        EXPECT_EQ(k.calls_to_first(), reading);
        EXPECT_EQ(k.calls_to_first(), 0);
        EXPECT_EQ(table_calls(), table_reading - 1);   // kept at close
        EXPECT_EQ(table_calls(), 0);
    }
    EXPECT_EQ(k.calls_to_first(), reading);
    EXPECT_EQ(table_calls(), table_reading);
    plat::KeepingFiles again;
    EXPECT_EQ(k.calls_to_first(), reading);
    EXPECT_EQ(table_calls(), table_reading - 1);
}

// While files are kept, a change made through another descriptor while an
// index is open, even of the same bytes, keeps its store from being left at
// close: the next open reads the nodes again. Without it the store is left.
// (Windows admits no such other writer.)
TEST_F(IoPaths, KeptNodesAreDroppedWhenAnotherDescriptorWroteWhileTheIndexWasOpen) {
    for (bool other_wrote : {false, true}) {
        SCOPED_TRACE(other_wrote ? "another descriptor wrote" : "nothing else wrote");
        KeptIndex k;
        plat::KeepingFiles keeping;
        k.calls_to_first();
        ASSERT_EQ(k.calls_to_first(), 0);
        IndexPtr ix = idx_open(k.path);
        ASSERT_TRUE(ix);
        std::mt19937 rng(3);
        const std::vector<uint8_t> f = fields_of(rng);
        idx_insert(ix.get(), f.data() + 120, 41);   // the SHORT field
        bool changed = false;
        if (other_wrote) {
            const int fd = plat::file_open(k.path, plat::OpenMode::Existing);
#ifdef _WIN32
            // Windows admits no other writer of a file kept for writing.
            EXPECT_LT(fd, 0);
#else
            uint8_t node[512];
            ASSERT_TRUE(plat::read_exact_at(fd, node, 512, 512).ok());
            ASSERT_TRUE(plat::write_exact_at(fd, node, 512, 512).ok());
            plat::file_close(fd);
            changed = true;
#endif
        }
        idx_close(std::move(ix));
        if (changed)
            EXPECT_GT(k.calls_to_first(), 0);
        else
            EXPECT_EQ(k.calls_to_first(), 0);
    }
}

TEST_F(IoPaths, DroppedIndexLeavesItsNodesInTheFile) {
    // Inserts into an index that is then released without closing (as after
    // a failure): the nodes reach the file on both paths, the header on neither.
    std::vector<uint8_t> files[2];
    for (bool plain : {true, false}) {
        KeptIndex k;
        IndexPtr ix = idx_open(k.path, false, plain ? IoOptions::plain() : IoOptions::buffered());
        ASSERT_TRUE(ix);
        std::mt19937 rng(9);
        for (int i = 0; i < 30; ++i) {
            const std::vector<uint8_t> f = fields_of(rng);
            idx_insert(ix.get(), f.data() + 120, 100 + i);   // the SHORT field
        }
        ix.reset();
        files[plain ? 1 : 0] = read_bytes(k.path);
    }
    EXPECT_TRUE(files[0] == files[1]);
}

// Appends to a table of long records with three indexes, on the buffered path
// with a store of 4 nodes, so that held records and nodes are written while
// the appends go on; closed with no fault. Returns the error code the appends
// and the close left, and the files' bytes.
struct HeldWritesResult {
    int code = 0;
    std::vector<std::vector<uint8_t>> files;
};
// A store of 4 nodes, so that nodes are written to make room all the time.
IoOptions tiny_store() {
    IoOptions io;
    io.node_store_nodes = 4;
    return io;
}

HeldWritesResult append_with_fault(const TempDir& dir, plat::FileFault fault) {
    plat::FaultLayer faults;
    for (const char* f : kFiles) std::filesystem::remove(testsupport::fs_path(dir.file(f)));
    SessionPtr s = db_create(dir.file("t.dat"), kFields, 4, tiny_store());
    for (int i = 0; i < 3; ++i) db_create_index(s.get(), dir.file(kIndexNames[i]), kExpressions[i], 0);
    set_error_code(0);
    std::mt19937 rng(11);
    plat::set_file_fault(fault);
    for (int i = 0; i < 120; ++i) db_append(s.get(), fields_of(rng).data());
    plat::set_file_fault(0);
    db_close(std::move(s));
    HeldWritesResult r;
    r.code = error_code();
    for (const char* f : kFiles) r.files.push_back(read_bytes(dir.file(f)));
    return r;
}

TEST_F(IoPaths, HeldWritesThatFailAreWrittenLaterAndReported) {
    plat::FaultLayer faults;
    TempDir dir;
    const HeldWritesResult clean = append_with_fault(dir, {});
    ASSERT_EQ(clean.code, 0);
    plat::set_file_fault(plat::FileFault{plat::FaultMode::Off, 0});
    append_with_fault(dir, {});
    const long calls = plat::file_call_count();
    ASSERT_GT(calls, 10);
    int write_faults = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("file call " + std::to_string(n));
        // A write of held records or nodes that fails once is reported, and
        // what it held is written later: the files come out whole.
        const HeldWritesResult r = append_with_fault(dir, {plat::FaultMode::Once, n});
        if (r.code != kErrShortWrite) continue;
        ++write_faults;
        EXPECT_TRUE(r.files == clean.files);
    }
    EXPECT_GT(write_faults, 5);

    // Writes that keep failing are reported by every close, not only the first.
    {
        SessionPtr s = db_create(dir.file("u.dat"), kFields, 4, tiny_store());
        db_create_index(s.get(), dir.file("u.ix"), "LONG", 0);
        std::mt19937 rng(12);
        for (int i = 0; i < 40; ++i) db_append(s.get(), fields_of(rng).data());
        testsupport::FaultGuard fault(plat::FileFault{plat::FaultMode::FromThenOn, 1});
        set_error_code(0);
        EXPECT_FALSE(tbl_flush(s->table.get()));
        set_error_code(0);
        // The index is released without its close: its held nodes fail too.
        s->indexes[1].reset();
        EXPECT_EQ(error_code(), kErrShortWrite);
        set_error_code(0);
        db_close(std::move(s));
        EXPECT_EQ(error_code(), kErrShortWrite);
    }
}

TEST_F(IoPaths, PlainPathKeepsNothing) {
    KeptIndex k;
    // Open, header, at least one node, close; nothing kept.
    const long first = k.calls_to_first(nullptr, IoOptions::plain());
    EXPECT_GT(first, 3);
    EXPECT_EQ(k.calls_to_first(nullptr, IoOptions::plain()), first);
    // While files are kept the plain way leaves nothing with its file (only
    // the descriptor is kept), and takes nothing the buffered way left.
    plat::KeepingFiles keeping;
    const long buffered = k.calls_to_first();
    EXPECT_EQ(k.calls_to_first(), 0);
    const long kept_plain = k.calls_to_first(nullptr, IoOptions::plain());
    EXPECT_EQ(kept_plain, first - 2);   // the descriptor is kept: no open, no close
    EXPECT_EQ(k.calls_to_first(nullptr, IoOptions::plain()), kept_plain);
    EXPECT_EQ(k.calls_to_first(), 0) << "the buffered way's store is still left with the file";
    EXPECT_GT(buffered, 0);
}

// Two tables open at once, one each way: each handle moves its bytes as it
// was opened to, whatever the other does. The plain one has a written record
// in its file at once, the buffered one holds it until it is flushed; the
// plain index has its changed nodes in the file at once.
TEST_F(IoPaths, EachHandleKeepsTheWayItWasOpenedWith) {
    TempDir dir;
    SessionPtr plain = db_create(dir.file("p.dat"), kFields, 4, IoOptions::plain());
    SessionPtr buffered = db_create(dir.file("b.dat"), kFields, 4);
    ASSERT_TRUE(plain && buffered);
    ASSERT_NE(db_create_index(plain.get(), dir.file("p.ix"), "SHORT", 0), 0);
    ASSERT_NE(db_create_index(buffered.get(), dir.file("b.ix"), "SHORT", 0), 0);
    const size_t table_before = read_bytes(dir.file("p.dat")).size();
    const size_t one_record = size_t(plain->table->header.header_length) + 1 + kFieldBytes;
    const auto index_before = read_bytes(dir.file("b.ix"));
    std::mt19937 rng(3);
    const std::vector<uint8_t> f = fields_of(rng);
    db_append(plain.get(), f.data());
    db_append(buffered.get(), f.data());
    EXPECT_EQ(read_bytes(dir.file("p.dat")).size(), one_record);
    EXPECT_EQ(read_bytes(dir.file("b.dat")).size(), table_before);
    EXPECT_GT(read_bytes(dir.file("p.ix")).size(), 512u);
    EXPECT_TRUE(read_bytes(dir.file("b.ix")) == index_before);
    EXPECT_TRUE(tbl_flush(buffered->table.get()));
    EXPECT_EQ(read_bytes(dir.file("b.dat")).size(), one_record);
    db_close(std::move(plain));
    db_close(std::move(buffered));
    EXPECT_TRUE(read_bytes(dir.file("p.dat")) == read_bytes(dir.file("b.dat")));
    EXPECT_TRUE(read_bytes(dir.file("p.ix")) == read_bytes(dir.file("b.ix")));
}

// A full store gives up the leaf used longest ago and keeps the inner nodes
// every search passes through, however long ago they were used; an inner node
// goes (the one used longest ago) only when no leaf is held. Clean nodes
// only: nothing is written, so no file is needed.
TEST(NodeStoreRoom, LeavesLeaveBeforeInnerNodes) {
    auto image = [](int32_t child) {
        std::vector<uint8_t> b(512, 0);
        b[4] = uint8_t(child);   // the child of the first entry: 0 in a leaf
        return b;
    };
    const auto inner = image(7), leaf = image(0);
    auto held = [](const NodeStore& s) {
        std::vector<int32_t> n = s.nodes();
        std::sort(n.begin(), n.end());
        return n;
    };
    NodeStore s(3);
    ASSERT_TRUE(s.put(-1, 1, inner.data(), false));
    ASSERT_TRUE(s.put(-1, 2, leaf.data(), false));
    ASSERT_TRUE(s.put(-1, 3, leaf.data(), false));
    ASSERT_TRUE(s.put(-1, 4, leaf.data(), false));   // node 1 is used longest ago, leaf 2 goes
    EXPECT_EQ(held(s), (std::vector<int32_t>{1, 3, 4}));
    ASSERT_NE(s.find(3), nullptr);                    // leaf 4 is now the one used longest ago
    ASSERT_TRUE(s.put(-1, 5, inner.data(), false));
    EXPECT_EQ(held(s), (std::vector<int32_t>{1, 3, 5}));
    ASSERT_TRUE(s.put(-1, 3, inner.data(), false));   // node 3 rewritten as an inner node
    ASSERT_TRUE(s.put(-1, 6, inner.data(), false));   // no leaf held: inner node 1 goes
    EXPECT_EQ(held(s), (std::vector<int32_t>{3, 5, 6}));
    ASSERT_TRUE(s.put(-1, 7, leaf.data(), false));
    ASSERT_TRUE(s.put(-1, 8, leaf.data(), false));    // the only leaf goes, the inner nodes stay
    EXPECT_EQ(held(s), (std::vector<int32_t>{3, 6, 8}));
}

}  // namespace

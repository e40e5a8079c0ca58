// scrapset check holds what an index names against the table as the index's
// walk hands it on: each entry of a table's index (its record and key), and
// the pieces of each text of a store, the first, one in the middle and the
// last text alike, to their numbering, sizes and end in the order of the
// store's index; an index that names a text's pieces apart has them gathered
// by text first, in the index's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::has;
using scrapset_test::Result;
using scrapset_test::scrapset;
using Bytes = std::vector<uint8_t>;

// Five notes of three pieces each (2,500 bytes and the NUL).
std::vector<samples::Scrap> notes() {
    std::vector<samples::Scrap> s;
    for (int i = 0; i < 5; ++i) {
        samples::Scrap r;
        r.category = fixture::kWork;
        r.title = "note " + std::to_string(i);
        r.text = std::string(2500, static_cast<char>('a' + i));
        r.ctime = fixture::kCreated1 + i;
        r.utime = r.ctime;
        r.ctick = 100 + static_cast<uint32_t>(i);
        s.push_back(r);
    }
    return s;
}

// The store's records: identifier (without blanks) by record number, from 1.
struct Store {
    Bytes bytes;
    int64_t header = 0, length = 0;
    int32_t count = 0;
    explicit Store(const std::string& path) : bytes(testsupport::read_bytes(path)) {
        count = testsupport::le32(bytes, 4);
        header = testsupport::le32(bytes, 8);
        length = testsupport::le32(bytes, 12);
    }
    uint8_t* record(int32_t n) { return bytes.data() + header + (n - 1) * length; }
    std::string id(int32_t n) {
        std::string s(reinterpret_cast<const char*>(record(n)) + 1, 20);
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    // The record of the piece whose identifier is id.
    int32_t find(const std::string& piece) {
        for (int32_t n = 1; n <= count; ++n)
            if (id(n) == piece) return n;
        ADD_FAILURE() << "no piece " << piece;
        return 1;
    }
    // The texts' identifiers, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> t;
        for (int32_t n = 1; n <= count; ++n) t.push_back(id(n).substr(0, 16));
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        return t;
    }
};

TEST(CheckStore, NamesThePieceProblemsOfEveryText) {
    struct Case {
        const char* what;
        size_t text;   // of the texts in identifier order; 4 is the last
        std::function<void(Store&, const std::string& id, const std::string& dir)> damage;
        std::function<std::string(const std::string& id)> says;
        std::function<std::string(const std::string& id)> never = nullptr;   // a line that must not be there
    };
    const auto size_of_last = [](Store& s, const std::string& id, const std::string&) {
        le::put32(s.record(s.find(id + "002")) + 1 + 20, 0);
    };
    const auto no_end = [](Store& s, const std::string& id, const std::string&) {
        s.record(s.find(id + "002"))[1 + 24 + 500] = 'x';   // the text's NUL, at byte 500 of its last piece
    };
    const auto renumbered = [](Store& s, const std::string& id, const std::string&) {
        std::memcpy(s.record(s.find(id + "001")) + 1 + 16, "005", 3);
    };
    const auto has_size_0 = [](const std::string& id) { return "text " + id + ": piece " + id + "002 has SIZE 0"; };
    const auto does_not_end = [](const std::string& id) { return "text " + id + ": the last piece does not end the text"; };
    const auto misplaced = [](const std::string& id) {
        return "text " + id + ": piece " + id + "005 where " + id + "001 belongs";
    };
    // The index's leaves name the second piece of the first text and the
    // first piece of the second one the other way round: the first text's
    // pieces come as 000, 002, 001, apart, and are held together.
    const auto swapped = [](Store& s, const std::string& id, const std::string& dir) {
        const std::vector<std::string> texts = s.texts();
        const int32_t a = s.find(id + "001"), b = s.find(texts[1] + "000");
        Bytes index = testsupport::read_bytes(dir + "scribl7.itx");
        const size_t entry = 28;
        for (size_t node = 512; node + 512 <= index.size(); node += 512) {
            const int32_t c = testsupport::le32(index, node);
            if (c < 0 || c > 18) continue;
            for (size_t i = 0; i < static_cast<size_t>(c); ++i) {
                const size_t at = node + 8 + i * entry;
                const int32_t r = testsupport::le32(index, at);
                if (testsupport::le32(index, at - 4) != 0) break;   // an inner node
                if (r == a) le::put32(&index[at], b);
                else if (r == b) le::put32(&index[at], a);
            }
        }
        testsupport::write_bytes(dir + "scribl7.itx", index);
    };
    const Case cases[] = {
        {"the first text's last piece of size 0", 0, size_of_last, has_size_0},
        {"a middle text's last piece of size 0", 2, size_of_last, has_size_0},
        {"the last text's last piece of size 0", 4, size_of_last, has_size_0},
        {"the first text without its end", 0, no_end, does_not_end},
        {"the last text without its end", 4, no_end, does_not_end},
        {"the last text's pieces numbered with a gap", 4, renumbered, misplaced},
        {"pieces named out of order by the index", 0, swapped,
         [](const std::string& id) { return "text " + id + ": piece " + id + "002 where " + id + "001 belongs"; },
         [](const std::string& id) { return "piece " + id + "002 where " + id + "000 belongs"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(fixture::write_new_set(dir.path(), notes()), 0);
        {
            Result sound = scrapset("check " + dir.path());
            ASSERT_EQ(sound.status, 0) << sound.out;
        }
        Store store(dir.path() + "scribl7.tx");
        const std::vector<std::string> texts = store.texts();
        ASSERT_EQ(texts.size(), 5u);
        const std::string id = texts[c.text];
        c.damage(store, id, dir.path());
        testsupport::write_bytes(dir.path() + "scribl7.tx", store.bytes);
        const Result r = scrapset("check " + dir.path());
        const std::string said = c.says(id);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "scribl7.tx: " + said + "\n")) << said << "\n" << r.out;
        if (c.never) {
            EXPECT_FALSE(has(r.out, c.never(id))) << r.out;
        }
    }
}

// The entries of the new set's TEXT_ID index (one leaf, node 1): what each
// says wrong, after what the tree's own check says.
TEST(CheckEntries, EachEntryIsHeldToItsRecord) {
    struct Case {
        const char* what;
        std::function<void(Bytes& index)> damage;
        std::vector<std::string> says;   // in this order
    };
    const size_t entry = 28, first = 512 + 8, key = 512 + 12;
    const Case cases[] = {
        {"an entry beyond the table", [&](Bytes& b) { le::put32(&b[first], 999); },
         {"scribl7.ix1: entry for record 999, which the table does not have", "scribl7.ix1: record 1 is missing"}},
        {"a record named twice", [&](Bytes& b) { le::put32(&b[first + entry], testsupport::le32(b, first)); },
         {"scribl7.ix1: record 1 is listed more than once", "scribl7.ix1: record 2 is missing"}},
        {"an entry with another key", [&](Bytes& b) { b[key + 19] = ' ' - 1; },
         {"scribl7.ix1: the entry of record 1 does not hold the record's key"}},
        {"two keys swapped", [&](Bytes& b) { std::swap_ranges(&b[key], &b[key + 20], &b[key + entry]); },
         {"scribl7.ix1: node 1 entry 1: key lower than the key before it",
          "scribl7.ix1: the entry of record 1 does not hold the record's key",
          "scribl7.ix1: the entry of record 2 does not hold the record's key"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(fixture::write_new_set(dir.path(), notes()), 0);
        Bytes index = testsupport::read_bytes(dir.path() + "scribl7.ix1");
        ASSERT_EQ(testsupport::le32(index, 512), 5);   // one leaf of five entries
        c.damage(index);
        testsupport::write_bytes(dir.path() + "scribl7.ix1", index);
        const Result r = scrapset("check " + dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        size_t at = 0;
        for (const std::string& line : c.says) {
            const size_t found = r.out.find(line + "\n", at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
            if (found != std::string::npos) at = found;
        }
    }
}

// Two records of a version-4 set whose text chains start at one block: each
// chain is walked on its own, neither loops.
TEST(CheckEntries, EachTextChainIsWalkedOnItsOwn) {
    testsupport::TempDir dir;
    ASSERT_EQ(fixture::write(4, dir.path(), notes()), 0);
    {
        TablePtr t = tbl_open(dir.path() + "scribl.dat");
        ASSERT_TRUE(t);
        const FieldDescriptor* text = nullptr;
        for (const FieldDescriptor& f : t->fields)
            if (std::string(f.name) == "TEXT") text = &f;
        ASSERT_NE(text, nullptr);
        tbl_read(t.get(), 1);
        const std::vector<uint8_t> first(t->record.begin() + text->location,
                                         t->record.begin() + text->location + text->length);
        tbl_read(t.get(), 2);
        std::copy(first.begin(), first.end(), t->record.begin() + text->location);
        tbl_write(t.get(), 2);
        tbl_close(std::move(t));
    }
    const Result r = scrapset("check " + dir.path());
    EXPECT_FALSE(has(r.out, "loops back")) << r.out;
    EXPECT_TRUE(has(r.out, "version 4 (scribl.*): ok\n")) << r.out;
}

}  // namespace

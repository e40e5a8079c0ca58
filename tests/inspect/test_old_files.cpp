// The proof after a run reads the old set straight from its files: what a
// damaged index, a stale header count or a damaged text hides from a
// conversion that trusts them, the proof still sees. Records past a stale
// count are taken only when the files prove them, never as a second copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"
#include "platform/byte_order.h"
#include "scrapsets/sample_sets.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "inspect/old_files.h"
#include "support/scrapset_run.h"
#include "inspect/verify.h"

namespace {

using Bytes = std::vector<uint8_t>;
using scrapset_test::has;
using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::read_bytes;
using testsupport::scrap_of;
using testsupport::TempDir;
using testsupport::write_bytes;

const std::string kWork = fixture::kWork, kDiary = fixture::kDiary;

inspect::SetKind kind_of(int version) { return static_cast<inspect::SetKind>(version - 3); }
std::string stem_of(int version) { return inspect::known_set(kind_of(version)).stem; }

// A text of three 1000-byte pieces or blocks, the last one partly filled.
std::string long_text() {
    std::string t;
    for (int i = 0; t.size() < 2500; ++i) t += "line " + std::to_string(i) + "\r\n";
    return t.substr(0, 2500);
}

// Eight notes written out of category order; the last two are the ones the
// damages below hide, the very last has the long text.
std::vector<samples::Scrap> notes() {
    return {scrap_of(kWork, "w1", "work one"), scrap_of(kDiary, "d1", "diary one"), scrap_of("ab", "a1", "ab one"),
            scrap_of(kWork, "w2", "work two"), scrap_of("z", "z1", "z one"),       scrap_of(kDiary, "d2", "diary two"),
            scrap_of(kWork, "w3", "work three"), scrap_of("ab", "long", long_text())};
}

std::vector<samples::Scrap> first(size_t n) {
    std::vector<samples::Scrap> s = notes();
    s.resize(n);
    return s;
}

// The table file's geometry.
struct Table {
    Bytes bytes;
    int32_t count() const { return testsupport::le32(bytes, 4); }
    size_t header() const { return static_cast<size_t>(testsupport::le32(bytes, 8)); }
    size_t length() const { return static_cast<size_t>(testsupport::le32(bytes, 12)); }
    uint8_t* record(int32_t k) { return bytes.data() + header() + size_t(k - 1) * length(); }
    void set_count(int32_t n) { le::put32(bytes.data() + 4, n); }
};

Table table_of(const std::string& path) { return Table{read_bytes(path)}; }

// Puts the new set that a conversion makes of the version's set of scraps
// into dir (beside the old files there).
void put_conversion(int version, const std::vector<samples::Scrap>& scraps, const std::string& dir) {
    TempDir scratch;
    ASSERT_EQ(fixture::write(version, scratch.path(), scraps), 0);
    Result r = scrapset("convert --no-verify --from " + std::to_string(version) + " " + scratch.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& f : std::filesystem::directory_iterator(testsupport::fs_path(scratch.path()))) {
        const std::string name = testsupport::utf8_path(f.path().filename());
        if (name.rfind("scribl7.", 0) != 0) continue;
        // Replaced by removing first: not every library's copy_file overwrites.
        const std::filesystem::path to = testsupport::fs_path(dir) / f.path().filename();
        std::filesystem::remove(to);
        std::filesystem::copy_file(f.path(), to);
    }
}

// The file of the version's set written with scraps alone.
Bytes file_of_set(int version, const std::vector<samples::Scrap>& scraps, const std::string& ext) {
    TempDir scratch;
    EXPECT_EQ(fixture::write(version, scratch.path(), scraps), 0);
    return read_bytes(scratch.file(stem_of(version) + ext));
}

std::vector<std::string> titles(const inspect::OldFiles& set) {
    std::vector<std::string> t;
    for (const auto& r : set.records) t.push_back(r.title);
    std::sort(t.begin(), t.end());
    return t;
}

std::string all(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// ---- Records past a stale header count ------------------------------------

// Rule by rule, on a set of six records whose header counts four: which of
// records 5 and 6 are taken.
TEST(OldFiles, RecordsPastTheCountAreTakenWhenTheFilesProveThem) {
    struct Case {
        const char* what;
        int version;
        // Changes the table (its header already counts 4) and the folder's other files.
        std::function<void(Table&, const std::string& dir)> damage;
        std::vector<std::string> titles;   // the live records read
        std::string says;                  // in the damage lines
    };
    auto indexes_of_four = [](int version, const std::string& dir) {
        for (const char* ext : {".ix0", ".ix1"})
            write_bytes(dir + stem_of(version) + ext, file_of_set(version, first(4), ext));
    };
    const std::vector<std::string> six = {"a1", "d1", "d2", "w1", "w2", "z1"};
    const std::vector<std::string> four = {"a1", "d1", "w1", "w2"};
    std::vector<Case> cases;
    for (int v : {3, 5, 6}) {
        cases.push_back({"they run on to the end of the file (no index names them)", v,
                         [indexes_of_four, v](Table&, const std::string& dir) { indexes_of_four(v, dir); }, six,
                         ": the header counts 4 records, the file holds 6 whole records: 2 of the 2 past the count taken\n"});
        cases.push_back({"the indexes name them, the file ends in part of a record", v,
                         [](Table& t, const std::string&) { t.bytes.insert(t.bytes.end(), {'x', 'y'}); }, six,
                         "2 of the 2 past the count taken\n"});
        cases.push_back({"only the title index names them, the file ends in part of a record", v,
                         [v](Table& t, const std::string& dir) {
                             write_bytes(dir + stem_of(v) + ".ix0", file_of_set(v, first(4), ".ix0"));
                             t.bytes.insert(t.bytes.end(), {'x', 'y'});
                         },
                         six, "2 of the 2 past the count taken\n"});
        cases.push_back({"no index names them and the file ends in part of a record", v,
                         [indexes_of_four, v](Table& t, const std::string& dir) {
                             indexes_of_four(v, dir);
                             t.bytes.push_back('x');
                         },
                         four,
                         "none of the 2 past the count taken; not taken: 2 named by no index and not running on to "
                         "the end of the file\n"});
    }
    // A node appended to the category index of four records (key length 100:
    // entries of 108 bytes, 4 to a node) that names records 5 and 6; the file
    // ends in part of a record.
    auto node_naming_5_and_6 = [indexes_of_four](int32_t count, uint32_t first_child) {
        return [=](Table& t, const std::string& dir) {
            indexes_of_four(5, dir);
            Bytes ix = read_bytes(dir + "scribl5.ix0");
            Bytes node(512, 0);
            le::put32(node.data(), count);
            le::put32(node.data() + 4, first_child);
            le::put32(node.data() + 8, 5);
            le::put32(node.data() + 8 + 108, 6);
            ix.insert(ix.end(), node.begin(), node.end());
            write_bytes(dir + "scribl5.ix0", ix);
            t.bytes.push_back('x');
        };
    };
    cases.push_back({"a leaf that the tree does not reach names them", 5, node_naming_5_and_6(2, 0), six,
                     "2 of the 2 past the count taken\n"});
    cases.push_back({"only a node with a child names them", 5, node_naming_5_and_6(2, 1), four,
                     "none of the 2 past the count taken"});
    cases.push_back({"only a node counting more entries than a node holds names them", 5, node_naming_5_and_6(5, 0),
                     four, "none of the 2 past the count taken"});
    cases.push_back({"only a node with a negative count names them", 5, node_naming_5_and_6(-1, 0), four,
                     "none of the 2 past the count taken"});
    cases.push_back({"record 5 is a copy of live record 2 (the indexes name it)", 5,
                     [](Table& t, const std::string&) { std::copy_n(t.record(2), t.length(), t.record(5)); },
                     {"a1", "d1", "d2", "w1", "w2"}, "1 of the 2 past the count taken; not taken: 1 a second copy"});
    cases.push_back({"record 5 is a copy of record 2, which is deleted", 4,
                     [](Table& t, const std::string&) {
                         std::copy_n(t.record(2), t.length(), t.record(5));
                         t.record(2)[0] = '*';
                     },
                     {"a1", "d1", "d2", "w1", "w2"}, "2 of the 2 past the count taken\n"});
    cases.push_back({"record 6 is a copy of record 5, both past the count", 6,
                     [](Table& t, const std::string&) { std::copy_n(t.record(5), t.length(), t.record(6)); },
                     {"a1", "d1", "w1", "w2", "z1"}, "1 of the 2 past the count taken; not taken: 1 a second copy"});
    struct Malformed {
        const char* what;
        size_t at;   // in the record
        std::string bytes;
    };
    for (const Malformed& m : {Malformed{"a deletion mark that is neither blank nor '*'", 0, "X"},
                               Malformed{"a NUL in the category", 3, std::string(1, '\0')},
                               Malformed{"a NUL in the title", 110, std::string(1, '\0')},
                               Malformed{"a letter in the text's block number", 153, "        5x"},
                               Malformed{"a blank after the text's block number", 153, "        5 "},
                               Malformed{"a '-' and no digit in the text's block number", 153, "         -"}}) {
        cases.push_back({m.what, 4,
                         [m](Table& t, const std::string&) { std::copy(m.bytes.begin(), m.bytes.end(), t.record(5) + m.at); },
                         {"a1", "d1", "d2", "w1", "w2"}, "1 of the 2 past the count taken; not taken: 1 not well-formed"});
    }
    cases.push_back({"binary fields hold anything, the indexes name no record", 6,
                     [](Table& t, const std::string& dir) {
                         for (const char* ext : {".ix0", ".ix1"}) std::filesystem::remove(testsupport::fs_path(dir + "scribl6" + ext));
                         std::fill_n(t.record(5) + 173, 112, 0);   // times, tick and spare area
                     },
                     six, "2 of the 2 past the count taken\n"});
    cases.push_back({"a count beyond the file is read as the records the file holds", 4,
                     [](Table& t, const std::string&) {
                         t.set_count(100);
                         t.bytes.push_back('x');
                     },
                     six, "scribl.dat: the header counts 100 records, the file holds only 6 whole records: 6 read\n"});
    cases.push_back({"a count below 0", 3, [](Table& t, const std::string&) { t.set_count(-3); }, six,
                     "scribble.dat: the header counts -3 records, the file holds 6 whole records: 6 of the 6 past the count "
                     "taken\n"});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(c.version));
        TempDir dir;
        ASSERT_EQ(fixture::write(c.version, dir.path(), first(6)), 0);
        const std::string path = dir.file(stem_of(c.version) + ".dat");
        Table t = table_of(path);
        ASSERT_EQ(t.count(), 6);
        t.set_count(4);
        c.damage(t, dir.path());
        write_bytes(path, t.bytes);

        const inspect::OldFiles set = inspect::read_old_files(kind_of(c.version), dir.path());
        ASSERT_EQ(set.failure, "");
        EXPECT_EQ(titles(set), c.titles);
        EXPECT_TRUE(has(all(set.damage), c.says)) << all(set.damage);
        long past = 0;
        for (const auto& r : set.records) {
            past += r.past_count;
            EXPECT_EQ(r.past_count, r.record > std::max(t.count(), 0) && t.count() < 6) << r.record;
        }
        EXPECT_EQ(set.taken_past_count, past);
    }
}

// A record past the count that is not taken is passed over: the records
// after it keep their numbers, and its category comes in order.
TEST(OldFiles, RecordsComeInCategoryOrderWithTheirNumbers) {
    TempDir dir;
    ASSERT_EQ(fixture::write(5, dir.path(), first(6)), 0);
    Table t = table_of(dir.file("scribl5.dat"));
    t.set_count(4);
    t.record(5)[0] = 'X';   // not well-formed
    write_bytes(dir.file("scribl5.dat"), t.bytes);
    const inspect::OldFiles set = inspect::read_old_files(inspect::SetKind::V5, dir.path());
    ASSERT_EQ(set.failure, "");
    std::vector<std::pair<std::string, int32_t>> got;
    for (const auto& r : set.records) got.emplace_back(r.title, r.record);
    // "ab" < 仕事 (0x8E 0x64) < 日記 (0x93 0xFA) by their bytes; equal categories by record number.
    const std::vector<std::pair<std::string, int32_t>> want = {{"a1", 3}, {"w1", 1}, {"w2", 4}, {"d1", 2}, {"d2", 6}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(set.taken_past_count, 1);
}

// ---- Texts ----------------------------------------------------------------

// The block number of the first block of record k's text (versions 3 to 5).
int64_t first_block(Table& t, int version, int32_t k) {
    const size_t at = version == 3 ? 61 : 153;
    return std::stoll(std::string(reinterpret_cast<const char*>(t.record(k)) + at, 10));
}

// Texts of versions 3 to 5 by their chains: damage cuts or loses them as far
// as they could be read.
TEST(OldFiles, BlockChainsAreReadUpToTheirDamage) {
    struct Case {
        const char* what;
        // Changes the text file, given the first block of the long text's chain (three blocks).
        std::function<void(Bytes& tx, int64_t first)> damage;
        inspect::TextDamage damage_kind;
        std::string text;
        std::string how;
    };
    auto link = [](Bytes& tx, int64_t block, uint32_t to) { le::put32(tx.data() + block * 1006, to); };
    const std::string text = long_text();
    const std::vector<Case> cases = {
        {"the second block links back to the first", [&](Bytes& tx, int64_t b) { link(tx, b + 1, uint32_t(b)); },
         inspect::TextDamage::Cut, text.substr(0, 2000), "its text chain loops back to block "},
        {"the first block links to itself", [&](Bytes& tx, int64_t b) { link(tx, b, uint32_t(b)); },
         inspect::TextDamage::Cut, text.substr(0, 1000), "its text chain loops back to block "},
        {"the second block links out of the file", [&](Bytes& tx, int64_t b) { link(tx, b + 1, 4000000000u); },
         inspect::TextDamage::Cut, text.substr(0, 2000), "its text chain leads out of scribl5.tx at block 4000000000"},
        {"the file ends inside the last block", [](Bytes& tx, int64_t) { tx.resize(tx.size() - 10); },
         inspect::TextDamage::Cut, text.substr(0, 2000), "its text chain leads out of scribl5.tx at block "},
        {"the first block holds NULs only and links out of the file",
         [&](Bytes& tx, int64_t b) {
             std::fill_n(tx.begin() + b * 1006 + 6, 1000, 0);
             link(tx, b, 999999);
         },
         inspect::TextDamage::Lost, "", "its text chain leads out of scribl5.tx at block 999999"},
        {"an end mark in the second block ends the text: its bytes after the last NUL are not part of it",
         [&](Bytes& tx, int64_t b) {
             tx[size_t((b + 1) * 1006 + 6 + 10)] = 0;
             tx[size_t((b + 1) * 1006 + 6 + 20)] = 26;
             link(tx, b + 1, 999999);   // never followed
         },
         inspect::TextDamage::None, text.substr(0, 1010), ""},
        {"a NUL in the text is left out, the chain's end ends the text",
         [&](Bytes& tx, int64_t b) {
             // The last block: the text's NUL and end mark become text bytes.
             const size_t last = size_t((b + 2) * 1006 + 6);
             std::fill(tx.begin() + last + 500, tx.begin() + last + 1000, 'q');
             tx[size_t(b * 1006 + 6 + 3)] = 0;
         },
         inspect::TextDamage::None, text.substr(0, 3) + text.substr(4) + std::string(500, 'q'), ""},
        {"the marks of blocks after the first are not looked at",
         [](Bytes& tx, int64_t b) { tx[size_t((b + 1) * 1006 + 4)] = 'D'; }, inspect::TextDamage::None, text, ""},
        {"a first block marked D has no text, which is not lost",
         [](Bytes& tx, int64_t b) { tx[size_t(b * 1006 + 4)] = 'D'; }, inspect::TextDamage::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(fixture::write(5, dir.path(), notes()), 0);
        Table t = table_of(dir.file("scribl5.dat"));
        Bytes tx = read_bytes(dir.file("scribl5.tx"));
        c.damage(tx, first_block(t, 5, 8));
        write_bytes(dir.file("scribl5.tx"), tx);
        const inspect::OldFiles set = inspect::read_old_files(inspect::SetKind::V5, dir.path());
        ASSERT_EQ(set.failure, "");
        for (const auto& r : set.records) {
            if (r.title != "long") {
                EXPECT_EQ(r.text_damage, inspect::TextDamage::None) << r.title;
                continue;
            }
            EXPECT_EQ(r.text_damage, c.damage_kind);
            EXPECT_EQ(r.text_lost, c.damage_kind != inspect::TextDamage::None);
            EXPECT_EQ(r.text, c.text);
            EXPECT_TRUE(has(r.text_how, c.how)) << r.text_how;
            EXPECT_EQ(c.how.empty(), set.damage.empty()) << all(set.damage);
        }
    }
}

// Texts of version 6 from a scan of the store table, its index unused.
TEST(OldFiles, StoreTextsAreFoundWithoutTheStoresIndex) {
    struct Case {
        const char* what;
        std::function<void(Table& store, const std::string& dir)> damage;
        inspect::TextDamage damage_kind;
        std::string text;   // of the long text, the pieces of which are store records 8 to 10
        std::string how;
    };
    const std::string text = long_text();
    auto size_of = [](Table& s, int32_t k, int32_t size) { le::put32(s.record(k) + 21, size); };
    const std::vector<Case> cases = {
        {"the index is missing",
         [](Table&, const std::string& dir) { std::filesystem::remove(testsupport::fs_path(dir + "scribl6.itx")); },
         inspect::TextDamage::None, text, ""},
        {"pieces in other records than their order (piece 1 swapped with a text of one piece)",
         [](Table& s, const std::string&) {
             Bytes a(s.record(9), s.record(9) + s.length());
             std::copy_n(s.record(1), s.length(), s.record(9));
             std::copy(a.begin(), a.end(), s.record(1));
         },
         inspect::TextDamage::None, text, ""},
        {"a free record with the text's identifier after its N",
         [](Table& s, const std::string&) { s.record(10)[1] = 'N'; }, inspect::TextDamage::Cut, text.substr(0, 2000),
         "its text has no end: its last pieces are missing"},
        {"piece 1 missing", [](Table& s, const std::string&) { s.record(9)[1 + 18] = '7'; }, inspect::TextDamage::Cut,
         text.substr(0, 1000), "piece 001 of its text is missing"},
        {"a piece number that is not hexadecimal", [](Table& s, const std::string&) { s.record(9)[1 + 18] = 'g'; },
         inspect::TextDamage::Cut, text.substr(0, 1000), "piece 001 of its text is missing"},
        {"the first piece missing", [](Table& s, const std::string&) { s.record(8)[1 + 18] = '9'; },
         inspect::TextDamage::Lost, "", "piece 000 of its text is missing"},
        {"a SIZE above 1000", [&](Table& s, const std::string&) { size_of(s, 9, 5000); }, inspect::TextDamage::Cut, text,
         "piece 001 of its text gives its size as 5000"},
        {"a SIZE of 0 in the middle", [&](Table& s, const std::string&) { size_of(s, 9, 0); }, inspect::TextDamage::Cut,
         text.substr(0, 1000) + text.substr(2000), "piece 001 of its text gives its size as 0"},
        {"a negative SIZE", [&](Table& s, const std::string&) { size_of(s, 10, -1); }, inspect::TextDamage::Cut,
         text.substr(0, 2000), "piece 002 of its text gives its size as -1"},
        {"the last piece's NUL overwritten", [&](Table& s, const std::string&) { s.record(10)[25 + 500] = 'q'; },
         inspect::TextDamage::Cut, text + "q", "its text has no end"},
        {"an identifier beginning with N: its pieces are free records",
         [](Table& s, const std::string& dir) {
             // The scrap and its pieces name the text N followed by 15 digits of its own identifier.
             Table t = table_of(dir + "scribl6.dat");
             t.record(8)[153] = 'N';
             write_bytes(dir + "scribl6.dat", t.bytes);
             for (int32_t k = 8; k <= 10; ++k) s.record(k)[1] = 'N';
         },
         inspect::TextDamage::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(fixture::write(6, dir.path(), notes()), 0);
        Table s = table_of(dir.file("scribl6.tx"));
        ASSERT_EQ(s.count(), 10);
        c.damage(s, dir.path());
        write_bytes(dir.file("scribl6.tx"), s.bytes);
        const inspect::OldFiles set = inspect::read_old_files(inspect::SetKind::V6, dir.path());
        ASSERT_EQ(set.failure, "");
        for (const auto& r : set.records) {
            if (r.title != "long") {
                EXPECT_EQ(r.text_damage, inspect::TextDamage::None) << r.title;
                continue;
            }
            EXPECT_EQ(r.text_damage, c.damage_kind);
            EXPECT_EQ(r.text, c.text);
            EXPECT_TRUE(has(r.text_how, c.how)) << r.text_how;
        }
    }
}

// ---- The proof after a run ------------------------------------------------

// For each damage, on a set of each version where it applies: the new set
// that lacks what the damage hides fails the proof, naming those notes; the
// new set that a conversion of the sound set makes passes it.
TEST(OldFiles, TheProofSeesWhatDamageHides) {
    struct Case {
        const char* what;
        std::vector<int> versions;
        std::function<void(int version, const std::string& dir)> damage;
        // What a conversion that trusts the damaged files makes of the notes,
        // and what the proof then says.
        std::function<std::vector<samples::Scrap>()> lacking;
        std::vector<std::string> says;
        long past_count = 0;   // records the proof takes from past the header's count
    };
    auto replace_file = [](int version, const std::string& dir, const std::string& ext, const Bytes& bytes) {
        write_bytes(dir + stem_of(version) + ext, bytes);
    };
    auto set_count = [](int version, const std::string& dir, const std::string& ext, int32_t by, bool stray) {
        Table t = table_of(dir + stem_of(version) + ext);
        t.set_count(t.count() + by);
        if (stray) t.bytes.push_back('x');
        write_bytes(dir + stem_of(version) + ext, t.bytes);
    };
    const std::vector<std::string> last_two_missing = {"(仕事 / w3): missing from the new set",
                                                       "(ab / long): missing from the new set"};
    auto without_last_two = [] { return first(6); };
    auto long_text_as = [](const std::string& text) {
        return [text] {
            std::vector<samples::Scrap> s = notes();
            s.back().text = text;
            return s;
        };
    };
    const std::string text = long_text();
    const std::string text_differs = "(ab / long): text is 1000 bytes, should be 2500";
    const std::vector<Case> cases = {
        {"the category index lacks the last records", {3, 4, 5, 6},
         [&](int v, const std::string& dir) { replace_file(v, dir, ".ix0", file_of_set(v, first(6), ".ix0")); },
         without_last_two, last_two_missing},
        {"the category index is missing", {3, 4, 5, 6},
         [](int v, const std::string& dir) { std::filesystem::remove(testsupport::fs_path(dir + stem_of(v) + ".ix0")); },
         without_last_two, last_two_missing},
        {"the category index's root is a node past its end", {3, 4, 5, 6},
         [](int v, const std::string& dir) {
             Bytes ix = read_bytes(dir + stem_of(v) + ".ix0");
             le::put32(ix.data(), 9999);
             write_bytes(dir + stem_of(v) + ".ix0", ix);
         },
         without_last_two, last_two_missing},
        {"the header counts two records fewer (the records run on to the end of the file)", {3, 4, 5, 6},
         [&](int v, const std::string& dir) {
             for (const char* ext : {".ix0", ".ix1"}) replace_file(v, dir, ext, file_of_set(v, first(6), ext));
             set_count(v, dir, ".dat", -2, false);
         },
         without_last_two, last_two_missing, 2},
        {"the header counts two records fewer (the indexes name them)", {3, 4, 5, 6},
         [&](int v, const std::string& dir) { set_count(v, dir, ".dat", -2, true); }, without_last_two,
         last_two_missing, 2},
        {"the store's index is missing", {6},
         [](int v, const std::string& dir) { std::filesystem::remove(testsupport::fs_path(dir + stem_of(v) + ".itx")); },
         long_text_as("x"), {"(ab / long): text is 1 bytes, should be 2500"}},
        {"the store's index lacks the last pieces", {6},
         [&](int v, const std::string& dir) {
             std::vector<samples::Scrap> s = notes();
             s.back().text = "x";
             replace_file(v, dir, ".itx", file_of_set(v, s, ".itx"));
         },
         long_text_as(text.substr(0, 1000)), {text_differs}},
        {"one byte of a key of the store's index changed", {6},
         [](int v, const std::string& dir) {
             Bytes itx = read_bytes(dir + stem_of(v) + ".itx");
             // The key of the long text's piece 1 ends in its number and a blank.
             const std::string key = "001 ";
             auto at = std::search(itx.begin(), itx.end(), key.begin(), key.end());
             ASSERT_NE(at, itx.end());
             *at = '7';
             write_bytes(dir + stem_of(v) + ".itx", itx);
         },
         long_text_as(text.substr(0, 1000) + text.substr(2000)), {"(ab / long): text is 1500 bytes, should be 2500"}},
        {"the store's header counts two pieces fewer", {6},
         [&](int v, const std::string& dir) { set_count(v, dir, ".tx", -2, false); }, long_text_as(text.substr(0, 1000)),
         {text_differs}},
        {"the store's header counts more pieces than it holds", {6},
         [&](int v, const std::string& dir) { set_count(v, dir, ".tx", 3, false); }, without_last_two, last_two_missing},
    };
    for (const Case& c : cases)
        for (int v : c.versions) {
            SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(v));
            TempDir dir;
            ASSERT_EQ(fixture::write(v, dir.path(), notes()), 0);
            c.damage(v, dir.path());
            if (HasFatalFailure()) return;

            put_conversion(v, c.lacking(), dir.path());
            inspect::VerifyResult lacking = inspect::verify_sets(kind_of(v), dir.path(), dir.path());
            EXPECT_EQ(lacking.failure, "");
            EXPECT_FALSE(lacking.matches());
            for (const std::string& line : c.says) EXPECT_TRUE(has(all(lacking.lines), line)) << line << "\n" << all(lacking.lines);

            put_conversion(v, notes(), dir.path());
            inspect::VerifyResult whole = inspect::verify_sets(kind_of(v), dir.path(), dir.path());
            EXPECT_TRUE(whole.matches()) << all(whole.lines);
            EXPECT_EQ(whole.old_records, 8);
            EXPECT_EQ(whole.taken_past_count, c.past_count);
            EXPECT_EQ(whole.last_line(), "verified: 8 of 8 scraps match the old set");
        }
}

// The run itself, told to trust the damaged files as they lie, leaves out
// what they hide; the proof names those notes.
TEST(OldFiles, TheProofNamesWhatARunTrustingTheDamagedFilesLeftOut) {
    struct Case {
        const char* what;
        int version;
        std::function<void(Table& table, const std::string& dir)> damage;
    };
    const Case cases[] = {
        {"the category index lacks the last records", 5,
         [](Table&, const std::string& dir) { write_bytes(dir + "scribl5.ix0", file_of_set(5, first(6), ".ix0")); }},
        {"the category index lacks the last records", 6,
         [](Table&, const std::string& dir) { write_bytes(dir + "scribl6.ix0", file_of_set(6, first(6), ".ix0")); }},
        {"the header counts two records fewer", 3, [](Table& t, const std::string&) { t.set_count(6); }},
        {"the header counts two records fewer", 4, [](Table& t, const std::string&) { t.set_count(6); }},
    };
    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    plat::set_message_box_handler([](const std::string&, const std::string&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(c.version));
        testsupport::RunEnv env;
        const std::string dir = env.dir.path();
        ASSERT_EQ(fixture::write(c.version, dir, notes()), 0);
        const std::string path = dir + stem_of(c.version) + ".dat";
        Table t = table_of(path);
        c.damage(t, dir);
        write_bytes(path, t.bytes);

        runs::set_trust_old_indexes(true);
        testsupport::RecordingSink sink;
        run[c.version - 3](sink, {dir});
        runs::set_trust_old_indexes(false);
        close_all_tables();

        const inspect::VerifyResult r = inspect::verify_sets(kind_of(c.version), dir, dir);
        EXPECT_EQ(r.failure, "");
        EXPECT_TRUE(has(all(r.lines), "(仕事 / w3): missing from the new set")) << all(r.lines);
        EXPECT_TRUE(has(all(r.lines), "(ab / long): missing from the new set")) << all(r.lines);
        EXPECT_EQ(r.last_line(), "verified: 6 of 8 scraps match the old set, 2 differ");
    }
    plat::set_message_box_handler(nullptr);
}

// A chain that loops back: the text is expected as far as it can be read,
// and is a difference all the same; the proof lists it as cut.
TEST(OldFiles, TheProofCountsATextCutAtALoop) {
    const std::string text = long_text();
    for (int v : {3, 4, 5}) {
        SCOPED_TRACE("version " + std::to_string(v));
        TempDir dir;
        ASSERT_EQ(fixture::write(v, dir.path(), notes()), 0);
        Table t = table_of(dir.file(stem_of(v) + ".dat"));
        const int64_t b = first_block(t, v, 8);
        Bytes tx = read_bytes(dir.file(stem_of(v) + ".tx"));
        le::put32(tx.data() + (b + 1) * 1006, uint32_t(b));
        write_bytes(dir.file(stem_of(v) + ".tx"), tx);

        // A conversion that kept the text as far as it could be read.
        std::vector<samples::Scrap> cut = notes();
        cut.back().text = text.substr(0, 2000);
        put_conversion(v, cut, dir.path());
        inspect::VerifyResult r = inspect::verify_sets(kind_of(v), dir.path(), dir.path());
        ASSERT_EQ(r.lines.size(), 1u) << all(r.lines);
        EXPECT_TRUE(has(r.lines[0], "old record 8 (ab / long): its text is cut at damage in the old files (its text "
                                    "chain loops back to block " +
                                        std::to_string(b) + "): 2000 bytes kept (new record "))
            << r.lines[0];
        EXPECT_EQ(r.last_line(), "verified: 7 of 8 scraps match the old set, 1 differ");
        ASSERT_EQ(r.cut_texts.size(), 1u);
        EXPECT_EQ(r.cut_texts[0].old_record, 8);
        EXPECT_EQ(r.cut_texts[0].title, "long");
        EXPECT_EQ(r.cut_texts[0].bytes, 2000u);
        EXPECT_TRUE(r.lost_texts.empty());
        EXPECT_EQ(r.old_damage.size(), 1u);

        // A conversion that read the text whole (as a trusting reader would
        // have if the loop were followed) differs from what the files hold.
        put_conversion(v, notes(), dir.path());
        r = inspect::verify_sets(kind_of(v), dir.path(), dir.path());
        EXPECT_TRUE(has(all(r.lines), "(ab / long): text is 2500 bytes, should be 2000 (they part at byte 2000)"))
            << all(r.lines);
    }
}

// The new set's records are held to the old set's category order only:
// records of one category may stand in any order among themselves; a record
// of another category out of its place, and a version-3 folder record after
// a scrap of its category, are out of place.
TEST(OldFiles, TheProofHoldsTheNewSetToTheCategoryOrderOnly) {
    struct Case {
        const char* what;
        int version;
        const char* a;   // the titles of the two new records swapped
        const char* b;
        bool out_of_place;
    };
    const Case cases[] = {
        {"two scraps of one category", 6, "w1", "w3", false},
        {"scraps of two categories", 6, "w1", "d1", true},
        {"version 3: a folder record and a scrap of its category", 3, "\t. . ... ....... <DIR>", "w1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(fixture::write(c.version, dir.path(), notes()), 0);
        put_conversion(c.version, notes(), dir.path());
        // Swaps the two records in the new table; same-category records keep their category index.
        Table t = table_of(dir.file("scribl7.dat"));
        auto find = [&t](const std::string& title, const std::string& category) {
            for (int32_t k = 1; k <= t.count(); ++k)
                if (std::string(reinterpret_cast<const char*>(t.record(k)) + 101, title.size()) == title &&
                    std::string(reinterpret_cast<const char*>(t.record(k)) + 1, category.size()) == category)
                    return k;
            ADD_FAILURE() << title;
            return 1;
        };
        const int32_t a = find(c.a, kWork), b = find(c.b, c.b == std::string("d1") ? kDiary : kWork);
        std::swap_ranges(t.record(a), t.record(a) + t.length(), t.record(b));
        write_bytes(dir.file("scribl7.dat"), t.bytes);
        const inspect::VerifyResult r = inspect::verify_sets(kind_of(c.version), dir.path(), dir.path());
        EXPECT_EQ(has(all(r.lines), ", out of the old set's order"), c.out_of_place) << all(r.lines);
        if (!c.out_of_place) {
            EXPECT_TRUE(r.matches()) << all(r.lines);
        }
    }
}

}  // namespace

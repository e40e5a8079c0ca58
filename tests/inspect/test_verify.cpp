// scrapset verify: a correct conversion of any set verifies; a new set that
// differs from a correct conversion in one way is caught, with the record
// and what differs. The version of a folder's old set is found by itself
// for convert, verify and export alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "engine/table_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/new_set.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "support/new_set_files.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

using scrapset_test::has;
// Shift_JIS: 会 (a double-byte character), 仕事 (work), 日記 (diary), メモ (memo).
const std::string kKai = "\x89\xEF";
// The sets hold these names as Shift_JIS bytes, while verify prints UTF-8, so the expected lines
// below spell them 仕事 and 日記.
const std::string kWork = fixture::kWork, kDiary = fixture::kDiary;
const std::string kMemo = "\x83\x81\x83\x82";

// A count of 0 gives an empty string, which the i % 7 and i % 5 callers below rely on for pieces
// without Japanese.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// 会 n times, as verify shows it.
std::string kai_utf8(int n) { return repeat("会", n); }

// Titles and tags whose cut falls inside a double-byte character.
const std::string kLongTitle = "a" + repeat(kKai, 25);                       // 51 bytes: 49 of them stay
// 2 + 19 * 2 = 40 bytes, so the 41st byte is the first half of the 20th 会. A title cut there would
// end in a lone \x89.
const std::string kLongFirstLine = "ab" + repeat(kKai, 25) + "\r\nmore";    // a title of 40 bytes from it
const std::string kLongTag = "t" + repeat(kKai, 13);                         // 27 bytes: 25 of them stay

// A text of many pieces (1000 bytes each in every set), Japanese and not.
std::string long_text() {
    // The loop ends once 25000 bytes are reached, so the text is at least that long. The cases
    // below cut it at byte 24000 and change byte 12000, and both places must stay inside it. Lines
    // carry 0 to 6 double-byte characters, so their lengths vary.
    std::string t;
    for (int i = 0; t.size() < 25000; ++i) t += std::to_string(i) + " " + repeat(kKai, i % 7) + "\r\n";
    return t;
}

// A set of the version with what a conversion must carry whole: Japanese
// categories (version 3: one with a space and its twin with an underscore),
// folder records, deleted records, a record with nothing in it, titles made
// from the text, titles and tags cut inside a double-byte character, a text
// of many pieces, and records written out of category order.
std::vector<samples::Scrap> rich_set(int version, int bulk = 60) {
    // The two differ in the space alone. Converting version 3 turns the space into an underscore,
    // so records of both must end up in one category of the new set.
    const std::string spaced = kWork + " " + kMemo, underscored = kWork + "_" + kMemo;   // 9 bytes each
    // Sets of versions 3 and 4 get an empty tag here. A converted version 4 record is expected to
    // carry "Scribbleton V4" instead, as a case below shows.
    const std::string tag = version >= 5 ? kLongTag : "";
    std::vector<samples::Scrap> s;
    // Records are live and have flag 1 unless the call says otherwise. The flag cases below depend
    // on this: "no category" keeps the default 1, and "many pieces" is given 0.
    auto add = [&](const std::string& category, const std::string& title, const std::string& text,
                   bool deleted = false, uint8_t flag = 1) {
        samples::Scrap r;
        r.category = category;
        r.title = title;
        r.text = text;
        r.tag = tag;
        r.flag = flag;
        r.deleted = deleted;
        s.push_back(r);
    };
    // In the 51-byte title the 25th 会 takes bytes 50 and 51, so 50 bytes would split it and 49 are
    // kept. Version 3 gets 25 whole characters, 50 bytes, without the leading "a".
    add(kDiary, version == 3 ? repeat(kKai, 25) : kLongTitle, "a long title");
    add(kWork, "", kLongFirstLine);
    add(kWork, "", "\rstarts with a carriage return");          // "Null "
    // Many cases find this record by its title, so the title must stay unique in the set. The
    // three records before it guarantee that it has a predecessor, which the tick case reads.
    add(kDiary, "many pieces", long_text(), false, 0);
    add("", "", "");                                              // nothing: not converted
    // The one-byte text matters: cases that give this record a new identifier store "x" again
    // under it, so that the text still agrees.
    add("", "no category", "x");
    add(kDiary, "deleted", "gone", true);
    if (version == 3) {
        // Two records with the space stand around one with the underscore, so the merged category
        // draws on records that are not neighbours under either old name.
        add(spaced, "with a space", "1");
        add(underscored, "with an underscore", "2");
        add(spaced, "again with a space", "3");
    } else {
        add(kWork, scrap::kFolderMarker, "");
        add(kMemo, scrap::kFolderMarker, "");                     // a category of nothing but its folder
    }
    // (i * 7) % 6 equals i % 6, so neighbouring records fall into different categories. One name,
    // 仕事日記, begins with another, 仕事, so a comparison that stops at the shorter name would mix them
    // up.
    const std::string categories[] = {kWork, kDiary, kMemo, "ab", kWork + kDiary, "z"};
    // Every 11th record has no title, and i % 13 == 5 deletes 5, 18, 31, 44 and 57 of the default
    // 60. The text grows by 5 bytes with i: at most 295 bytes of "text " with 60 records, but 1495
    // with 300, which is more than one piece.
    for (int i = 0; i < bulk; ++i)
        add(categories[(i * 7) % 6], i % 11 == 0 ? "" : kMemo + std::to_string(i),
            repeat(kKai, i % 5) + " note " + std::to_string(i) + "\r\n" + repeat("text ", i % 300), i % 13 == 5,
            static_cast<uint8_t>(i % 2));
    return s;
}

// The new set of dir through the engine, as a test changes it.
class NewSetEdit {
public:
    // The folder name is joined to file names as it stands, so dir must end in a separator. A
    // failed open is recorded as a test failure but does not stop the constructor.
    explicit NewSetEdit(const std::string& dir) : dir_(dir) {
        table_.Define("scribl7.dat", newset::kFields, newset::kIndexes, dir.c_str());
        EXPECT_EQ(table_.Open(), 0);
    }
    // Closing here means that a case's edit object must go out of scope before verify reads the
    // files.
    ~NewSetEdit() { table_.Close(); }

    int32_t count() { return table_.Session()->table->header.record_count; }
    std::vector<uint8_t> read(int32_t n) {
        std::vector<uint8_t> block(newset::kBlockSize);
        table_.ReadRecord(n, block.data());
        return block;
    }
    // An n of -1 appends the block as a new record; otherwise record n, counted from 0, is
    // overwritten.
    void write(int32_t n, std::vector<uint8_t>& block) { table_.WriteRecord(n, block.data()); }
    // The first record (from 0) whose title is title (and category category), or -1.
    int32_t find(const std::string& title, const std::string* category = nullptr) {
        // Folder records share one title, so finding a particular one needs the category too. With
        // no match the failure is recorded, but the case goes on with -1.
        for (int32_t n = 0; n < count(); ++n) {
            const std::vector<uint8_t> b = read(n);
            if (scrap::slot_text(b.data() + newset::kTitle, newset::kTitleSize) == title &&
                (!category || scrap::slot_text(b.data() + newset::kKubun, newset::kKubunSize) == *category))
                return n;
        }
        ADD_FAILURE() << "no record titled " << title;
        return -1;
    }
    void mark_deleted(int32_t n) {
        // The mark is set in the file by its path, not through table_, so the table is closed
        // around it and opened again for later calls.
        table_.Close();
        EXPECT_EQ(samples::mark_deleted(dir_ + "scribl7.dat", n), 0);
        table_.Open();
    }
    // Appends block to the table but not to its category index.
    void append_unlisted(std::vector<uint8_t>& block) {
        // Appending through the table also enters the record in the index. The index file is
        // therefore saved first and put back afterwards, with the table closed each time its bytes
        // are read or replaced, which leaves a record the index does not know.
        table_.Close();
        const std::vector<uint8_t> index = testsupport::read_bytes(dir_ + "scribl7.ix0");
        table_.Open();
        write(-1, block);
        table_.Close();
        testsupport::write_bytes(dir_ + "scribl7.ix0", index);
        table_.Open();
    }
    // Changes record n through change.
    void change(int32_t n, const std::function<void(uint8_t*)>& change) {
        // The whole block is read, altered and written back, so fields the callback leaves alone
        // keep their converted values, and verify's report can be tied to the one that changed.
        std::vector<uint8_t> block = read(n);
        change(block.data());
        write(n, block);
    }
    void put_text(const std::string& id, const std::string& text) {
        // The table stays closed after this call, so a case must do its finding, reading and
        // changing first and call put_text last.
        table_.Close();
        T_ISAM_FILE store;
        ASSERT_EQ(store::open_store(store, "scribl7.tx", store::kNewSetIndex, scrap::kMustExist, dir_.c_str()), 0);
        store.SetReadOnly(false);   // opened as old data is: for reading alone
        // The stored size includes the ending zero, which verify does not count: "stray" is stored
        // as 6 bytes and reported as 5.
        store::put_text(store, id, text.c_str(), text.size() + 1);
        store.Close();
    }

private:
    std::string dir_;
    T_ISAM_FILE table_;
};

// The text is cut to size by bytes, without regard to double-byte characters. The cases that plant
// half a character need exactly that.
void set_text_field(uint8_t* block, size_t at, size_t size, const std::string& s) {
    scrap::put_slot_text(block + at, size, s.substr(0, size));
}

// Writes the version's rich set into dir and converts it without verifying.
void convert_rich(int version, const std::string& dir) {
    // ASSERT leaves this function alone, not the test that called it, so the caller has to check
    // HasFatalFailure.
    ASSERT_EQ(fixture::write(version, dir, rich_set(version)), 0);
    Result r = scrapset("convert --no-verify --from " + std::to_string(version) + " " + dir);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(has(r.out, "verified")) << r.out;
}

// A correct conversion of every set verifies, after convert and on its own:
// the samples of every version, the tools' fixture and the rich sets, also
// with old times and ticks of 0 (the conversion makes them new).
TEST(Verify, CorrectConversionsVerify) {
    struct Case {
        const char* name;
        int version;
        std::function<int(const std::string&)> write;
        long scraps;   // live old records
    };
    // Works on the old set, before conversion, and gives 0 on success like the writers. The
    // offsets cover versions 5 and 6, the two it is called for.
    auto zero_times = [](int version, const std::string& dir) {
        // Record 0's creation time, and in version 6 record 1's tick, become 0.
        TablePtr t = tbl_open(dir + fixture::table_of(version));
        if (!t) return 1;
        // tbl_read and tbl_write count records from 1, so 1 here is record 0, and 2 below is
        // record 1.
        tbl_read(t.get(), 1);
        le::put32(t->record.data() + (version == 5 ? 163 : 173), 0);
        tbl_write(t.get(), 1);
        if (version == 6) {
            tbl_read(t.get(), 2);
            le::put32(t->record.data() + 177, 0);
            tbl_write(t.get(), 2);
        }
        tbl_close(std::move(t));
        return 0;
    };
    std::vector<Case> cases;
    for (int v : {3, 4, 5, 6}) {
        const long sample = v == 3 ? 5 : v == 6 ? 5 : 4;
        // The lambdas copy v, because they run after this loop has ended.
        cases.push_back({"sample", v, [v](const std::string& d) { return samples::write_demo(v, d); }, sample});
        cases.push_back({"fixture", v, [v](const std::string& d) { return fixture::write(v, d); }, 5});
        const auto rich = rich_set(v);
        long live = 0;
        // Deleted records alone are left out; the record with nothing in it and the folder records
        // count. Version 4 and later have 9 + 60 records, 6 of them deleted, so 63 are live;
        // version 3 has 10 + 60 and 64 live.
        for (const auto& s : rich) live += s.deleted ? 0 : 1;
        cases.push_back({"rich", v, [v](const std::string& d) { return fixture::write(v, d, rich_set(v)); }, live});
        if (v == 3) {   // the version whose conversion changes the most
            long many = 0;
            // The set is built once here to count it and again in the lambda to write it. Both
            // come out alike, since rich_set depends on its arguments alone: 310 records, 24
            // deleted, 286 live.
            for (const auto& s : rich_set(v, 300)) many += s.deleted ? 0 : 1;
            cases.push_back(
                {"many records", v, [v](const std::string& d) { return fixture::write(v, d, rich_set(v, 300)); }, many});
        }
        long live10 = 0;
        for (const auto& s : rich_set(v, 10)) live10 += s.deleted ? 0 : 1;
        if (v >= 5)
            cases.push_back({"times of 0", v,
                             [v, zero_times](const std::string& d) {
                                 return fixture::write(v, d, rich_set(v, 10)) | zero_times(v, d);
                             },
                             live10});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of version " + std::to_string(c.version));
        TempDir dir;
        ASSERT_EQ(c.write(dir.path()), 0);
        // No --from is given, so convert must find the version itself. It also verifies, which is
        // why its output is checked for the closing line.
        Result converted = scrapset("convert " + dir.path());
        EXPECT_EQ(converted.status, 0) << converted.out;
        // The folder now holds the old and the new set side by side, and verify must still pick
        // out the old one's version.
        Result r = scrapset("verify " + dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        // A heading and the last line, nothing between.
        const std::string last = "verified: " + std::to_string(c.scraps) + " of " + std::to_string(c.scraps) +
                                 " scraps match the old set\n";
        EXPECT_TRUE(has(converted.out, last)) << converted.out;
        // The whole output is compared, so even one extra report line fails the case. The table's
        // name is cut at its dot and shown with ".*".
        EXPECT_EQ(r.out, "verifying the new set in " + dir.path() + " against version " + std::to_string(c.version) +
                             " (" + fixture::table_of(c.version).substr(0, fixture::table_of(c.version).find('.')) +
                             ".*) in " + dir.path() + "\n" + last);
    }
}

// A new set that differs from a correct conversion in one way: verify names
// the record and what differs, and exits 1.
TEST(Verify, EachDifferenceIsReported) {
    struct Case {
        const char* name;
        int version;
        // The folder is passed as well for changes to files that NewSetEdit does not handle, such
        // as the tree file.
        std::function<void(NewSetEdit&, const std::string& dir)> change;
        std::string says;
    };
    // Some cases capture this text by reference; it outlives them because they run within this
    // function.
    const std::string text = long_text();
    const std::vector<Case> cases = {
        {"a text cut short", 4,
         [&](NewSetEdit& e, const std::string&) {
             // The identifier is read from the record first, then the shorter text is stored under
             // it. The first 24000 bytes agree, so the texts part exactly where the short one
             // ends.
             auto block = e.read(e.find("many pieces"));
             e.put_text(scrap::slot_text(block.data() + newset::kTextId, 16), text.substr(0, 24000));
         },
         "(日記 / many pieces): text is 24000 bytes, should be " + std::to_string(text.size()) +
             " (they part at byte 24000)"},
        {"a record missing", 5,
         [](NewSetEdit& e, const std::string&) { e.mark_deleted(e.find("no category")); },
         "( / no category): missing from the new set"},
        {"a record twice", 3,
         [](NewSetEdit& e, const std::string&) {
             // The block is appended unchanged, so the copy has the same identifier and times as
             // the first record.
             auto block = e.read(e.find("with a space"));
             e.write(-1, block);
         },
         "/ with a space): a second copy of old record"},
        {"a category changed", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("no category"), [](uint8_t* b) { set_text_field(b, newset::kKubun, 100, kWork); });
         },
         "( / no category): category is \"仕事\", should be \"\""},
        {"a title cut inside a double-byte character", 5,
         [](NewSetEdit& e, const std::string&) {
             // The record is found by its correct 49 bytes and given 50. The last byte is half a
             // character, which verify shows as \x89.
             e.change(e.find(kLongTitle.substr(0, 49)),
                      [](uint8_t* b) { set_text_field(b, newset::kTitle, 52, kLongTitle.substr(0, 50)); });
         },
         "title is \"a" + kai_utf8(24) + "\\x89\", should be \"a" + kai_utf8(24) + "\""},
        {"a title from the text cut inside a double-byte character", 3,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find(kLongFirstLine.substr(0, 40)),
                      [](uint8_t* b) { set_text_field(b, newset::kTitle, 52, kLongFirstLine.substr(0, 41)); });
         },
         "\\x89\", should be \"ab"},
        {"a tag cut inside a double-byte character", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("many pieces"), [](uint8_t* b) {
                 // 26 bytes are "t", 12 whole characters and half of the 13th; the zero ends the
                 // tag there. The flag lies in the same slot, so just the tag's own bytes are
                 // written.
                 std::memcpy(b + newset::kYobi, kLongTag.data(), 26);
                 b[newset::kYobi + 26] = 0;
             });
         },
         "/ many pieces): tag is \"t" + kai_utf8(12) + "\\x89\", should be \"t" + kai_utf8(12) + "\""},
        {"a tag of version 4 changed", 4,
         [](NewSetEdit& e, const std::string&) {
             // The 12th byte, a zero, replaces the space of "Scribbleton V4". The tag now ends
             // after 11 letters, although "V4" still stands behind the zero.
             e.change(e.find("no category"), [](uint8_t* b) { std::memcpy(b + newset::kYobi, "Scribbleton\0", 12); });
         },
         "tag is \"Scribbleton\", should be \"Scribbleton V4\""},
        {"a flag changed", 5,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("many pieces"), [](uint8_t* b) { b[newset::kYobi + newset::kFlagByte] = 1; });
         },
         "/ many pieces): flag is 1, should be 0"},
        {"a creation time not kept", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("no category"), [](uint8_t* b) { le::put32(b + newset::kCtime, 1000); });
         },
         "creation time is 1000, should be"},
        {"a text identifier not made from the times", 5,
         [](NewSetEdit& e, const std::string&) {
             // Flipping the lowest bit gives a different last character whatever it was: "4"
             // becomes "5", "9" becomes "8". The times stay as they were, so they no longer give
             // this identifier.
             e.change(e.find("no category"), [](uint8_t* b) { b[newset::kTextId + 15] ^= 1; });
         },
         "( / no category): text identifier is"},
        {"version 3: a space kept in a category", 3,
         [](NewSetEdit& e, const std::string&) {
             // Puts back the space that the conversion had replaced. The report names the record
             // by its old category, which has the space too.
             e.change(e.find("again with a space"),
                      [](uint8_t* b) { set_text_field(b, newset::kKubun, 100, kWork + " " + kMemo); });
         },
         "(仕事 メモ / again with a space): category is \"仕事 メモ\", should be \"仕事_メモ\""},
        {"version 3: a folder record missing", 3,
         [](NewSetEdit& e, const std::string&) { e.mark_deleted(e.find(scrap::kFolderMarker, &kDiary)); },
         "): the folder record of its category \"日記\": missing from the new set"},
        {"a folder record made a scrap", 6,
         [](NewSetEdit& e, const std::string&) {
             // Without the marker as its title the record reads as an ordinary scrap, although the
             // old record is a folder.
             e.change(e.find(scrap::kFolderMarker, &kWork),
                      [](uint8_t* b) { set_text_field(b, newset::kTitle, 52, "folder"); });
         },
         "(仕事 / (folder)): title is \"folder\", should be a folder record"},
        {"a text that no record names", 4,
         [](NewSetEdit& e, const std::string&) { e.put_text("0000000100000002", "stray"); },
         "text store: the text 0000000100000002 (5 bytes) belongs to no scrap of the new set"},
        {"two records swapped in the table", 4,
         [](NewSetEdit& e, const std::string&) {
             // Whole blocks change places, so each record still has its own identifier and text,
             // and just the order in the table is wrong.
             const int32_t a = e.find("no category"), b = e.find("many pieces");
             auto first = e.read(a), second = e.read(b);
             e.write(a, second);
             e.write(b, first);
         },
         ", out of the old set's order"},
        {"a creation tick out of step", 4,
         [](NewSetEdit& e, const std::string&) {
             const int32_t n = e.find("many pieces");
             // Takes the tick of the preceding record, so that the two are equal and the second no
             // longer follows the first.
             const uint32_t before = le::get32u(e.read(n - 1).data() + newset::kCmtime);
             e.change(n, [before](uint8_t* b) {
                 le::put32(b + newset::kCmtime, before);
                 char id[17];
                 // The identifier is the creation time and the tick as eight hex digits each: time
                 // 1 and tick 2 give 0000000100000002. Making it anew keeps it in step with the
                 // changed tick; 17 bytes hold the 16 digits and the ending zero.
                 std::snprintf(id, sizeof id, "%08X%08X", le::get32u(b + newset::kCtime), before);
                 set_text_field(b, newset::kTextId, 20, id);
             });
         },
         "does not follow the tick of the record before it"},
        {"a record the category index does not list", 5,
         [](NewSetEdit& e, const std::string&) {
             auto block = e.read(e.find("no category"));
             // The new title lets the report tell this record from the one it was copied from.
             set_text_field(block.data(), newset::kTitle, 52, "unlisted");
             e.append_unlisted(block);
         },
         "( / unlisted): not in the category index scribl7.ix0, so the new version never shows it"},
        // Changes that keep every size: the proof holds a digest of the
        // category, title, tag, flag and text of each record (and the times
        // beside it); each field must still give its line.
        {"a text changed inside, its length kept", 6,
         [&](NewSetEdit& e, const std::string&) {
             auto block = e.read(e.find("many pieces"));
             std::string changed = text;
             // Picks a byte that differs from the one there, so the text changes even if it
             // already held an "x".
             changed[12000] = changed[12000] == 'x' ? 'y' : 'x';
             e.put_text(scrap::slot_text(block.data() + newset::kTextId, 16), changed);
         },
         "(日記 / many pieces): text is " + std::to_string(text.size()) + " bytes, should be " +
             std::to_string(text.size()) + " (they part at byte 12000)"},
        {"a category changed, its length kept", 6,
         [](NewSetEdit& e, const std::string&) {
             // Both names are 4 bytes long in Shift_JIS, so no length gives the change away. The
             // report still names the record by its old category.
             e.change(e.find("many pieces"), [](uint8_t* b) { set_text_field(b, newset::kKubun, 100, kWork); });
         },
         "(日記 / many pieces): category is \"仕事\", should be \"日記\""},
        {"a title changed, its length kept", 5,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("no category"), [](uint8_t* b) { set_text_field(b, newset::kTitle, 52, "no categorz"); });
         },
         "( / no category): title is \"no categorz\", should be \"no category\""},
        {"a tag changed, its length kept", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("many pieces"), [](uint8_t* b) { b[newset::kYobi] = 'u'; });
         },
         "/ many pieces): tag is \"u" + kai_utf8(12) + "\", should be \"t" + kai_utf8(12) + "\""},
        {"a flag changed from 1", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("no category"), [](uint8_t* b) { b[newset::kYobi + newset::kFlagByte] = 0; });
         },
         "( / no category): flag is 0, should be 1"},
        {"an update time changed", 6,
         [](NewSetEdit& e, const std::string&) {
             e.change(e.find("no category"),
                      [](uint8_t* b) { le::put32(b + newset::kUtime, le::get32(b + newset::kUtime) - 1); });
         },
         "( / no category): update time is"},
        {"a creation tick changed, the identifier and the text with it", 6,
         [](NewSetEdit& e, const std::string&) {
             std::string id;
             e.change(e.find("no category"), [&id](uint8_t* b) {
                 // The identifier is made again from the new tick and the text stored under it, so
                 // that record, identifier and text agree among themselves and the tick itself has
                 // to be reported.
                 le::put32(b + newset::kCmtime, le::get32u(b + newset::kCmtime) + 1);
                 char made[17];
                 std::snprintf(made, sizeof made, "%08X%08X", le::get32u(b + newset::kCtime), le::get32u(b + newset::kCmtime));
                 id = made;
                 set_text_field(b, newset::kTextId, 20, id);
             });
             e.put_text(id, "x");
         },
         "( / no category): creation tick is"},
        {"a text identifier not made from the times, the text under it", 6,
         [](NewSetEdit& e, const std::string&) {
             // The text is stored under the new identifier as well, so it can still be found, and
             // the identifier has to be caught by comparing it with the times.
             e.change(e.find("no category"), [](uint8_t* b) { set_text_field(b, newset::kTextId, 20, "0000000100000003"); });
             e.put_text("0000000100000003", "x");
         },
         "( / no category): text identifier is \"0000000100000003\", should be"},
        {"a text stored for a folder record", 6,
         [](NewSetEdit& e, const std::string&) {
             // A folder record has an identifier like any other, so a text can be stored under it,
             // but none should be.
             auto block = e.read(e.find(scrap::kFolderMarker, &kWork));
             e.put_text(scrap::slot_text(block.data() + newset::kTextId, 16), "x");
         },
         "(仕事 / (folder)): a text is stored for this folder record"},
        {"a category missing from the tree file", 6,
         [](NewSetEdit&, const std::string& dir) {
             // Lists two of the six named categories in the rich set, one to a line.
             const std::string tree = "ab\r\n" + kDiary + "\r\n";
             testsupport::write_bytes(dir + "scribl7.tre", std::vector<uint8_t>(tree.begin(), tree.end()));
         },
         "tree file scribl7.tre: lists 2 categories, should list"},
    };
    // Owns the converted folders until the test ends, since later cases of the same version copy
    // from them.
    std::map<int, std::unique_ptr<TempDir>> converted;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(c.version));
        // One conversion of each version, which verifies; each case changes a copy of it.
        std::unique_ptr<TempDir>& done = converted[c.version];
        if (!done) {
            done = std::make_unique<TempDir>();
            convert_rich(c.version, done->path());
            if (HasFatalFailure()) return;
            // Shows that the unchanged conversion verifies, so a difference found later comes from
            // the case's own change.
            Result before = scrapset("verify " + done->path());
            ASSERT_EQ(before.status, 0) << before.out;
        }
        TempDir dir;
        for (const auto& f : std::filesystem::directory_iterator(testsupport::fs_path(done->path())))
            std::filesystem::copy_file(f.path(), testsupport::fs_path(dir.path()) / f.path().filename());
        {
            // The inner block closes the table before verify runs.
            NewSetEdit edit(dir.path());
            c.change(edit, dir.path());
        }
        Result r = scrapset("verify --from " + std::to_string(c.version) + " " + dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << c.says << "\n" << r.out;
        // The leading newline requires the closing line to follow other output, so verify must go
        // on to its end after finding a difference.
        EXPECT_TRUE(has(r.out, "\nverified: ")) << r.out;
        // For a stray text or a short tree file all scraps may still match. The closing line may
        // say so if the output also speaks of a difference, of more, or of a problem.
        EXPECT_FALSE(has(r.out, " scraps match the old set\n") && !has(r.out, "differ") && !has(r.out, "more") &&
                     !has(r.out, "problem"))
            << r.out;
    }
}

}  // namespace

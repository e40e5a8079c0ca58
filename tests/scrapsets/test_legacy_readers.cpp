// The readers of the version 3 to 5 sets, on sets written by the sample
// writer and text files laid out by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "support/run_env.h"
#include "support/scrap_of.h"

using samples::Scrap;
using testsupport::ProgramDirEnv;

namespace {

constexpr size_t kBlock = 1006;  // 1000 text bytes + link, mark and spare byte

// One block of a text chain: link, mark 'T', then the text area (zero-filled).
std::vector<uint8_t> text_block(uint32_t link, const std::string& area) {
    std::vector<uint8_t> b(kBlock, 0);
    le::put32(b.data(), link);
    b[4] = 'T';
    std::copy(area.begin(), area.end(), b.begin() + 6);
    return b;
}

// A text file of the given blocks behind the list header (no free block).
void write_text_file(const std::string& path, const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> bytes(kBlock, 0);
    for (const auto& b : blocks) bytes.insert(bytes.end(), b.begin(), b.end());
    testsupport::write_bytes(path, bytes);
}

// Rewrites bytes of record n (from 0) of a table file, at offsets of the record on disk.
void patch_record(const std::string& path, int32_t n, size_t offset, const std::vector<uint8_t>& bytes) {
    TablePtr t = tbl_open(path);
    ASSERT_TRUE(t);
    tbl_read(t.get(), n + 1);
    ASSERT_EQ(t->loaded_record, n + 1);
    std::copy(bytes.begin(), bytes.end(), t->record.begin() + static_cast<long>(offset));
    tbl_write(t.get(), n + 1);
    tbl_close(std::move(t));
}

using testsupport::scrap_of;

struct Read {
    std::string category, title, text;
    int32_t chain;
};

class LegacyReader : public ::testing::Test {
protected:
    void TearDown() override { close_tables(); }
    // The readers keep their table open, and on Windows an open old file
    // takes no writer: a set is written anew only after this.
    static void close_tables() {
        Table3.Close();
        Table4.Close();
        Table5.Close();
    }
    int open(int version) {
        switch (version) {
            case 3: return v3.OpenSet();
            case 4: return v4.OpenSet();
            default: return v5.OpenSet(scrap::kMustExist);
        }
    }
    Read read(int version, int32_t n) {
        auto take = [n](auto& reader) {
            reader.RecNo = n;
            reader.ReadScrap(true);
            return Read{reader.Category, reader.Title, reader.Text, reader.TextChain};
        };
        return version == 3 ? take(v3) : version == 4 ? take(v4) : take(v5);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(env.dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ProgramDirEnv env;
    CSCRAP v3;
    CSCRAPSet4 v4;
    CSCRAPSet5 v5;
};

TEST_F(LegacyReader, MissingTableIsReportedAndNothingIsCreated) {
    // A text file alone does not make a set.
    testsupport::write_bytes(env.dir.file("scribl.tx"), std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(v3.OpenSet(), 1);
    EXPECT_EQ(v4.OpenSet(), 1);
    EXPECT_EQ(v5.OpenSet(scrap::kMustExist), 1);
    EXPECT_EQ(files(), std::vector<std::string>{"scribl.tx"});
}

// A reader given a folder reads the set there, with or without the trailing
// separator, and not the one in the program's folder.
TEST_F(LegacyReader, OpensTheSetInTheFolderItIsGiven) {
    testsupport::TempDir other;
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(samples::write_legacy(version, other.path(), {scrap_of("k", "there", "text")}), 0);
        ASSERT_EQ(samples::write_legacy(version, env.dir.path(), {scrap_of("k", "here", "text")}), 0);
        close_tables();
        for (const std::string& dir : {other.path(), other.path().substr(0, other.path().size() - 1)}) {
            const int opened = version == 3   ? v3.OpenSet(dir.c_str())
                               : version == 4 ? v4.OpenSet(dir.c_str())
                                              : v5.OpenSet(scrap::kMustExist, dir.c_str());
            ASSERT_EQ(opened, 0) << dir;
            EXPECT_EQ(read(version, 0).title, "there") << dir;
            close_tables();
        }
        ASSERT_EQ(open(version), 0);
        EXPECT_EQ(read(version, 0).title, "here") << "no folder: the program's";
        close_tables();
    }
}

TEST_F(LegacyReader, Version5CreatesAMissingSetEmptyWithoutTextFile) {
    testsupport::write_bytes(env.dir.file("scribl5.tx"), std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(v5.OpenSet(scrap::kCreateIfMissing), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"scribl5.dat", "scribl5.ix0", "scribl5.ix1"}));
    EXPECT_FALSE(Table5.IsOpen());
    TablePtr t = tbl_open(env.dir.file("scribl5.dat"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->header.record_count, 0);
    EXPECT_EQ(t->header.record_length, 271);
    tbl_close(std::move(t));
    EXPECT_EQ(v5.OpenSet(scrap::kMustExist), 0);
    int32_t list[1];
    EXPECT_EQ(Table5.CollectOrder(list, "KUBUN", "", 1), 0);
}

TEST_F(LegacyReader, RecordLengthsFollowTheSchemas) {
    for (auto [version, table, length] : {std::tuple{3, "scribble.dat", 71}, {4, "scribl.dat", 163},
                                          {5, "scribl5.dat", 271}}) {
        ASSERT_EQ(samples::write_legacy(version, env.dir.path(), {scrap_of("k", "t", "x")}), 0);
        TablePtr t = tbl_open(env.dir.file(table));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->header.record_length, length) << version;
        tbl_close(std::move(t));
    }
}

TEST_F(LegacyReader, CategoryTitleAndText) {
    const std::string kanji = "\x8A\xBF";                 // one double-byte character
    const std::string title52(52, 'T');
    const std::string title_split = std::string(49, 'a') + kanji + "b";  // kanji at bytes 49..50
    std::string long_text;
    while (long_text.size() < 350000) long_text += "line " + std::to_string(long_text.size()) + "\r\n";

    struct Case {
        int version;
        Scrap scrap;
        Read want;
    } cases[] = {
        // Version 3: a full 10-byte KUBUN, trailing blanks never reach Category.
        {3, scrap_of("0123456789", "title", "hello"), {"0123456789", "title", "hello", 1}},
        {3, scrap_of("ab  ", std::string(50, 'X'), ""), {"ab", std::string(50, 'X'), "", 0}},
        // Version 4: 52 bytes of title give 50; a cut through a double-byte
        // character drops the lone lead byte.
        {4, scrap_of("cat", title52, "x"), {"cat", std::string(50, 'T'), "x", 1}},
        {4, scrap_of(std::string(100, 'K'), title_split, "y"), {std::string(100, 'K'), std::string(49, 'a'), "y", 2}},
        // Texts arrive whole, across any number of blocks.
        {5, scrap_of("k", "long", long_text), {"k", "long", long_text, 1}},
        {5, scrap_of("k", "no text", ""), {"k", "no text", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Two records, so that chain numbers differ from the record numbers.
        close_tables();
        ASSERT_EQ(samples::write_legacy(c.version, env.dir.path(), {scrap_of("z", "first", "zz"), c.scrap}), 0);
        ASSERT_EQ(open(c.version), 0);
        Read r = read(c.version, 1);
        EXPECT_EQ(r.category, c.want.category);
        EXPECT_EQ(r.title, c.want.title);
        EXPECT_EQ(r.text.size(), c.want.text.size());
        EXPECT_TRUE(r.text == c.want.text);
        if (c.want.chain == 0) EXPECT_EQ(r.chain, 0);
        else EXPECT_GT(r.chain, 1);
        EXPECT_EQ(read(c.version, 0).text, "zz");
    }
}

TEST_F(LegacyReader, Version5TagFlagAndTimes) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(),
                                    {{"k", "a", "", "abc", 1, 1111, 0, 2222, false, ""},
                                     {"k", "b", "", "abc", 2, 3333, 0, 4444, false, ""},
                                     {"k", "c", "", std::string(28, 'G'), 0x20, 1, 0, 2, false, ""},
                                     {"k", "d", "", "", 1, 5, 0, 6, false, ""}}),
              0);
    // Record 1's tag bytes without the '*'.
    patch_record(env.dir.file("scribl5.dat"), 1, 171, {' '});
    ASSERT_EQ(v5.OpenSet(scrap::kMustExist), 0);

    struct Want {
        std::string tag;
        uint8_t flag;
        int32_t ctime, utime;
    } want[] = {{"abc", 1, 1111, 2222}, {"", 0, 3333, 4444}, {std::string(28, 'G'), 0, 1, 2}, {"", 1, 5, 6}};
    for (int32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        v5.RecNo = n;
        v5.ReadScrap(false);
        EXPECT_EQ(v5.Tag, want[n].tag);
        EXPECT_EQ(v5.Flag, want[n].flag);
        EXPECT_EQ(v5.CreateTime, want[n].ctime);
        EXPECT_EQ(v5.UpdateTime, want[n].utime);
    }
}

TEST_F(LegacyReader, TextWithoutWantedKeepsTheLastText) {
    ASSERT_EQ(samples::write_legacy(4, env.dir.path(), {scrap_of("k", "a", "first"), scrap_of("k", "b", "second")}), 0);
    ASSERT_EQ(v4.OpenSet(), 0);
    v4.RecNo = 0;
    v4.ReadScrap(true);
    v4.RecNo = 1;
    v4.ReadScrap(false);
    EXPECT_EQ(v4.Title, "b");
    EXPECT_EQ(v4.Text, "first");
}

// Chains laid out by hand: pieces joined, the bytes after the last NUL
// dropped, chains that loop or lead out of the file ending, a chain that
// cannot be opened giving an empty text.
TEST_F(LegacyReader, HandMadeChains) {
    std::vector<Scrap> scraps;
    for (int i = 0; i < 6; ++i) scraps.push_back(scrap_of("k", std::to_string(i), "placeholder"));
    ASSERT_EQ(samples::write_legacy(3, env.dir.path(), scraps), 0);
    const std::string end(1, '\x1A');
    write_text_file(env.dir.file("scribble.tx"),
                    {
                        // 1 -> 2: "first" NUL, y... across into block 2, NUL, "tail" end mark.
                        text_block(2, std::string("first\0", 6) + std::string(994, 'y')),
                        text_block(0, std::string(10, 'z') + std::string("\0tail", 5) + end),
                        // 3 loops onto itself, 4 leads out of the file.
                        text_block(3, std::string(1000, 'L')),
                        text_block(99, std::string(1000, 'O')),
                        // 5 is marked as never to be read.
                        [&] {
                            auto b = text_block(0, "locked" + std::string(1, '\0') + end);
                            b[4] = 'D';
                            return b;
                        }(),
                    });
    // TEXT of each record: no text, the joined chain, the loop, out of the
    // file, the locked chain, a chain past the end of the file.
    const int32_t chains[] = {0, 1, 3, 4, 5, 500};
    for (int32_t i = 0; i < 6; ++i) {
        std::string digits = std::to_string(chains[i]);
        std::vector<uint8_t> field(10, ' ');
        std::copy(digits.begin(), digits.end(), field.end() - static_cast<long>(digits.size()));
        patch_record(env.dir.file("scribble.dat"), i, 61, field);
    }
    ASSERT_EQ(v3.OpenSet(), 0);
    EXPECT_EQ(read(3, 0).text, "");
    Read joined = read(3, 1);
    EXPECT_EQ(joined.chain, 1);
    EXPECT_EQ(joined.text, "first" + std::string(994, 'y') + std::string(10, 'z'));
    std::string loop = read(3, 2).text;
    EXPECT_GE(loop.size(), 1000u);
    EXPECT_LE(loop.size(), 6000u);  // at most as many blocks as the file has
    EXPECT_EQ(loop.find_first_not_of('L'), std::string::npos);
    EXPECT_TRUE(read(3, 3).text == std::string(1000, 'O'));
    EXPECT_EQ(read(3, 4).text, "");
    Read past = read(3, 5);
    EXPECT_EQ(past.text, "");
    EXPECT_EQ(past.chain, 500);
}

TEST_F(LegacyReader, DeletedRecordsAreNotListed) {
    ASSERT_EQ(samples::write_legacy(4, env.dir.path(),
                                    {scrap_of("b", "1", "x"), {"a", "2", "y", "", 1, 0, 0, 0, true, ""}, scrap_of("a", "3", "z")}),
              0);
    ASSERT_EQ(v4.OpenSet(), 0);
    int32_t list[3] = {};
    ASSERT_EQ(Table4.CollectOrder(list, "KUBUN", "", 3), 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 0);
}

}  // namespace

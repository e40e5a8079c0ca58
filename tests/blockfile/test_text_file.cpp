/*
 * Checks how T_TEXT_FILE reads, writes, deletes and replaces texts kept as chains of linked blocks
 * in one file. The reading tests build a file image from block(), freed() and header(), join it
 * with bytes_of() and open a chain on it; the writing tests compare the resulting file or read the
 * texts back. read_all() drains an open chain into a Reading, which holds finished pieces apart
 * from the rest. The object has one chain open at a time, so a chain is closed before the next is
 * opened. Two tests repeat with a fault moved one file call further each round, until a round runs
 * through without meeting it.
 */
#include "blockfile/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/fault_guard.h"

using testsupport::le32;
using testsupport::read_bytes;
using testsupport::write_bytes;

namespace {

constexpr size_t kText = 1000;
// The 6 extra bytes are the 4-byte link, the mark and the 0 byte, so block n of an image starts at
// offset n * 1006.
constexpr size_t kBlock = kText + 6;
constexpr char kEnd = 26;

// One block of a text file: link, mark, a 0 byte, then text padded with fill.
std::string block(uint32_t link, char mark, const std::string& text, char fill = 0) {
    std::string b{char(link), char(link >> 8), char(link >> 16), char(link >> 24), mark, 0};
    // Longer text is cut here and shorter text is padded by the resize, so the result is 1006
    // bytes whatever is passed in. Otherwise the blocks behind it would sit at wrong offsets.
    b += text.substr(0, kText);
    b.resize(kBlock, fill);
    return b;
}
// A freed block keeps a link, but its whole text area is fill. The deletion test compares the
// complete file with this, so text left over in a freed block makes it fail.
std::string freed(uint32_t link) { return block(link, '*', "", '-'); }
std::string header(uint32_t free_head) { return block(free_head, 0, ""); }

// The position in the vector is the block number. Only the last block may be shortened, as the
// partial block case does, because a short one earlier would shift those behind it.
std::vector<uint8_t> bytes_of(const std::vector<std::string>& blocks) {
    std::vector<uint8_t> out;
    for (const std::string& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The pieces ReadText delivers with result 0, and the bytes of the final call with result 1.
struct Reading {
    std::vector<std::string> pieces;
    std::string rest;
};

// The call limit turns a reader that never reports the end into a failed test instead of a hang.
Reading read_all(T_TEXT_FILE& t, size_t max_calls = 100000) {
    Reading r;
    std::string out;
    for (size_t i = 0; i < max_calls; ++i) {
        if (t.ReadText(out) != 0) {
            r.rest = out;
            return r;
        }
        r.pieces.push_back(out);
    }
    ADD_FAILURE() << "the text did not end";
    return r;
}

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(text.Setup(path, kText), 0); }

    // dir must be declared before path, whose initializer uses it: members are initialized in
    // order of declaration.
    testsupport::TempDir dir;
    std::string path = dir.file("scribl5.tx");
    T_TEXT_FILE text;
};

// ---- reading ------------------------------------------------------------------

struct ReadCase {
    const char* what;
    std::vector<std::string> blocks;
    int32_t first;
    std::vector<std::string> pieces;
    std::string rest;
};

TEST_F(TextFileTest, ReadsTextsPieceByPieceAcrossBlocks) {
    const std::string a2500 = std::string(1200, 'a') + std::string(1300, 'b');
    const std::string x1000(1000, 'x');
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea";  // Shift_JIS bytes pass unchanged
    // With an end mark, whatever follows the last NUL arrives as the rest. Where the chain ends
    // without one, the remaining bytes arrive as a piece with result 0, and the next call reports
    // the end with nothing. The freed chain 2 -> 3 has neither NUL nor end mark, so its two fill
    // areas join into one piece of 2000 bytes.
    const ReadCase cases[] = {
        {"5 bytes, NUL, end mark", {header(0), block(0, 'T', std::string("hello\0", 6) + kEnd)}, 1, {"hello"}, ""},
        {"exactly one full text area, no NUL or end mark", {header(0), block(0, 'T', x1000)}, 1, {x1000}, ""},
        {"2,500 bytes over blocks 1 -> 3 -> 2",
         {header(0), block(3, 'T', a2500.substr(0, 1000)), block(0, 'T', a2500.substr(2000) + '\0' + kEnd),
          block(2, 'T', a2500.substr(1000, 1000))},
         1,
         {a2500},
         ""},
        {"NUL in the middle", {header(0), block(0, 'T', sjis + '\0' + "tail" + kEnd)}, 1, {sjis}, "tail"},
        {"NUL as the last byte of a block",
         {header(0), block(2, 'T', std::string(999, 'p') + '\0'), block(0, 'T', std::string("q") + kEnd)},
         1,
         {std::string(999, 'p')},
         "q"},
        {"only the first block's mark counts",
         {header(0), block(2, 'T', std::string(1000, 'a')), block(0, 'D', std::string("cd\0", 3) + kEnd)},
         1,
         {std::string(1000, 'a') + "cd"},
         ""},
        {"chain starting at a freed block runs through the free chain",
         {header(2), block(0, 'T', "x"), freed(3), freed(0)},
         2,
         {std::string(2000, '-')},
         ""},
        {"link leading out of the file ends the text",
         {header(0), block(77, 'T', std::string(1000, 'z'))},
         1,
         {std::string(1000, 'z')},
         ""},
        {"link to a partial block ends the text",
         {header(0), block(2, 'T', std::string(1000, 'z')), block(0, 'T', "x").substr(0, 500)},
         1,
         {std::string(1000, 'z')},
         ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, bytes_of(c.blocks));
        ASSERT_EQ(text.OpenChain(c.first, T_TEXT_FILE::kReading), 0);
        Reading r = read_all(text);
        EXPECT_EQ(r.pieces, c.pieces);
        EXPECT_EQ(r.rest, c.rest);
        // A call after the end must empty the string. With no chain open ReadText leaves it alone,
        // as the test of chains that cannot be opened checks.
        std::string out = "old";
        EXPECT_EQ(text.ReadText(out), 1);  // later calls keep reporting the end
        EXPECT_EQ(out, "");
        text.CloseChain();
        EXPECT_FALSE(text.IsOpen());
    }
}

// A link back to a block of the chain already read ends the text there: the
// text read so far is kept and the text counts as not whole.
TEST_F(TextFileTest, LoopingChainsEndAtTheFirstBlockMetTwice) {
    const std::string nul_pieces = [] {
        std::string s;
        while (s.size() < kText) s += std::string("ab\0", 3);
        // 333 groups make 999 bytes and the cut leaves an 'a' as byte 1000, so the block ends
        // inside a piece. That last 'a' must still be delivered when the link leads back to block
        // 1.
        return s.substr(0, kText);
    }();
    const std::string x(1000, 'x'), y(1000, 'y'), z(1000, 'z');
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        std::string text;   // the pieces joined, the rest after the last NUL too
    };
    // The link back leads to the first block, from a block to itself, or, in 1 -> 2 -> 3 -> 2, to
    // a block that is not the first. The last would go on forever if only a return to the start
    // were noticed.
    const Case cases[] = {
        {"1 -> 2 -> 1", {header(0), block(2, 'T', std::string(1000, 'm')), block(1, 'T', std::string(1000, 'n'))},
         std::string(1000, 'm') + std::string(1000, 'n')},
        {"1 -> 1 with NULs", {header(0), block(1, 'T', nul_pieces)},
         [&] {
             std::string t;
             for (char c : nul_pieces)
                 if (c != '\0') t += c;
             return t;
         }()},
        {"1 -> 2 -> 3 -> 2", {header(0), block(2, 'T', x), block(3, 'T', y), block(2, 'T', z)}, x + y + z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, bytes_of(c.blocks));
        ASSERT_EQ(text.OpenChain(1, T_TEXT_FILE::kReading), 0);
        Reading r = read_all(text);
        std::string got;
        for (const std::string& p : r.pieces) got += p;
        got += r.rest;
        EXPECT_EQ(got, c.text);
        EXPECT_TRUE(text.TextIncomplete());
        text.CloseChain();
    }
    // A chain that ends with its end mark before a link back is whole: the
    // link is never followed.
    write_bytes(path, bytes_of({header(0), block(2, 'T', x), block(1, 'T', "end" + std::string(1, kEnd))}));
    ASSERT_EQ(text.OpenChain(1, T_TEXT_FILE::kReading), 0);
    Reading r = read_all(text);
    EXPECT_EQ(r.rest, x + "end");
    EXPECT_FALSE(text.TextIncomplete());
    text.CloseChain();
}

TEST_F(TextFileTest, ChainsThatCannotBeOpenedForReading) {
    write_bytes(path, bytes_of({header(0), block(0, 'T', "one"), block(0, 'D', "locked"), block(0, 'T', std::string("three") + kEnd)}));
    struct Case {
        const char* what;
        int32_t first;
    };
    // The image has blocks 0 to 3, so 4 is the first number past the end. Block 2 exists, but a D
    // mark on the first block refuses the chain, although it is passed over further along one.
    const Case cases[] = {{"block 0: no text", 0}, {"the block count", 4}, {"beyond", 1000},
                          {"negative", -1},        {"marked D", 2}};
    std::string out = "untouched";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text.OpenChain(c.first, T_TEXT_FILE::kReading), 1);
        EXPECT_FALSE(text.ChainOpen());
        EXPECT_FALSE(text.IsOpen());
        EXPECT_EQ(text.ReadText(out), 1);
        EXPECT_EQ(out, "untouched");
    }
    // A failed opening leaves nothing behind that blocks the next one.
    ASSERT_EQ(text.OpenChain(3, T_TEXT_FILE::kReading), 0);
    EXPECT_EQ(text.OpenChain(1, T_TEXT_FILE::kReading), 1);  // one chain at a time
    EXPECT_EQ(read_all(text).rest, "three");
    text.CloseChain();
    EXPECT_EQ(text.OpenChain(1, 7), 0);  // an unknown mode does nothing
    EXPECT_FALSE(text.ChainOpen());

    T_TEXT_FILE missing;
    // Setup succeeds without the file being there. The lack shows at opening, and reading must not
    // create the file as writing does.
    ASSERT_EQ(missing.Setup(dir.file("none.tx"), kText), 0);
    EXPECT_EQ(missing.OpenChain(1, T_TEXT_FILE::kReading), 1);
    EXPECT_FALSE(plat::file_exists(dir.file("none.tx")));
}

TEST_F(TextFileTest, FailedReadsEndTheTextKeepingWhatWasRead) {
    const std::string full = std::string(1500, 'r') + std::string(1000, 's');
    const std::vector<uint8_t> image = bytes_of({header(0), block(2, 'T', full.substr(0, 1000)),
                                                 block(3, 'T', full.substr(1000, 1000)),
                                                 block(0, 'T', full.substr(2000) + '\0' + kEnd)});
    // Round n makes file call n go wrong, as a short transfer when n is even. The loop ends at the
    // first round whose number exceeds the calls made.
    for (long fault = 1;; ++fault) {
        SCOPED_TRACE(fault);
        write_bytes(path, image);
        std::string got;
        bool triggered = false;
        {
            testsupport::FaultGuard guard(fault, fault % 2 == 0);
            if (text.OpenChain(1, T_TEXT_FILE::kReading) == 0) {
                Reading r = read_all(text);
                for (const std::string& p : r.pieces) got += p;
                got += r.rest;
                text.CloseChain();
            }
            triggered = plat::file_call_count() >= fault;
        }
        // Whatever arrives must be a true beginning of the text: losing the end is accepted,
        // skipped or wrong bytes are not. A failed opening leaves got empty and passes.
        EXPECT_EQ(full.substr(0, got.size()), got);
        if (!triggered) {
            // Without this a reader that delivered nothing would pass, since an empty string is a
            // beginning of any text.
            EXPECT_EQ(got, full);
            break;
        }
    }
}

// ---- writing and deleting -------------------------------------------------------

TEST_F(TextFileTest, WritingOnAMissingFileCreatesItAndAnEmptyText) {
    ASSERT_EQ(text.OpenChain(0, T_TEXT_FILE::kWriting), 0);
    EXPECT_EQ(text.FirstBlock(), 1);
    EXPECT_EQ(text.CloseChain(), 0);
    EXPECT_EQ(text.CurrentBlock(), 1);
    EXPECT_FALSE(text.IsOpen());

    std::vector<uint8_t> image = read_bytes(path);
    ASSERT_EQ(image.size(), 2 * kBlock);
    EXPECT_EQ(le32(image, 0), 0);
    std::vector<uint8_t> expected = bytes_of({block(0, 'T', std::string(1, kEnd))});
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + kBlock, image.end()), expected);

    ASSERT_EQ(text.OpenChain(1, T_TEXT_FILE::kReading), 0);
    Reading r = read_all(text);
    // A chain opened and closed without text holds an end mark but no NUL, so it gives no piece at
    // all. StoreText("") differs: it reads back as one empty piece.
    EXPECT_TRUE(r.pieces.empty());
    EXPECT_EQ(r.rest, "");
}

TEST_F(TextFileTest, DeletingAChainPutsItInFrontOfTheFreeChain) {
    std::vector<std::string> blocks(10, block(0, 'T', "other"));
    blocks[0] = header(3);
    blocks[3] = freed(0);
    blocks[5] = block(9, 'T', "first half");
    blocks[9] = block(0, 'T', std::string("second half\0", 12) + kEnd);
    write_bytes(path, bytes_of(blocks));

    text.DeleteChain(5);
    EXPECT_FALSE(text.IsOpen());
    // The free chain was 3 alone and now runs 5 -> 9 -> 3. Block 9, the tail of the deleted chain,
    // takes the old head as its link, and block 3 stays unchanged.
    blocks[0] = header(5);
    blocks[5] = freed(9);
    blocks[9] = freed(3);
    EXPECT_EQ(read_bytes(path), bytes_of(blocks));

    // Blocks 5, 9 and 3 are taken again in that order, then a new one.
    text.OpenList();
    std::vector<int32_t> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(text.TakeBlock());
    EXPECT_EQ(taken, (std::vector<int32_t>{5, 9, 3, 10}));
}

TEST_F(TextFileTest, StoredTextsReadBackWholeAndReplacedChainsAreReused) {
    struct Case {
        const char* what;
        int text_size;
        std::string text;
    };
    const Case cases[] = {
        {"empty", 1000, ""},
        {"exactly one text area", 1000, std::string(1000, 'e')},
        {"its NUL fills the text area", 1000, std::string(999, 'n')},
        {"2,500 bytes", 1000, std::string(2500, 'k')},
        {"tiny blocks", 2, "abcdefg"},
        {"odd block size", 7, std::string(100, 'o')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases differ in block size, and a file laid out for another size would be divided at
        // the wrong places. A fresh file also makes the first text start at block 1.
        plat::file_remove(path);
        ASSERT_EQ(text.Setup(path, c.text_size), 0);
        int32_t first = text.StoreText("before");
        ASSERT_EQ(first, 1);
        int32_t second = text.StoreText(c.text);
        ASSERT_GT(second, first);
        int32_t third = text.StoreText("after");
        ASSERT_GT(third, second);

        ASSERT_EQ(text.OpenChain(second, T_TEXT_FILE::kReading), 0);
        Reading r = read_all(text);
        EXPECT_EQ(r.pieces, std::vector<std::string>{c.text});
        EXPECT_EQ(r.rest, "");
        text.CloseChain();

        // Replacing the text frees its chain first, so the new chain starts where it did.
        EXPECT_EQ(text.StoreText("replaced", second), second);
        ASSERT_EQ(text.OpenChain(second, T_TEXT_FILE::kReading), 0);
        EXPECT_EQ(read_all(text).pieces, std::vector<std::string>{"replaced"});
        text.CloseChain();
        // The neighbours on both sides are read again, so a replacement that frees or overwrites a
        // block of another chain is caught.
        for (int32_t other : {first, third}) {
            ASSERT_EQ(text.OpenChain(other, T_TEXT_FILE::kReading), 0);
            EXPECT_EQ(read_all(text).pieces, std::vector<std::string>{other == first ? "before" : "after"});
            text.CloseChain();
        }
    }
}

TEST_F(TextFileTest, StoringNeverReportsSuccessForATextThatWasNotWritten) {
    const std::string body = std::string(1700, 'w') + "end";
    for (long fault = 1;; ++fault) {
        SCOPED_TRACE(fault);
        plat::file_remove(path);
        // Stored before the guard exists, so this text is complete in every round and must stay
        // readable whichever later call fails.
        ASSERT_EQ(text.StoreText("kept"), 1);
        int32_t first = 0;
        bool triggered = false;
        {
            testsupport::FaultGuard guard(fault, fault % 2 == 0);
            first = text.StoreText(body);
            triggered = plat::file_call_count() >= fault;
        }
        EXPECT_FALSE(text.ChainOpen());
        if (first != 0) {
            ASSERT_EQ(text.OpenChain(first, T_TEXT_FILE::kReading), 0);
            EXPECT_EQ(read_all(text).pieces, std::vector<std::string>{body});
            text.CloseChain();
        }
        ASSERT_EQ(text.OpenChain(1, T_TEXT_FILE::kReading), 0);
        EXPECT_EQ(read_all(text).pieces, std::vector<std::string>{"kept"});
        text.CloseChain();
        if (!triggered) {
            // In the round without a fault the text must be stored, right after the one block of
            // "kept". A StoreText that returned 0 each time would fail here.
            EXPECT_EQ(first, 2);
            break;
        }
    }
}

TEST_F(TextFileTest, SetupRefusesTextSizesWithoutRoom) {
    // With the 6 leading bytes, 65530 would make a block of 65536 and is refused, while 65529
    // gives 65535 and is accepted. At the low end 1 is refused and 2 works, as the tiny blocks
    // case shows.
    for (int size : {-1, 0, 1, 65530}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(text.Setup(path, size), 1);
        // SetUp has already given the object valid settings. A refused Setup must not leave them
        // in use, so the opening fails and no file appears.
        EXPECT_EQ(text.OpenChain(0, T_TEXT_FILE::kWriting), 1);
        EXPECT_FALSE(plat::file_exists(path));
    }
    EXPECT_EQ(text.Setup(path, 65529), 0);
    EXPECT_EQ(text.BlockSize(), 65535);
}

using TextFileDeathTest = TextFileTest;

TEST_F(TextFileDeathTest, RewritingAChainThatMayNotBeRewrittenStopsWithAMessage) {
    write_bytes(path, bytes_of({header(0), block(0, 'T', "one"), block(0, 'D', "locked")}));
    const std::string names_file = "scribl5\\.tx";
    // EXPECT_EXIT runs the statement in a child process, so the exit leaves this process and its
    // text object as they were for the next check. Block 3 lies past the end of this image, and
    // block 2 is marked D.
    EXPECT_EXIT(text.OpenChain(3, T_TEXT_FILE::kWriting), ::testing::ExitedWithCode(1), names_file);
    EXPECT_EXIT(text.OpenChain(2, T_TEXT_FILE::kWriting), ::testing::ExitedWithCode(1), names_file);
    EXPECT_EXIT(text.DeleteChain(2), ::testing::ExitedWithCode(1), names_file);
    // A chain whose links loop cannot be given back to the free chain.
    write_bytes(path, bytes_of({header(0), block(2, 'T', "a"), block(1, 'T', "b")}));
    EXPECT_EXIT(text.DeleteChain(1), ::testing::ExitedWithCode(1), "");
}

}  // namespace

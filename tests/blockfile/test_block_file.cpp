#include "blockfile/block_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/fault_guard.h"

using testsupport::le16;
using testsupport::le32;
using testsupport::read_bytes;
using testsupport::write_bytes;

namespace {

// A file of `count` blocks of `size` bytes after a header of `header` bytes;
// every byte of block n is 'A' + n, every header byte is 'h'.
std::vector<uint8_t> blocks_image(size_t header, size_t size, size_t count) {
    std::vector<uint8_t> bytes(header, 'h');
    for (size_t n = 0; n < count; ++n) bytes.insert(bytes.end(), size, static_cast<uint8_t>('A' + n));
    return bytes;
}

// A list file of 8-byte blocks with 4-byte links: block n holds link[n] and then "blk" + digit n.
std::vector<uint8_t> list_image(const std::vector<uint32_t>& links) {
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < links.size(); ++n) {
        uint32_t l = links[n];
        bytes.insert(bytes.end(), {uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24), 'b', 'l', 'k',
                                   static_cast<uint8_t>('0' + n)});
    }
    return bytes;
}

class BlockFileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string path = dir.file("blocks.bin");
};

TEST_F(BlockFileTest, CountsWholeBlocksBehindTheHeaderAndReadsThemByNumber) {
    std::vector<uint8_t> bytes = blocks_image(4, 8, 2);
    bytes.insert(bytes.end(), {'p', 'a', 'r'});  // a partial third block
    write_bytes(path, bytes);

    T_FILE f;
    f.Assign(path, 8, 4);
    std::vector<uint8_t> block(8);
    // The first read after opening must skip the header area, not read from offset 0.
    ASSERT_EQ(f.ReadBlock(0, block), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(8, 'A'));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.BlockCount(), 2);
    ASSERT_EQ(f.ReadBlock(1, block), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(8, 'B'));
    EXPECT_EQ(f.ReadBlock(2, block), 1);  // the partial block cannot be read

    std::vector<uint8_t> header(4);
    ASSERT_EQ(f.ReadBlock(-1, header), 0);
    EXPECT_EQ(header, std::vector<uint8_t>(4, 'h'));
    ASSERT_EQ(f.ReadBlock(1, block), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(8, 'B'));

    std::vector<uint8_t> too_small(7);
    EXPECT_EQ(f.ReadBlock(0, too_small), 1);
    EXPECT_EQ(f.ReadBlock(-2, block), 1);
    f.CloseBlockFile();
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(BlockFileTest, MissingFileFailsToOpen) {
    T_FILE f;
    f.Assign(dir.file("none.bin"), 8, 0);
    std::vector<uint8_t> block(8);
    EXPECT_EQ(f.OpenBlockFile(), 1);
    EXPECT_EQ(f.ReadBlock(0, block), 1);
    EXPECT_EQ(f.WriteBlock(0, block), 1);
    EXPECT_FALSE(plat::file_exists(dir.file("none.bin")));
}

TEST_F(BlockFileTest, AFailedTransferNeverShiftsTheBlocksOfLaterOnes) {
    plat::FaultLayer faults;
    write_bytes(path, blocks_image(0, 8, 5));
    T_FILE f;
    f.Assign(path, 8, 0);
    std::vector<uint8_t> block(8);
    ASSERT_EQ(f.ReadBlock(0, block), 0);

    // Reading on in ascending order needs no seek: each block costs one call.
    plat::set_file_fault(0);
    ASSERT_EQ(f.ReadBlock(1, block), 0);
    ASSERT_EQ(f.ReadBlock(2, block), 0);
    EXPECT_EQ(plat::file_call_count(), 2);
    EXPECT_EQ(block, std::vector<uint8_t>(8, 'C'));

    {
        testsupport::FaultGuard fault(1, true);   // the read of block 3 comes back short
        EXPECT_EQ(f.ReadBlock(3, block), 1);
    }
    ASSERT_EQ(f.ReadBlock(4, block), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(8, 'E'));
}

TEST_F(BlockFileTest, CreateTruncatesWritesZeroHeaderAndWritesRaiseTheCount) {
    write_bytes(path, blocks_image(0, 100, 3));
    T_FILE f;
    f.Assign(path, 8, 4);
    ASSERT_EQ(f.CreateBlockFile(), 0);
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.BlockCount(), 0);
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(4, 0));

    std::vector<uint8_t> block(8, 'x');
    ASSERT_EQ(f.WriteBlock(2, block), 0);
    EXPECT_EQ(f.BlockCount(), 3);
    ASSERT_EQ(f.WriteBlock(0, block), 0);
    EXPECT_EQ(f.BlockCount(), 3);
    f.CloseBlockFile();
    EXPECT_EQ(read_bytes(path).size(), 4u + 3 * 8);
    EXPECT_EQ(f.OpenBlockFile(), 0);
    EXPECT_EQ(f.BlockCount(), 3);
}

// ---- list files -----------------------------------------------------------------

class ListFileTest : public BlockFileTest {
protected:
    T_LIST_FILE list;
    std::vector<uint8_t> contents(uint8_t fill, size_t size = 8) { return std::vector<uint8_t>(size, fill); }
};

TEST_F(ListFileTest, NewListAppendsChainedBlocksAtTheEnd) {
    list.AssignList(path, 1006, 0, 4);
    ASSERT_EQ(list.CreateList(), 0);
    std::vector<uint8_t> image = read_bytes(path);
    ASSERT_EQ(image.size(), 1006u);
    EXPECT_EQ(le32(image, 0), 0);
    EXPECT_EQ(list.FreeHead(), 1);

    std::vector<uint8_t> a = contents('a', 1006), b = contents('b', 1006);
    EXPECT_EQ(list.AppendBlock(0, a), 1);
    EXPECT_EQ(list.AppendBlock(1, b), 2);
    EXPECT_EQ(list.LastAppended(), 2);
    list.CloseBlockFile();

    image = read_bytes(path);
    ASSERT_EQ(image.size(), 3u * 1006);
    EXPECT_EQ(le32(image, 1006), 2);      // block 1 now leads to block 2
    EXPECT_EQ(le32(image, 2 * 1006), 0);  // block 2 ends the chain
    EXPECT_EQ(image[1006 + 4], 'a');
    EXPECT_EQ(image[2 * 1006 + 1005], 'b');
}

TEST_F(ListFileTest, TwoByteLinks) {
    list.AssignList(path, 6, 0, 0);
    EXPECT_EQ(list.LinkWidth(), 2);
    ASSERT_EQ(list.CreateList(), 0);
    std::vector<uint8_t> a = contents('a', 6);
    ASSERT_EQ(list.AppendBlock(0, a), 1);
    ASSERT_EQ(list.AppendBlock(1, a), 2);
    list.CloseBlockFile();
    std::vector<uint8_t> image = read_bytes(path);
    ASSERT_EQ(image.size(), 18u);
    EXPECT_EQ(le16(image, 6), 2);
    EXPECT_EQ(image[8], 'a');  // user data starts right after a 2-byte link
}

TEST_F(ListFileTest, AppendingToAChainWalksToItsTail) {
    // Chain 1 -> 3 -> 2; no block free.
    write_bytes(path, list_image({0, 3, 0, 2}));
    list.AssignList(path, 8, 0, 4);
    ASSERT_EQ(list.OpenList(), 0);
    EXPECT_EQ(list.ChainTail(1), 2);
    std::vector<uint8_t> c = contents('c');
    EXPECT_EQ(list.AppendBlock(1, c), 4);
    list.CloseBlockFile();
    std::vector<uint8_t> image = read_bytes(path);
    EXPECT_EQ(le32(image, 2 * 8), 4);
    EXPECT_EQ(le32(image, 4 * 8), 0);
}

TEST_F(ListFileTest, FreedChainIsTakenAgainFirstInItsOrder) {
    // Chain a=3 -> b=1 -> c=4; the free chain holds f=2 alone; block 5 belongs to no chain.
    write_bytes(path, list_image({2, 4, 0, 1, 0, 0}));
    list.AssignList(path, 8, 0, 4);
    ASSERT_EQ(list.OpenList(), 0);
    EXPECT_EQ(list.FreeChain(3), 0);
    list.CloseBlockFile();
    std::vector<uint8_t> image = read_bytes(path);
    EXPECT_EQ(le32(image, 0), 3);      // block 0 heads the free chain with a
    EXPECT_EQ(le32(image, 4 * 8), 2);  // c is followed by f
    EXPECT_EQ(le32(image, 3 * 8), 1);  // the chain keeps its own links

    std::vector<int32_t> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(list.TakeBlock());
    EXPECT_EQ(taken, (std::vector<int32_t>{3, 1, 4, 2, 6}));
}

TEST_F(ListFileTest, FreeingChainZeroChangesNothing) {
    std::vector<uint8_t> before = list_image({2, 0, 0});
    write_bytes(path, before);
    list.AssignList(path, 8, 0, 4);
    EXPECT_EQ(list.FreeChain(0), 0);
    list.CloseBlockFile();
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(ListFileTest, NewBlockIsOfferedUntilItIsWritten) {
    write_bytes(path, list_image({0, 0, 0}));
    list.AssignList(path, 8, 0, 4);
    ASSERT_EQ(list.OpenList(), 0);
    EXPECT_EQ(list.TakeBlock(), 3);
    EXPECT_EQ(list.TakeBlock(), 3);
    std::vector<uint8_t> c = contents('c');
    ASSERT_EQ(list.WriteBlock(3, c), 0);
    EXPECT_EQ(list.TakeBlock(), 4);
}

TEST_F(ListFileTest, UnreadableFreeBlockIsNotTaken) {
    // The free chain's head lies beyond the end of the file.
    std::vector<uint8_t> before = list_image({9, 0, 0});
    write_bytes(path, before);
    list.AssignList(path, 8, 0, 4);
    EXPECT_EQ(list.TakeBlock(), 0);
    std::vector<uint8_t> c = contents('c');
    EXPECT_EQ(list.AppendBlock(0, c), 0);
    list.CloseBlockFile();
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(ListFileTest, BlockWhoseLinkCannotBeWrittenIsNotAppended) {
    write_bytes(path, list_image({0, 0}));
    list.AssignList(path, 8, 0, 4);
    ASSERT_EQ(list.OpenList(), 0);
    std::vector<uint8_t> c = contents('c');
    // Calls: ChainTail reads block 1, FreeHead reads block 0, SetLink reads
    // block 1 and fails to write it.
    {
        testsupport::FaultGuard fault(4);
        EXPECT_EQ(list.AppendBlock(1, c), 0);
    }
    list.CloseBlockFile();
    EXPECT_EQ(read_bytes(path), list_image({0, 0}));
}

using ListFileDeathTest = ListFileTest;

TEST_F(ListFileDeathTest, ChainThatCannotBeWalkedEndsTheProcess) {
    struct Case {
        const char* what;
        std::vector<uint32_t> links;
    };
    const Case cases[] = {
        {"loop 1 -> 2 -> 1", {0, 2, 1}},
        {"link out of the file", {0, 2, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, list_image(c.links));
        list.AssignList(path, 8, 0, 4);
        EXPECT_EXIT(list.ChainTail(1), ::testing::ExitedWithCode(1), "");
        EXPECT_EXIT(list.FreeChain(1), ::testing::ExitedWithCode(1), "");
        std::vector<uint8_t> block = contents('x');
        EXPECT_EXIT(list.AppendBlock(1, block), ::testing::ExitedWithCode(1), "");
    }
}

}  // namespace

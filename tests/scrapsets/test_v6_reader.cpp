// The version-6 reader on sets written by the sample writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"
#include "support/run_env.h"

using samples::Scrap;
using testsupport::ProgramDirEnv;

namespace {

class V6Reader : public ::testing::Test {
protected:
    void TearDown() override {
        Table6.Close();
        Store6.Close();
    }
    // Writes the set and opens it in must-exist mode.
    void write(const std::vector<Scrap>& scraps) {
        ASSERT_EQ(samples::write_v6(env.dir.path(), scraps), 0);
        ASSERT_EQ(reader.OpenSet(1, nullptr), 0);
    }
    void read(int32_t n) {
        reader.RecNo = n;
        reader.ReadScrap(true);
    }
    // Lays the pieces of the text id into the store by hand, in the order
    // given (suffix, SIZE, DATA), after freeing what the writer stored.
    struct Piece {
        std::string suffix;
        uint32_t size;
        std::string data;
    };
    void lay_pieces(const std::string& id, const std::vector<Piece>& pieces) {
        Store6.SetReadOnly(false);       // the reader opened it for reading alone
        store::delete_text(Store6, id);  // the piece the writer stored becomes a free record
        Store6.Open();
        uint8_t block[store::kBlockSize] = {};
        for (const Piece& p : pieces) {
            std::memset(block, 0, sizeof block);
            scrap::put_slot_text(block, store::kIdSize, id + p.suffix);
            le::put32(block + store::kSizeOffset, p.size);
            std::memcpy(block + store::kDataOffset, p.data.data(), std::min(p.data.size(), store::kPieceSize));
            Store6.WriteRecord(-1, block);
        }
        Store6.Close();
    }

    ProgramDirEnv env;
    CSCRAPSet6 reader;
};

TEST_F(V6Reader, MissingFiles) {
    EXPECT_EQ(reader.OpenSet(1, nullptr), 1);
    write({});
    plat::file_remove(env.dir.file("scribl6.tx"));
    EXPECT_EQ(reader.OpenSet(1, nullptr), 1);
    EXPECT_FALSE(plat::file_exists(env.dir.file("scribl6.tx")));
    // A directory given without its separator.
    plat::set_test_program_dir("/nonexistent/");
    ASSERT_EQ(samples::write_v6(env.dir.path(), {}), 0);
    std::string dir = env.dir.path();
    dir.pop_back();
    EXPECT_EQ(reader.OpenSet(1, dir.c_str()), 0);
}

// A reader given a table and a store of its own opens and reads its set
// through them alone: Table6 and Store6 stay as they were defined.
TEST_F(V6Reader, OwnTablesLeaveTable6AndStore6AsTheyWere) {
    testsupport::TempDir other;
    // This set differs from the one in env in every text and time, so a read that went to the
    // wrong table would show.
    ASSERT_EQ(samples::write_v6(other.path(), {Scrap{"c2", "t2", "other text", "t", 1, 444, 555, 666, false, ""}}), 0);
    write({Scrap{"cat", "title", "text", "abc", 1, 111, 222, 333, false, ""}});
    T_ISAM_FILE table;
    T_ISAM_FILE store;
    CSCRAPSet6 own(table, store);
    ASSERT_EQ(own.OpenSet(1, other.path().c_str()), 0);
    own.RecNo = 0;
    own.ReadScrap(true);
    EXPECT_EQ(own.Category, "c2");
    EXPECT_EQ(own.Text, "other text");
    EXPECT_EQ(table.TablePath(), other.file("scribl6.dat"));
    EXPECT_EQ(store.TablePath(), other.file("scribl6.tx"));
    EXPECT_EQ(Table6.TablePath(), env.dir.file("scribl6.dat"));
    EXPECT_EQ(Store6.TablePath(), env.dir.file("scribl6.tx"));
    // The default reader still gets its own text after the other one has read.
    read(0);
    EXPECT_EQ(reader.Text, "text");
}

TEST_F(V6Reader, FieldsTagAndFlag) {
    Scrap a{"cat", "title", "text", "abc", 1, 111, 222, 333, false, ""};
    // The tag is 28 bytes long and must come back uncut, while a flag given as 0x20 reads as 0.
    Scrap b{"c2", "t2", "x", std::string(28, 'T'), 0x20, 0, 0, 0, false, ""};
    write({a, b});
    read(0);
    EXPECT_EQ(reader.Category, "cat");
    EXPECT_EQ(reader.Title, "title");
    EXPECT_EQ(reader.Text, "text");
    EXPECT_EQ(reader.Tag, "abc");
    EXPECT_EQ(reader.Flag, 1);
    EXPECT_EQ(reader.CreateTime, 111);
    EXPECT_EQ(reader.CreateTick, 222u);
    EXPECT_EQ(reader.UpdateTime, 333);
    // Creation time and tick as eight hex digits each: 111 is 6F and 222 is DE.
    EXPECT_EQ(reader.TextId, "0000006F000000DE");
    read(1);
    EXPECT_EQ(reader.Tag, std::string(28, 'T'));
    EXPECT_EQ(reader.Flag, 0);
}

TEST_F(V6Reader, TitleCutKeepsDoubleByteCharactersWhole) {
    // The lead byte 0x93 is byte 50 and its trail byte is byte 51. The title comes back with 49
    // bytes, so no half character is left at its end.
    write({{"c", std::string(49, 't') + "\x93\xFA" + "x", "x", "", 1, 0, 0, 0, false, ""}});
    read(0);
    EXPECT_EQ(reader.Title, std::string(49, 't'));
}

TEST_F(V6Reader, FolderRecordKeepsPreviousText) {
    write({{"c", "scrap", "previous text", "", 1, 0, 0, 0, false, ""},
           {"c", scrap::kFolderMarker, "", "", 1, 0, 0, 0, false, ""}});
    // The order matters: this read fills Text, and the folder record read next must leave it
    // alone.
    read(0);
    read(1);
    EXPECT_EQ(reader.Title, scrap::kFolderMarker);
    EXPECT_EQ(reader.Text, "previous text");
}

TEST_F(V6Reader, TextsOfManyPiecesArriveWhole) {
    // A piece holds 1000 bytes of data, so 1500 bytes need two.
    std::string two(1500, 'a');
    std::string many;  // more than a thousand pieces
    // At least 1,001,010 bytes make 1002 pieces or more, past what three digits can number. The
    // counter in each line makes a lost, repeated or swapped piece visible.
    for (int i = 0; many.size() < 1001 * 1000 + 10; ++i) many += "line " + std::to_string(i) + "\r\n";
    write({{"c", "two", two, "", 1, 0, 0, 0, false, ""}, {"c", "many", many, "", 1, 0, 0, 0, false, ""}});
    read(0);
    EXPECT_EQ(reader.Text, two);
    read(1);
    EXPECT_EQ(reader.Text.size(), many.size());
    EXPECT_EQ(reader.Text, many);
}

TEST_F(V6Reader, PiecesJoinInPieceOrderWhateverTheirRecords) {
    write({{"c", "t", "", "", 1, 1, 2, 3, false, ""}});
    // The second piece first.
    const std::string bc = std::string("BC") + '\0';
    lay_pieces(scrap::text_identifier(1, 2), {{"001", uint32_t(bc.size()), bc}, {"000", 1000, std::string(1000, 'A')}});
    read(0);
    EXPECT_EQ(reader.Text, std::string(1000, 'A') + "BC");
}

TEST_F(V6Reader, DamagedPieceSizeStaysWithinThePiece) {
    write({{"c", "t", "", "", 1, 1, 2, 3, false, ""}});
    lay_pieces(scrap::text_identifier(1, 2), {{"000", 5000u, std::string(1000, 'D')}});
    read(0);
    EXPECT_EQ(reader.Text, std::string(1000, 'D'));
}

// The pieces of a text are numbered 0, 1, 2, ... and the last ends with the
// text's NUL: a piece missing or met twice ends the text before it, and a
// text without its NUL has lost its end. Either way the bytes read are kept
// and the text counts as not whole.
TEST_F(V6Reader, PiecesThatSkipANumberOrLackTheirEndCutTheText) {
    const std::string a(1000, 'A'), b(1000, 'B');
    const std::string bc = std::string("BC") + '\0';
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> pieces;   // suffix, data
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"whole", {{"000", a}, {"001", bc}}, a + "BC", true},
        {"the second piece missing", {{"000", a}, {"002", bc}}, a, false},
        {"the last piece missing", {{"000", a}, {"001", b}}, a + b, false},
        // The index lists the piece written last first.
        {"a piece met twice", {{"000", std::string("AB") + '\0'}, {"000", std::string("CD") + '\0'}}, "CD", false},
        {"the first piece missing", {{"001", bc}}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write({{"c", "t", "", "", 1, 1, 2, 3, false, ""}});
        std::vector<Piece> pieces;
        for (const auto& [suffix, data] : c.pieces) pieces.push_back({suffix, uint32_t(data.size()), data});
        lay_pieces(scrap::text_identifier(1, 2), pieces);
        read(0);
        EXPECT_EQ(reader.Text, c.text);
        EXPECT_EQ(reader.TextLost, !c.whole);
    }
}

TEST_F(V6Reader, BadIdentifierIsFatal) {
    write({{"c", "t", "x", "", 1, 0, 0, 0, false, "SHORT"}});
    // EXPECT_EXIT runs the read in a child process, so the exit does not end the test program and
    // the reader here keeps its state from before.
    EXPECT_EXIT(read(0), ::testing::ExitedWithCode(1), "読み込み時に致命的なエラー発生2");
    // Without the text wanted, the identifier is not looked at.
    reader.RecNo = 0;
    reader.ReadScrap(false);
    EXPECT_EQ(reader.TextId, "SHORT");
}

}  // namespace

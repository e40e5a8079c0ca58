// The text store: pieces, their identifiers, reuse of freed records.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "support/run_env.h"

using testsupport::ProgramDirEnv;

namespace {

struct Piece {
    std::string id;   // without its blank padding
    int32_t size;
    std::string data;  // all 1000 bytes
};

// Reads the store's table file record by record, in file order.
std::vector<Piece> pieces_on_disk(const std::string& path) {
    std::vector<Piece> out;
    TablePtr t = tbl_open(path);
    if (!t) return out;
    EXPECT_EQ(t->header.record_length, 1025);
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t.get(), n);
        const char* r = reinterpret_cast<const char*>(t->record.data());
        std::string id(r + 1, 20);
        id.erase(id.find_last_not_of(' ') + 1);
        out.push_back({id, le::get32(t->record.data() + 21), std::string(r + 25, 1000)});
    }
    tbl_close(std::move(t));
    return out;
}

class KahenStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kahen.OpenStore(1, nullptr), 1);  // nothing there yet
        ASSERT_EQ(kahen.OpenStore(0, nullptr), 0);  // created empty
        ASSERT_TRUE(plat::file_exists(env.dir.file("scribl7.tx")));
        ASSERT_TRUE(plat::file_exists(env.dir.file("scribl7.itx")));
    }
    void TearDown() override { Store7.Close(); }
    std::string path() const { return env.dir.file("scribl7.tx"); }

    ProgramDirEnv env;
    CKahenFile kahen;
    const std::string id = "0123456789ABCDEF";
};

TEST_F(KahenStore, TableLayout) {
    TablePtr t = tbl_open(path());
    ASSERT_TRUE(t);
    const char* names[] = {"ID", "SIZE", "DATA1", "DATA2", "DATA3", "DATA4"};
    const int lengths[] = {20, 4, 250, 250, 250, 250};
    ASSERT_EQ(t->field_count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(t->fields[i].name, names[i]);
        EXPECT_EQ(t->fields[i].type, 'C');
        EXPECT_EQ(t->fields[i].length, lengths[i]);
        EXPECT_EQ(t->fields[i].decimals, i == 0 ? 1 : 0);
    }
    tbl_close(std::move(t));
}

TEST_F(KahenStore, PiecesOfThousandBytes) {
    struct Case {
        size_t length;
        std::vector<std::pair<std::string, int32_t>> pieces;
    } cases[] = {
        {0, {}},
        {1000, {{"000", 1000}}},
        {1001, {{"000", 1000}, {"001", 1}}},
        {17000, {}},
    };
    for (int i = 0; i < 16; ++i) {
        char suffix[4];
        std::snprintf(suffix, sizeof suffix, "%03X", i);
        cases[3].pieces.push_back({suffix, 1000});
    }
    cases[3].pieces.push_back({"010", 1000});  // the 17th piece
    for (const auto& c : cases) {
        kahen.CreateStore();
        Store7.Close();
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        kahen.PutText(id, text.data(), text.size());
        auto got = pieces_on_disk(path());
        ASSERT_EQ(got.size(), c.pieces.size()) << c.length;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, id + c.pieces[i].first);
            EXPECT_EQ(got[i].size, c.pieces[i].second);
            EXPECT_EQ(got[i].data.substr(0, c.pieces[i].second), text.substr(i * 1000, c.pieces[i].second));
            EXPECT_EQ(got[i].data.substr(c.pieces[i].second), std::string(1000 - c.pieces[i].second, ' '));
        }
    }
}

TEST_F(KahenStore, RewriteReusesFreedRecords) {
    kahen.PutText(id, std::string(3000, 'a').data(), 3000);
    ASSERT_EQ(pieces_on_disk(path()).size(), 3u);

    // 2500 bytes reuse the three freed records: nothing is appended.
    kahen.PutText(id, std::string(2500, 'b').data(), 2500);
    auto got = pieces_on_disk(path());
    ASSERT_EQ(got.size(), 3u);
    int free_records = 0;
    for (const auto& p : got) free_records += p.id[0] == 'N';
    EXPECT_EQ(free_records, 0);

    // One piece leaves two free records behind, named N and eight hex digits.
    kahen.PutText(id, "short", 6);
    got = pieces_on_disk(path());
    ASSERT_EQ(got.size(), 3u);
    int pieces = 0;
    for (const auto& p : got) {
        if (p.id[0] == 'N') {
            EXPECT_EQ(p.id.size(), 9u);
            EXPECT_EQ(p.data, std::string(1000, ' '));
        } else {
            ++pieces;
            EXPECT_EQ(p.id, id + "000");
            EXPECT_EQ(p.size, 6);
        }
    }
    EXPECT_EQ(pieces, 1);
}

// A text written again frees every piece it had, however many: around the
// count the first search lists (16) and well past it. The short text takes
// one freed record; the others stay free, and nothing is appended.
TEST_F(KahenStore, RewriteFreesEveryPieceOfALongText) {
    for (size_t length : {size_t{15000}, size_t{16000}, size_t{16001}, size_t{17000}, size_t{40500}}) {
        SCOPED_TRACE(length);
        kahen.CreateStore();
        Store7.Close();
        kahen.PutText(id, std::string(length, 'a').data(), length);
        const size_t records = pieces_on_disk(path()).size();
        ASSERT_EQ(records, (length + 999) / 1000);
        kahen.PutText(id, "short", 6);
        const auto got = pieces_on_disk(path());
        ASSERT_EQ(got.size(), records);
        size_t free_records = 0, pieces = 0;
        for (const auto& p : got) {
            if (p.id[0] == 'N') ++free_records;
            else if (p.id.rfind(id, 0) == 0) ++pieces;
        }
        EXPECT_EQ(pieces, 1u);
        EXPECT_EQ(free_records, records - 1);
    }
}

// A text written again over its own 12 freed records. The free records are
// fetched in key order, ten at a time, and each fetched list is used from its
// end: the first ten pieces go to the tenth, ninth, .. first record listed,
// pieces 10 and 11 to the twelfth and eleventh.
//   Rising ticks: the records are freed in piece order 0..11, each under a
//   later tick, so they are listed 0..11: pieces 0..9 land in records 9..0,
//   pieces 10 and 11 in records 11 and 10.
//   One tick for all: the free keys are equal and each goes before the older
//   ones, so they are listed 11..0: the first list (11..2) gives pieces 0..9
//   records 2..11, the second (1, 0) gives pieces 10 and 11 records 0 and 1.
TEST_F(KahenStore, FreedRecordsAreTakenTenAtATimeFromTheEnd) {
    struct Case {
        const char* ticks;
        std::function<uint32_t()> source;
        int piece_in_record[12];
    };
    const Case cases[] = {
        {"rising", [this] { return ++env.tick; }, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10}},
        {"one for all", [] { return uint32_t{0x5000}; }, {10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        kahen.CreateStore();
        Store7.Close();
        plat::set_tick_source(c.source);
        std::string first(11500, ' '), second(11001, ' ');
        for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
        for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>('A' + i % 23);
        kahen.PutText(id, first.data(), first.size());
        kahen.PutText(id, second.data(), second.size());

        const auto got = pieces_on_disk(path());
        ASSERT_EQ(got.size(), 12u);  // nothing appended
        for (size_t n = 0; n < 12; ++n) {
            const int piece = c.piece_in_record[n];
            char suffix[4];
            std::snprintf(suffix, sizeof suffix, "%03X", piece);
            const int32_t size = piece == 11 ? 1 : 1000;
            EXPECT_EQ(got[n].id, id + suffix) << "record " << n;
            EXPECT_EQ(got[n].size, size) << "record " << n;
            EXPECT_EQ(got[n].data.substr(0, size_t(size)), second.substr(size_t(piece) * 1000, size_t(size)))
                << "record " << n;
        }
    }
}

TEST_F(KahenStore, OtherTextsAreLeftAlone) {
    const std::string other = "FEDCBA9876543210";
    kahen.PutText(other, "other", 6);
    kahen.PutText(id, "mine", 5);
    kahen.DeleteText(id);
    auto got = pieces_on_disk(path());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, other + "000");
    EXPECT_EQ(got[1].id[0], 'N');
}

TEST_F(KahenStore, IdentifierOfOtherLengthIsFatal) {
    EXPECT_EXIT(kahen.PutText("0123456789ABCDE", "x", 2), ::testing::ExitedWithCode(1),
                "書き込み時に致命的なエラー発生2");
    EXPECT_EQ(pieces_on_disk(path()).size(), 0u);
}

TEST_F(KahenStore, TextTooLongForOrderedPiecesStops) {
    std::string huge(4096 * 1000 + 1, 'z');
    EXPECT_EXIT(kahen.PutText(id, huge.data(), huge.size()), ::testing::ExitedWithCode(1), "4096001");
    EXPECT_EQ(pieces_on_disk(path()).size(), 0u);
}

}  // namespace

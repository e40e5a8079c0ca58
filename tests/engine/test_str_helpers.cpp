// Fixed-width text helpers: byte counting, double-byte characters kept whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/str_helpers.h"

namespace {

// Shift_JIS "あ" (lead 0x82, trail 0xA0) and "亜" (lead 0x88, trail 0x9F: a
// trail byte that is itself in the lead range).
const std::string kA = "\x82\xA0";
const std::string kAsia = "\x88\x9F";

std::string apply(std::string s, size_t room, void (*fn)(char*, size_t), size_t n) {
    s.resize(std::max(room, s.size()) + 1, '\0');
    fn(s.data(), n);
    return std::string(s.c_str());
}

TEST(StrHelpers, TrimRight) {
    struct Case { std::string in, out; } cases[] = {
        {"abc   ", "abc"}, {"   ", ""}, {"", ""}, {" a b ", " a b"}, {"abc\t", "abc\t"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        str_trim_right(s.data());
        EXPECT_EQ(std::string(s.c_str()), c.out) << c.in;
    }
}

TEST(StrHelpers, CopyMaxStopsAtNulOrLimitAndTerminates) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(str_copy_max(dst, "abcdef", 4), 4u);
    EXPECT_STREQ(dst, "abcd");
    EXPECT_EQ(dst[5], 'x');  // nothing written beyond n + 1 bytes
    EXPECT_EQ(str_copy_max(dst, "ab", 4), 2u);
    EXPECT_STREQ(dst, "ab");
    // Counts bytes: may split a double-byte character.
    std::string s = "a" + kA;
    EXPECT_EQ(str_copy_max(dst, s.c_str(), 2), 2u);
    EXPECT_EQ(std::string(dst), "a\x82");
}

TEST(StrHelpers, CharClass) {
    std::string s = "a" + kAsia + kA + "b";  // a, 88 9F, 82 A0, b
    int expected[] = {0, 1, 2, 1, 2, 0};
    for (size_t p = 0; p < 6; ++p) EXPECT_EQ(mb_char_class(s.c_str(), p), expected[p]) << p;
    EXPECT_EQ(mb_char_class(s.c_str(), 6), -1);
    EXPECT_EQ(mb_char_class(s.c_str(), 100), -1);  // stops at the terminator
    EXPECT_EQ(mb_char_class("", 0), -1);
    // Half-width katakana (0xA1-0xDF) are single bytes.
    EXPECT_EQ(mb_char_class("\xB1\x82", 0), 0);
    EXPECT_EQ(mb_char_class("\xB1\x82", 1), 1);
}

TEST(StrHelpers, CutBytesKeepsDoubleByteCharactersWhole) {
    struct Case { std::string in; size_t n; std::string out; } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"abc", 5, "abc"},
        {"ab" + kA, 3, "ab"},            // byte 3 is a trail byte: the lead byte goes too
        {"ab" + kA, 4, "ab" + kA},
        {"a" + kA + "b", 3, "a" + kA},
        {kAsia + kAsia, 3, kAsia},        // trail 0x9F is not taken for a lead byte
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(apply(c.in, 0, str_cut_bytes, c.n), c.out) << c.in << " " << c.n;
}

TEST(StrHelpers, PadCutsThenFillsToExactWidth) {
    struct Case { std::string in; size_t n; std::string out; } cases[] = {
        {"abc", 6, "abc   "},
        {"", 3, "   "},
        {"abcdef", 4, "abcd"},
        {"abc" + kA, 4, "abc "},  // the cut character becomes a blank
    };
    for (const auto& c : cases) EXPECT_EQ(apply(c.in, c.n, str_pad, c.n), c.out) << c.in << " " << c.n;
}

TEST(StrHelpers, Prepend) {
    char buf[32] = "file.dat";
    str_prepend(buf, "/data/");
    EXPECT_STREQ(buf, "/data/file.dat");
    str_prepend(buf, "");
    EXPECT_STREQ(buf, "/data/file.dat");
    char empty[8] = "";
    str_prepend(empty, "ab");
    EXPECT_STREQ(empty, "ab");
}

}  // namespace

// convert, verify and check --json: their summaries as JSON on standard
// output, valid UTF-8 also for a folder named in Shift_JIS.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scrapset_run.h"
#include "support/temp_dir.h"

namespace {

using scrapset_test::parse_json;
using scrapset_test::Result;
using scrapset_test::scrapset_with;

// Three runs share one folder and build on each other: sample writes the version 5 set, convert
// puts the new set beside it, and verify and check then read both. Reordering them breaks the
// later expectations.
TEST(JsonSummaries, ConvertVerifyAndCheckOfAFolderNamedInShiftJis) {
    testsupport::TempDir d;
#ifdef _WIN32
    // Windows names are UTF-16: the name reads as it is.
    const std::string name = "\xe3\x83\xa1\xe3\x83\xa2", shown = name;
#else
    // "メモ" in Shift_JIS, as unzip makes it of a Japanese zip.
    const std::string name = "\x83\x81\x83\x82", shown = "\\x83\\x81\\x83\\x82";
#endif
    // The separator ends both strings because the summaries give the folder with it, and the
    // comparisons below are exact. Outside Windows, dir holds the raw bytes for the file system,
    // while dir_shown spells each as text: byte 0x83 becomes the four characters \x83, since it
    // cannot begin a UTF-8 sequence.
    const std::string dir = d.path() + name + std::string(1, std::filesystem::path::preferred_separator);
    const std::string dir_shown = d.path() + shown + std::string(1, std::filesystem::path::preferred_separator);
    ASSERT_EQ(scrapset_with({"sample", "--version", "5", dir}).status, 0);

    const Result convert = scrapset_with({"convert", "--json", dir});
    EXPECT_EQ(convert.status, 0);
    const nlohmann::json c = parse_json(convert.out);
    // Stops here on output that is not JSON, so the lookups below work on a parsed object; at()
    // throws if a key is missing.
    ASSERT_FALSE(c.is_discarded()) << convert.out;
    EXPECT_EQ(c.at("folder"), dir_shown);
    EXPECT_EQ(c.at("new_set"), dir_shown);
    // The version is a JSON string, unlike the counts below: a number 5 would not compare equal.
    EXPECT_EQ(c.at("version"), "5");
    EXPECT_EQ(c.at("result"), "done");
    EXPECT_EQ(c.at("status_line"), "\xe5\xa4\x89\xe6\x8f\x9b\xe7\xb5\x82\xe4\xba\x86");   // 変換終了
    // The deleted record is converted too: 4 read, 4 scraps, 1 of them deleted, 0 left out.
    EXPECT_EQ(c.at("records_read"), 4);
    EXPECT_EQ(c.at("scraps"), 4);
    EXPECT_EQ(c.at("deleted"), 1);
    EXPECT_EQ(c.at("not_converted"), 0);
    EXPECT_EQ(c.at("exit_status"), 0);
    EXPECT_EQ(c.at("verification").at("matches"), true);
    EXPECT_EQ(c.at("verification").at("last_line"), "verified: 4 of 4 scraps match the old set");

    const Result verify = scrapset_with({"verify", "--json", dir});
    EXPECT_EQ(verify.status, 0);
    const nlohmann::json v = parse_json(verify.out);
    ASSERT_FALSE(v.is_discarded()) << verify.out;
    EXPECT_EQ(v.at("folder"), dir_shown);
    EXPECT_EQ(v.at("matches"), true);
    EXPECT_EQ(v.at("old_records"), 4);
    EXPECT_TRUE(v.at("differences").empty());

    // Here the option follows the folder; the next test puts it first.
    const Result check = scrapset_with({"check", dir, "--json"});
    EXPECT_EQ(check.status, 0);
    const nlohmann::json k = parse_json(check.out);
    ASSERT_FALSE(k.is_discarded()) << check.out;
    EXPECT_EQ(k.at("folder"), dir_shown);
    // Two sets lie in the one folder: the old scribl5.* comes first, then the new one.
    EXPECT_EQ(k.at("sets_checked"), 2);
    EXPECT_EQ(k.at("problems"), 0);
    ASSERT_EQ(k.at("sets").size(), 2u);
    EXPECT_EQ(k.at("sets")[0].at("files"), "scribl5.*");
    EXPECT_TRUE(k.at("sets")[0].at("problems").empty());
}

TEST(JsonSummaries, ProblemsAndDifferencesAreListed) {
    testsupport::TempDir d;
    ASSERT_EQ(scrapset_with({"sample", "--version", "6", d.path()}).status, 0);
    ASSERT_EQ(scrapset_with({"convert", d.path()}).status, 0);
    // The new set loses its category index: check lists the problem, verify the difference.
    std::filesystem::remove(d.path() + "scribl7.ix0");
    // Finding problems gives status 1, yet the output must still be a whole JSON summary.
    const Result check = scrapset_with({"check", "--json", d.path()});
    EXPECT_EQ(check.status, 1);
    const nlohmann::json k = parse_json(check.out);
    ASSERT_FALSE(k.is_discarded()) << check.out;
    EXPECT_GT(k.at("problems").get<int>(), 0);
    ASSERT_EQ(k.at("sets").size(), 2u);
    // Only a scribl7 file was removed, so the old set, listed first, stays without problems.
    EXPECT_TRUE(k.at("sets")[0].at("problems").empty());
    ASSERT_FALSE(k.at("sets")[1].at("problems").empty());
    EXPECT_NE(k.at("sets")[1].at("problems")[0].get<std::string>().find("scribl7.ix0"), std::string::npos);
    const Result verify = scrapset_with({"verify", "--json", d.path()});
    EXPECT_EQ(verify.status, 1);
    const nlohmann::json v = parse_json(verify.out);
    ASSERT_FALSE(v.is_discarded()) << verify.out;
    EXPECT_EQ(v.at("matches"), false);
}

}  // namespace

// convert, verify and export find the set of a folder alike: the version
// asked for, else the only old set there (export: the new set first);
// several old sets are listed and one must be chosen; none is exit 3.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/table_file.h"
#include "support/temp_dir.h"
#include "support/fixture_sets.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::Result;
using scrapset_test::scrapset;
using testsupport::TempDir;

using scrapset_test::has;
struct Step {
    std::string args;   // {D} stands for the folder, {O} for a fresh output, {N} for another folder
    int status;
    std::string says;   // {D} and {N} as above
};

std::string filled(std::string s, const std::string& d, const std::string& o, const std::string& n) {
    for (auto [mark, with] : {std::pair<std::string, std::string>{"{D}", d}, {"{O}", o}, {"{N}", n}})
        for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + with.size()))
            s.replace(at, mark.size(), with);
    return s;
}

TEST(SetChoice, OneFunctionForConvertVerifyAndExport) {
    struct Case {
        std::vector<int> versions;   // the old sets in the folder
        std::vector<Step> steps;     // in order, on the same folder
    };
    const std::vector<Case> cases = {
        {{6},
         {{"convert {D}", 0, "converting version 6 (scribl6.*), the only old set in {D}\n"},
          {"convert {D}", 0, "verified: 5 of 5 scraps match the old set\n"},
          {"verify {D}", 0, "against version 6 (scribl6.*) in {D}\nverified: 5 of 5"},
          {"export {D} {O}", 0, "exported the scraps of new set (scribl7.*)"}}},
        {{3}, {{"convert {D}", 0, "converting version 3 (scribble.*), the only old set in {D}\n"}}},
        {{4, 6},
         {{"convert {D}", 2,
           "{D} holds several old sets: version 4 (scribl.*), version 6 (scribl6.*); choose one with --from"},
          {"verify {D}", 2, "holds several old sets: version 4 (scribl.*), version 6 (scribl6.*); choose one with --from"},
          {"export {D} {O}", 2, "holds several old sets: version 4 (scribl.*), version 6 (scribl6.*); choose one with --set"},
          {"verify --from 4 {D}", 3, "no new set (scribl7.dat) in {D}"},
          {"convert --from 4 {D}", 0, "converted version 4 in {D}\n"},
          {"verify --from 4 {D}", 0, "verified: 5 of 5 scraps match the old set"},
          // The new set is not the conversion of the version-6 set: tags, kept times, the tree file.
          {"verify --from 6 {D}", 1, "verified: 2 of 5 scraps match the old set, 3 differ, 1 problem in the new set's files\n"},
          {"export {D} {O}", 0, "exported the scraps of new set (scribl7.*)"},
          {"export --set 6 {D} {O}", 0, "exported the scraps of version 6 (scribl6.*)"}}},
        {{},
         {{"convert {D}", 3, "no old scrap set in {D} (looked for scribble.dat, scribl.dat, scribl5.dat, scribl6.dat)"},
          {"verify {D}", 3, "no old scrap set in {D}"},
          {"export {D} {O}", 3, "no scrap set in {D}"},
          {"convert --from 5 {D}", 3, "no version 5 (scribl5.*) in {D} (looked for scribl5.dat)"},
          {"convert --from 9 {D}", 2, "unknown version 9 (3, 4, 5 or 6)"},
          {"verify --from new {D}", 2, "unknown version new"}}},
        {{5},
         {{"convert {D} --to {N}", 0, "converted version 5 in {D} into {N}"},
          {"verify {D}", 3, "no new set (scribl7.dat) in {D}"},
          {"verify {D} --to {N}", 0, "verifying the new set in {N} against version 5 (scribl5.*) in {D}\nverified: 5 of 5"}}},
    };
    for (const Case& c : cases) {
        TempDir dir, out, other;
        for (int v : c.versions) ASSERT_EQ(fixture::write(v, dir.path()), 0);
        int n = 0;
        for (const Step& step : c.steps) {
            const std::string o = out.file(std::to_string(++n));
            const std::string args = filled(step.args, dir.path(), o, other.path());
            SCOPED_TRACE(args);
            Result r = scrapset(args, true);
            EXPECT_EQ(r.status, step.status) << r.out;
            EXPECT_TRUE(has(r.out, filled(step.says, dir.path(), o, other.path()))) << r.out;
            // Nothing is converted when the set is not clear.
            if (step.status == 2 && c.versions.size() > 1 && n == 1) {
                EXPECT_FALSE(std::filesystem::exists(dir.file("scribl7.dat")));
            }
        }
    }
}

// An old text that cannot be read whole: the conversion lists it and says
// the set is incomplete; verify counts it as a difference, since that note
// is lost.
TEST(SetChoice, VerifyCountsAnOldTextThatCannotBeReadAsADifference) {
    TempDir dir;
    ASSERT_EQ(fixture::write(5, dir.path()), 0);
    fixture::break_first_text_v5(dir.path());   // its chain starts beyond the text file
    Result c = scrapset("convert " + dir.path());
    EXPECT_EQ(c.status, 1) << c.out;
    EXPECT_TRUE(has(c.out, "texts that could not be read (those scraps have an empty text):\n  record 1: 仕事 / 会議"))
        << c.out;
    Result r = scrapset("verify " + dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "  old record 1 (仕事 / 会議): its text could not be read from the old files (its text "
                           "chain starts at block 99999, which scribl5.tx (5 blocks) does not hold): the note is lost, "
                           "the new set holds 0 bytes (new record "))
        << r.out;
    EXPECT_TRUE(has(r.out, "\nverified: 4 of 5 scraps match the old set, 1 differ\n")) << r.out;
}

}  // namespace

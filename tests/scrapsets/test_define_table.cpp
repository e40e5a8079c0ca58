// Defining a set's table with its fields and indexes, as every set's OpenSet
// and OpenStore do: a table that is there, one that is missing, one made
// afresh and one that cannot be made.
#include <gtest/gtest.h>

#include <string>

#include "engine/isam_file.h"
#include "engine/table_file.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"
#include "support/temp_dir.h"

using scrap::TableFound;
using testsupport::TempDir;

namespace {

const FieldDef kFields[] = {{"KUBUN", 'C', 10, 0}, {"", 0, 0, 0}};
const IndexDef kIndexes[] = {{"t.ix0", "KUBUN", 0}, {nullptr, nullptr, 0}};

// Records in the table file at path, or -1 when it does not open.
int32_t records_in(const std::string& path) {
    TablePtr t = tbl_open(path, true);
    if (!t) return -1;
    const int32_t n = t->header.record_count;
    tbl_close(std::move(t));
    return n;
}

TEST(DefineTable, SaysWhatItFoundAndLeavesTheTableClosed) {
    struct Case {
        const char* what;
        bool there;         // a table with one record is there before
        int mode;
        const char* under;  // the folder below the temporary one ("" for itself)
        TableFound found;
        int32_t records;    // in the table afterwards, -1 for none
    };
    const Case cases[] = {
        {"there, must exist", true, scrap::kMustExist, "", TableFound::Opens, 1},
        {"there, create if missing: kept", true, scrap::kCreateIfMissing, "", TableFound::Opens, 1},
        {"missing, must exist: nothing made", false, scrap::kMustExist, "", TableFound::Missing, -1},
        {"missing, create if missing", false, scrap::kCreateIfMissing, "", TableFound::Made, 0},
        {"in a folder that is not there", false, scrap::kCreateIfMissing, "gone", TableFound::NotMade, -1},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::string dir = tmp.path();
        if (c.under[0] != '\0') dir += std::string(c.under) + plat::kPathSeparator;
        if (c.there) {
            T_ISAM_FILE maker;
            maker.Define("t.dat", kFields, kIndexes, dir.c_str());
            ASSERT_EQ(maker.Create(), 0) << c.what;
            const char block[10] = {'a'};
            maker.WriteRecord(-1, block);
            maker.Close();
        }
        T_ISAM_FILE table;
        EXPECT_EQ(scrap::define_table(table, "t.dat", kFields, kIndexes, c.mode, dir), c.found) << c.what;
        EXPECT_FALSE(table.IsOpen()) << c.what;
        EXPECT_EQ(table.TablePath(), dir + "t.dat") << c.what;
        EXPECT_EQ(records_in(dir + "t.dat"), c.records) << c.what;
        // The index comes with a table made afresh.
        EXPECT_EQ(plat::file_exists(dir + "t.ix0"), c.records >= 0) << c.what;
    }
}

}  // namespace

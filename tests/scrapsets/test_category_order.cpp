// Listing a set's records in the order of its category index, as the runs,
// the readers of the tool and the proof of the new set do: the live records
// in index order, or nothing and the index that failed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/isam_file.h"
#include "engine/table_session.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

namespace {

// Each case writes a fresh version 5 set of four records into its own temporary folder, harms the
// category index or leaves it alone, then defines the table and lists it. The harm comes before
// define_table, which still has to answer Opens, so a bad index shows up only in the listing.
// Success leaves the table open, failure leaves it closed with no records and the index's path in
// the message.
TEST(CategoryOrder, ListsTheLiveRecordsInIndexOrderOrNamesTheIndexThatFailed) {
    const sets::ScrapSet& set = sets::known_set(sets::SetKind::V5);
    struct Case {
        const char* what;
        std::function<void(const std::string& index)> damage;
        bool listed;
        // The path is known only once the temporary folder exists, so a case holds just the
        // prefix; an empty one means the message is the bare path.
        std::string failure;   // with the index's path after it
    } cases[] = {
        {"sound", [](const std::string&) {}, true, ""},
        {"index missing", [](const std::string& index) { plat::file_remove(index); }, false, ""},
        {"root leaf counting more keys than a node holds",
         [](const std::string& index) {
             std::vector<uint8_t> b = testsupport::read_bytes(index);
             b[512] = 0x7F;
             testsupport::write_bytes(index, b);
         },
         false, "node 1 of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_EQ(samples::write_legacy(5, tmp.path(),
                                        {{"b", "one", "", "", 1, 0, 0, 0, false, ""},
                                         {"a", "two", "", "", 1, 0, 0, 0, false, ""},
                                         {"c", "gone", "", "", 1, 0, 0, 0, true, ""},
                                         {"ab", "three", "", "", 1, 0, 0, 0, false, ""}}),
                  0);
        const std::string index = tmp.file(set.files.category_index);
        c.damage(index);
        T_ISAM_FILE table;
        table.SetReadOnly(true);
        ASSERT_EQ(scrap::define_table(table, set.files.table, set.fields, set.indexes, scrap::kMustExist, tmp.path()),
                  scrap::TableFound::Opens);

        const scrap::CategoryOrder order = scrap::list_in_category_order(table);
        EXPECT_EQ(order.listed, c.listed);
        EXPECT_EQ(table.IsOpen(), c.listed);
        if (c.listed) {
            // Record numbers count from 0 in the order written: "a" is 1, "ab" 3 and "b" 0, while
            // the deleted "c", number 2, is left out.
            EXPECT_EQ(order.records, (std::vector<int32_t>{1, 3, 0}));
            // Counts the deleted record too, so it exceeds the three listed.
            EXPECT_EQ(order.header_count, 4);
            EXPECT_EQ(order.index_failure, "");
        } else {
            EXPECT_TRUE(order.records.empty());
            EXPECT_EQ(order.index_failure, c.failure + index);
        }
        table.Close();
    }
}

}  // namespace

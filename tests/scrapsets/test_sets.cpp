// The table of every set: each set stands at its kind, its files are named by
// its stem in the order the runs and the fuzz targets carve and list them, and
// the indexes its readers define are its own index files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrapsets/sets.h"

namespace {

using sets::SetKind;

TEST(SetTable, EverySetAtItsKindWithItsOwnFilesInOrder) {
    const struct {
        SetKind kind;
        std::vector<std::string> extensions;
    } cases[] = {
        {SetKind::V3, {"dat", "ix0", "ix1", "tx"}},
        {SetKind::V4, {"dat", "ix0", "ix1", "tx"}},
        {SetKind::V5, {"dat", "ix0", "ix1", "tx"}},
        {SetKind::V6, {"dat", "ix0", "ix1", "tx", "itx"}},
        {SetKind::New, {"dat", "ix0", "ix1", "tx", "itx", "tre"}},
    };
    ASSERT_EQ(sets::known_sets().size(), std::size(cases));
    for (const auto& c : cases) {
        const sets::ScrapSet& set = sets::known_set(c.kind);
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.kind, c.kind);
        std::vector<std::string> names;
        for (const char* f : sets::files_of(c.kind)) names.push_back(f);
        std::vector<std::string> expected;
        for (const std::string& ext : c.extensions) expected.push_back(std::string(set.stem) + "." + ext);
        EXPECT_EQ(names, expected);

        // The indexes the readers define are the set's index files, the category index first.
        ASSERT_NE(set.indexes, nullptr);
        EXPECT_STREQ(set.indexes[0].file, set.files.category_index);
        EXPECT_STREQ(set.indexes[0].expression, "KUBUN");
        EXPECT_STREQ(set.indexes[1].file, set.files.second_index);
        EXPECT_EQ(set.indexes[2].file, nullptr);
        EXPECT_EQ(sets::has_store(c.kind), set.files.store_index != nullptr);
        if (set.store_index != nullptr) {
            EXPECT_STREQ(set.store_index[0].file, set.files.store_index);
            EXPECT_STREQ(set.store_index[0].expression, "ID");
        }
    }
}

}  // namespace

// scrapset check of a damaged old set says what a conversion will read all the
// same: records past a header count that lags, and the order of an index built
// from the table where the set's own index cannot be trusted.
#include <gtest/gtest.h>

#include <functional>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "support/temp_dir.h"
#include "support/scrapset_run.h"

namespace {

using scrapset_test::has;
using scrapset_test::scrapset;
using Bytes = std::vector<uint8_t>;

TEST(CheckRecovery, SaysWhatAConversionReadsAllTheSame) {
    struct Case {
        const char* what;
        int version;
        std::function<void(const std::string& dir)> damage;
        std::vector<std::string> said;   // parts of the lines under "what a conversion reads all the same"
    };
    const auto lower_count = [](const std::string& path, int32_t by) {
        Bytes b = testsupport::read_bytes(path);
        le::put32(&b[4], testsupport::le32(b, 4) - by);
        testsupport::write_bytes(path, b);
    };
    const Case cases[] = {
        {"sound", 5, [](const std::string&) {}, {}},
        {"category index missing", 4, [](const std::string& d) { plat::file_remove(d + "scribl.ix0"); },
         {"scribl.ix0 is not used (it is missing)", "reach the new set"}},
        {"header two records short", 3, [&](const std::string& d) { lower_count(d + "scribble.dat", 2); },
         {"scribble.dat: the header counts", "2 of them past the header's count"}},
        {"store index missing", 6, [](const std::string& d) { plat::file_remove(d + "scribl6.itx"); },
         {"scribl6.itx is not used (it is missing)", "pieces that the index does not name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_EQ(samples::write_demo(c.version, dir.path()), 0);
        c.damage(dir.path());
        const scrapset_test::Result r = scrapset("check " + dir.path());
        EXPECT_EQ(has(r.out, "what a conversion reads all the same:"), !c.said.empty()) << r.out;
        for (const std::string& part : c.said) EXPECT_TRUE(has(r.out, part)) << r.out;
    }
}

}  // namespace

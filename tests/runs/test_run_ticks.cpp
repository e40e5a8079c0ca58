// The tick readings and tick waits of each run, counted: the tick source
// returns the next number on every reading, so a wait for a new tick ends
// after one more reading and each record's creation tick (CMTIME) tells
// exactly how many readings came before it.
//
// Readings, from the steps of the runs and of SaveRecord:
//   SaveRecord, appending with no creation time: the creation tick is one
//     reading, then the wait for a new tick is two (t, then one that differs);
//     with creation time and tick given: only the wait, two readings.
//   version 3: a folder record (first of its category) is a bare SaveRecord:
//     tick at reading 1, 3 readings, no wait after it. A scrap: t = reading 1,
//     SaveRecord (creation tick at reading 2, wait 3 and 4), then the wait for
//     a tick after t, reading 5: 5 readings, CMTIME at the 2nd.
//   version 4: the same as a version-3 scrap: 5 readings, CMTIME at the 2nd.
//   version 5: the creation tick is reading 1, the wait after it reading 2,
//     SaveRecord keeps times and tick and only waits (3, 4): 4 readings,
//     CMTIME at the 1st. An old record without creation time has SaveRecord
//     make all three times anew, the tick at reading 3: 5 readings.
//   version 6: a wait for a new tick (1, 2), then SaveRecord. A scrap keeps
//     the old tick and only waits (3, 4): 4 readings. A folder gets new times,
//     the tick at reading 3, then the wait (4, 5): 5 readings.
// The proof after the run reads the tick before the run and at its end: it
// is off here, so that the readings counted are the run's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"
#include "engine/table_file.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "support/new_set_files.h"
#include "support/no_proof.h"
#include "support/recording_sink.h"
#include "support/run_env.h"

using samples::Scrap;
using testsupport::new_records;
using testsupport::RecordingSink;
using testsupport::RunEnv;

namespace {

constexpr uint32_t kStart = 50000;   // the tick count before a run: readings give 50001, 50002, ..

Scrap scrap_of(const std::string& category, const std::string& title) {
    Scrap s;
    s.category = category;
    s.title = title;
    s.text = "text of " + title;
    s.ctime = 1000;
    s.ctick = 777;
    s.utime = 2000;
    return s;
}

struct Want {
    bool folder;
    uint32_t cmtime;   // the number of the reading it was taken at, or with kept the old tick
    bool kept = false;
};

struct Case {
    const char* what;
    int version;
    std::vector<Scrap> old;
    bool no_creation_time;   // the old records' creation time is 0
    std::vector<Want> records;
    uint32_t readings;       // in the whole run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class RunTicks : public ::testing::TestWithParam<Case> {
protected:
    RunTicks() { plat::set_calendar_source([] { return std::time_t{1700000000}; }); }
    ~RunTicks() override { plat::set_calendar_source(nullptr); }
    void TearDown() override {
        close_all_tables();
    }
    RunEnv env;
};

// Puts 0 into the creation time of every record of a version-5 table.
void clear_creation_times(const std::string& path) {
    TablePtr t = tbl_open(path);
    ASSERT_TRUE(t);
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t.get(), n);
        std::fill_n(t->record.begin() + 163, 4, 0);
        tbl_write(t.get(), n);
    }
    tbl_close(std::move(t));
}

TEST_P(RunTicks, CreationTicksCountTheReadings) {
    const Case& c = GetParam();
    if (c.version == 6)
        ASSERT_EQ(samples::write_v6(env.dir.path(), c.old), 0);
    else
        ASSERT_EQ(samples::write_legacy(c.version, env.dir.path(), c.old), 0);
    if (c.no_creation_time) clear_creation_times(env.dir.file("scribl5.dat"));

    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    RecordingSink sink;
    testsupport::NoProof no_proof;
    env.tick = kStart;
    run[c.version - 3](sink, {env.dir.path()});
    ASSERT_EQ(sink.status, runs::kDone);

    const auto got = new_records(env.dir.path());
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Want& w = c.records[i];
        EXPECT_EQ(got[i].folder(), w.folder) << "record " << i;
        EXPECT_EQ(got[i].cmtime, w.kept ? w.cmtime : kStart + w.cmtime) << "record " << i;
    }
    EXPECT_EQ(env.tick - kStart, c.readings);
}

const std::string kFolder = scrap::kFolderMarker;

INSTANTIATE_TEST_SUITE_P(
    Versions, RunTicks,
    ::testing::Values(
        // Folder a 1..3, scrap a 4..8, folder b 9..11, scrap b 12..16.
        Case{"v3 two categories", 3, {scrap_of("a", "s1"), scrap_of("b", "s2")}, false,
             {{true, 1}, {false, 5}, {true, 9}, {false, 13}}, 16},
        // Folder 1..3, scrap 4..8, scrap 9..13 with no folder before it.
        Case{"v3 one category", 3, {scrap_of("a", "s1"), scrap_of("a", "s2")}, false,
             {{true, 1}, {false, 5}, {false, 10}}, 13},
        Case{"v4", 4, {scrap_of("a", "s1"), scrap_of("b", "s2")}, false, {{false, 2}, {false, 7}}, 10},
        Case{"v5", 5, {scrap_of("a", "s1"), scrap_of("b", "s2")}, false, {{false, 1}, {false, 5}}, 8},
        Case{"v5 without creation times", 5, {scrap_of("a", "s1"), scrap_of("b", "s2")}, true,
             {{false, 3}, {false, 8}}, 10},
        Case{"v6 folders", 6, {scrap_of("a", kFolder), scrap_of("b", kFolder)}, false, {{true, 3}, {true, 8}}, 10},
        // Scrap 1..4 keeps its tick, folder 5..9.
        Case{"v6 scrap and folder", 6, {scrap_of("a", "s1"), scrap_of("b", kFolder)}, false,
             {{false, 777, true}, {true, 7}}, 9}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace

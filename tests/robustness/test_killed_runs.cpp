// Killed runs: a conversion run of each version, on the buffered and on the
// plain path, killed (SIGKILL: nothing closed, nothing flushed) at each
// reading of its tick count in turn (the runs read the tick while they save
// a record, so those kills land in the middle of the conversion), and before
// each of its file calls in turn before the first record and from the flush
// of its staged new set through its publish. The folder holds an earlier new
// set. After each kill:
//   - the old files are as they were;
//   - whatever starts next on the folder (here `scrapset check`) finishes or
//     undoes what the kill interrupted: the folder then holds either the
//     earlier new set byte for byte and no backup folder, or the clean run's
//     new set, which `scrapset verify` accepts, with the earlier one in a
//     backup folder; no staging folder is left, and check finds nothing wrong;
//   - a new run in the same folder ends "変換終了" with the clean run's new
//     set and leaves no staging folder.
// Kills need signals: Linux only.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "runs/publish_runs.h"
#include "robustness/old_sets.h"
#include "scrapsets/sample_sets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace robustness {
namespace {

const std::vector<std::string> kNewSet = {"scribl7.dat", "scribl7.ix0", "scribl7.ix1",
                                          "scribl7.tx",  "scribl7.itx", "scribl7.tre"};

std::string text_of(size_t bytes, const std::string& word) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += word + " " + std::to_string(i) + "\r\n";
    return text;
}

// Eight records in four categories, four of them in one (the new set's KUBUN
// index splits its nodes), texts of one and of several blocks or pieces, one
// record deleted.
int write_kill_set(const Version& v, const std::string& dir) {
    struct Row {
        const char* category;
        const char* title;
        std::string text;
        bool deleted;
    };
    const Row rows[] = {
        {"a", "one", "short text", false},
        {"b", "two", text_of(2500, "two"), false},
        {"a", "three", "three", false},
        {"c", "four", text_of(1200, "four"), false},
        {"a", "five", "five", false},
        {"b", "gone", "a deleted record", true},
        {"d", "six", text_of(2100, "six"), false},
        {"a", "seven", "seven", false},
    };
    std::vector<samples::Scrap> scraps;
    for (const Row& r : rows) {
        samples::Scrap s;
        s.category = r.category;
        s.title = r.title;
        s.text = r.text;
        s.tag = "tag";
        s.deleted = r.deleted;
        scraps.push_back(s);
    }
    return v.number == 6 ? samples::write_v6(dir, scraps) : samples::write_legacy(v.number, dir, scraps);
}

// Copies the files of the new set in from into to.
void copy_new_set(const std::string& from, const std::string& to) {
    for (const std::string& name : kNewSet)
        if (std::filesystem::exists(testsupport::fs_path(from + name)))
            std::filesystem::copy_file(testsupport::fs_path(from + name), testsupport::fs_path(to + name));
}

// The backup folders in dir.
std::vector<std::string> backup_folders(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        if (e.is_directory() && e.path().filename().string().rfind("scribl7-backup-", 0) == 0)
            out.push_back(testsupport::utf8_path(e.path()) + "/");
    return out;
}

struct KillCase {
    int version;
    IoPath path;
    std::string name() const { return "V" + std::to_string(version) + "_" + io_path_name(path); }
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) { return out << c.name(); }

class KilledRuns : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRuns, AtEveryTickReadingAndEveryStepOfThePublish) {
    const Version& v = versions()[size_t(GetParam().version - 3)];
    const IoPath path = GetParam().path;
    testsupport::TempDir original;
    ASSERT_EQ(write_kill_set(v, original.path()), 0);
    const Fingerprints old = fingerprints(original.path(), v.files);
    ASSERT_EQ(old.size(), v.files.size());
    // The earlier new set: another old set's conversion.
    testsupport::TempDir earlier_dir;
    ASSERT_EQ(write_small_set(v, earlier_dir.path()), 0);
    ASSERT_EQ(run_in_child(v, earlier_dir.path(), {}, path).status, runs::kDone);
    const Fingerprints earlier = fingerprints(earlier_dir.path(), kNewSet);
    ASSERT_FALSE(earlier.empty());
    auto lay_out = [&](const std::string& dir) {
        copy_files(original.path(), dir);
        copy_new_set(earlier_dir.path(), dir);
    };

    // The clean run: how often it reads the tick, where its publish lies
    // among its file calls, and the new set every run after a kill must give.
    testsupport::TempDir clean;
    lay_out(clean.path());
    const ChildOutcome base = run_in_child(v, clean.path(), {}, path);
    ASSERT_EQ(undefined_ending(base), "");
    ASSERT_EQ(base.status, runs::kDone);
    ASSERT_GT(base.tick_readings, 0);
    ASSERT_GT(base.publish_call, 0);
    ASSERT_GT(base.published_call, base.publish_call);
    const Fingerprints converted = fingerprints(clean.path(), kNewSet);
    ASSERT_EQ(converted.size(), kNewSet.size() - (v.number == 6 ? 0 : 1));   // the tree file is version 6's alone
    ASSERT_NE(converted, earlier);

    struct Kill {
        KillBy by;
        long at;
    };
    std::vector<Kill> kills;
    for (long k = 1; k <= base.tick_readings; ++k) kills.push_back({KillBy::TickReading, k});
    // Every file call up to the first record's end (the checks, the lock,
    // the staging folder, the new set's creation, the first record), and from the flush of the
    // staged files (three calls a file, then the folder) through the publish
    // to the first calls of the proof after it.
    for (long k = 1; k <= base.file_calls; ++k)
        if (k <= base.first_record_call || (k >= base.publish_call - 3 * long(converted.size()) - 8 &&
                                          k <= base.published_call + 10))
            kills.push_back({KillBy::FileCall, k});

    int kept_earlier = 0, new_in_place = 0, finished = 0, removed = 0, closes = 0;
    for (const Kill& kill : kills) {
        const std::string where = "version " + std::to_string(v.number) + ", " + io_path_name(path) + " path, killed " +
                                  (kill.by == KillBy::TickReading ? "at tick reading " : "before file call ") +
                                  std::to_string(kill.at) + " (publish from file call " +
                                  std::to_string(base.publish_call) + " to " + std::to_string(base.published_call) +
                                  ")";
        SCOPED_TRACE(where);
        testsupport::TempDir dir;
        lay_out(dir.path());
        const ChildOutcome killed = run_killed_in_child(v, dir.path(), path, kill.at, kill.by);
        // A close is counted but never stops the run: the kill before the next call stands for it.
        if (kill.by == KillBy::FileCall && killed.finished && !killed.signalled && killed.status == runs::kDone) {
            ++closes;
            continue;
        }
        ASSERT_TRUE(killed.signalled && killed.signal == SIGKILL) << "not killed: " << undefined_ending(killed);
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";

        // The next program on the folder settles it.
        const testsupport::ProgramResult check = testsupport::run_program(SCRAPSET_EXE, {"check", dir.path()}, true);
        EXPECT_EQ(check.status, 0) << check.out;
        if (check.out.find("has been finished") != std::string::npos) ++finished;
        if (check.out.find("has been removed") != std::string::npos) ++removed;
        EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(runs::staging_dir(dir.path()))));
        const Fingerprints in_place = fingerprints(dir.path(), kNewSet);
        const std::vector<std::string> backups = backup_folders(dir.path());
        if (in_place == earlier) {
            ++kept_earlier;
            EXPECT_TRUE(backups.empty());
        } else {
            ++new_in_place;
            EXPECT_EQ(in_place, converted) << "neither the earlier new set nor the whole new one";
            EXPECT_EQ(testsupport::run_program(SCRAPSET_EXE, {"verify", dir.path()}).status, 0);
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(fingerprints(backups[0], kNewSet), earlier) << "the earlier new set was not kept";
        }

        // Nothing the killed run left stops the next one.
        const ChildOutcome again = run_in_child(v, dir.path(), {}, path);
        EXPECT_EQ(undefined_ending(again), "");
        EXPECT_EQ(again.status, runs::kDone) << again.output;
        EXPECT_EQ(fingerprints(dir.path(), kNewSet), converted) << "the run after the kill wrote another new set";
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";
        EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(runs::staging_dir(dir.path()))));
        EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(dir.path() + runs::kLockFile)));
    }
    EXPECT_GT(kept_earlier, 0);
    EXPECT_GT(new_in_place, 0);
    EXPECT_GT(finished, 0) << "no kill fell inside the publish";
    std::printf("[ kills    ] version %d, %s path: %zu kills (%ld at tick readings, %zu at file calls, %d of them "
                "closes, which go on); after the next start %d held the earlier new set, %d the whole new one; it removed %d staging folders and "
                "finished %d publishes\n",
                v.number, io_path_name(path), kills.size(), base.tick_readings,
                kills.size() - size_t(base.tick_readings), closes, kept_earlier, new_in_place, removed, finished);
}

// A merge into the earlier new set, killed at each reading of the tick and
// before each file call from its first record's end back to the start and
// through its publish: the next start leaves the earlier set byte for byte
// or the whole merged one, which verify accepts as merged, with the earlier
// set in the backup.
TEST(KilledMerge, LeavesTheEarlierSetOrTheWholeMergedOne) {
    for (int number : {4, 6}) {
        const Version& v = versions()[size_t(number - 3)];
        SCOPED_TRACE("version " + std::to_string(number));
        testsupport::TempDir original, earlier_dir;
        ASSERT_EQ(write_kill_set(v, original.path()), 0);
        ASSERT_EQ(write_small_set(v, earlier_dir.path()), 0);
        ASSERT_EQ(run_in_child(v, earlier_dir.path()).status, runs::kDone);
        const Fingerprints earlier = fingerprints(earlier_dir.path(), kNewSet);
        auto lay_out = [&](const std::string& dir) {
            copy_files(original.path(), dir);
            copy_new_set(earlier_dir.path(), dir);
        };
        set_children_merge(true);
        testsupport::TempDir clean;
        lay_out(clean.path());
        const ChildOutcome base = run_in_child(v, clean.path());
        ASSERT_EQ(base.status, runs::kDone) << base.output;
        const Fingerprints merged = fingerprints(clean.path(), kNewSet);
        ASSERT_NE(merged, earlier);
        ASSERT_GT(base.published_call, base.publish_call);

        std::vector<std::pair<KillBy, long>> kills;
        for (long k = 1; k <= base.tick_readings; ++k) kills.push_back({KillBy::TickReading, k});
        for (long k = 1; k <= base.file_calls; ++k)
            if (k <= base.first_record_call || (k >= base.publish_call - 30 && k <= base.published_call + 5))
                kills.push_back({KillBy::FileCall, k});
        int kept_earlier = 0, merged_in_place = 0;
        for (const auto& [by, at] : kills) {
            SCOPED_TRACE(std::string(by == KillBy::TickReading ? "tick reading " : "file call ") + std::to_string(at));
            testsupport::TempDir dir;
            lay_out(dir.path());
            const ChildOutcome killed = run_killed_in_child(v, dir.path(), IoPath::Buffered, at, by);
            if (!killed.signalled) continue;   // a close, which goes on
            EXPECT_EQ(testsupport::run_program(SCRAPSET_EXE, {"check", dir.path()}, true).status, 0);
            const Fingerprints in_place = fingerprints(dir.path(), kNewSet);
            const std::vector<std::string> backups = backup_folders(dir.path());
            if (in_place == earlier) {
                ++kept_earlier;
                EXPECT_TRUE(backups.empty());
                continue;
            }
            ++merged_in_place;
            EXPECT_EQ(in_place, merged) << "neither the earlier set nor the whole merged one";
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(fingerprints(backups[0], kNewSet), earlier);
            const testsupport::ProgramResult verified = testsupport::run_program(SCRAPSET_EXE, {"verify", dir.path()});
            EXPECT_EQ(verified.status, 0) << verified.out;
            EXPECT_NE(verified.out.find("a merged set"), std::string::npos) << verified.out;
        }
        set_children_merge(false);
        EXPECT_GT(kept_earlier, 0);
        EXPECT_GT(merged_in_place, 0);
    }
}

std::vector<KillCase> kill_cases() {
    std::vector<KillCase> cases;
    for (IoPath path : {IoPath::Buffered, IoPath::Plain})
        for (int v : {3, 4, 5, 6}) cases.push_back({v, path});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, KilledRuns, ::testing::ValuesIn(kill_cases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace robustness

#endif

// I/O faults: a conversion run of each version under each form of file fault,
// for every N from the first file call of the run to its last: the N-th call
// fails; the N-th call comes back short; the N-th call and every later one
// fail (a medium that has gone away). Each faulted run works on a fresh copy
// of a small old set in a child process with a time limit. It must end the
// way the run defines (its status line, or a fatal stop with a message), never
// crash or hang, and it must leave every old file as it was; when it says
// "変換終了" its new set must be the one the clean run wrote.
//
// The sweep runs on the engine's buffered path and, on Linux, on its plain
// path as well (under wine the buffered sweep alone already takes long); the
// clean runs of the two paths write the same new set.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "runs/publish_runs.h"
#include "robustness/old_sets.h"
#include "support/temp_dir.h"

namespace robustness {
namespace {

const std::vector<std::string> kNewSet = {"scribl7.dat", "scribl7.ix0", "scribl7.ix1",
                                          "scribl7.tx",  "scribl7.itx", "scribl7.tre"};

const char* mode_name(plat::FaultMode m) {
    switch (m) {
    case plat::FaultMode::Once: return "Failing";
    case plat::FaultMode::ShortOnce: return "Short";
    case plat::FaultMode::FromThenOn: return "FailingFromThenOn";
    case plat::FaultMode::Off: break;
    }
    return "Off";
}

struct FaultCase {
    int version;
    plat::FaultMode mode;
    IoPath path;
    std::string name() const {
        return "V" + std::to_string(version) + "_" + mode_name(mode) + "_" + io_path_name(path);
    }
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name(); }

class IoFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    const Version& version() const { return versions()[size_t(GetParam().version - 3)]; }
    plat::FaultMode mode() const { return GetParam().mode; }
    IoPath path() const { return GetParam().path; }
};

TEST_P(IoFaults, EveryFileCall) {
    const Version& v = version();
    testsupport::TempDir original;
    ASSERT_EQ(write_small_set(v, original.path()), 0);
    const Fingerprints old = fingerprints(original.path(), v.files);
    ASSERT_EQ(old.size(), v.files.size());

    // The clean run: its file calls are the ones to fault, its new set the
    // result that a run reporting success must give.
    testsupport::TempDir clean;
    copy_files(original.path(), clean.path());
    const ChildOutcome base = run_in_child(v, clean.path(), {}, path());
    ASSERT_EQ(undefined_ending(base), "");
    ASSERT_EQ(base.status, runs::kDone);
    ASSERT_GT(base.file_calls, 0);
    const Fingerprints converted = fingerprints(clean.path(), kNewSet);

    for (long n = 1; n <= base.file_calls; ++n) {
        SCOPED_TRACE("version " + std::to_string(v.number) + ", " + io_path_name(path()) + " path, " +
                     mode_name(mode()) + " at file call " + std::to_string(n) + " of " +
                     std::to_string(base.file_calls));
        testsupport::TempDir dir;
        copy_files(original.path(), dir.path());
        const ChildOutcome o = run_in_child(v, dir.path(), {mode(), n}, path());
        EXPECT_EQ(undefined_ending(o), "");
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";
        // A run that calls itself done has lost nothing to the fault.
        if (o.exit_status == 0 && o.status == runs::kDone) {
            EXPECT_EQ(fingerprints(dir.path(), kNewSet), converted) << "reported done, new set differs";
        }
        // A new set is put in place whole or not at all: a fault while it
        // was written or moved leaves none (the folder had none), or, where
        // the medium went away halfway through the publish, a publish that
        // the next start finishes; a fault while the old files were read
        // leaves a set that says it is incomplete.
        Fingerprints in_place = fingerprints(dir.path(), kNewSet);
        if (runs::settle_folder_unless_running(dir.path()).what == runs::Settled::Finished) {
            in_place = fingerprints(dir.path(), kNewSet);
            EXPECT_EQ(in_place, converted) << "a publish finished by the next start";
        }
        EXPECT_FALSE(std::filesystem::exists(runs::staging_dir(dir.path())));
        if (!in_place.empty() && in_place != converted) {
            EXPECT_EQ(o.status, runs::kConvertFailed) << "a new set in place that is not the clean run's";
            EXPECT_EQ(in_place.size(), converted.size()) << "a part of a new set in place";
        }
    }
}

// The paths swept: under wine the buffered one alone.
#ifdef _WIN32
const IoPath kSweptPaths[] = {IoPath::Buffered};
#else
const IoPath kSweptPaths[] = {IoPath::Buffered, IoPath::Plain};
#endif

std::vector<FaultCase> all_cases() {
    std::vector<FaultCase> cases;
    for (IoPath path : kSweptPaths)
        for (int v : {3, 4, 5, 6})
            for (plat::FaultMode m :
                 {plat::FaultMode::Once, plat::FaultMode::ShortOnce, plat::FaultMode::FromThenOn})
                cases.push_back({v, m, path});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, IoFaults, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name(); });

#ifndef _WIN32
// (On Linux alone: the fault layer is the same on Windows, and under wine the
// sweep above already takes long.)
// A disk that fills up: from some file call of a run on, every call fails
// for lack of space, from the making of the staging folder to the run's end.
// The folder holds an earlier new set. Each run either ends "変換終了" with
// the clean run's new set, or says that the disk is full (its status, or the
// cause in a fatal stop's message) and that the earlier new set is still in
// place; then, settled by whatever starts next, the folder holds the earlier
// new set byte for byte (or, when the disk filled after the publish, the
// clean run's), and no staging folder.
class DiskFull : public ::testing::TestWithParam<int> {};

TEST_P(DiskFull, FromEveryFileCallOfTheStagedRunOn) {
    const Version& v = versions()[size_t(GetParam() - 3)];
    testsupport::TempDir original, earlier_dir;
    ASSERT_EQ(write_small_set(v, original.path()), 0);
    ASSERT_EQ(write_small_set(v, earlier_dir.path()), 0);
    ASSERT_EQ(run_in_child(v, earlier_dir.path()).status, runs::kDone);
    const Fingerprints earlier = fingerprints(earlier_dir.path(), kNewSet);
    auto lay_out = [&](const std::string& dir) {
        copy_files(original.path(), dir);
        for (const auto& [name, sum] : earlier)
            std::filesystem::copy_file(testsupport::fs_path(earlier_dir.path() + name), testsupport::fs_path(dir + name));
    };
    testsupport::TempDir clean;
    lay_out(clean.path());
    const ChildOutcome base = run_in_child(v, clean.path());
    ASSERT_EQ(base.status, runs::kDone);
    ASSERT_GT(base.staging_call, 0);
    const Fingerprints converted = fingerprints(clean.path(), kNewSet);

    int said_full = 0, done = 0;
    for (long n = base.staging_call - 1; n <= base.file_calls; ++n) {
        SCOPED_TRACE("version " + std::to_string(v.number) + ", the disk full from file call " + std::to_string(n) +
                     " of " + std::to_string(base.file_calls));
        testsupport::TempDir dir;
        lay_out(dir.path());
        const ChildOutcome o =
            run_in_child(v, dir.path(), {plat::FaultMode::FromThenOn, n, plat::FileErrorKind::NoSpace});
        EXPECT_EQ(undefined_ending(o), "");
        if (o.exit_status == 0 && o.status == runs::kDone) {
            ++done;
            EXPECT_EQ(fingerprints(dir.path(), kNewSet), converted);
            continue;
        }
        ++said_full;
        EXPECT_NE(o.output.find(plat::kNoSpaceText), std::string::npos) << o.output;
        // Where the earlier new set lies: still in place, or, where the disk
        // filled while the sets changed places, every folder and its files.
        EXPECT_TRUE(o.output.find("以前の新しいデータ（scribl7.*）は " + dir.path() + " にそのまま残っています") !=
                        std::string::npos ||
                    o.output.find(runs::kPublishHalfway) != std::string::npos)
            << o.output;
        runs::settle_folder_unless_running(dir.path());
        EXPECT_FALSE(std::filesystem::exists(runs::staging_dir(dir.path())));
        const Fingerprints in_place = fingerprints(dir.path(), kNewSet);
        EXPECT_TRUE(in_place == earlier || in_place == converted) << "neither the earlier new set nor the whole new one";
    }
    EXPECT_GT(said_full, 100);
    std::printf("[ disk full] version %d: full from each of %ld file calls: %d said so and kept the earlier new set, "
                "%d done\n",
                v.number, base.file_calls - base.staging_call + 2, said_full, done);
}

INSTANTIATE_TEST_SUITE_P(Versions, DiskFull, ::testing::Values(3, 4, 5, 6),
                         [](const auto& info) { return "V" + std::to_string(info.param); });
#endif

#ifndef _WIN32
// The clean runs of the two paths write the same bytes into every file of the
// new set, and the plain run is one that went its own way: its file calls are
// not the buffered run's (it writes each node and record when it changes, and
// reads one record at a time).
class IoPaths : public ::testing::TestWithParam<int> {};

TEST_P(IoPaths, CleanRunsWriteTheSameNewSet) {
    const Version& v = versions()[size_t(GetParam() - 3)];
    testsupport::TempDir original, buffered, plain;
    ASSERT_EQ(write_small_set(v, original.path()), 0);
    copy_files(original.path(), buffered.path());
    copy_files(original.path(), plain.path());
    const ChildOutcome b = run_in_child(v, buffered.path(), {}, IoPath::Buffered);
    const ChildOutcome p = run_in_child(v, plain.path(), {}, IoPath::Plain);
    ASSERT_EQ(undefined_ending(b), "");
    ASSERT_EQ(undefined_ending(p), "");
    ASSERT_EQ(b.status, runs::kDone);
    ASSERT_EQ(p.status, runs::kDone);
    const Fingerprints new_set = fingerprints(buffered.path(), kNewSet);
    EXPECT_EQ(new_set.size(), kNewSet.size() - (v.number == 6 ? 0 : 1));   // the tree file is version 6's alone
    EXPECT_EQ(fingerprints(plain.path(), kNewSet), new_set);
    EXPECT_NE(p.file_calls, b.file_calls) << "the plain run made the buffered run's file calls";
}

INSTANTIATE_TEST_SUITE_P(Versions, IoPaths, ::testing::Values(3, 4, 5, 6),
                         [](const auto& info) { return "V" + std::to_string(info.param); });
#endif

}  // namespace
}  // namespace robustness

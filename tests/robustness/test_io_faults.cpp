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

#include "app/publish_runs.h"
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

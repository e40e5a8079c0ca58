// The old set is only ever read: for each version, every old file has the same
// fingerprint before and after a complete run, a run that stops halfway at a
// fatal stop, and a run over a set whose files are read-only (which converts
// as a writable set does).
#include <gtest/gtest.h>

#include "runs/publish_runs.h"
#include "robustness/old_sets.h"
#include "scrapsets/sample_sets.h"
#include "support/temp_dir.h"

namespace robustness {
namespace {

const std::vector<std::string> kNewSet = {"scribl7.dat", "scribl7.ix0", "scribl7.ix1",
                                          "scribl7.tx",  "scribl7.itx", "scribl7.tre"};

class OldDataUnchanged : public ::testing::TestWithParam<int> {
protected:
    const Version& version() const { return versions()[size_t(GetParam() - 3)]; }
};

TEST_P(OldDataUnchanged, CompleteRun) {
    const Version& v = version();
    testsupport::TempDir dir;
    ASSERT_EQ(write_small_set(v, dir.path()), 0);
    const Fingerprints old = fingerprints(dir.path(), v.files);
    ASSERT_EQ(old.size(), v.files.size());
    const ChildOutcome o = run_in_child(v, dir.path());
    EXPECT_EQ(undefined_ending(o), "");
    EXPECT_EQ(o.status, runs::kDone);
    EXPECT_EQ(fingerprints(dir.path(), v.files), old);
}

TEST_P(OldDataUnchanged, RunStoppedHalfway) {
    // The second scrap in category order holds a text too long for the new
    // store (version 6: a text identifier of 15 characters): the run converts
    // the first, then stops with its message.
    const Version& v = version();
    testsupport::TempDir dir;
    std::vector<samples::Scrap> scraps(3);
    scraps[0].category = "a";
    scraps[0].title = "first";
    scraps[0].text = "converted before the stop";
    scraps[1].category = "b";
    scraps[1].title = "too long";
    if (v.number == 6) {
        scraps[1].text = "x";
        scraps[1].text_id = "0123456789ABCDE";
    } else {
        scraps[1].text.assign(4096 * 1000 + 1, 'x');
    }
    scraps[2].category = "c";
    scraps[2].title = "never reached";
    scraps[2].text = "x";
    ASSERT_EQ(v.number == 6 ? samples::write_v6(dir.path(), scraps)
                            : samples::write_legacy(v.number, dir.path(), scraps),
              0);
    const Fingerprints old = fingerprints(dir.path(), v.files);
    const ChildOutcome o = run_in_child(v, dir.path(), {}, IoPath::Buffered, 120);
    EXPECT_EQ(undefined_ending(o), "");
    EXPECT_EQ(o.exit_status, 1);
    const char* message = v.number == 6 ? "読み込み時に致命的なエラー発生2" : "テキストが長すぎる";
    EXPECT_NE(o.output.find(message), std::string::npos) << o.output;
    // The first text got into the staging folder, never into place, and the
    // stop says that the folder is as it was.
    EXPECT_TRUE(testsupport::read_bytes(runs::staging_dir(dir.path()) + "scribl7.tx").size() > 0);
    EXPECT_TRUE(fingerprints(dir.path(), kNewSet).empty());
    EXPECT_NE(o.output.find(dir.path() + " は変更していません"), std::string::npos) << o.output;
    EXPECT_EQ(fingerprints(dir.path(), v.files), old);
}

TEST_P(OldDataUnchanged, ReadOnlySetConverts) {
    const Version& v = version();
    testsupport::TempDir writable, read_only;
    ASSERT_EQ(write_small_set(v, writable.path()), 0);
    copy_files(writable.path(), read_only.path());
    for (const auto& f : v.files) SCRAP_MAKE_READ_ONLY_OR_SKIP(read_only.file(f));
    const Fingerprints old = fingerprints(read_only.path(), v.files);

    const ChildOutcome expected = run_in_child(v, writable.path());
    ASSERT_EQ(expected.status, runs::kDone);
    const ChildOutcome o = run_in_child(v, read_only.path());
    EXPECT_EQ(undefined_ending(o), "");
    EXPECT_EQ(o.status, runs::kDone);
    EXPECT_EQ(fingerprints(read_only.path(), v.files), old);
    EXPECT_EQ(fingerprints(read_only.path(), kNewSet), fingerprints(writable.path(), kNewSet));
}

INSTANTIATE_TEST_SUITE_P(Versions, OldDataUnchanged, ::testing::Values(3, 4, 5, 6),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

}  // namespace
}  // namespace robustness

// scrapset convert on a disk that is too small: a small tmpfs of each size in
// turn, and one of room enough but of each number of files in turn (a file
// that cannot be made fails for lack of space, at any moment of the run),
// holding an old set and an earlier new set. The run either ends done,
// its new set proven, or is refused before its first write, or stops when the
// disk fills; a run that does not end done says that the disk is full and
// leaves the earlier new set in place byte for byte, with no staging folder
// and no backup folder. Mounting needs a mount namespace of its own
// (`unshare -rm`): where that is not allowed the test is skipped.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "support/new_set_files.h"
#include "support/temp_dir.h"
#include "support/scrapset_run.h"

namespace {

using testsupport::Snapshot;
using testsupport::TempDir;

// Mounts a tmpfs with the options $4 on $1, copies the files of $2 into it, converts
// there with scrapset ($5) and copies what it left into $3/after.
constexpr char kTrial[] = R"(mount -t tmpfs -o "$4" tmpfs "$1" || exit 77
cp "$2"/* "$1"/ || exit 78
"$5" convert "$1" > "$3/out" 2>&1
echo $? > "$3/status"
mkdir "$3/after" && cp -r "$1"/. "$3/after"/
)";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Snapshot new_set_in(const std::string& dir) {
    Snapshot files;
    for (const char* name : runs::kNewSetFiles)
        if (std::filesystem::exists(dir + name)) files[name] = testsupport::read_bytes(dir + name);
    return files;
}

TEST(FullDisk, EveryTrialEndsDoneOrSaysTheDiskIsFullAndKeepsTheEarlierSet) {
    TempDir work;
    const std::string source = work.file("source") + "/", earlier = work.file("earlier") + "/";
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(earlier);
    ASSERT_EQ(scrapset_test::scrapset("sample --version 5 " + source).status, 0);
    ASSERT_EQ(scrapset_test::scrapset("sample --version 5 " + earlier).status, 0);
    ASSERT_EQ(scrapset_test::scrapset("convert --no-verify " + earlier).status, 0);
    const Snapshot earlier_set = new_set_in(earlier);
    for (const auto& [name, bytes] : earlier_set) testsupport::write_bytes(source + name, bytes);
    const std::string script = work.file("trial.sh");
    std::ofstream(script) << kTrial;

    std::vector<std::string> trials;
    for (int kib = 16; kib <= 320; kib += 8) trials.push_back("size=" + std::to_string(kib) + "k");
    const size_t files = size_t(std::distance(std::filesystem::directory_iterator(source), {}));
    for (size_t n = files + 1; n <= files + 24; ++n) trials.push_back("size=1m,nr_inodes=" + std::to_string(n));
    int done = 0, refused_or_stopped = 0, refused_by_estimate = 0, skipped_sizes = 0;
    for (size_t t = 0; t < trials.size(); ++t) {
        SCOPED_TRACE(trials[t]);
        const std::string mount = work.file("mnt" + std::to_string(t)), out = work.file("out" + std::to_string(t));
        std::filesystem::create_directory(mount);
        std::filesystem::create_directory(out);
        const testsupport::ProgramResult r = testsupport::run_program(
            "unshare", {"-rm", "sh", script, mount, source, out, trials[t], SCRAPSET_EXE}, true);
        if (r.status == 78) {   // the sets alone do not fit
            ++skipped_sizes;
            continue;
        }
        if (r.status != 0) GTEST_SKIP() << "no tmpfs of our own can be mounted here: " << r.out;
        const int status = std::stoi(read_text(out + "/status"));
        const std::string said = read_text(out + "/out");
        const std::string after = out + "/after/";
        EXPECT_FALSE(std::filesystem::exists(after + runs::kStagingFolder)) << said;
        EXPECT_FALSE(std::filesystem::exists(after + runs::kJournalFile));
        EXPECT_FALSE(std::filesystem::exists(after + runs::kLockFile));
        bool backup = false;
        for (const auto& e : std::filesystem::directory_iterator(after))
            backup = backup || e.path().filename().string().rfind("scribl7-backup-", 0) == 0;
        if (status == 0) {
            ++done;
            EXPECT_TRUE(backup);
            EXPECT_NE(said.find("verified: "), std::string::npos) << said;
            continue;
        }
        ++refused_or_stopped;
        // Refused before the first write: the estimate and the room said.
        if (said.find("が必要ですが、空きは ") != std::string::npos) ++refused_by_estimate;
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(plat::kNoSpaceText), std::string::npos) << said;
        EXPECT_NE(said.find("以前の新しいデータ（scribl7.*）は " + mount + "/ にそのまま残っています"), std::string::npos)
            << said;
        EXPECT_EQ(new_set_in(after), earlier_set) << said;
        EXPECT_FALSE(backup);
    }
    EXPECT_GT(done, 0);
    EXPECT_GT(refused_by_estimate, 0);
    EXPECT_GT(refused_or_stopped, refused_by_estimate) << "no trial stopped when a file could not be made";
    std::printf("[ full disk] %zu trials (sizes 16..320 KiB by 8, then 1 MiB for 1..24 more files than the sets): "
                "%d too small for the sets alone, %d refused or stopped (earlier new set kept; %d of them refused for "
                "the estimate), %d done\n",
                trials.size(), skipped_sizes, refused_or_stopped, refused_by_estimate, done);
}

}  // namespace

#endif

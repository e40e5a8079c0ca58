// What both windows do around a button's run (FormRuns), with a window that
// only writes down what it is asked to do: a press during a run starts
// nothing, the busy cursor shows while the run works (and once), the messages
// the run left come after it in their order, a close asked for during the
// run comes after them, and the question before a run into a new set that
// holds notes decides what the run is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/form_layout.h"
#include "app/form_runs.h"
#include "scrapsets/sample_sets.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

class Window : public FormRuns {
public:
    std::vector<std::string> log;   // message boxes ("caption: text"), questions, the cursor, closes
    MergeAnswer answer = MergeAnswer::Replace;   // what the person answers to the question

    void set_status(const std::string&) override {}
    void set_enabled(RunButton, bool) override {}
    void progress(long, long) override {}

private:
    void close_window() override { log.push_back("close"); }
    MergeAnswer ask_merge(int32_t notes) override {
        log.push_back("asked: " + std::to_string(notes));
        return answer;
    }
    void show_busy(bool busy) override { log.push_back(busy ? "busy" : "idle"); }
};

// The conversion a press starts: what the test gives it to do.
std::function<void(RunSink&)> g_first, g_second;
runs::RunFolders g_folders;   // what the last run was given
RunOutcome first(RunSink& sink, const runs::RunFolders& folders) {
    g_folders = folders;
    g_first(sink);
    return {};
}
RunOutcome second(RunSink& sink, const runs::RunFolders& folders) {
    g_folders = folders;
    g_second(sink);
    return {};
}

class FormRunsTest : public ::testing::Test {
protected:
    FormRunsTest() {
        plat::set_message_box_handler(
            [this](const std::string& text, const std::string& caption) { window.log.push_back(caption + ": " + text); });
    }
    ~FormRunsTest() override {
        plat::set_message_box_handler(nullptr);
        g_first = g_second = nullptr;
    }
    Window window;
};

TEST_F(FormRunsTest, PressDuringARunStartsNothingCloseComesAfterTheMessages) {
    int second_runs = 0;
    g_second = [&](RunSink&) { ++second_runs; };
    bool close_waited = false;
    g_first = [&](RunSink& sink) {
        window.log.push_back("working");
        sink.backed_up("/data/scribl7-backup-20231114-221320");
        window.run(second);   // a press that the repainting let through
        close_waited = window.close_waits_for_run();
        sink.written_elsewhere("/store/data/");
    };
    window.run(first);
    EXPECT_EQ(second_runs, 0);
    EXPECT_TRUE(close_waited);
    const std::string caption(form::kCaption);
    EXPECT_EQ(window.log, (std::vector<std::string>{
                              "busy",
                              "working",
                              "idle",
                              caption + ": " + std::string(form::kBackupMessage) + "/data/scribl7-backup-20231114-221320",
                              caption + ": " + runs::kWrittenTo + "/store/data/",
                              "close",
                          }));

    // Between runs a close is not held back, and a press runs again, with
    // neither the messages nor the close of the run before.
    window.log.clear();
    EXPECT_FALSE(window.close_waits_for_run());
    window.run(second);
    EXPECT_EQ(second_runs, 1);
    EXPECT_EQ(window.log, (std::vector<std::string>{"busy", "idle"}));
    // The window converts the old set beside the program, into its folder.
    EXPECT_EQ(g_folders.data, plat::program_dir());
    EXPECT_EQ(g_folders.new_set, "");
}

// Before a run into a new set that holds notes, the window asks: "追加"
// gives the run the merge, "置き換え" the run as without asking, "キャンセル"
// no run at all (no status, no buttons, no message). Where the folder holds
// no new set, or one that cannot be read (the run moves it into the backup),
// nothing is asked.
TEST_F(FormRunsTest, TheQuestionBeforeARunIntoANewSetWithNotes) {
    testsupport::TempDir dir;
    uint32_t tick = 0;
    plat::set_tick_source([&] { return ++tick; });
    plat::set_test_program_dir(dir.path());
    int runs_made = 0;
    g_first = [&](RunSink&) { ++runs_made; };

    // No new set in the folder: nothing asked, the run as ever.
    window.run(first);
    EXPECT_EQ(runs_made, 1);
    EXPECT_FALSE(g_folders.merge);
    const std::vector<std::string> busy_run = {"busy", "idle"};
    EXPECT_EQ(window.log, busy_run);

    // A new set with the demo's notes, made by a run.
    ASSERT_EQ(samples::write_demo(5, dir.path()), 0);
    testsupport::RecordingSink sink;
    ASSERT_EQ(run_from5(sink, runs::RunFolders{dir.path(), ""}).result, RunResult::Done);
    const int32_t notes = runs::notes_in_new_set(dir.path());
    ASSERT_GT(notes, 0);
    struct Case {
        MergeAnswer answer;
        bool runs;
        bool merge;
    };
    for (const Case& c : {Case{MergeAnswer::Merge, true, true}, Case{MergeAnswer::Replace, true, false},
                          Case{MergeAnswer::Cancel, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        window.log.clear();
        window.answer = c.answer;
        g_folders = {};
        g_folders.merge = !c.merge;
        runs_made = 0;
        window.run(first);
        std::vector<std::string> expected = {"asked: " + std::to_string(notes)};
        if (c.runs) expected.insert(expected.end(), busy_run.begin(), busy_run.end());
        EXPECT_EQ(window.log, expected);
        EXPECT_EQ(runs_made, c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_EQ(g_folders.merge, c.merge);
            EXPECT_EQ(g_folders.data, dir.path());
        }
    }

    // Under a virtualized folder whose mirror holds the new set (the run may
    // write there): the window asks about that one.
    {
        testsupport::TempDir root;
        const std::string programs = root.path() + "Programs", store = root.path() + "VirtualStore";
        const std::string program_dir = programs + plat::kPathSeparator + "Scribbleton" + plat::kPathSeparator;
        const std::string mirror = plat::mirror_in_store(program_dir, {programs}, store);
        ASSERT_TRUE(std::filesystem::create_directories(program_dir) && std::filesystem::create_directories(mirror));
        ASSERT_EQ(samples::write_demo(5, mirror), 0);
        ASSERT_EQ(run_from5(sink, runs::RunFolders{mirror, ""}).result, RunResult::Done);
        plat::set_virtual_store({programs}, store);
        plat::set_test_program_dir(program_dir);
        window.log.clear();
        window.answer = MergeAnswer::Merge;
        runs_made = 0;
        window.run(first);
        plat::set_virtual_store({}, "");
        plat::set_test_program_dir(dir.path());
        EXPECT_EQ(window.log,
                  (std::vector<std::string>{"asked: " + std::to_string(runs::notes_in_new_set(mirror)), "busy", "idle"}));
        EXPECT_EQ(runs_made, 1);
        EXPECT_TRUE(g_folders.merge);
    }

    // A new set that cannot be read: nothing asked, the run as without asking.
    testsupport::write_bytes(dir.file("scribl7.dat"), {1, 2, 3});
    ASSERT_EQ(runs::notes_in_new_set(dir.path()), -1);
    window.log.clear();
    window.answer = MergeAnswer::Cancel;
    runs_made = 0;
    window.run(first);
    EXPECT_EQ(window.log, busy_run);
    EXPECT_EQ(runs_made, 1);
    EXPECT_FALSE(g_folders.merge);

    plat::set_test_program_dir("");
    plat::set_tick_source(nullptr);
}

}  // namespace

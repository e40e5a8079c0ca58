// What both windows do around a button's run (FormRuns), with a window that
// only writes down what it is asked to do: a press during a run starts
// nothing, the busy cursor shows while the run works (and once), the messages
// the run left come after it in their order, and a close asked for during the
// run comes after them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/form_layout.h"
#include "app/form_runs.h"

namespace {

class Window : public FormRuns {
public:
    std::vector<std::string> log;   // message boxes ("caption: text"), the cursor, closes

    void set_status(const std::string&) override {}
    void set_enabled(RunButton, bool) override {}
    void progress(long, long) override {}

private:
    void close_window() override { log.push_back("close"); }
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

}  // namespace

// What both windows do around the run of a conversion button: one run at a
// time, the run with the window as its sink, the messages that the run leaves
// for after its end, and a close asked for while it worked. Each window keeps
// what is its own: how it paints during the run (RunSink::progress), its busy
// cursor (show_busy), its message box (behind plat::message_box) and how it
// closes (close_window).
#pragma once

#include <cstdint>
#include <string>

#include "runs/conversion_runs.h"

namespace form {
// The question before a run into a folder whose new set holds notes, and its
// three answers; the first is the default.
inline constexpr char kMergeReplace[] = "置き換え";
inline constexpr char kMergeAdd[] = "追加";
inline constexpr char kMergeCancel[] = "キャンセル";
// The question's text for a new set of this many notes.
std::string merge_question(int32_t notes);
}  // namespace form

// What the person answered to the question before a run into a new set that
// holds notes.
enum class MergeAnswer { Replace, Merge, Cancel };

class FormRuns : public RunSink {
public:
    // Runs a button's conversion on the old set in the program's folder, the
    // new set beside it, with the window as its sink. When a new set with
    // notes lies there, the window asks first (ask_merge): "追加" merges the
    // old notes into it, "置き換え" moves it into a backup folder as a run
    // does without asking, "キャンセル" starts nothing. A press that
    // comes while a run works (the run lets the window handle its messages to
    // keep it painted) starts nothing. While the run works the window shows
    // the busy cursor. The run ends with its own message when
    // it failed or has news (runs::end_run). After the run, each in a message
    // box with the form's caption: where the new set that lay in the folder
    // was moved (form::kBackupMessage), then where the new set was written
    // when not beside the program (runs::kWrittenTo). Last, a close asked for
    // while the run worked is carried out.
    void run(ConversionRun conversion);

    // A close is asked for: true while a run works, and the window is closed
    // when the run ends (the caller keeps it open); false when the window
    // closes now.
    bool close_waits_for_run();

    void backed_up(const std::string& folder) override;
    void written_elsewhere(const std::string& folder) override;

protected:
    // Asks whether to merge into the new set in the folder, which holds this
    // many notes (form::merge_question, with the three answers' captions).
    virtual MergeAnswer ask_merge(int32_t notes) = 0;
    // Closes the window as a close asked for through its title bar would.
    virtual void close_window() = 0;
    // Shows the busy cursor over the window (busy), or the window's own again.
    virtual void show_busy(bool busy) = 0;

private:
    std::string backup_;      // where the run moved a new set that was there
    std::string elsewhere_;   // where the run wrote the new set, when not beside the program
    bool running_ = false;
    bool close_requested_ = false;
};

#include "app/form_runs.h"

#include <string_view>
#include <utility>

#include "app/form_layout.h"
#include "platform/platform.h"

// The runs' messages carry the window's caption.
static_assert(std::string_view(runs::kProgramCaption) == form::kCaption);

void FormRuns::run(ConversionRun conversion) {
    if (running_) return;
    running_ = true;
    backup_.clear();
    elsewhere_.clear();
    // The window's old set lies beside the program; what became of it the
    // run has shown (its status line and message).
    show_busy(true);
    conversion(*this, runs::RunFolders{plat::program_dir(), ""});
    show_busy(false);
    running_ = false;
    // After the run, the person learns where the new set that was here went.
    if (!backup_.empty()) plat::message_box(std::string(form::kBackupMessage) + backup_, std::string(form::kCaption));
    // And where the new set is, when it is not beside the program.
    if (!elsewhere_.empty()) plat::message_box(runs::kWrittenTo + elsewhere_, std::string(form::kCaption));
    // A close asked for while the run worked is carried out now, once.
    if (std::exchange(close_requested_, false)) close_window();
}

bool FormRuns::close_waits_for_run() {
    if (running_) close_requested_ = true;
    return running_;
}

void FormRuns::backed_up(const std::string& folder) { backup_ = folder; }

void FormRuns::written_elsewhere(const std::string& folder) { elsewhere_ = folder; }

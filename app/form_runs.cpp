#include "app/form_runs.h"

#include <string>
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
    // The window's old set lies beside the program, and the new set with it.
    runs::RunFolders folders{plat::program_dir(), ""};
    // A new set there with notes of its own (or, where there is none, in the
    // folder's VirtualStore mirror, where the run may write): the person
    // chooses first. One that cannot be read is asked nothing: the run moves
    // it into the backup.
    int32_t notes = runs::notes_in_new_set(folders.data);
    if (const std::string mirror = plat::virtual_store_mirror(folders.data); notes == 0 && !mirror.empty())
        notes = runs::notes_in_new_set(mirror);
    MergeAnswer answer = MergeAnswer::Replace;
    if (notes > 0) answer = ask_merge(notes);
    folders.merge = answer == MergeAnswer::Merge;
    // What became of the run it has shown (its status line and message).
    if (answer != MergeAnswer::Cancel) {
        show_busy(true);
        conversion(*this, folders);
        show_busy(false);
    }
    running_ = false;
    // After the run, the person learns where the new set that was here went.
    if (!backup_.empty()) plat::message_box(std::string(form::kBackupMessage) + backup_, std::string(form::kCaption));
    // And where the new set is, when it is not beside the program.
    if (!elsewhere_.empty()) plat::message_box(runs::kWrittenTo + elsewhere_, std::string(form::kCaption));
    // A close asked for while the run worked is carried out now, once.
    if (std::exchange(close_requested_, false)) close_window();
}

std::string form::merge_question(int32_t notes) {
    return "このフォルダの新しいデータ（scribl7.*）には、すでに " + std::to_string(notes) +
           " 件のノートがあります。\n\n"
           "「追加」: いまのノートはそのままに、旧データのノートのうちまだないものをあとに追加します。\n"
           "「置き換え」: 新しいデータを旧データだけから作り直します。\n"
           "「キャンセル」: 何もしません。\n\n"
           "追加でも置き換えでも、いまのデータはバックアップのフォルダ（scribl7-backup-日付-時刻）に残ります。";
}

bool FormRuns::close_waits_for_run() {
    if (running_) close_requested_ = true;
    return running_;
}

void FormRuns::backed_up(const std::string& folder) { backup_ = folder; }

void FormRuns::written_elsewhere(const std::string& folder) { elsewhere_ = folder; }

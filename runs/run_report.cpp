/*
 * Frames a conversion with a check of its result and tells the person what came of it. begin_run
 * notes the starting clocks; after the conversion, finish_run notes the ending ones, has the old
 * and new sets compared, writes the report and returns the message. All of them work on the run's
 * RunOutcome: the proof is stored there first, the report's path or error next, and the message is
 * built last from both. has_news decides whether there is a report and a message at all, while
 * came_over_whole decides how serious the caption looks.
 */
#include "runs/run_report.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

namespace runs {

namespace {

// Shared by all runs in the process. It must not change between begin_run and finish_run: turned
// on in between, the proof would get a window whose start was never noted.
bool g_verify = true;

inspect::SetKind kind_of(RunButton button) {
    switch (button) {
    case RunButton::From3: return inspect::SetKind::V3;
    case RunButton::From4: return inspect::SetKind::V4;
    case RunButton::From5: return inspect::SetKind::V5;
    case RunButton::From6: return inspect::SetKind::V6;
    }
    return inspect::SetKind::V6;
}

std::string count(size_t n) { return std::to_string(n) + " 件"; }

// "分類「…」 題名「…」" of an old note, from its Shift_JIS bytes; a blank
// one is said to be so.
std::string note_name(const LostText& t) {
    // Blank means empty or ASCII spaces alone, tested on the raw bytes before they are converted.
    // A category of three spaces gives "分類なし"; a double-byte space counts as text and is quoted.
    auto field = [](const char* name, const std::string& bytes) {
        const bool blank = bytes.find_first_not_of(' ') == std::string::npos;
        return blank ? std::string(name) + "なし" : std::string(name) + "「" + plat::sjis_to_utf8(bytes) + "」";
    };
    return field("分類", t.category) + " " + field("題名", t.title);
}

}  // namespace

void set_verify_after_run(bool on) { g_verify = on; }
bool verify_after_run() { return g_verify; }

void begin_run(Run& run) {
    if (!g_verify) return;   // the run's ticks are read only for its proof
    run.window.time_from = plat::calendar_time();
    run.window.tick_from = plat::tick_count();
}

// A proof that could not be made has its reason in failure, which is not counted here. Callers
// therefore test failure before they print this number, or a failed proof could read as 0
// differences.
long proof_differences(const RunOutcome& o) {
    return o.proof ? o.proof->differing + o.proof->more + o.proof->file_problems + o.proof->earlier_changed : 0;
}

bool has_news(const RunOutcome& o) {
    return !o.recovered.empty() || !o.repairs.empty() || !o.lost.empty() || !o.cut.empty() ||
           (o.proof && !o.proof->matches());
}

// Returns "" at once for a run that did not convert or has no new set folder, with no proof or
// report made. The window is closed before the comparison starts, so the time the proof takes is
// not part of it. A merged run is also checked against the earlier new set, read from its backup
// folder. The report must be written before news_message, which quotes its path or error.
std::string finish_run(Run& run) {
    RunOutcome& o = run.outcome;
    const bool converted = o.result == RunResult::Done || o.result == RunResult::Incomplete;
    if (!converted || o.new_set_dir.empty()) return "";
    if (g_verify) {
        run.window.time_to = plat::calendar_time();
        run.window.tick_to = plat::tick_count();
        // The old set as the run read it: its folder, through the read view.
        o.proof = o.merged ? inspect::verify_merged(kind_of(run.button), run.data_dir, o.new_set_dir,
                                                    scrap::set_directory(o.backup.c_str()), &run.window)
                           : inspect::verify_sets(kind_of(run.button), run.data_dir, o.new_set_dir, &run.window);
    }
    write_report(o);
    return news_message(o);
}

// The count of converted notes is held at 0 or above before it becomes a size_t, where a negative
// one would turn huge: 120 records with 15 deleted and 5 passed over give 100.
std::string report_text(const RunOutcome& o, const std::tm& when) {
    std::string text = "\xEF\xBB\xBF";
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    char date[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    line("Scribbletonコンバータ 変換の報告");
    line(std::string("作成日時: ") + date);
    line("新しいデータのフォルダ: " + o.new_set_dir);
    line("");
    // The old records less those passed over.
    line("変換したノート: " + count(static_cast<size_t>(std::max(0, o.old_records - o.old_deleted - o.old_passed))));
    line("旧データの壊れた部分から取り出したノート: " + count(o.recovered.size()));
    line("本文が途中で切れたノート: " + count(o.cut.size()));
    line("本文を読めなかったノート: " + count(o.lost.size()));
    if (!o.proof) line("変換後の照合: 行っていません");
    else if (!o.proof->failure.empty()) line("変換後の照合: できませんでした（" + o.proof->failure + "）");
    else line("変換後の照合で見つかった違い: " + count(static_cast<size_t>(proof_differences(o))));

    if (!o.repairs.empty()) {
        line("");
        line("壊れていた旧データのファイルと、代わりに読んだもの:");
        for (const std::string& r : o.repairs) line("  " + r);
    }
    if (!o.recovered.empty() || !o.cut.empty() || !o.lost.empty()) {
        line("");
        line("該当するノート:");
        for (const LostText& t : o.recovered)
            line("  " + note_name(t) + ": 壊れた部分から欠けずに取り出しました" +
                 (t.detail.empty() ? "" : "（" + t.detail + "）"));
        for (const LostText& t : o.cut)
            line("  " + note_name(t) + ": 本文が途中で切れています（" + std::to_string(t.bytes) +
                 " バイトを残しました）" + (t.detail.empty() ? "" : "（" + t.detail + "）"));
        for (const LostText& t : o.lost)
            line("  " + note_name(t) + ": 本文を読めませんでした（本文は空です）" +
                 (t.detail.empty() ? "" : "（" + t.detail + "）"));
    }
    if (o.proof && !o.proof->lines.empty()) {
        line("");
        line("変換後の照合で見つかった違い:");
        for (const std::string& l : o.proof->lines) line("  " + l);
    }
    if (o.proof && !o.proof->old_damage.empty()) {
        line("");
        line("照合が旧データのファイルに見つけた傷:");
        for (const std::string& l : o.proof->old_damage) line("  " + l);
    }
    if (!o.backup.empty()) {
        line("");
        line("以前の新しいデータの移動先: " + o.backup);
    }
    return text;
}

void write_report(RunOutcome& o) {
    if (!has_news(o)) return;
    const std::string text = report_text(o, plat::local_time(plat::calendar_time()));
    // A name of its own, never a report that is already there.
    const std::string base = o.new_set_dir + "scribl7-report-" + backup_stamp();
    std::string path = base + ".txt";
    // The stamp goes down to the second, so a second report made within it takes "-2" and a third
    // "-3".
    for (int n = 2; n <= 99 && plat::file_exists(path); ++n) path = base + "-" + std::to_string(n) + ".txt";
    plat::FileError cause;
    const int fd = plat::file_open(path, plat::OpenMode::Truncate, &cause);
    // Each step runs only if the one before it succeeded, so cause keeps the first failure. The
    // file is closed below whether or not the write went well.
    bool written = fd >= 0 && plat::moved_all(plat::write_exact_at(fd, text.data(), text.size(), 0), &cause) &&
                   plat::file_sync(fd, &cause) == 0;
    if (fd >= 0 && plat::file_close(fd) != 0) written = false;
    // Syncing the file covers its contents; its new name in the folder needs a sync of the folder
    // too.
    if (written && plat::sync_directory(o.new_set_dir, &cause) != 0) written = false;
    if (written) {
        o.report = path;
        return;
    }
    o.report_error = plat::with_cause(path, cause);
}

std::string news_message(const RunOutcome& o) {
    if (!has_news(o)) return "";
    std::string text;
    // The line break goes before each line but the first, so the message has none at its end.
    auto line = [&text](const std::string& s) { text += (text.empty() ? "" : "\n") + s; };
    if (!o.recovered.empty())
        line("旧データの壊れた部分から " + count(o.recovered.size()) + "のノートを取り出しました" +
             (o.cut.empty() && o.lost.empty() ? "（どれも欠けずに変換しました）。" : "。"));
    else if (!o.repairs.empty())
        line("旧データの一部が壊れていたため、代わりのものを読みました。");
    if (o.old_passed > 0)
        line("ヘッダーの件数を超えて残っていた記録のうち " + count(size_t(o.old_passed)) +
             "は、ファイルから確かめられないため読みませんでした。");
    if (!o.cut.empty()) line("本文が途中で切れたノートが " + count(o.cut.size()) + "あります。");
    if (!o.lost.empty()) line("本文を読めなかったノートが " + count(o.lost.size()) + "あります（本文は空です）。");
    if (o.proof) {
        if (!o.proof->failure.empty()) line("変換後の照合ができませんでした。");
        else if (!o.proof->matches())
            line("変換後の照合で、旧データとの違いが " + count(static_cast<size_t>(proof_differences(o))) +
                 "見つかりました。");
        else line("変換後の照合では、旧データとの違いは見つかりませんでした。");
    }
    if (!o.report.empty()) line("詳しくは次のファイルをご覧ください: " + o.report);
    if (!o.report_error.empty()) line("報告のファイルを書き込めませんでした: " + o.report_error);
    return text;
}

// Recovered notes and repaired files are news but do not count against wholeness, and neither does
// a proof that was not run. Two recovered notes with a matching proof thus give a message under
// the ordinary caption.
bool came_over_whole(const RunOutcome& o) {
    return o.lost.empty() && o.cut.empty() && o.old_passed == 0 && (!o.proof || o.proof->matches());
}

// A report that could not be written brings the warning even when every note came over, since the
// message then has no file to point to.
std::string news_caption(const RunOutcome& o) {
    return came_over_whole(o) && o.report_error.empty() ? std::string(kProgramCaption) : "警告";
}

}  // namespace runs

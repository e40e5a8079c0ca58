// scrapset convert: the window's conversion run on a directory, with progress
// on standard error and a summary of what was written.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "runs/conversion_runs.h"
#include "runs/run_report.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "inspect/report.h"
#include "cli/set_choice.h"
#include "inspect/verify.h"

namespace cli {

namespace {

// The run that converts each old set.
const std::map<inspect::SetKind, ConversionRun> kRuns = {
    {inspect::SetKind::V3, run_from3},
    {inspect::SetKind::V4, run_from4},
    {inspect::SetKind::V5, run_from5},
    {inspect::SetKind::V6, run_from6},
};

// The files of an old set, for people: "scribl5.dat, scribl5.ix0, ...".
std::string files_text(inspect::SetKind kind) {
    std::string text;
    for (const char* name : sets::files_of(kind)) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// Reports the run's progress: a bar on a terminal that fits its width and
// is cleared when the user interrupts, a line per tenth otherwise, nothing
// when quiet; each status of the run too when verbose.
class ConsoleSink : public RunSink {
public:
    std::string status;
    long total = 0;

    ~ConsoleSink() override { plat::write_on_interrupt(""); }
    void set_status(const std::string& text) override {
        if (verbosity() == Verbosity::Verbose && text != status && !text.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
        status = text;
    }
    void set_enabled(RunButton, bool) override {}
    bool from_command_line() const override { return true; }
    void progress(long done, long all) override {
        total = all;
        if (verbosity() == Verbosity::Quiet) return;
        auto now = std::chrono::steady_clock::now();
        if (done == 1) start_ = now;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? (done - 1) / seconds : 0;
        if (terminal_) {
            if (done != all && now - last_ < std::chrono::milliseconds(100)) return;
            last_ = now;
            const int width = plat::terminal_width(stderr);
            const std::string line = progress_line(done, all, rate, width);
            plat::write_on_interrupt(done == all ? "" : clearing_line(width > 0 ? width : static_cast<int>(line.size()) + 1));
            std::fprintf(stderr, "\r%s", line.c_str());
            if (done == all) std::fputc('\n', stderr);
            std::fflush(stderr);   // a console's output may be buffered (plat::prepare_console)
        } else if (done == all || done * 10 / all != (done - 1) * 10 / all) {
            std::fprintf(stderr, "converted %ld of %ld records\n", done, all);
        }
    }

private:
    bool terminal_ = plat::is_terminal(stderr);
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

struct Summary {
    long scraps = 0, folders = 0, texts = 0, text_bytes = 0;
};

}  // namespace

// How many of the first `records` records of the old table file carry the
// deletion mark, read from the file as it lies (past a header count that is
// too small, too): a record that cannot be read is not counted.
long marked_deleted(const std::string& table, long records) {
    const int fd = plat::file_open(table, plat::OpenMode::ReadOnly);
    if (fd < 0) return 0;
    uint8_t header[16];
    long marked = 0;
    if (plat::read_exact_at(fd, header, sizeof header, 0).ok()) {
        const int64_t start = le::get32(header + 8), length = le::get32(header + 12);
        for (long k = 0; k < records && start > 0 && length > 0; ++k) {
            uint8_t mark = 0;
            if (plat::read_exact_at(fd, &mark, 1, start + k * length).ok() && mark == '*') ++marked;
        }
    }
    plat::file_close(fd);
    return marked;
}

namespace {

// Counts what the new set in new_dir holds, from its files.
Summary summarise(const std::string& dir) {
    Summary s;
    if (TablePtr t = tbl_open(dir + newset::kFiles.table, true)) {
        for (int32_t n = 1; n <= t->header.record_count; ++n) {
            tbl_read(t.get(), n);
            const size_t title = 1 + newset::kTitle, marker = sizeof scrap::kFolderMarker - 1;
            bool folder = t->record.size() > title + marker &&
                          std::string(reinterpret_cast<const char*>(t->record.data() + title), marker) ==
                              scrap::kFolderMarker;
            ++(folder ? s.folders : s.scraps);
        }
        tbl_close(std::move(t));
    }
    if (TablePtr t = tbl_open(dir + newset::kFiles.texts, true)) {
        std::set<std::string> ids;
        for (int32_t n = 1; n <= t->header.record_count && t->record.size() >= store::kRecordLength; ++n) {
            tbl_read(t.get(), n);
            const uint8_t* id = t->record.data() + store::kRecordField + store::kIdOffset;
            if (id[0] == store::kFreeMark) continue;  // a free record
            ids.insert(std::string(reinterpret_cast<const char*>(id), store::kTextIdLength));
            s.text_bytes += le::get32(t->record.data() + store::kRecordField + store::kSizeOffset);
        }
        s.texts = static_cast<long>(ids.size());
        tbl_close(std::move(t));
    }
    return s;
}

// Whether the last run's JSON was printed (convert_folders asks).
bool g_json_printed = false;

// The summary of a run as JSON on standard output (--json); returns the exit
// status, as the summary for people does.
int print_run_json(const RunOutcome& outcome, inspect::SetKind kind, const std::string& abs, const std::string& target,
                   const ConsoleSink& sink) {
    inspect::Value v;
    v.add("folder", abs);
    v.add("version", std::string(inspect::known_set(kind).option));
    v.add("new_set", target);
    const char* result = outcome.result == RunResult::Done         ? "done"
                         : outcome.result == RunResult::Incomplete ? "incomplete"
                                                                   : "failed";
    v.add("result", std::string(result));
    v.add("status_line", sink.status);
    if (!outcome.reason.empty()) v.add("reason", outcome.reason);
    if (outcome.engine_code != 0) {
        v.add("engine_code", outcome.engine_code);
        v.add("engine_error", std::string(error_text(outcome.engine_code)));
    }
    if (!outcome.mirror.empty()) v.add("read_through", outcome.mirror);
    if (!outcome.backup.empty()) v.add("backup", outcome.backup);
    if (!outcome.report.empty()) v.add("report", outcome.report);
    if (!outcome.report_error.empty()) v.add("report_error", outcome.report_error);
    inspect::Value& repairs = v.add("damage_read_around", inspect::Value::array());
    for (const std::string& r : outcome.repairs) repairs.push(inspect::Value::str(r));
    v.add("recovered", static_cast<int64_t>(outcome.recovered.size()));
    for (const auto& [name, list] : {std::pair{"lost_texts", &outcome.lost}, std::pair{"cut_texts", &outcome.cut}}) {
        inspect::Value& texts = v.add(name, inspect::Value::array());
        for (const LostText& t : *list) {
            inspect::Value& tv = texts.push(inspect::Value::object());
            tv.add("record", static_cast<int64_t>(t.record) + 1);
            tv.add("category", plat::sjis_to_utf8(t.category));
            tv.add("title", plat::sjis_to_utf8(t.title));
            if (list == &outcome.cut) tv.add("bytes_kept", static_cast<int64_t>(t.bytes));
        }
    }
    int status = outcome.result == RunResult::Done ? kOk : kFailure;
    if (outcome.result == RunResult::Done || outcome.result == RunResult::Incomplete) {
        plat::set_read_view(abs, outcome.mirror);
        const Summary s = summarise(target);
        const long deleted = marked_deleted(abs + inspect::known_set(kind).files.table, outcome.old_records);
        plat::set_read_view("", "");
        const long unread = outcome.old_records - deleted - sink.total;
        const long written_from_old = s.scraps + (kind == inspect::SetKind::V3 ? 0 : s.folders);
        v.add("records_read", sink.total);
        v.add("old_records", outcome.old_records);
        v.add("scraps", s.scraps);
        v.add("folders", s.folders);
        v.add("texts", s.texts);
        v.add("text_bytes", s.text_bytes);
        v.add("deleted", deleted);
        v.add("blank", sink.total - written_from_old);
        v.add("not_converted", std::max(unread, 0L));
        if (unread > 0 || !runs::came_over_whole(outcome)) status = kFailure;
        if (outcome.proof) v.add("verification", verification_value(*outcome.proof));
    }
    v.add("exit_status", status);
    inspect::print_json(stdout, v);
    g_json_printed = true;
    return status;
}

// What the exit status of one folder's run means, for the closing lines.
const char* status_word(int status) {
    switch (status) {
    case kOk: return "done";
    case kUsage: return "not converted (usage)";
    case kNoOldData: return "no old data";
    default: return "failed";
    }
}

// convert with several folders: each its own run, one after the other, as
// convert_command with the same options runs it, then one line per folder
// (with --json: one array of the runs' objects). The exit status is the
// largest of theirs.
int convert_folders(const std::vector<std::string>& dirs, const Args& options, bool json) {
    std::vector<int> statuses;
    if (json) std::printf("[\n");
    for (size_t k = 0; k < dirs.size(); ++k) {
        Args one = options;
        one.push_back("--");
        one.push_back(dirs[k]);
        if (!json && verbosity() != Verbosity::Quiet)
            std::printf("%sfolder %zu of %zu: %s\n", k ? "\n" : "", k + 1, dirs.size(), dirs[k].c_str());
        std::fflush(stdout);
        if (json && k > 0) std::printf(",\n");
        g_json_printed = false;
        statuses.push_back(convert_command(one));
        if (json && !g_json_printed) {
            // The run did not start: what went wrong is on standard error.
            inspect::Value v;
            v.add("folder", absolute_dir(dirs[k]));
            v.add("exit_status", statuses.back());
            std::fputs(inspect::json_text(v).c_str(), stdout);
        }
    }
    if (json) std::printf("]\n");
    else std::printf(text(Text::FoldersDone), dirs.size());
    for (size_t k = 0; k < dirs.size() && !json; ++k)
        std::printf("  %s: %s (%d)\n", absolute_dir(dirs[k]).c_str(), status_word(statuses[k]), statuses[k]);
    return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace

int convert_command(const Args& args) {
    std::string from, dir = ".", to;
    bool no_verify = false, merge = false, json = false, dry = false;
    std::vector<std::string> dirs;
    auto operand = [&](const std::string& a) -> std::string {
        dirs.push_back(a);
        return "";
    };
    const std::string problem = read_arguments(args,
                                               {{"--from", "--from needs a version", keep_value(from)},
                                                {"--to", "--to needs a folder", keep_value(to)},
                                                {"--no-verify", "", set_flag(no_verify)},
                                                {"--merge", "", set_flag(merge)},
                                                {"--json", "", set_flag(json)},
                                                {"--dry-run", "", set_flag(dry)}},
                                               operand);
    if (!problem.empty()) return usage_error("convert", problem);
    if (dirs.size() > 1) {
        Args options;
        if (!from.empty()) options.insert(options.end(), {"--from", from});
        if (!to.empty()) options.insert(options.end(), {"--to", to});
        for (const auto& [on, name] :
             {std::pair{no_verify, "--no-verify"}, {merge, "--merge"}, {json, "--json"}, {dry, "--dry-run"}})
            if (on) options.push_back(name);
        return convert_folders(dirs, options, json);
    }
    if (!dirs.empty()) dir = dirs[0];

    std::string abs = absolute_dir(dir);
    if (no_such_folder("convert", abs)) return kNoOldData;
    // The version asked for, or the only old set in the folder (seen as the
    // old program saw it).
    inspect::SetKind kind = inspect::SetKind::V6;
    bool found_alone = false;
    plat::set_read_view(abs, plat::virtual_store_mirror(abs));
    const int chosen = choose_set({"convert", "--from", from, false}, abs, kind, &found_alone);
    plat::set_read_view("", "");
    if (chosen != kOk) return chosen;
    from = inspect::known_set(kind).option;
    const bool quiet = verbosity() == Verbosity::Quiet;
    if (found_alone && !quiet && !json && !dry) {
        std::printf("converting %s, the only old set in %s\n", set_label(kind).c_str(), abs.c_str());
        std::fflush(stdout);   // before the progress on standard error
    }

    // The new set goes beside the old one, or into the folder --to names,
    // which must be there: old data on a read-only medium stays where it is.
    std::string target = abs;
    if (!to.empty()) {
        target = absolute_dir(to);
        if (!plat::directory_exists(target)) {
            std::fprintf(stderr, "scrapset convert: %s: no such folder (--to needs an existing folder)\n",
                         target.c_str());
            return kFailure;
        }
    }
    if (dry) {
        g_json_printed = json;
        return dry_run(kind, abs, target, merge, json);
    }
    // The run proves its new set itself, within its own times and ticks.
    runs::set_verify_after_run(!no_verify);
    ConsoleSink sink;
    const RunOutcome outcome = kRuns.at(kind)(sink, runs::RunFolders{abs, to.empty() ? "" : target, merge});

    if (outcome.result == RunResult::NoOldData) {
        std::fprintf(stderr, "scrapset convert: no version-%s data in %s (looked for %s)\n", from.c_str(),
                     abs.c_str(), files_text(kind).c_str());
        return kNoOldData;
    }
    if (!outcome.new_set_dir.empty()) target = outcome.new_set_dir;
    if (json) return print_run_json(outcome, kind, abs, target, sink);
    if (!outcome.mirror.empty())
        std::printf("read %s as Windows shows it to older programs: each file from %s where it is there\n",
                    abs.c_str(), outcome.mirror.c_str());
    if (outcome.merged)
        std::printf("merged into the new set that was in %s: %d old record%s added after its own, %d it held "
                    "already; the set as it was before the merge is kept in %s\n",
                    target.c_str(), outcome.merge_added, outcome.merge_added == 1 ? "" : "s", outcome.merge_held,
                    outcome.backup.c_str());
    else if (!outcome.backup.empty())
        std::printf("the new set that was in %s has been moved to %s\n", target.c_str(), outcome.backup.c_str());
    if (!outcome.repairs.empty()) {
        std::printf("damaged old files, and what was read instead:\n");
        for (const std::string& r : outcome.repairs) std::printf("  %s\n", r.c_str());
    }
    if (const size_t n = outcome.recovered.size(); n > 0)
        std::printf("taken from damaged parts of the old set: %zu note%s, all whole\n", n, n == 1 ? "" : "s");
    if (!outcome.lost.empty()) {
        std::printf("texts that could not be read (those scraps have an empty text):\n");
        for (const LostText& t : outcome.lost)
            std::printf("  record %ld: %s / %s\n", static_cast<long>(t.record) + 1, plat::sjis_to_utf8(t.category).c_str(),
                        plat::sjis_to_utf8(t.title).c_str());
    }
    if (!outcome.cut.empty()) {
        std::printf("texts cut at damage in the old files (those scraps keep what could be read):\n");
        for (const LostText& t : outcome.cut)
            std::printf("  record %ld: %s / %s (%zu bytes kept)\n", static_cast<long>(t.record) + 1,
                        plat::sjis_to_utf8(t.category).c_str(), plat::sjis_to_utf8(t.title).c_str(), t.bytes);
    }
    if (!outcome.report.empty()) std::printf("report: %s\n", outcome.report.c_str());
    if (!outcome.report_error.empty())
        std::fprintf(stderr, "scrapset convert: the report could not be written: %s\n", outcome.report_error.c_str());
    int status = kOk;
    if (outcome.result != RunResult::Done) {
        std::fprintf(stderr, "scrapset convert: %s\n", sink.status.c_str());
        if (!outcome.reason.empty()) std::fprintf(stderr, "  %s\n", outcome.reason.c_str());
        if (outcome.engine_code != 0)
            std::fprintf(stderr, "  engine code %d: %s\n", outcome.engine_code, error_text(outcome.engine_code));
        // A set converted with something missing is still summed up and proven.
        if (outcome.result != RunResult::Incomplete) return kFailure;
        status = kFailure;
    }
    plat::set_read_view(abs, outcome.mirror);
    const Summary s = summarise(target);
    // The old records as the run's reading of the old files proved them, of
    // which those that carry the deletion mark are passed over; any other
    // that the run did not convert (such as one past a header count that is
    // too small that nothing proves) may be a note lost.
    const long old_records = outcome.old_records;
    const long deleted = marked_deleted(abs + inspect::known_set(kind).files.table, old_records);
    const long unread = old_records - deleted - sink.total;
    plat::set_read_view("", "");
    long written_from_old = s.scraps + (from == "3" ? 0 : s.folders);
    if (!quiet) {
        if (target == abs) std::printf(text(Text::Converted), from.c_str(), abs.c_str());
        else std::printf(text(Text::ConvertedInto), from.c_str(), abs.c_str(), target.c_str());
        if (target != abs && to.empty())
            std::printf("  the new set is where Scribbleton wrote its data: %s\n", target.c_str());
        std::printf(text(Text::RecordsRead), sink.total, old_records);
        std::printf(text(Text::Written), s.scraps, s.folders);
        std::printf(text(Text::TextsStored), s.texts, s.text_bytes);
        std::printf(text(Text::PassedOver), deleted, sink.total - written_from_old);
    }
    if (unread > 0) {
        std::printf("  not converted:       %ld record%s neither marked deleted nor converted\n", unread,
                    unread == 1 ? "" : "s");
        status = kFailure;
    }
    // Proof that nothing was lost: the new set held against the old one.
    if (outcome.proof) print_verification(*outcome.proof, stdout);
    if (!runs::came_over_whole(outcome)) status = kFailure;
    return status;
}

}  // namespace cli

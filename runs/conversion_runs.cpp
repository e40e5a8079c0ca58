// The version-6 conversion run and the steps every run shares.
#include "runs/conversion_runs.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "runs/publish_runs.h"
#include "runs/run_report.h"
#include "engine/table_session.h"
#include "inspect/inspect.h"
#include "inspect/scrap_reading.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"

CSCRAPSet NewSet;
CSCRAP OldSet3;
CSCRAPSet4 OldSet4;
CSCRAPSet5 OldSet5;
CSCRAPSet6 OldSet6;

namespace runs {

namespace {

// The folder the new set goes into: the one asked for; else beside the old
// set, or, where the old set's folder is virtualized, where the old program
// wrote: into the mirror when any old file is there (or, below, when the
// folder cannot be written).
std::string new_set_directory(const Run& run) {
    if (!run.asked_dir.empty()) return run.asked_dir;
    const std::string& mirror = run.outcome.mirror;
    for (const char* name : mirror.empty() ? std::vector<const char*>() : old_set_files(run.button))
        if (plat::file_exists(mirror + name)) return mirror;
    return run.data_dir;
}

// Opens each old file that is there for reading, as the run will, and closes
// it again: false with the file when another program holds one.
bool old_files_free(RunButton button, const std::string& data_dir, std::string& held) {
    for (const char* name : old_set_files(button)) {
        const std::string path = plat::read_view_path(data_dir + name);
        plat::FileError why;
        const int fd = plat::file_open(path, plat::OpenMode::ReadOnly, &why);
        if (fd >= 0) {
            plat::file_close(fd);
        } else if (why.kind == plat::FileErrorKind::InUse) {
            held = path;
            return false;
        }
    }
    return true;
}

// After a run that did not publish: where the earlier new set lies.
std::string earlier_set_note(const std::string& dir) {
    if (dir.empty()) return "";
    for (const char* name : kNewSetFiles)
        if (plat::file_exists(dir + name))
            return "以前の新しいデータ（scribl7.*）は " + dir + " にそのまま残っています";
    return dir + " は変更していません";
}

// The system's words for a failure's cause ("" for none), a full disk said so first.
std::string reason_of(const plat::FileError& cause) {
    if (cause.kind == plat::FileErrorKind::None) return "";
    if (cause.kind == plat::FileErrorKind::NoSpace) return std::string(plat::kNoSpaceText) + ": " + plat::error_text(cause);
    return plat::error_text(cause);
}

// The bytes that the new set of an old set of these bytes needs at most: its
// records are no longer than the old ones and its texts the old texts, its
// indexes at most the old ones' size again, and each file starts with a
// few blocks of its own.
uint64_t new_set_estimate(uint64_t old_bytes) { return 2 * old_bytes + 64 * 1024; }

// Whether the disk of dir has room for the new set of the old set in
// data_dir (as the read view shows it): else the run's failure, with the
// estimate and the room left. A disk that cannot tell its room is let be.
bool room_for_new_set(Run& run, const std::string& dir) {
    auto bytes_of = [](const std::string& path) -> uint64_t {
        const int fd = plat::file_open(path, plat::OpenMode::ReadOnly);
        if (fd < 0) return 0;
        const int64_t size = plat::file_size(fd);
        plat::file_close(fd);
        return static_cast<uint64_t>(std::max<int64_t>(size, 0));
    };
    uint64_t old_bytes = 0;
    for (const char* name : old_set_files(run.button)) old_bytes += bytes_of(plat::read_view_path(run.data_dir + name));
    // A merge's staged set starts as a copy of the set in place.
    uint64_t copied = 0;
    if (run.merge_asked)
        for (const char* name : kNewSetFiles) copied += bytes_of(dir + name);
    uint64_t room = 0;
    const uint64_t need = new_set_estimate(old_bytes) + copied;
    if (!plat::free_space(dir, room) || room >= need) return true;
    run.record_failure(RunResult::NoSpace, dir);
    run.outcome.reason = "新しいデータにはおよそ " + std::to_string((need + 1023) / 1024) + " KB が必要ですが、空きは " +
                       std::to_string(room / 1024) + " KB です";
    return false;
}

// The tables a run reads and writes: the old set's table and, for version 6,
// its text store; then the new set's table and store.
std::vector<T_ISAM_FILE*> run_tables(T_ISAM_FILE& old_table) {
    if (&old_table == &Table6) return {&Table6, &Store6, &Table7, &Store7};
    return {&old_table, &Table7, &Store7};
}

// Why the old set did not open: its table's cause, else (version 6) its store's.
const plat::FileError& old_set_cause(const T_ISAM_FILE& old_table) {
    return old_table.Cause().failed() || &old_table != &Table6 ? old_table.Cause() : Store6.Cause();
}

// Makes the new set afresh in dir: table and both indexes, then the text
// store; the table is left open and the store closed.
bool make_new_set(Run& run, const std::string& dir) {
    NewSet.OpenSet(scrap::kCreateIfMissing, dir.c_str());
    Table7.Close();
    // The cause of the step that failed last.
    plat::FileError cause;
    auto step = [&cause](T_ISAM_FILE& table, int failed) {
        if (failed != 0) cause = table.Cause();
        return failed;
    };
    int failed = step(Table7, Table7.Create());
    Table7.Close();
    failed |= step(Store7, NewSet.Kahen.CreateStore());
    Store7.Close();
    Table7.Close();
    failed |= step(Table7, Table7.Open());
    if (failed == 0) return true;
    Table7.Close();
    run.record_failure(RunResult::NewSetNotMade, SetDir);
    run.outcome.reason = reason_of(cause);
    end_run(run);
    return false;
}

// Copies the file from to to, byte for byte, a chunk at a time: false with the cause.
bool copy_file(const std::string& from, const std::string& to, plat::FileError& cause) {
    const int in = plat::file_open(from, plat::OpenMode::ReadOnly, &cause);
    if (in < 0) return false;
    const int64_t size = plat::file_size(in, &cause);
    const int out = size >= 0 ? plat::file_open(to, plat::OpenMode::Truncate, &cause) : -1;
    bool ok = out >= 0;
    std::vector<char> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 0), 1 << 20)));
    for (int64_t at = 0; ok && at < size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
        ok = plat::moved_all(plat::read_exact_at(in, chunk.data(), n, at), &cause) &&
             plat::moved_all(plat::write_exact_at(out, chunk.data(), n, at), &cause);
        at += static_cast<int64_t>(n);
    }
    plat::file_close(in);
    if (out < 0) return false;
    return plat::file_close(out) == 0 && ok;
}

// The first steps of a merge into the new set in dir, before the run keeps
// files open: what the set holds read, its files copied into the staging
// folder byte for byte. "" or the file that could not be read or copied, and
// why in cause.
std::string prepare_merge(const std::string& dir, Run::Merge& merge, plat::FileError& cause) {
    auto take_id = [&merge](const std::string& id) {
        if (const std::optional<uint64_t> n = Run::Merge::id_number(id)) merge.ids.push_back(*n);
    };
    const std::string problem = inspect::read_set(inspect::SetKind::New, dir, [&](const inspect::SetRecord& r) {
        merge.held.emplace_back(Run::Merge::digest(inspect::note_key(
                                    r.category, r.folder ? scrap::kFolderMarker : r.title, r.folder ? "" : r.text)),
                                1);
        take_id(r.text_id);
    });
    if (!problem.empty()) return dir + newset::kFiles.table;
    // Also the identifiers of texts that no listed record names: a text stored under one would replace them.
    std::vector<std::string> store_problems;
    inspect::each_store_text(dir + newset::kFiles.texts, store_problems,
                             [&](const inspect::StoreText& t) { take_id(t.id); });
    merge.held_sorted();
    merge.ids_sorted();
    for (const char* name : kNewSetFiles)
        if (plat::file_exists(dir + name) && !copy_file(dir + name, staging_dir(dir) + name, cause))
            return staging_dir(dir) + name;
    return "";
}

// The rest: the copy opened (the table left open and the store closed, as
// make_new_set leaves them). failed and cause: what prepare_merge could not do.
bool begin_merge(Run& run, const std::string& dir, Run::Merge& merge, std::string failed, plat::FileError cause) {
    const std::string staging = staging_dir(dir);
    if (failed.empty() && NewSet.OpenSet(scrap::kCreateIfMissing, staging.c_str()) == 0) {
        Store7.Close();
        if (Table7.Open() == 0) {
            run.merge = std::move(merge);
            run.outcome.merged = true;
            return true;
        }
        cause = Table7.Cause();
        failed = staging + newset::kFiles.table;
    }
    Table7.Close();
    run.record_failure(cause.kind == plat::FileErrorKind::NoSpace ? RunResult::NoSpace : RunResult::NewSetNotMade,
                       failed.empty() ? staging : failed);
    run.outcome.reason = reason_of(cause);
    end_run(run);
    return false;
}

}  // namespace

Run::Merge::Digest Run::Merge::digest(const std::string& key) {
    return Digester().add(key).digest();
}

void Run::Merge::held_sorted() {
    std::sort(held.begin(), held.end());
    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (kept > 0 && held[kept - 1].first == held[i].first) held[kept - 1].second += held[i].second;
        else held[kept++] = held[i];
    }
    held.resize(kept);
    held.shrink_to_fit();
}

bool Run::Merge::take_held(const Digest& note) {
    auto h = std::lower_bound(held.begin(), held.end(), std::make_pair(note, INT32_MIN));
    if (h == held.end() || h->first != note || h->second == 0) return false;
    --h->second;
    return true;
}

void Run::Merge::ids_sorted() {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ids.shrink_to_fit();
}

bool Run::Merge::id_taken(uint64_t id) const {
    return std::binary_search(ids.begin(), ids.end(), id) ||
           std::binary_search(added_ids.begin(), added_ids.end(), id) ||
           std::find(recent_ids.begin(), recent_ids.end(), id) != recent_ids.end();
}

void Run::Merge::take_id(uint64_t id) {
    // A few looked through one by one, then merged into the sorted ones.
    constexpr size_t kRecent = 512;
    recent_ids.push_back(id);
    if (recent_ids.size() < kRecent) return;
    std::sort(recent_ids.begin(), recent_ids.end());
    const size_t middle = added_ids.size();
    added_ids.insert(added_ids.end(), recent_ids.begin(), recent_ids.end());
    std::inplace_merge(added_ids.begin(), added_ids.begin() + static_cast<std::ptrdiff_t>(middle), added_ids.end());
    recent_ids.clear();
}

std::optional<uint64_t> Run::Merge::id_number(const std::string& id) {
    if (id.size() != 16) return std::nullopt;
    uint64_t n = 0;
    for (const char c : id) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        n = n << 4 | static_cast<uint64_t>(d);
    }
    return n;
}

void save_new_record(Run& run) {
    if (!run.merge) {
        NewSet.SaveRecord();
        return;
    }
    if (NewSet.Blank && NewSet.Text.empty() && NewSet.Category.empty() && NewSet.Title.empty()) return;
    Run::Merge& m = *run.merge;
    // The record as it will be stored: its category, its title as SaveRecord makes it.
    const std::string category = NewSet.Category.substr(0, newset::kKubunSize);
    std::string title = NewSet.Title;
    if (title.empty()) title = scrap::cut_bytes(NewSet.Text.substr(0, NewSet.Text.find('\r')), newset::kTitleFromText);
    if (title.empty()) title = "Null ";
    title = scrap::cut_bytes(title, newset::kTitleCut);
    const bool folder = title == scrap::kFolderMarker;
    m.categories.insert(category);
    if (m.take_held(Run::Merge::digest(inspect::note_key(category, title, folder ? "" : NewSet.Text)))) {
        ++run.outcome.merge_held;
        return;
    }
    // New times as SaveRecord gives them, taken here to be looked up.
    if (NewSet.CreateTime == 0) {
        NewSet.UpdateTime = NewSet.CreateTime = static_cast<int32_t>(plat::calendar_time());
        NewSet.CreateTick = plat::tick_count();
    }
    if (NewSet.CreateTick == 0) NewSet.CreateTick = plat::tick_count();
    // The text store finds a text by its identifier: a taken one gets a new tick.
    auto id = [] { return *Run::Merge::id_number(scrap::text_identifier(NewSet.CreateTime, NewSet.CreateTick)); };
    while (m.id_taken(id())) {
        scrap::wait_for_new_tick();
        NewSet.CreateTick = plat::tick_count();
    }
    m.take_id(id());
    NewSet.SaveRecord();
    ++run.outcome.merge_added;
}

std::string backup_stamp() {
    const std::tm t = plat::local_time(plat::calendar_time());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return stamp;
}

const std::vector<const char*>& old_set_files(RunButton button) {
    static const std::vector<const char*> files[] = {
        sets::files_of(sets::SetKind::V3),
        sets::files_of(sets::SetKind::V4),
        sets::files_of(sets::SetKind::V5),
        sets::files_of(sets::SetKind::V6),
    };
    return files[static_cast<int>(button)];
}

void set_trust_old_indexes(bool on) { scrap::set_salvage_old_sets(!on); }
bool trust_old_indexes() { return !scrap::salvage_old_sets(); }

bool conversion_running_in(const std::string& dir) { return plat::lock_held(dir + kLockFile); }

int32_t notes_in_new_set(const std::string& dir) {
    if (!plat::file_exists(dir + newset::kFiles.table)) return 0;
    int32_t notes = 0;
    const std::string problem = inspect::read_set(inspect::SetKind::New, dir, [&notes](const inspect::SetRecord& r) {
        if (!r.folder) ++notes;
    });
    return problem.empty() ? notes : -1;
}

bool make_durable(const std::string& dir, std::string& failed, plat::FileError& cause) {
    for (const char* name : kNewSetFiles) {
        const std::string path = dir + name;
        if (!plat::file_exists(path)) continue;
        const int fd = plat::file_open(path, plat::OpenMode::Existing, &cause);
        const bool synced = fd >= 0 && plat::file_sync(fd, &cause) == 0;
        if (fd >= 0) plat::file_close(fd);
        if (!synced) {
            failed = path;
            return false;
        }
    }
    if (plat::sync_directory(dir, &cause) == 0) return true;
    failed = dir;
    return false;
}

const char* status_text(RunResult result) {
    switch (result) {
    case RunResult::Done: return kDone;
    case RunResult::NoOldData: return kNoOldData;
    case RunResult::OldTableUnreadable: return kOldTableUnreadable;
    case RunResult::BackupFailed: return kBackupFailed;
    case RunResult::NewSetNotMade: return kNewSetFailed;
    case RunResult::OldIndexUnreadable: return kOldIndexFailed;
    case RunResult::TreeNotWritten: return kTreeFailed;
    case RunResult::Incomplete: return kConvertFailed;
    case RunResult::OldSetInUse: return kOldInUse;
    case RunResult::NewSetInUse: return kNewInUse;
    case RunResult::FolderNotWritable: return kNewSetFailed;
    case RunResult::FolderBusy: return kFolderBusy;
    case RunResult::NoSpace: return kNoSpace;
    }
    return kConvertFailed;
}

Run::Run(RunSink& run_sink, RunButton run_button, const RunFolders& folders)
    : sink(run_sink),
      button(run_button),
      data_dir(scrap::set_directory(folders.data.c_str())),
      asked_dir(folders.new_set.empty() ? "" : scrap::set_directory(folders.new_set.c_str())),
      merge_asked(folders.merge) {
    begin_run(*this);
}

void Run::record_failure(RunResult result, const std::string& where) {
    // A set without its tree file is not whole: it is not put in place,
    // whatever else was found before.
    const bool not_whole = result == RunResult::TreeNotWritten && outcome.result == RunResult::Incomplete;
    if (outcome.result != RunResult::Done && !not_whole) return;
    outcome.result = result;
    outcome.where = where;
}

void Run::note_lost_text(int32_t record, const std::string& category, const std::string& title) {
    outcome.lost.push_back(LostText{record, category, title, "", 0});
    record_failure(RunResult::Incomplete, SetDir);
}

void Run::note_cut_text(int32_t record, const std::string& category, const std::string& title, size_t bytes) {
    outcome.cut.push_back(LostText{record, category, title, "", bytes});
    record_failure(RunResult::Incomplete, SetDir);
}

void Run::note_recovered(int32_t record, const std::string& category, const std::string& title,
                         const std::string& detail) {
    outcome.recovered.push_back(LostText{record, category, title, detail, 0});
}

void Run::take_repairs(const T_ISAM_FILE& table, const std::function<void(int32_t, const std::string&)>& each) {
    const std::string name = plat::file_name_of(table.TablePath());
    if (const ProvenRecords* p = table.Proven(); p && p->header_wrong()) {
        std::string line = name + ": ヘッダーの件数は " + std::to_string(p->header_count) + " 件ですが、ファイルには " +
                           std::to_string(p->whole_records) + " 件の記録があります。";
        if (p->header_count > p->whole_records)
            line += "ファイルにある " + std::to_string(p->whole_records) + " 件を読みました";
        else
            line += "件数を超えて残っていた記録のうち " + std::to_string(p->taken.size()) + " 件を読みました";
        if (!p->passed.empty()) line += "（証明できない " + std::to_string(p->passed.size()) + " 件は読んでいません）";
        outcome.repairs.push_back(line);
        for (int32_t r : p->taken) each(r, "ヘッダーの件数を超えて " + name + " に残っていた記録");
    }
    for (const T_ISAM_FILE::IndexRepair& r : table.IndexRepairs()) {
        const std::string index = plat::file_name_of(r.path);
        outcome.repairs.push_back(index + ": 索引が壊れていたため（" + r.why +
                                  "）、テーブルから作り直した順序で読みました。索引で見つからない記録: " +
                                  std::to_string(r.hidden.size()) + " 件");
        for (int32_t h : r.hidden) each(h, "索引 " + index + " では見つからない記録");
    }
}

void Run::take_table_salvage(const T_ISAM_FILE& table) {
    take_repairs(table, [this](int32_t r, const std::string& why) { recovered_.emplace(r - 1, why); });
}

const std::string* Run::recovered_detail(int32_t recno) const {
    auto it = recovered_.find(recno);
    return it == recovered_.end() ? nullptr : &it->second;
}

const std::string* Run::recovered_text_detail(const std::string& text_id) const {
    auto it = recovered_texts_.find(text_id);
    return it == recovered_texts_.end() ? nullptr : &it->second;
}

void Run::take_store_salvage(T_ISAM_FILE& store) {
    if (store_salvage_taken_) return;
    store_salvage_taken_ = true;
    store.CheckOrder("ID");
    std::map<int32_t, std::string> pieces;   // store record (from 1) -> why
    take_repairs(store, [&pieces](int32_t r, const std::string& why) { pieces.emplace(r, why); });
    // The identifiers of those pieces, read from the store as it lies.
    if (store.Session() && !pieces.empty()) {
        for (const auto& [r, why] : pieces) {
            const std::vector<uint8_t> record = store.RawRecord(r);
            if (record.size() < 1 + store::kTextIdLength) continue;
            const std::string id(reinterpret_cast<const char*>(record.data() + 1), store::kTextIdLength);
            if (id[0] != store::kFreeMark) recovered_texts_.emplace(id, "本文の一部が" + why);
        }
    }
    store.Close();
}

bool convert_all(Run& run, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                 const std::function<void(int32_t)>& convert_record) {
    RunOutcome& o = run.outcome;
    const std::string& data_dir = run.data_dir;
    // The 1 ms tick for the run's tick waits, given back in end_run.
    plat::begin_precise_ticks();
    // The folder as the old program saw it: each old file from the folder's
    // VirtualStore mirror when it is there (reset in end_run).
    o.mirror = plat::virtual_store_mirror(data_dir);
    plat::set_read_view(data_dir, o.mirror);

    std::string held;
    if (!old_files_free(run.button, data_dir, held)) {
        run.record_failure(RunResult::OldSetInUse, held);
        end_run(run);
        return false;
    }
    if (open_old() != 0) {
        if (const plat::FileError& why = old_set_cause(old_table); why.kind == plat::FileErrorKind::InUse) {
            run.record_failure(RunResult::OldSetInUse, why.path);
            old_table.Close();
            end_run(run);
            return false;
        }
        run.sink.set_enabled(run.button, false);
        // A table that is there but does not open (damaged, cut short, not
        // readable) is not missing data: say which file could not be read.
        const std::string table = plat::read_view_path(old_table.TablePath());
        if (plat::file_exists(table) && old_table.Open() != 0) {
            run.record_failure(RunResult::OldTableUnreadable, table);
            o.reason = reason_of(old_table.Cause());
        } else
            run.record_failure(RunResult::NoOldData, "");
        old_table.Close();
        end_run(run);
        return false;
    }

    // A new set already there may hold notes the old set never had: it is
    // moved aside when the run publishes its own, never overwritten.
    std::string dir = new_set_directory(run);
    plat::FileError cause;
    bool writable = plat::directory_writable(dir, &cause);
    // Where the old set's folder cannot be written, the old program wrote into its mirror.
    if (!writable && dir == data_dir && !o.mirror.empty() && run.asked_dir.empty()) {
        dir = o.mirror;
        writable = plat::directory_writable(dir, &cause);
    }
    o.new_set_dir = dir;
    // A folder where nothing can be made is said before anything changes.
    if (!writable) {
        run.record_failure(
            cause.kind == plat::FileErrorKind::NoSpace ? RunResult::NoSpace : RunResult::FolderNotWritable, dir);
        o.reason = plat::error_text(cause);
        end_run(run);
        return false;
    }
    // So is a disk without room for the new set.
    if (!room_for_new_set(run, dir)) {
        end_run(run);
        return false;
    }
    // One run at a time in a folder: taken before anything there is moved
    // or made, let go of at the very end of end_run.
    plat::FileError why;
    const plat::LockResult lock = run.lock.take(dir + kLockFile, &why);
    if (lock != plat::LockResult::Taken) {
        if (lock == plat::LockResult::Held) {
            run.record_failure(RunResult::FolderBusy, dir);
        } else {
            run.record_failure(
                why.kind == plat::FileErrorKind::NoSpace ? RunResult::NoSpace : RunResult::FolderNotWritable, dir);
            o.reason = plat::error_text(why);
        }
        end_run(run);
        return false;
    }
    // What an earlier run left unfinished there is finished (or its staging
    // folder removed) before this run stages anything.
    if (const Settling settled = settle_folder(dir); settled.what == Settled::Failed) {
        run.record_failure(settled.publish.cause.kind == plat::FileErrorKind::InUse ? RunResult::NewSetInUse
                                                                                    : RunResult::BackupFailed,
                           settled.publish.failed);
        o.reason = plat::error_text(settled.publish.cause);
        o.earlier = settled.publish.left;
        end_run(run);
        return false;
    }
    // A merge needs a new set there with notes; else the run makes its own.
    const bool merging = run.merge_asked && notes_in_new_set(dir) > 0;
    if (!make_staging(dir, cause)) {
        run.record_failure(cause.kind == plat::FileErrorKind::NoSpace ? RunResult::NoSpace : RunResult::NewSetNotMade,
                           dir + kStagingFolder);
        o.reason = plat::error_text(cause);
        end_run(run);
        return false;
    }
    run.staged = true;
    // Any write into the staging folder that fails keeps its set from being put in place.
    run.staging_watch.emplace(staging_dir(dir));
    plat::FileError merge_cause;
    Run::Merge merge;
    const std::string not_prepared = merging ? prepare_merge(dir, merge, merge_cause) : "";
    // A fatal stop from here on leaves the folder as it was, and says so.
    plat::set_fatal_note(earlier_set_note(dir));
    plat::begin_keeping_files();
    run.keeping_files = true;
    if (dir != data_dir && run.asked_dir.empty()) run.sink.written_elsewhere(dir);

    if (merging ? !begin_merge(run, dir, merge, not_prepared, merge_cause) : !make_new_set(run, staging_dir(dir)))
        return false;

    // From here on, an operation of the run's tables that fails leaves its code there.
    const std::vector<T_ISAM_FILE*> tables = run_tables(old_table);
    for (T_ISAM_FILE* t : tables) t->ClearCode();
    // Every record of the old set, however many; records that cannot be listed
    // are a failure, not an empty set.
    const scrap::CategoryOrder order = scrap::list_in_category_order(old_table);
    if (!order.listed) {
        const std::string& index = order.index_failure;
        Table7.Close();
        run.record_failure(RunResult::OldIndexUnreadable,
                           old_table.TablePath() + (index.empty() ? "" : " (" + index + ")"));
        o.reason = reason_of(old_table.Cause());
        end_run(run);
        return false;
    }
    // Entries of the index that name no record were passed over: the set is
    // converted without them and is incomplete, and the index file is named.
    const std::string stray = old_table.IndexWithStrayEntries();
    if (!stray.empty()) run.record_failure(RunResult::Incomplete, plat::read_view_path(stray));
    // What the old set's files hid, read all the same.
    run.take_table_salvage(old_table);
    const ProvenRecords* proven = old_table.Proven();
    const int32_t n = static_cast<int32_t>(order.records.size());
    o.old_records = proven ? proven->count : order.header_count;
    o.old_passed = proven ? static_cast<int32_t>(proven->passed.size()) : 0;
    o.old_deleted = o.old_records - n - o.old_passed;
    for (int32_t i = 0; i < n; ++i) {
        convert_record(order.records[static_cast<size_t>(i)]);
        run.sink.progress(i + 1, n);
    }
    old_table.Close();
    Table7.Close();
    // A read or write that failed since the records were listed leaves its
    // code: such a new set is incomplete.
    for (const T_ISAM_FILE* t : tables) {
        if (t->Code() == kNoError) continue;
        if (o.engine_code == kNoError) o.engine_code = t->Code();
        run.record_failure(RunResult::Incomplete, SetDir);
    }
    return true;
}

RunOutcome convert_and_end(Run& run, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                           const std::function<void(int32_t)>& convert_record) {
    if (convert_all(run, open_old, old_table, convert_record)) end_run(run);
    return std::move(run.outcome);
}

namespace {

// A run that cannot put its new set in place fails whatever it found before.
void fail_unpublished(RunOutcome& o, RunResult result, const std::string& where, const plat::FileError& cause) {
    o.result = cause.kind == plat::FileErrorKind::NoSpace ? RunResult::NoSpace : result;
    o.where = where;
    o.reason = o.result == RunResult::NoSpace ? plat::error_text(cause) : reason_of(cause);
}

// Flushes the staged new set and publishes it: false, with the run's
// failure, when it stays unpublished.
bool flush_and_publish(Run& run) {
    RunOutcome& o = run.outcome;
    std::string failed;
    plat::FileError cause;
    if (!make_durable(staging_dir(o.new_set_dir), failed, cause)) {
        fail_unpublished(o, RunResult::NewSetNotMade, failed, cause);
        return false;
    }
    const PublishResult published = publish_staged(o.new_set_dir);
    if (!published.ok) {
        // A staged file that cannot be moved into place: the set is not made
        // there; one of the set in place: it cannot be kept.
        const bool staged = published.failed.rfind(staging_dir(o.new_set_dir), 0) == 0;
        const RunResult result = published.cause.kind == plat::FileErrorKind::InUse ? RunResult::NewSetInUse
                                 : staged                                           ? RunResult::NewSetNotMade
                                                                                    : RunResult::BackupFailed;
        fail_unpublished(o, result, published.failed, published.cause);
        o.earlier = published.left;
        return false;
    }
    o.backup = published.backup;
    if (!o.backup.empty()) run.sink.backed_up(o.backup);
    return true;
}

// The staging folder's paths that a message names are said as the folder's own.
std::string in_place(const std::string& path, const std::string& dir) {
    const std::string staging = staging_dir(dir);
    return path.rfind(staging, 0) == 0 ? dir + path.substr(staging.size()) : path;
}

}  // namespace

void end_run(Run& run) {
    RunOutcome& o = run.outcome;
    RunSink& sink = run.sink;
    bool converted = o.result == RunResult::Done || o.result == RunResult::Incomplete;
    // What a merge looked its notes up in is not needed past the last record: let go before the proof.
    run.merge.reset();
    if (run.keeping_files) {
        plat::end_keeping_files();
        run.keeping_files = false;
    }
    // "変換終了" means on disk and in place: the staged set is flushed, then published.
    if (run.staged) {
        run.staged = false;
        plat::set_fatal_note("");
        const plat::FileError unwritten = run.staging_watch ? run.staging_watch->first() : plat::FileError{};
        run.staging_watch.reset();
        // A disk that filled is said as such, whatever else the run found.
        if ((converted && unwritten.kind != plat::FileErrorKind::None) ||
            unwritten.kind == plat::FileErrorKind::NoSpace) {
            fail_unpublished(o, RunResult::NewSetNotMade, unwritten.path, unwritten);
            converted = false;
        }
        if (converted) converted = flush_and_publish(run);
        if (!converted) discard_staging(o.new_set_dir);
        o.where = in_place(o.where, o.new_set_dir);
    }
    // Before its folder was chosen, a run stopped where the new set would have gone first.
    const std::string place = !o.new_set_dir.empty() ? o.new_set_dir
                              : run.asked_dir.empty()  ? run.data_dir
                                                       : run.asked_dir;
    if (!converted && o.earlier.empty() && o.result != RunResult::NoOldData) o.earlier = earlier_set_note(place);
    // The proof and the report, before another run may take the folder.
    const std::string news = finish_run(run);
    plat::set_read_view("", "");
    plat::end_precise_ticks();
    if (converted)
        for (RunButton b : {RunButton::From3, RunButton::From4, RunButton::From5, RunButton::From6})
            sink.set_enabled(b, false);
    const std::string earlier = o.earlier.empty() ? "" : "。" + o.earlier;
    const std::string reason = o.reason.empty() ? "" : "（" + o.reason + "）";
    // One message for one run's news.
    if (o.result == RunResult::Incomplete) {
        std::string text = std::string(kConvertFailed) + "。新しいデータは不完全です";
        if (o.engine_code != kNoError)
            text += "（エラーコード " + std::to_string(o.engine_code) + "）";
        text += ": " + o.where + reason;
        plat::message_box(news.empty() ? text : text + "\n" + news, "警告");
    } else if (o.result == RunResult::Done && !news.empty()) {
        plat::message_box(news, news_caption(o));
    } else if (o.result == RunResult::FolderBusy) {
        // Nothing was changed; the buttons stay as they were.
        plat::message_box(std::string(kFolderBusy) + ": " + o.where + earlier, "警告");
    } else if (o.result == RunResult::OldSetInUse || o.result == RunResult::NewSetInUse) {
        // The buttons stay as they were: the other program lets go, and the person tries again.
        plat::message_box(std::string(status_text(o.result)) + kHeldBy +
                              (sink.from_command_line() ? kRetryCommand : kRetryButton) + ": " + o.where + earlier,
                          "警告");
    } else if (o.result == RunResult::FolderNotWritable) {
        plat::message_box(std::string(kNewSetFailed) + ": " + o.where + "（" + o.reason + "）" + kCopyFolderRemedy +
                              earlier,
                          "警告");
    } else if (o.result != RunResult::Done && o.result != RunResult::NoOldData) {
        plat::message_box(std::string(status_text(o.result)) + ": " + o.where + reason + earlier, "警告");
    }
    sink.set_status(status_text(o.result));
    // The run's last step: the folder is free for the next run.
    run.lock.release();
}

}  // namespace runs

namespace {
T_ISAM_FILE* const kAllTables[] = {&Store6, &Table6, &Table5, &Store7, &Table4, &Table7, &Table3};
}  // namespace

void close_all_tables() {
    for (T_ISAM_FILE* t : kAllTables) t->Close();
}

void set_io_options_of_all_tables(const IoOptions& io) {
    for (T_ISAM_FILE* t : kAllTables) t->SetIoOptions(io);
}

RunOutcome run_from6(RunSink& sink, const runs::RunFolders& folders) {
    runs::Run run(sink, RunButton::From6, folders);
    auto open_old = [&run] { return OldSet6.OpenSet(scrap::kMustExist, run.data_dir.c_str()); };
    auto convert = [&run](int32_t recno) {
        run.take_store_salvage(OldSet6.Kahen.Store());
        runs::read_old_record(run, OldSet6, recno);
        runs::start_new_record(OldSet6);
        NewSet.Flag = OldSet6.Flag;
        // A folder record takes new times; a scrap keeps its own, its tag and its tick.
        if (NewSet.Title != scrap::kFolderMarker) {
            runs::take_tag_and_times(OldSet6);
            NewSet.CreateTick = OldSet6.CreateTick;
        }
        scrap::wait_for_new_tick();
        runs::save_new_record(run);
    };
    if (runs::convert_all(run, open_old, Table6, convert)) {
        // A merge adds the old set's categories to the tree file that was there.
        if ((run.merge ? NewSet.AddToTree(run.merge->categories) : NewSet.WriteTree()) != 0)
            run.record_failure(RunResult::TreeNotWritten, SetDir + newset::kFiles.tree);
        runs::end_run(run);
    }
    return std::move(run.outcome);
}

// Putting a backup of the new set back in place, through the staged publish.
#include "runs/restore_runs.h"

#include <algorithm>
#include <tuple>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"

namespace runs {

namespace {

// The files a whole new set has in every version; the tree file is made
// after version 6 alone.
bool required(const char* name) { return std::string(name) != newset::kFiles.tree; }

// The stamp is cut at fixed places, skipping the hyphen at index 8: "20240305-142530" becomes
// "2024-03-05 14:25:30". It must hold at least 13 characters, as substr throws when it starts past
// the end. A backup that fails a check is still returned, with whole false and the reason in
// problem, so a list can show it.
Backup look_at(const std::string& dir, const std::string& name, const std::string& stamp) {
    Backup b;
    b.name = name;
    b.made = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) +
             ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
    const std::string folder = dir + name + plat::kPathSeparator;
    b.notes = notes_in_new_set(folder);
    std::string missing;
    // A missing tree file is passed over here, since a set made from an older version has none.
    // Missing files are named before an unreadable table, because a table that isn't there cannot
    // be read either.
    for (const char* file : kNewSetFiles)
        if (required(file) && !plat::file_exists(folder + file)) missing += (missing.empty() ? "" : ", ") + std::string(file);
    if (!missing.empty()) b.problem = "missing " + missing;
    else if (b.notes < 0) b.problem = std::string(newset::kFiles.table) + " cannot be read";
    b.whole = b.problem.empty();
    return b;
}

// Copies the file from into to (made afresh); false with the file and cause.
bool copy_file(const std::string& from, const std::string& to, std::string& failed, plat::FileError& cause) {
    const int in = plat::file_open(from, plat::OpenMode::ReadOnly, &cause);
    if (in < 0) {
        failed = from;
        return false;
    }
    const int out = plat::file_open(to, plat::OpenMode::Truncate, &cause);
    bool ok = out >= 0;
    if (!ok) failed = to;
    std::vector<char> buffer(1 << 16);
    // Copies in blocks of 65536 bytes until a read brings nothing. A file of 150000 bytes is read
    // at 0, 65536 and 131072, the last time for 18928 bytes, and the read at 150000 ends the loop.
    // Writing r.done bytes, not the buffer's size, keeps the copy as long as its source. When the
    // target could not be opened the loop is skipped, but the source is still closed.
    for (int64_t at = 0; ok;) {
        const plat::IoResult r = plat::read_exact_at(in, buffer.data(), buffer.size(), at);
        if (r.failed()) {
            cause = r.error;
            failed = from;
            ok = false;
            break;
        }
        if (r.done == 0) break;
        if (!plat::moved_all(plat::write_exact_at(out, buffer.data(), r.done, at), &cause)) {
            failed = to;
            ok = false;
        }
        at += static_cast<int64_t>(r.done);
    }
    if (out >= 0) plat::file_close(out);
    plat::file_close(in);
    return ok;
}

}  // namespace

std::vector<Backup> list_backups(const std::string& dir) {
    std::vector<std::tuple<std::string, int, std::string>> found;   // stamp, number, name
    for (const std::string& name : plat::folders_in(dir)) {
        std::string stamp;
        int number = 0;
        if (inspect::parse_backup_name(name, stamp, number)) found.emplace_back(stamp, number, name);
    }
    // Stamps have a fixed width, so their text order is their time order. The number is compared
    // as an int, which puts "-10" after "-2" within one second; restore_backup relies on the
    // newest being last.
    std::sort(found.begin(), found.end());
    std::vector<Backup> out;
    for (const auto& [stamp, number, name] : found) out.push_back(look_at(dir, name, stamp));
    return out;
}

RestoreOutcome restore_backup(const std::string& dir, const std::string& backup) {
    RestoreOutcome o;
    // One conversion or restore at a time in the folder, and what an
    // interrupted one left settled first.
    plat::FileLock lock;
    const plat::LockResult taken = lock.take(dir + kLockFile, &o.cause);
    if (taken == plat::LockResult::Held) {
        o.result = RestoreResult::FolderBusy;
        return o;
    }
    if (taken != plat::LockResult::Taken) {
        o.result = RestoreResult::Failed;
        o.failed = dir + kLockFile;
        return o;
    }
    // Settling comes before the listing because finishing a publish can move a set into a backup
    // folder, which must then count as the newest. It also comes before make_staging, which would
    // otherwise clear away a journal still needed.
    if (const Settling s = settle_folder(dir); s.what == Settled::Failed) {
        o.result = RestoreResult::Failed;
        o.failed = s.publish.failed;
        o.cause = s.publish.cause;
        o.left = s.publish.left;
        return o;
    }

    const std::vector<Backup> backups = list_backups(dir);
    const Backup* chosen = nullptr;
    if (backup.empty()) {
        if (backups.empty()) {
            o.result = RestoreResult::NoBackups;
            return o;
        }
        chosen = &backups.back();
    } else {
        // Only a name that list_backups found is accepted, so the argument is never used as a path
        // to read from. chosen points into backups, which must stay unchanged until the copying is
        // done.
        for (const Backup& b : backups)
            if (b.name == backup) chosen = &b;
        if (chosen == nullptr) {
            o.result = RestoreResult::NoSuchBackup;
            o.restored = dir + backup;
            return o;
        }
    }
    const std::string from = dir + chosen->name + plat::kPathSeparator;
    o.restored = dir + chosen->name;
    if (!chosen->whole) {
        o.result = RestoreResult::BackupNotWhole;
        o.problem = chosen->problem;
        return o;
    }

    // The backup's files staged and flushed, then published as a run's.
    if (!make_staging(dir, o.cause)) {
        o.result = RestoreResult::Failed;
        o.failed = staging_dir(dir);
        return o;
    }
    const std::string staging = staging_dir(dir);
    for (const char* file : kNewSetFiles) {
        // The set was found whole above, so the file skipped here is the optional tree file.
        if (!plat::file_exists(from + file)) continue;
        if (!copy_file(from + file, staging + file, o.failed, o.cause)) {
            discard_staging(dir);
            o.result = RestoreResult::Failed;
            return o;
        }
    }
    if (!make_durable(staging, o.failed, o.cause)) {
        discard_staging(dir);
        o.result = RestoreResult::Failed;
        return o;
    }
    // No discard_staging after a failed publish: publish_staged has either undone its steps and
    // removed the folder itself, or left the journal there for the next start to finish from.
    const PublishResult p = publish_staged(dir);
    if (!p.ok) {
        o.result = RestoreResult::Failed;
        o.failed = p.failed;
        o.cause = p.cause;
        if (!p.undone) o.left = p.left;
        return o;
    }
    o.backup = p.backup;
    return o;
}

}  // namespace runs

// The staged publish of a new set and the settling of a folder that a run
// left before its publish ended (see publish_runs.h for the journal).
#include "runs/publish_runs.h"

#include <vector>

#include "runs/conversion_runs.h"
#include "engine/index_build.h"

namespace runs {

namespace {

constexpr char kJournalHead[] = "scribl7 publish";
constexpr char kPlanEnd[] = "end";

// A publish's plan, as the journal holds it.
struct Plan {
    std::string dir;                  // the new set's folder
    std::string backup;               // the backup folder's name in dir, or "" when nothing lay in place
    std::vector<std::string> aside;   // files of the set in place
    std::vector<std::string> in;      // staged files
    bool whole = false;               // the plan was written to its end
};

std::string backup_path(const Plan& p) { return p.dir + p.backup + plat::kPathSeparator; }

// A backup folder name after the local time now that nothing in dir has yet.
std::string free_backup_name(const std::string& dir) {
    const std::string base = std::string(inspect::kBackupPrefix) + backup_stamp();
    for (int n = 1;; ++n) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (!plat::file_exists(dir + name) && !plat::directory_exists(dir + name)) return name;
    }
}

std::vector<std::string> new_set_files_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const char* name : kNewSetFiles)
        if (plat::file_exists(folder + name)) out.push_back(name);
    return out;
}

std::string journal_path(const std::string& dir) { return staging_dir(dir) + kJournalFile; }

// Adds text at the end of the journal and flushes it: 0 on success.
int append_to_journal(const std::string& dir, const std::string& text, bool fresh, plat::FileError* cause) {
    const int fd =
        plat::file_open(journal_path(dir), fresh ? plat::OpenMode::Truncate : plat::OpenMode::Existing, cause);
    if (fd < 0) return -1;
    const int64_t end = plat::file_size(fd, cause);
    const bool done = end >= 0 && plat::moved_all(plat::write_exact_at(fd, text.data(), text.size(), end), cause) &&
                      plat::file_sync(fd, cause) == 0;
    plat::file_close(fd);
    return done ? 0 : -1;
}

// The plan in dir's journal; a journal that is not there or not whole gives
// a plan that is not whole.
Plan read_plan(const std::string& dir) {
    Plan p;
    p.dir = dir;
    const int fd = plat::file_open(journal_path(dir), plat::OpenMode::ReadOnly);
    if (fd < 0) return p;
    std::string text;
    const int64_t size = plat::file_size(fd);
    // A plan names a few files: a journal of more than a few pages is not ours.
    if (size > 0 && size < 65536) {
        text.resize(static_cast<size_t>(size));
        if (!plat::read_exact_at(fd, text.data(), text.size(), 0).ok()) text.clear();
    }
    plat::file_close(fd);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    if (lines.empty() || lines[0] != kJournalHead) return p;
    auto known = [](const std::string& name) {
        for (const char* n : kNewSetFiles)
            if (name == n) return true;
        return false;
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l == kPlanEnd) {
            p.whole = p.aside.empty() || !p.backup.empty();   // files to move aside need their folder
            return p;
        }
        if (l.rfind("backup ", 0) == 0) {
            p.backup = l.substr(7) == "-" ? "" : l.substr(7);
            // Only a name of our own making, in the folder itself.
            if (!p.backup.empty() && (p.backup.rfind(inspect::kBackupPrefix, 0) != 0 ||
                                      p.backup.find_first_of(std::string("/\\:") + plat::kPathSeparator) !=
                                          std::string::npos))
                return p;
        } else if (l.rfind("aside ", 0) == 0 && known(l.substr(6))) {
            p.aside.push_back(l.substr(6));
        } else if (l.rfind("in ", 0) == 0 && known(l.substr(3))) {
            p.in.push_back(l.substr(3));
        } else {
            return p;
        }
    }
    return p;
}

// Every folder of the publish and the files of the new set in it, for people.
std::string where_files_lie(const Plan& p) {
    std::string text;
    std::vector<std::string> folders = {p.dir, staging_dir(p.dir)};
    if (!p.backup.empty()) folders.push_back(backup_path(p));
    for (const std::string& folder : folders) {
        std::string files;
        for (const std::string& name : new_set_files_in(folder)) files += (files.empty() ? "" : ", ") + name;
        text += (text.empty() ? "" : "。") + folder + ": " + (files.empty() ? "（なし）" : files);
    }
    return std::string(kPublishHalfway) + text;
}

// A step that failed: its file (its cause is in r.cause, given to the call).
void failed_step(PublishResult& r, const std::string& where) {
    r.ok = false;
    r.failed = where;
}

// Carries out the plan's steps that are not done yet, each added to the
// journal when done; then the journal and the staging folder go.
PublishResult carry_out(const Plan& p) {
    PublishResult r;
    const std::string staging = staging_dir(p.dir);
    if (!p.backup.empty()) {
        r.backup = p.dir + p.backup;
        if (!plat::directory_exists(r.backup)) {
            if (plat::make_directory(r.backup, &r.cause) != 0 ||
                append_to_journal(p.dir, "done backup\n", false, &r.cause) != 0) {
                failed_step(r, r.backup);
                return r;
            }
        }
    }
    for (const std::string& name : p.aside) {
        const std::string from = p.dir + name, to = backup_path(p) + name;
        if (plat::file_exists(to) || !plat::file_exists(from)) continue;
        if (plat::file_rename(from, to, &r.cause) != 0 ||
            append_to_journal(p.dir, "done aside " + name + "\n", false, &r.cause) != 0) {
            failed_step(r, from);
            return r;
        }
    }
    // The set in place stays in the backup whatever happens from here on.
    if (!p.backup.empty() &&
        (plat::sync_directory(backup_path(p), &r.cause) != 0 || plat::sync_directory(p.dir, &r.cause) != 0)) {
        failed_step(r, p.dir);
        return r;
    }
    for (const std::string& name : p.in) {
        const std::string from = staging + name, to = p.dir + name;
        if (!plat::file_exists(from)) continue;
        if (plat::file_rename(from, to, &r.cause) != 0 ||
            append_to_journal(p.dir, "done in " + name + "\n", false, &r.cause) != 0) {
            failed_step(r, from);
            return r;
        }
    }
    if (plat::sync_directory(p.dir, &r.cause) != 0) {
        failed_step(r, p.dir);
        return r;
    }
    // Published: what is left is the empty staging folder and its journal.
    discard_staging(p.dir);
    return r;
}

// Undoes the steps of the plan that were done, the last first; false when
// one cannot be undone.
bool undo(const Plan& p, PublishResult& r) {
    const std::string staging = staging_dir(p.dir);
    for (size_t i = p.in.size(); i-- > 0;) {
        const std::string& name = p.in[i];
        const std::string from = p.dir + name, to = staging + name;
        if (!plat::file_exists(from) || plat::file_exists(to)) continue;
        if (plat::file_rename(from, to, &r.cause) != 0) {
            r.failed = from;
            return false;
        }
    }
    for (size_t i = p.aside.size(); i-- > 0;) {
        const std::string& name = p.aside[i];
        const std::string from = backup_path(p) + name, to = p.dir + name;
        if (!plat::file_exists(from) || plat::file_exists(to)) continue;
        if (plat::file_rename(from, to, &r.cause) != 0) {
            r.failed = from;
            return false;
        }
    }
    if (!p.backup.empty() && plat::directory_exists(r.backup)) plat::remove_directory(r.backup);
    plat::sync_directory(p.dir);
    discard_staging(p.dir);
    return true;
}

}  // namespace

std::string staging_dir(const std::string& dir) { return dir + kStagingFolder + plat::kPathSeparator; }

bool make_staging(const std::string& dir, plat::FileError& cause) {
    return plat::make_directory(dir + kStagingFolder, &cause) == 0;
}

void discard_staging(const std::string& dir) {
    const std::string staging = staging_dir(dir);
    if (!plat::directory_exists(staging)) return;
    // The plan goes first, for good: a staged set that is partly removed is
    // never published.
    if (plat::file_exists(staging + kJournalFile)) {
        plat::file_remove(staging + kJournalFile);
        plat::sync_directory(staging);
    }
    for (const std::string& name : new_set_files_in(staging)) plat::file_remove(staging + name);
    // What a run that stopped while it built an index left.
    for (int which : {1, 2}) {
        const std::string temp = idx_build_temp_path(staging + newset::kFiles.category_index, which);
        if (plat::file_exists(temp)) plat::file_remove(temp);
    }
    plat::remove_directory(dir + kStagingFolder);
    plat::sync_directory(dir);
}

PublishResult publish_staged(const std::string& dir) {
    Plan p;
    p.dir = dir;
    p.aside = new_set_files_in(dir);
    p.in = new_set_files_in(staging_dir(dir));
    if (!p.aside.empty()) p.backup = free_backup_name(dir);
    std::string plan = std::string(kJournalHead) + "\nbackup " + (p.backup.empty() ? "-" : p.backup) + "\n";
    for (const std::string& name : p.aside) plan += "aside " + name + "\n";
    for (const std::string& name : p.in) plan += "in " + name + "\n";
    plan += std::string(kPlanEnd) + "\n";
    // The plan reaches the device before its first step: from then on the
    // publish is finished by whoever comes next, whatever happens here.
    if (PublishResult r; append_to_journal(dir, plan, true, &r.cause) != 0 ||
                         plat::sync_directory(staging_dir(dir), &r.cause) != 0) {
        failed_step(r, journal_path(dir));
        discard_staging(dir);
        return r;
    }
    p.whole = true;
    PublishResult r = carry_out(p);
    if (r.ok) return r;
    if (!undo(p, r)) {
        r.undone = false;
        r.left = where_files_lie(p);
        return r;
    }
    r.backup.clear();
    return r;
}

Settling settle_folder(const std::string& dir) {
    Settling s;
    if (!plat::directory_exists(staging_dir(dir))) return s;
    const Plan p = read_plan(dir);
    if (!p.whole) {
        discard_staging(dir);
        s.what = Settled::Discarded;
        return s;
    }
    s.publish = carry_out(p);
    s.what = s.publish.ok ? Settled::Finished : Settled::Failed;
    if (!s.publish.ok) {
        s.publish.undone = false;
        s.publish.left = where_files_lie(p);
    }
    return s;
}

Settling settle_folder_unless_running(const std::string& dir) {
    if (!plat::directory_exists(staging_dir(dir))) return {};
    plat::FileLock lock;
    plat::FileError cause;
    const plat::LockResult taken = lock.take(dir + kLockFile, &cause);
    if (taken == plat::LockResult::Held) return {Settled::Running, {}};
    if (taken != plat::LockResult::Taken) {
        Settling s{Settled::Failed, {}};
        s.publish.ok = false;
        s.publish.undone = false;
        s.publish.failed = dir + kLockFile;
        s.publish.cause = cause;
        s.publish.left = where_files_lie(read_plan(dir));
        return s;
    }
    return settle_folder(dir);
}

}  // namespace runs

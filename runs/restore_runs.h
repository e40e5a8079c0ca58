// Putting a backup of the new set back in place. Each run that published a
// new set over an earlier one left that one in a backup folder beside it
// (scribl7-backup-YYYYMMDD-HHMMSS, "-2" and on when the second was taken).
// A restore copies a backup's files into the staging folder, flushes them and
// publishes them as a run publishes its new set (the journal, the lock, the
// settling of an interrupted publish: publish_runs.h): the set in place goes
// into a backup folder of its own, so a restore is undone by restoring that
// one, and a restore that is killed leaves a whole set in place, the earlier
// or the restored. The backup itself stays as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/verify.h"
#include "platform/platform.h"

namespace runs {

// A backup folder in the new set's folder, as a restore sees it.
struct Backup {
    std::string name;     // the folder's name
    std::string made;     // when it was made, "YYYY-MM-DD HH:MM:SS" (local time, from its name)
    int32_t notes = -1;   // its notes (scraps that are not folder records); -1 when its table cannot be read
    // Whether it holds a whole new set: the table, both indexes, the texts
    // and their index there (the tree file too when the set had one) and its
    // table readable; else what is missing or unreadable.
    bool whole = false;
    std::string problem;
};

// The backup folders in dir (ending with the separator), oldest first.
std::vector<Backup> list_backups(const std::string& dir);

enum class RestoreResult {
    Done,            // the backup's set is in place
    NoBackups,       // no backup was named and dir has none
    NoSuchBackup,    // the backup named is not a folder in dir
    BackupNotWhole,  // the backup holds no whole set (Backup::problem)
    FolderBusy,      // a conversion is running in dir
    Failed,          // a file could not be copied, flushed or moved (failed, cause)
};

struct RestoreOutcome {
    RestoreResult result = RestoreResult::Done;
    std::string restored;   // the backup folder put back (its path), when known
    std::string problem;    // BackupNotWhole: what the backup lacks
    std::string backup;     // where the set that was in place went, or "" when none was there
    std::string failed;     // the file or folder that failed
    plat::FileError cause;  // why
    // A publish that could be neither done nor undone: where the files lie
    // (the next start finishes it); "" when the folder is as it was.
    std::string left;
};

// Puts the backup named backup (a folder name in dir; "" for the newest) back
// in place in dir (ending with the separator). Every refusal and failure
// leaves dir as it was (but for a publish that could be neither done nor
// undone, see RestoreOutcome::left).
RestoreOutcome restore_backup(const std::string& dir, const std::string& backup);

}  // namespace runs

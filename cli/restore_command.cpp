// scrapset restore: puts a backup of the new set back in place, or lists the
// backups of a folder (runs/restore_runs.h).
#include <cstdio>

#include "platform/platform.h"
#include "runs/publish_runs.h"
#include "runs/restore_runs.h"
#include "cli/commands.h"
#include "cli/options.h"

namespace cli {

namespace {

// A backup given as a path names its folder by its last part.
std::string folder_name(std::string backup) {
    while (!backup.empty() && (backup.back() == '/' || backup.back() == plat::kPathSeparator)) backup.pop_back();
    // Both separators are looked for, since a path may be typed with '/' on a platform whose own
    // separator differs. With the trailing ones gone, "sets/old/" ends as "old"; a bare name comes
    // back unchanged.
    const size_t cut = backup.find_last_of(std::string("/") + plat::kPathSeparator);
    return cut == std::string::npos ? backup : backup.substr(cut + 1);
}

// Having no backups is an answer, not a failure, so the status is kOk in that case as well.
int list(const std::string& dir) {
    const std::vector<runs::Backup> backups = runs::list_backups(dir);
    if (backups.empty()) {
        std::printf("no backups (%s*) in %s\n", inspect::kBackupPrefix, dir.c_str());
        return kOk;
    }
    for (const runs::Backup& b : backups) {
        // A negative count means that the number of notes is not known.
        const std::string notes = b.notes < 0 ? "?" : std::to_string(b.notes);
        std::printf("%s  %s  %s note%s  %s\n", b.name.c_str(), b.made.c_str(), notes.c_str(), b.notes == 1 ? "" : "s",
                    b.whole ? "whole set" : ("not a whole set: " + b.problem).c_str());
    }
    return kOk;
}

}  // namespace

// Everything that can be wrong with the arguments is settled before restore_backup is called, so a
// usage error or a missing folder leaves the files alone.
int restore_command(const Args& args) {
    bool list_only = false;
    std::vector<std::string> operands;
    // The flag may stand before or after the folder, because the operands are only collected here
    // and counted once the reading is over.
    const std::string problem = read_arguments(args, {{"--list", "", set_flag(list_only)}},
                                               [&operands](const std::string& a) -> std::string {
                                                   if (operands.size() == 2) return "too many operands";
                                                   operands.push_back(a);
                                                   return "";
                                               });
    if (!problem.empty()) return usage_error("restore", problem);
    if (operands.empty()) return usage_error("restore", "no folder given");
    if (list_only && operands.size() > 1) return usage_error("restore", "--list takes the folder alone");
    if (!plat::directory_exists(operands[0])) {
        std::fprintf(stderr, "scrapset restore: %s: no such folder\n", operands[0].c_str());
        return kFailure;
    }
    const std::string dir = absolute_dir(operands[0]);
    if (list_only) return list(dir);

    // Without a second operand the name stays empty, which leaves the choice to restore_backup;
    // the help promises the newest.
    const std::string backup = operands.size() > 1 ? folder_name(operands[1]) : "";
    const runs::RestoreOutcome o = runs::restore_backup(dir, backup);
    switch (o.result) {
    case runs::RestoreResult::Done:
        std::printf("the new set in %s is now the one from %s\n", dir.c_str(), o.restored.c_str());
        // The command printed for undoing the restore uses the bare folder name, the same form
        // that the second operand is cut down to. When no set was moved away there is nothing to
        // undo and the line is left out.
        if (!o.backup.empty())
            std::printf("the new set that was in place has been moved to %s (scrapset restore %s %s puts it back)\n",
                        o.backup.c_str(), dir.c_str(), folder_name(o.backup).c_str());
        return kOk;
    case runs::RestoreResult::NoBackups:
        std::fprintf(stderr, "scrapset restore: no backups (%s*) in %s; nothing changed\n", inspect::kBackupPrefix,
                     dir.c_str());
        return kFailure;
    case runs::RestoreResult::NoSuchBackup:
        std::fprintf(stderr,
                     "scrapset restore: no backup folder %s in %s ('scrapset restore --list %s' lists them); "
                     "nothing changed\n",
                     backup.c_str(), dir.c_str(), dir.c_str());
        return kFailure;
    // Here o.restored names the backup that was refused, not one that was put in place.
    case runs::RestoreResult::BackupNotWhole:
        std::fprintf(stderr, "scrapset restore: %s holds no whole new set (%s); nothing changed\n",
                     o.restored.c_str(), o.problem.c_str());
        return kFailure;
    case runs::RestoreResult::FolderBusy:
        std::fprintf(stderr, "scrapset restore: a conversion is running in %s; nothing changed\n", dir.c_str());
        return kFailure;
    case runs::RestoreResult::Failed:
        std::fprintf(stderr, "scrapset restore: %s: %s\n", o.failed.c_str(), plat::error_text(o.cause).c_str());
        // What is left halfway decides the second line: with nothing in o.left the old set still
        // stands, else the user is told where the files are.
        if (o.left.empty()) std::fprintf(stderr, "  nothing changed: the new set in place is the one before\n");
        else std::fprintf(stderr, "  %s%s\n", runs::kPublishHalfway, o.left.c_str());
        return kFailure;
    }
    // Each case above returns, so only a result without a case gets here, and it counts as a
    // failure.
    return kFailure;
}

}  // namespace cli

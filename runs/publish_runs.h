// The staged publish of a new set. A run writes the new set into a staging
// folder beside its place, flushes it, and only then publishes it: the set
// that lay in the place moves into a backup folder, the staged files move
// into the place. The publish is a plan written into a journal in the staging
// folder and flushed before its first step; each step done is added to the
// journal and flushed before the next. Whatever opens the folder next finishes
// a publish whose plan is whole, and removes a staging folder that holds no
// whole plan (its run never reached its publish). So the new set in its
// place is always a whole one: the earlier, or the new.
//
//   <dir>/scribl7-staging/            the staged new set, then the journal
//   <dir>/scribl7-staging/publish.journal
//       scribl7 publish                  first line
//       backup <folder name>|-           where the set in place goes ("-": none there)
//       aside <file>                     each file of the set in place, in order
//       in <file>                        each staged file, in order
//       end                              the plan is whole from here on
//       done backup | done aside <file> | done in <file>    each step carried out
//
// A step's rename is done exactly when its source is gone and its target is
// there, so the plan alone tells what is left to do; the lines of the steps
// done say how far a publish came.
#pragma once

#include <string>

#include "platform/platform.h"

namespace runs {

inline constexpr char kStagingFolder[] = "scribl7-staging";
inline constexpr char kJournalFile[] = "publish.journal";
// What a publish that could be neither done nor undone says first, before
// every folder and its files.
inline constexpr char kPublishHalfway[] =
    "新しいデータの入れ替えが途中で止まりました（次にこのフォルダで変換するか scrapset を使うと完了します）。"
    "ファイルの場所: ";

// The staging folder of the new set's folder dir; both end with the separator.
std::string staging_dir(const std::string& dir);

// What a publish did, or what stopped it.
struct PublishResult {
    bool ok = true;
    std::string backup;     // where the set that lay in place went, or ""
    std::string failed;     // the file or folder of the step that failed
    plat::FileError cause;  // why
    // When a step failed: the steps done were undone and the staging folder
    // removed, so the folder is as it was before the run; else where the
    // files lie now (for people: every folder and its files), and the
    // journal stays for the next start to finish the publish.
    bool undone = true;
    std::string left;
};

// Makes the staging folder of dir afresh (the caller has settled the folder
// first); false with the cause.
bool make_staging(const std::string& dir, plat::FileError& cause);

// Publishes the staged new set of dir, whose files the run has flushed: the
// plan first, then its steps. A step that fails is undone with the steps
// before it (each rename checked), the staging folder removed.
PublishResult publish_staged(const std::string& dir);

// Removes the staging folder of dir and what a run left in it (a run that
// fails or is refused before its publish).
void discard_staging(const std::string& dir);

// What settling a folder found there and did.
enum class Settled {
    Nothing,     // no staging folder
    Running,     // a run holds the folder's lock: its staging folder is its own
    Discarded,   // a staging folder whose run never reached its publish: removed
    Finished,    // an interrupted publish: finished
    Failed,      // an interrupted publish that cannot be finished now (see publish)
};
struct Settling {
    Settled what = Settled::Nothing;
    PublishResult publish;
};

// Finishes an interrupted publish in dir or removes the staging folder of a
// run that never reached its publish. The caller holds dir's lock.
Settling settle_folder(const std::string& dir);
// The same for a program that only reads the folder: when dir has a staging
// folder and no run holds its lock, takes the lock for the settling.
Settling settle_folder_unless_running(const std::string& dir);

}  // namespace runs

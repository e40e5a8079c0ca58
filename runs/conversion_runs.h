// The conversion runs: each reads one old scrap set in category order and
// writes the new set beside it. A run is a plain function that reports to a
// RunSink as it goes (the window and the command-line tool each provide one)
// and returns its outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/digest.h"
#include "engine/io_options.h"
#include "platform/platform.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"
#include "inspect/verify.h"

// The four conversion buttons, by the version each converts from, in order
// (the form names the first one "Convert").
enum class RunButton { From3, From4, From5, From6 };

// An old note that the run names in its outcome: a text that could not be read
// (converted empty), a text cut at damage in the old files (converted with what
// could be read), or a note that came from a damaged part of the old set (an
// index that hid it, a record past a stale header count, a text found without
// the store's index). Category and title are the old record's Shift_JIS bytes.
struct LostText {
    int32_t record = 0;   // 0-based number in the old table
    std::string category;
    std::string title;
    std::string detail;   // what happened, in Japanese (UTF-8); "" when nothing more is known
    size_t bytes = 0;     // a cut text: the bytes kept
};

// How a run ended. Each has its status text (runs::status_text).
enum class RunResult {
    Done,                // everything converted: "変換終了"
    NoOldData,           // the old set is not there; nothing happened
    OldTableUnreadable,  // the old table is there but does not open
    BackupFailed,        // an existing new set could not be moved aside; nothing happened
    NewSetNotMade,       // the new set could not be created
    OldIndexUnreadable,  // the old records could not be listed in category order
    TreeNotWritten,      // the set was converted, its tree file not written
    Incomplete,          // converted, but something could not be read or written
    OldSetInUse,         // another program holds an old file; nothing happened
    NewSetInUse,         // another program holds a file of the new set there; nothing happened
    FolderNotWritable,   // no new set can be made in the folder; nothing happened
    FolderBusy,          // another run is converting into the folder; nothing happened
    NoSpace,             // the new set does not fit on the disk, or a write of it found the disk full;
                         // nothing happened
};

// How a run ended, as the run returns it. The first failure is the result; a
// later one does not replace it.
struct RunOutcome {
    RunResult result = RunResult::Done;
    std::string where;             // the file or folder the failure concerns
    int engine_code = 0;           // the engine's code left by a failed read or write
    std::vector<LostText> lost;    // records whose text could not be read
    std::vector<LostText> cut;     // records whose text was cut at damage in the old files
    std::vector<LostText> recovered;   // notes taken from damaged parts of the old set, whole
    std::vector<std::string> repairs;  // each damaged old file and what the run read instead (Japanese, UTF-8)
    std::string report;            // the report written beside the new set, or ""
    std::string report_error;      // the report that could not be written and why, or ""
    std::optional<inspect::VerifyResult> proof;   // the new set held against the old one after the run, when it was
    int32_t old_records = 0;       // records of the old table as its files prove them (deleted ones included)
    int32_t old_deleted = 0;       // of those, marked deleted
    int32_t old_passed = 0;        // of those, past a header's count and not proven by the files: not read
    std::string backup;            // where an existing new set was moved, or ""
    std::string reason;            // the system's words for the failure, or ""
    std::string mirror;            // the folder's VirtualStore mirror the old set was read through, or ""
    std::string new_set_dir;       // where the new set is written ("" before that is known)
    // A merge into the new set that was there (RunFolders::merge): the run
    // merged, the old records (notes and folder records) it appended, and
    // those that set held already.
    bool merged = false;
    int32_t merge_added = 0;
    int32_t merge_held = 0;
    // After a run that did not publish its new set: where the earlier new set
    // lies (still in place, or, when a step could be neither done nor undone,
    // every folder and its files), for people; "" after a published run.
    std::string earlier;
};

class RunSink {
public:
    virtual ~RunSink() = default;
    // Caption of the status line (UTF-8).
    virtual void set_status(const std::string& text) = 0;
    virtual void set_enabled(RunButton button, bool enabled) = 0;
    // Called as records are done; lets a window repaint.
    virtual void progress(long done, long total) = 0;
    // The new set that lay in the folder was moved into this folder when the
    // run put its new set in place (called after the last record).
    virtual void backed_up(const std::string& folder) { (void)folder; }
    // The new set goes into this folder, not beside the program: the folder's
    // VirtualStore mirror, where the old program wrote (called before the
    // first record; the window says so after the run, runs::kWrittenTo).
    virtual void written_elsewhere(const std::string& folder) { (void)folder; }
    // The run was started by a command, not by a button: the messages say
    // to run the command again.
    virtual bool from_command_line() const { return false; }
};

// The program's scrap-set objects.
extern CSCRAPSet NewSet;
extern CSCRAP OldSet3;
extern CSCRAPSet4 OldSet4;
extern CSCRAPSet5 OldSet5;
extern CSCRAPSet6 OldSet6;

namespace runs {
// The caption of the messages of a run that went well: the window's own
// (form::kCaption, which the windows hold it to).
inline constexpr char kProgramCaption[] = "Scribbletonコンバータ";
inline constexpr char kNoOldData[] = "カレントディレクトリに旧データはありません";
inline constexpr char kOldTableUnreadable[] = "旧データのテーブルファイルを読めません";
inline constexpr char kDone[] = "変換終了";
inline constexpr char kNewSetFailed[] = "新しいデータを作成できませんでした";
inline constexpr char kOldIndexFailed[] = "旧データの索引を読めませんでした";
inline constexpr char kTreeFailed[] = "ツリーファイルを書き込めませんでした";
inline constexpr char kConvertFailed[] = "変換中に読み書きできないデータがありました";
inline constexpr char kBackupFailed[] = "既存の新しいデータを退避できませんでした";
inline constexpr char kOldInUse[] = "旧データがほかのプログラムで使用中です";
inline constexpr char kNewInUse[] = "新しいデータがほかのプログラムで使用中です";
inline constexpr char kFolderBusy[] = "このフォルダではほかの変換が実行中です";
inline constexpr const char* kNoSpace = plat::kNoSpaceText;
// What the message box adds after an "in use" status, before the file: who
// may hold it, then what to do in a window or on the command line.
inline constexpr char kHeldBy[] =
    "。Scribbleton、またはウイルス対策ソフトや検索のインデックス作成などのほかのプログラムがファイルを使っています。"
    "そのプログラムがファイルを閉じてから、";
inline constexpr char kRetryButton[] = "もう一度ボタンを押してください";
inline constexpr char kRetryCommand[] = "もう一度コマンドを実行してください";
// What the message box adds after a folder that cannot be written and its reason.
inline constexpr char kCopyFolderRemedy[] =
    "。フォルダをドキュメントなどの書き込める場所にコピーして、そこでコンバータを起動してください"
    "（コマンドラインでは scrapset convert 旧データのフォルダ --to 新しいフォルダ）";
// After a run whose new set went into the VirtualStore mirror: this text, then the folder.
inline constexpr char kWrittenTo[] = "新しいデータは次のフォルダに作成しました: ";
// Every text a run can put on the status line.
inline constexpr const char* kStatusTexts[] = {kNoOldData,      kOldTableUnreadable, kDone,          kNewSetFailed,
                                               kOldIndexFailed, kTreeFailed,         kConvertFailed, kBackupFailed,
                                               kOldInUse,       kNewInUse,           kFolderBusy,    kNoSpace};
// The files of the new set that a run moves aside before it makes a new one.
inline constexpr const char* kNewSetFiles[] = {
    newset::kFiles.table, newset::kFiles.category_index, newset::kFiles.second_index,
    newset::kFiles.texts, newset::kFiles.store_index,    newset::kFiles.tree};

// The lock file a run holds in the folder of the new set from before it moves
// or makes anything there to its end: one conversion at a time in a folder.
inline constexpr char kLockFile[] = "scrapconv.lock";
// True when a run holds the lock of dir (ending with a separator) now.
bool conversion_running_in(const std::string& dir);

// Flushes every file of the new set in dir (ending with a separator) to the
// device, then the folder (the files' names). False with the file or folder
// that could not be flushed in failed, and why in cause.
bool make_durable(const std::string& dir, std::string& failed, plat::FileError& cause);

// The files of each version's old set, by the button that converts it.
const std::vector<const char*>& old_set_files(RunButton button);

// Where a run reads the old set and puts the new one.
struct RunFolders {
    std::string data;           // the old set's folder (the window's: the program's own)
    // The folder the new set is asked into; "" (the window's): beside the old
    // set, or in its VirtualStore mirror where the old program wrote.
    std::string new_set = "";
    // The new set already in that folder, when it holds notes, is merged into
    // (its notes kept, the old set's notes that it does not hold yet appended
    // after them) instead of moved aside into a backup folder.
    bool merge = false;
};

// The notes (scraps that are not folder records) of the new set in dir
// (ending with the separator), as a window asks before a run whether to
// merge; 0 when dir holds no new set or one without notes, -1 when it holds
// one that cannot be read.
int32_t notes_in_new_set(const std::string& dir);

// The local time now as YYYYMMDD-HHMMSS: the stamp in the names of the
// backup folder and of the run's report.
std::string backup_stamp();

// The status line of each result.
const char* status_text(RunResult result);

// One run from its start to its end: what it was asked, what it holds while
// it works and what it has found. The run's function makes it and hands it
// to each step; the run returns its outcome.
class Run {
public:
    // The run's times and ticks start here (begin_run).
    Run(RunSink& sink, RunButton button, const RunFolders& folders);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    RunSink& sink;
    const RunButton button;
    const std::string data_dir;    // the old set's folder, ending with the separator
    const std::string asked_dir;   // the folder asked for the new set, ending with the separator, or ""
    RunOutcome outcome;

    // The lock of the new set's folder, held from before anything there is
    // moved or made to the run's very end.
    plat::FileLock lock;
    // The run keeps its files open across the close after every record, from
    // the making of its staging folder to its publish.
    bool keeping_files = false;
    // The run has made its staging folder (in outcome.new_set_dir).
    bool staged = false;
    // RunFolders::merge as the run was asked.
    const bool merge_asked;
    // A merge: the staged set began as a copy of the set in place. What it
    // holds, as the run looks a record up before appending it: a few bytes a
    // note, whatever its text.
    struct Merge {
        // A note's key (inspect::note_key) by its 128-bit digest.
        using Digest = ::Digest;
        static Digest digest(const std::string& key);
        // The text identifiers a run gives (16 upper-case hex digits) as the
        // numbers they spell; an identifier of any other form is never asked for.
        static std::optional<uint64_t> id_number(const std::string& id);

        // The notes and folder records of the set in place, each once with
        // its copies not met yet, sorted (held_sorted).
        std::vector<std::pair<Digest, int32_t>> held;
        // Sorts held and counts each note's copies once; then take_held
        // finds a note and counts one of its copies off.
        void held_sorted();
        bool take_held(const Digest& note);

        // The text identifiers taken: those of the set in place sorted, the
        // ones a run gives after them kept aside a few at a time.
        void take_id(uint64_t id);
        bool id_taken(uint64_t id) const;
        void ids_sorted();    // after the set in place's identifiers
        std::vector<uint64_t> ids, added_ids, recent_ids;
        std::set<std::string> categories;    // the old set's categories, as stored
    };
    std::optional<Merge> merge;
    // The first write into the staging folder that failed, from its making to the publish.
    std::optional<plat::FailureWatch> staging_watch;
    // The run's times and ticks, the window its new times must lie in.
    inspect::RunWindow window;

    // Records a failure of the run; the first one recorded is its result.
    void record_failure(RunResult result, const std::string& where);
    // The reader found that the text of this old record could not be read.
    void note_lost_text(int32_t record, const std::string& category, const std::string& title);
    // ... or could be read only up to damage in the old files: bytes were kept.
    void note_cut_text(int32_t record, const std::string& category, const std::string& title, size_t bytes);
    // The old note came from a damaged part of the old set, whole.
    void note_recovered(int32_t record, const std::string& category, const std::string& title,
                        const std::string& detail);

    // What the run read from the damaged parts of the old table: its repairs
    // into the outcome, the records it hid (from 0) kept for recovered_detail.
    void take_table_salvage(const T_ISAM_FILE& table);
    // What the run read from a damaged part of the old set about record recno
    // (from 0): why it would have been lost, or null when it was not.
    const std::string* recovered_detail(int32_t recno) const;
    // Version 6: the text identifiers whose pieces the store's files hid (a
    // store index that was replaced, pieces past its table's header count),
    // and what was found, once per run; store is the old store (opened when
    // closed).
    void take_store_salvage(T_ISAM_FILE& store);
    // Why the text of that identifier would have been lost, or null.
    const std::string* recovered_text_detail(const std::string& text_id) const;

private:
    // The repairs of a table read with salvage into the outcome, and the
    // records each concerns (from 1) with why they would have been lost.
    void take_repairs(const T_ISAM_FILE& table, const std::function<void(int32_t, const std::string&)>& each);

    // What the run read from damaged parts of the old set: record (from 0) ->
    // why it would have been lost; text identifier -> the same.
    std::map<int32_t, std::string> recovered_;
    std::map<std::string, std::string> recovered_texts_;
    bool store_salvage_taken_ = false;
};

// The steps every run shares. open_old opens the old set in must-exist mode
// in the run's data folder (0 when it is there); convert_record reads the old
// record with the given number and saves it into NewSet. Returns true when
// every record was converted (a read or write that failed meanwhile has made
// the outcome incomplete); the run goes on with its own last steps and ends
// with end_run. On false the run has already ended.
// Before anything is written, the old set's folder is looked at as the old
// program saw it (plat::virtual_store_mirror, plat::set_read_view) and the
// folder of the new set chosen; an old file or a file of the new set that
// another program holds ends the run with nothing changed and the buttons as
// they were.
bool convert_all(Run& run, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                 const std::function<void(int32_t)>& convert_record);
// The same for a run without last steps of its own: convert_all, then
// end_run when it has not ended; the run's outcome.
RunOutcome convert_and_end(Run& run, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                           const std::function<void(int32_t)>& convert_record);

// Tests only: the runs read the old set through its own indexes and header
// counts as they lie, trusting them (the way a damaged set loses notes), so
// that a test can show what the proof after such a run finds. Off by default.
void set_trust_old_indexes(bool on);
bool trust_old_indexes();

// Reads record recno (from 0) of an old set with its text; a text that could
// not be read whole is noted in the run (note_lost_text, note_cut_text), a
// note that came from a damaged part of the old set too (note_recovered).
template <class Reader>
void read_old_record(Run& run, Reader& old, int32_t recno) {
    old.RecNo = recno;
    old.ReadScrap(true);
    const std::string* detail = run.recovered_detail(recno);
    if constexpr (requires { old.TextId; })
        if (!detail && old.Title != scrap::kFolderMarker) detail = run.recovered_text_detail(old.TextId);
    if (detail) run.note_recovered(recno, old.Category, old.Title, *detail);
    if (!old.TextLost) return;
    // What could be read up to the damage is kept; a text of which nothing
    // could be read is lost.
    if (old.Text.empty()) run.note_lost_text(recno, old.Category, old.Title);
    else run.note_cut_text(recno, old.Category, old.Title, old.Text.size());
}

// Starts NewSet's next record (ClearRecord) with the category, title and text
// that an old set's reader holds.
template <class Reader>
void start_new_record(const Reader& old) {
    NewSet.ClearRecord();
    NewSet.Category = old.Category;
    NewSet.Title = old.Title;
    NewSet.Text = old.Text;
}

// Saves NewSet's record (CSCRAPSet::SaveRecord). In a merge, a record that
// the set held before the run (the same category, title and text, each copy
// counted once) is not saved again; one whose text identifier is taken gets
// a new creation tick, so that no text of the set is replaced.
void save_new_record(Run& run);

// Takes the tag and the creation and update times that an old set's reader
// holds (versions 5 and 6 keep them) into NewSet's record.
template <class Reader>
void take_tag_and_times(const Reader& old) {
    NewSet.UpdateTime = old.UpdateTime;
    NewSet.CreateTime = old.CreateTime;
    NewSet.Tag = old.Tag;
}

// Ends the run: a converted set is made durable in its staging folder
// (every file and the folder flushed to the device) and published in place
// (the set that lay there into a backup folder); a set that cannot be flushed
// or published is not, and the folder is left as it was. A published set is
// proven against the old set and, when there is news, reported beside it
// (runs/run_report.h). Then the conversion buttons are disabled when the set
// was published, a failure (with where the earlier new set lies) or the
// run's news shown in one message box, the status line set and, last, the
// folder's lock let go of.
void end_run(Run& run);
}  // namespace runs

// Closes every table of the program's scrap sets, in the order in which the
// program's end destroys them (as that end closes them).
void close_all_tables();
// Gives every table of the program's scrap sets the way of moving bytes that
// its next open uses (tests compare the plain and the buffered way).
void set_io_options_of_all_tables(const IoOptions& io);

// The runs behind the four buttons, each on the old set in folders.data.
RunOutcome run_from3(RunSink& sink, const runs::RunFolders& folders);
RunOutcome run_from4(RunSink& sink, const runs::RunFolders& folders);
RunOutcome run_from5(RunSink& sink, const runs::RunFolders& folders);
RunOutcome run_from6(RunSink& sink, const runs::RunFolders& folders);
// Any of them.
using ConversionRun = RunOutcome (*)(RunSink&, const runs::RunFolders&);

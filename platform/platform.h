// The converter's small platform layer: everything the rest of the program needs
// from the operating system goes through here (program directory, tick count,
// calendar time, message box, fatal exit, low-level file calls, Shift_JIS
// text for people, the console).
//
// Two backends implement it, POSIX and Win32, chosen by the build; this layer
// stands above both. Tests and benchmarks may replace the tick source, the
// calendar source, the program directory and the message-box handler; the
// file calls reach the backend through an interface (file_calls.h) where
// tests put a layer of their own that counts them and makes them fail
// (platform/testing/file_faults.h), whichever backend is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Path separator of this platform; the program directory ends with it.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The name of the file at path: what follows its last separator ('/' too).
inline std::string file_name_of(const std::string& path) {
    const size_t sep = path.find_last_of(std::string("/") + kPathSeparator);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Directory of the program file, up to and including the last separator.
std::string program_dir();
// Tests only: stands dir in for the program directory (of the windows, and of
// a set opened without a folder). An empty string restores the directory of
// the running executable.
void set_test_program_dir(const std::string& dir);

// 32-bit millisecond tick count (wraps around after about 49.7 days).
uint32_t tick_count();
// Replaces the tick source; an empty function restores the real one.
void set_tick_source(std::function<uint32_t()> source);
// A short sleep between two readings of the tick count while waiting for it to move.
void tick_wait_pause();

// Calendar time in seconds, as the C library's time() gives it.
std::time_t calendar_time();
void set_calendar_source(std::function<std::time_t()> source);
// Local broken-down time of t.
std::tm local_time(std::time_t t);

// Shows a message with a caption and an OK button (text and caption are UTF-8).
// Without a window the message goes to standard error; a window installs its
// own handler.
void message_box(const std::string& text, const std::string& caption);
void set_message_box_handler(std::function<void(const std::string&, const std::string&)> handler);
// The system's own message box (Windows: MessageBox with an OK button and the
// icon of the message's kind); where the system has none, standard error. A
// window program installs it as the handler.
void system_message_box(const std::string& text, const std::string& caption);
// A message's kind, which its box shows by its icon: a message captioned
// "警告" is a warning, every other one information.
enum class MessageKind { Information, Warning };
MessageKind message_kind(const std::string& caption);

// Ends the program through the C library's exit (static objects are
// destroyed, so open tables are closed). A fatal handler, when one is set,
// sees the stop first: tests and fuzzers throw from it to go on.
[[noreturn]] void fatal_exit(int status);
void set_fatal_handler(std::function<void(int status)> handler);
// Every fatal stop with a message: the message box captioned "警告" with an
// OK button shows text exactly as given (followed by ": " and the file when
// one is named, then by "。" and the note when one is set), then the program
// ends with status 1.
[[noreturn]] void fatal_stop(const std::string& text, const std::string& file = "");
// What a fatal stop adds for people while some work is under way (a run:
// where the earlier new set lies); "" for nothing.
void set_fatal_note(const std::string& note);

// ---- Low-level file calls -------------------------------------------------
// All transfers are binary. Descriptors are plain ints, -1 for none.
// Each call that fails sets *error (when error is given) to its cause.

// Why a file call failed, in the system's terms. Every call that can fail
// gives its cause to the caller that asks for it (a FileError* that is set
// when the call fails, or the IoResult of a transfer); nothing here keeps a
// last error for later.
enum class FileErrorKind {
    None,
    NotFound,       // no such file or folder
    AccessDenied,   // permissions, a read-only medium or attribute
    InUse,          // another program holds the file (a sharing or lock violation)
    NoSpace,        // the disk is full
    Other,
};
struct FileError {
    FileErrorKind kind = FileErrorKind::None;
    long code = 0;      // errno, or GetLastError() on Windows; 0 for a failure a test made up
    std::string path;   // the path of the call, when it named one
    bool failed() const { return kind != FileErrorKind::None; }
};
// A disk that is full, for people, in the words a failure's cause adds.
inline constexpr char kNoSpaceText[] = "ディスクの空き容量が足りません";

// While it lives, keeps the first failure of a call on a path in folder
// (ending with the separator), a file not being there aside: the work that
// writes a folder holds one to learn whether any of its writes failed.
class FailureWatch {
public:
    explicit FailureWatch(std::string folder);
    ~FailureWatch();
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;
    const FileError& first() const { return first_; }
    // Called by the file calls with the cause of each one that failed.
    void saw(const FileError& e);

private:
    std::string folder_;
    FileError first_;
};


enum class OpenMode {
    ReadOnly,   // read alone; the file must exist. Other readers are admitted,
                // writers are not (Windows' share mode): while the file is
                // open here nobody changes it, and a file another program
                // holds open for writing does not open (FileErrorKind::InUse).
                // The open follows the read view (set_read_view).
    Existing,   // read and write; the file must exist
    OrCreate,   // read and write; created when missing, never shortened
    Truncate,   // read and write; created when missing, shortened to 0
};

// Opens path. In ReadOnly mode nothing can be written through the descriptor:
// writes come back failed. In Existing mode, a file that cannot be opened for writing
// because of its permissions or a read-only medium is opened read-only
// instead; writes to it then fail. The modes that create never
// fall back. Returns -1 on failure.
int file_open(const std::string& path, OpenMode mode, FileError* error = nullptr);
// Size of the open file in bytes, or -1.
int64_t file_size(int fd, FileError* error = nullptr);
// Changes the size of the open file; 0 on success.
int file_truncate(int fd, int64_t size, FileError* error = nullptr);
int file_close(int fd);
// Deletes the file; 0 on success.
int file_remove(const std::string& path, FileError* error = nullptr);
// True when path names an existing file.
bool file_exists(const std::string& path);
// True when path names an existing directory.
bool directory_exists(const std::string& path);
// The names of the folders directly in dir (ending with the separator),
// sorted; none when dir cannot be read.
std::vector<std::string> folders_in(const std::string& dir);
// Makes a new directory; fails (-1) when anything of that name exists.
int make_directory(const std::string& path, FileError* error = nullptr);
// Removes an empty directory; 0 on success.
int remove_directory(const std::string& path, FileError* error = nullptr);
// Renames a file within one file system; fails instead of replacing a file
// that is already there. 0 on success.
int file_rename(const std::string& from, const std::string& to, FileError* error = nullptr);

// Keeping files open across closes, for work that opens and closes the same
// few files over and over (a conversion closes its new set after every
// record). From begin_keeping_files to the matching end_keeping_files (they
// nest), a descriptor opened here is not closed by file_close: it stays open
// and the next file_open of its path in the same mode (or of a file kept for
// writing, to read and write it) gets it back without asking the system.
// Its file's size and identity are then known here without asking either:
// while files are kept, this process is taken to be their only writer (a
// run holds its folder's lock; on Windows a file opened for writing while
// files are kept admits other readers but no other writer). Kept descriptors
// are really closed at the end of keeping, before their file is removed or
// renamed through this layer, before a fatal stop ends the program, when the
// file is opened in another mode (truncating opens included), and, the one
// used longest ago first, when more than a dozen are kept. What handles
// leave with the kept files (LeftWithFile) lives as long as their keeping.
void begin_keeping_files();
void end_keeping_files();
struct KeepingFiles {
    KeepingFiles() { begin_keeping_files(); }
    ~KeepingFiles() { end_keeping_files(); }
    KeepingFiles(const KeepingFiles&) = delete;
    KeepingFiles& operator=(const KeepingFiles&) = delete;
};

// Makes what was written to the open file durable on the device (fsync,
// FlushFileBuffers); 0 on success.
int file_sync(int fd, FileError* error = nullptr);
// Makes the names of the folder's files durable (their creations, renames
// and removals); 0 on success. Windows keeps them with the files' flushes.
int sync_directory(const std::string& dir, FileError* error = nullptr);

// A lock held through a lock file while this object holds it: one holder at
// a time, whether in this process or another. The system lets go of it when
// the process ends however it ends (a killed holder leaves no lock behind,
// at most its file, which the next take uses). Release removes the file.
enum class LockResult {
    Taken,
    Held,     // another holder has it
    Failed,   // the lock file cannot be made (the cause in take's error)
};
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    LockResult take(const std::string& path, FileError* error = nullptr);
    void release();
    bool taken() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};
// True when a holder has the lock of the lock file at path now.
bool lock_held(const std::string& path);

// The outcome of a transfer at an offset: the bytes moved, and why the call
// failed when it did (error.kind None when it did not: a read that meets the
// end of the file moves fewer bytes than asked without failing).
struct IoResult {
    size_t asked = 0;
    size_t done = 0;
    FileError error;
    bool failed() const { return error.kind != FileErrorKind::None; }
    // Every byte asked for moved.
    bool ok() const { return done == asked && !failed(); }
};
// Reads n bytes of the open file from offset on, or as many as there are up
// to its end. A descriptor keeps no position: every transfer names its own
// offset, and one that reads or writes a file in order keeps its own.
IoResult read_exact_at(int fd, void* buf, size_t n, int64_t offset);
// Writes n bytes at offset (a file grows to take them); fewer moved is a
// failure, with its cause.
IoResult write_exact_at(int fd, const void* buf, size_t n, int64_t offset);
// Whether every byte of the transfer moved; when it failed, its cause into
// *error (when given), as the other calls give theirs.
inline bool moved_all(const IoResult& r, FileError* error) {
    if (r.failed() && error) *error = r.error;
    return r.ok();
}
// The system's own words for the error, in the user's language where the
// system has them ("Permission denied"); a made-up fault gets words of ours.
std::string error_text(const FileError& error);
// A message that names a file a call failed on, with the system's words for
// the cause after it in full-width parentheses:
// "テーブルファイル X を開けません。（Permission denied）", a full disk said so
// first ("（ディスクの空き容量が足りません: No space left on device）"); the text
// alone when error holds no failure.
std::string with_cause(const std::string& text, const FileError& error);

// Windows' file virtualization. A program without a manifest that wrote into
// a folder under Program Files or the Windows folder had its files put into
// the folder's mirror under %LOCALAPPDATA%\VirtualStore, and read each file
// from there when it was there. virtual_store_mirror gives the mirror of dir
// (a full path ending with the separator) when dir lies under a virtualized
// folder and the mirror exists, else "". Always "" where the system has no
// such thing, unless a test has set the virtualized folders.
std::string virtual_store_mirror(const std::string& dir);
// Replaces the virtualized folders and the store that mirrors them (tests);
// an empty store restores the system's own.
void set_virtual_store(const std::vector<std::string>& roots, const std::string& store);
// The mirror of dir in store when dir lies under one of roots (compared
// without regard to ASCII case on Windows), else "". Does not look at the disk.
std::string mirror_in_store(const std::string& dir, const std::vector<std::string>& roots, const std::string& store);

// The read view: while set, a read-only open of a file directly in folder
// takes the file of the same name in mirror when mirror holds it, as the old
// program saw the folder. Both end with the separator; an empty mirror (or
// folder) switches the view off.
void set_read_view(const std::string& folder, const std::string& mirror);
// The path a read-only open of path takes under the read view.
std::string read_view_path(const std::string& path);

// True when a file can be made in dir; when it cannot, why in error.
bool directory_writable(const std::string& dir, FileError* error = nullptr);
// The room left for this user on the device that holds dir, in bytes: false
// (why in error) when the system cannot tell.
bool free_space(const std::string& dir, uint64_t& bytes, FileError* error = nullptr);
// path made absolute (the current directory in front of a relative one;
// Windows: GetFullPathNameW, so UNC paths \\server\share and \\?\ paths work).
std::string full_path(const std::string& path);

// The 1 ms tick for a run: Windows steps its timer in about 15.6 ms unless a
// program asks for 1 ms, and may stop honouring that for a minimised or
// hidden window. Held while a run waits for ticks; they nest.
void begin_precise_ticks();
void end_precise_ticks();

// What an open file is and how it stands: the device and the file's number on
// it, its size and the time of its last change (in the system's own units).
// While files are kept, a kept file's size and time follow this process's
// writes without asking the system.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    int64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileIdentity&) const = default;
    // The same file, whatever has become of it since.
    bool same_file(const FileIdentity& other) const { return device == other.device && file == other.file; }
};
// Reads the identity of an open file; false on failure.
bool file_identity(int fd, FileIdentity& out, FileError* error = nullptr);

// What a handle leaves with a kept file as it closes it (its header, its
// nodes), for the next open of the file to take back instead of reading the
// file again. The keeping of files owns it (begin_keeping_files): it is
// dropped when anything changes the file through this layer (a write, a
// truncation or a truncating open through any descriptor, a rename or
// removal of its path), when a call on the file fails, when the file's kept
// descriptors are really closed, and when keeping ends. Outside keeping
// nothing is left with a file.
class LeftWithFile {
public:
    virtual ~LeftWithFile() = default;
    // What is left by handles of one kind: at most count of them, weighing
    // at most weight together (the newest stays whatever it weighs); the one
    // left longest ago goes first.
    struct Pool {
        size_t count;
        size_t weight;
    };
    virtual const Pool& pool() const = 0;
    virtual size_t weight() const { return 0; }
};
// At the open of a handle: takes back into left what was left with the file
// of fd (null when nothing is), reading the file's identity when it is not
// known yet (as file_identity does). From now on the handle holds the file:
// what it leaves at its close is kept only when nothing but fd changed the
// file meanwhile. False (left null) when fd is not kept, or its identity
// cannot be read.
bool take_left(int fd, std::unique_ptr<LeftWithFile>& left, FileError* error = nullptr);
// At the close of the handle that holds the file of fd, before fd is closed:
// leaves left with the file. Dropped at once when fd does not hold the file
// or the file changed other than through fd since it was taken.
void leave_with_file(int fd, std::unique_ptr<LeftWithFile> left);

// ---- Text and console -----------------------------------------------------

// Shift_JIS (code page 932) bytes as UTF-8, for people to read; bytes that do
// not convert appear as \xNN. When unconverted is given, the number of such
// bytes is added to it.
std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted = nullptr);
// Makes the console show the UTF-8 that the program writes (Windows: the
// console's output code page, and standard output and error buffered where
// they are a console, so that what must show at once is flushed); nothing to
// do elsewhere.
void prepare_console();
// True when stream is a terminal (a console window on Windows).
bool is_terminal(std::FILE* stream);
// The width in columns of the terminal that stream is, 0 when it is none or
// the system does not tell.
int terminal_width(std::FILE* stream);
// When the user interrupts the program (Ctrl-C; on POSIX also SIGTERM), text
// is written to standard error before the program ends as it would have
// without it: for a progress line to be cleared. "" takes it back. At most
// 1,023 bytes are kept.
void write_on_interrupt(const std::string& text);
// True when the user's language is Japanese: LC_ALL, LC_MESSAGES or LANG
// (the first that is set) begins with "ja"; on Windows, where none is set,
// the user interface language is Japanese.
bool user_language_japanese();
// Before the program ends: when its console window closes with it (Windows:
// a console that the system opened for this program alone, as when Explorer
// starts it for a folder dropped on it, and not a Command Prompt that stays
// open) and standard input is that console, flushes standard output and
// error, shows prompt and waits until a key is pressed, so that what the
// program said can be read. Returns whether it waited. Returns false at once
// where input is redirected, and on other systems, whose terminals stay open.
bool wait_for_key(const std::string& prompt);
// The program's arguments, argv[0] included, as UTF-8 (on Windows taken from
// the wide command line, whatever the system's code page).
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace plat

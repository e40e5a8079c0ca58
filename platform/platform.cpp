// The layer above the backends: replaceable sources for tests and tools, the
// descriptors kept open across closes and what handles leave with their
// files, and the causes of failed calls. The file calls reach the backend
// through FileCalls (file_calls.h), where a test may put a layer of its own
// in between.
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/backend.h"
#include "platform/file_calls.h"

namespace plat {

namespace {

std::string g_program_dir_override;
std::function<uint32_t()> g_tick_source;
std::function<std::time_t()> g_calendar_source;
std::function<void(const std::string&, const std::string&)> g_message_handler;
std::function<void(int)> g_fatal_handler;

// The file calls of the system's backend.
class SystemCalls final : public FileCalls {
public:
    int open(const std::string& path, OpenMode mode, bool keep_writers_out) override {
        return os::open(path, mode, keep_writers_out);
    }
    Ended read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done) override {
        return os::read_at(fd, buf, n, offset, done) ? Ended::Done : Ended::Failed;
    }
    Ended write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done) override {
        return os::write_at(fd, buf, n, offset, done) ? Ended::Done : Ended::Failed;
    }
    bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified) override {
        return os::identity(fd, device, file, size, modified);
    }
    Ended truncate(int fd, int64_t size) override { return os::truncate(fd, size) == 0 ? Ended::Done : Ended::Failed; }
    int sync(int fd) override { return os::sync(fd); }
    int close(int fd) override { return os::close(fd); }
    int remove(const std::string& path) override { return os::remove(path); }
    int make_directory(const std::string& path) override { return os::make_directory(path); }
    int remove_directory(const std::string& path) override { return os::remove_directory(path); }
    int rename(const std::string& from, const std::string& to) override { return os::rename(from, to); }
    int sync_directory(const std::string& dir) override { return os::sync_directory(dir); }
    int lock_file(const std::string& path, bool& held) override { return os::lock_file(path, held); }
    int probe_create(const std::string& dir) override { return os::probe_create(dir); }
    int free_space(const std::string& dir, uint64_t& bytes) override { return os::free_space(dir, bytes); }
    void last_error(FileErrorKind& kind, long& code) override { os::last_error(kind, code); }
};

// Held for the whole life of the process, as the descriptors below.
SystemCalls& g_system_calls = *new SystemCalls();
FileCalls* g_calls = &g_system_calls;

// Every open descriptor: its path and, once it has been written to, which
// file it is. Transfers name their offsets; a descriptor has no position here.
// A descriptor opened while files are kept (begin_keeping_files) is closed
// into the kept set instead (idle) and handed out again by the next open of
// its path; its file's size and time are then tracked here, not asked for.
struct OpenFile {
    std::string path;
    bool known = false;   // device and file number below are read
    uint64_t device = 0;
    uint64_t file = 0;
    OpenMode mode = OpenMode::ReadOnly;
    bool keepable = false;   // opened while files are kept
    bool idle = false;       // closed by its user, kept open here
    uint64_t last_use = 0;
};
// Held for the whole life of the process, also while static objects are
// destroyed at exit (open tables and indexes close then).
std::unordered_map<int, OpenFile>& g_open = *new std::unordered_map<int, OpenFile>();

// Files kept: nesting depth of begin_keeping_files, and the clock of their use.
int g_keeping = 0;
uint64_t g_use_clock = 0;

// The size and time of last change of a file that kept descriptors reach, as
// the system gave them when the file was opened, with the size moved on by
// every write and truncation made here since. Only while files are kept: then
// the only writers of these files are this process's (the lock of the run's
// folder, and Windows' share mode, keep others out). A transfer that fails
// forgets the file: it is asked for again. With them, what a closing handle
// left with the file (LeftWithFile), or which descriptor's handle holds the
// file now and whether another descriptor changed it since it was taken.
struct Tracked {
    int64_t size = 0;
    int64_t modified = 0;
    std::unique_ptr<LeftWithFile> left;
    uint64_t left_at = 0;   // the clock of leaving, for the pools' order
    int holder = -1;
    bool spoiled = false;
};
uint64_t g_leave_clock = 0;
std::map<std::pair<uint64_t, uint64_t>, Tracked>& g_tracked = *new std::map<std::pair<uint64_t, uint64_t>, Tracked>();

Tracked* tracked(const OpenFile& f) {
    if (!f.keepable || !f.known || g_keeping == 0) return nullptr;
    auto at = g_tracked.find({f.device, f.file});
    return at == g_tracked.end() ? nullptr : &at->second;
}

// Takes which file f is, as an identity call read it, and, for a kept one,
// starts tracking it afresh.
void learn_identity(OpenFile& f, uint64_t device, uint64_t file, int64_t size, int64_t modified) {
    f.device = device;
    f.file = file;
    f.known = true;
    if (!f.keepable || g_keeping == 0) return;
    Tracked& t = g_tracked[{f.device, f.file}] = Tracked{};
    t.size = size;
    t.modified = modified;
}

// Which file a change reaches, when its descriptor does not know yet: asked
// of the backend as part of the change, not as a call of its own.
struct ChangedFile {
    bool read = false;
    uint64_t device = 0, file = 0;
    int64_t size = 0, modified = 0;
};
ChangedFile changed_file(int fd, const OpenFile& f) {
    ChangedFile c;
    if (!f.known) c.read = os::identity(fd, c.device, c.file, c.size, c.modified);
    return c;
}

// A change to a tracked file through descriptor fd: what was left with it
// goes, and a holder other than fd may leave nothing at its close.
void spoil(Tracked& t, int fd) {
    t.left.reset();
    if (t.holder != fd) t.spoiled = true;
}

void note_change(int fd, OpenFile& f, const ChangedFile& c) {
    if (c.read) learn_identity(f, c.device, c.file, c.size, c.modified);
    if (!f.known) {
        // Which file changed is not known: it may be any.
        for (auto& [file, t] : g_tracked) spoil(t, fd);
        return;
    }
    auto at = g_tracked.find({f.device, f.file});
    if (at != g_tracked.end()) spoil(at->second, fd);
}

void note_change(int fd, OpenFile& f) { note_change(fd, f, changed_file(fd, f)); }

void close_kept(const std::string& path);

// The read view and the virtualized folders a test has set.
std::string g_view_folder, g_view_mirror;
std::vector<std::string> g_virtual_roots;
std::string g_virtual_store;

// The cause of a call that failed, as the calls tell it.
FileError failure(const std::string& path) {
    FileError e;
    e.path = path;
    g_calls->last_error(e.kind, e.code);
    if (e.kind == FileErrorKind::None) e.kind = FileErrorKind::Other;
    return e;
}

// The watches alive now.
std::vector<FailureWatch*>& g_watches = *new std::vector<FailureWatch*>();

// Gives the cause of a call that failed to its caller (when it asked) and to the watches.
void keep_failure(const FileError& e, FileError* error) {
    for (FailureWatch* w : g_watches) w->saw(e);
    if (error) *error = e;
}

void note_failure(const std::string& path, FileError* error) { keep_failure(failure(path), error); }

std::string path_of(int fd) {
    auto at = g_open.find(fd);
    return at == g_open.end() ? std::string() : at->second.path;
}

bool same_folder(const std::string& a, const std::string& b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '/' ? '\\' : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
#else
    return a == b;
#endif
}

bool is_separator(char c) { return c == kPathSeparator || c == '/'; }

}  // namespace

FileCalls* set_file_calls(FileCalls* calls) {
    FileCalls* before = g_calls;
    g_calls = calls != nullptr ? calls : &g_system_calls;
    return before;
}

std::string program_dir() {
    if (!g_program_dir_override.empty()) return g_program_dir_override;
    return os::executable_dir();
}

void set_test_program_dir(const std::string& dir) {
    g_program_dir_override = dir;
    if (!dir.empty() && dir.back() != kPathSeparator && dir.back() != '/') g_program_dir_override += kPathSeparator;
}

uint32_t tick_count() { return g_tick_source ? g_tick_source() : os::tick_count(); }

void set_tick_source(std::function<uint32_t()> source) { g_tick_source = std::move(source); }

void tick_wait_pause() {
    if (g_tick_source) return;  // a replaced tick source moves on its own
    os::tick_wait_pause();
}

std::time_t calendar_time() { return g_calendar_source ? g_calendar_source() : os::calendar_time(); }

void set_calendar_source(std::function<std::time_t()> source) { g_calendar_source = std::move(source); }

std::tm local_time(std::time_t t) { return os::local_time(t); }

void message_box(const std::string& text, const std::string& caption) {
    if (g_message_handler) {
        g_message_handler(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

void set_message_box_handler(std::function<void(const std::string&, const std::string&)> handler) {
    g_message_handler = std::move(handler);
}

void system_message_box(const std::string& text, const std::string& caption) { os::message_box(text, caption); }

MessageKind message_kind(const std::string& caption) {
    return caption == "警告" ? MessageKind::Warning : MessageKind::Information;
}

void fatal_exit(int status) {
    close_kept("");
    if (g_fatal_handler) g_fatal_handler(status);
    std::fflush(stdout);
    std::exit(status);
}

void set_fatal_handler(std::function<void(int)> handler) { g_fatal_handler = std::move(handler); }

namespace {
std::string g_fatal_note;
}

void set_fatal_note(const std::string& note) { g_fatal_note = note; }

void fatal_stop(const std::string& text, const std::string& file) {
    const std::string shown = file.empty() ? text : text + ": " + file;
    message_box(g_fatal_note.empty() ? shown : shown + "。" + g_fatal_note, "警告");
    fatal_exit(1);
}

namespace {

// A kept descriptor serves an open of its path in the same mode; one kept
// for writing (never fallen back to reading, as Existing may) also serves
// the opens that read and write an existing file.
bool serves(OpenMode kept, OpenMode asked) {
    if (kept == asked) return asked != OpenMode::Truncate;
    const bool writes = kept == OpenMode::OrCreate || kept == OpenMode::Truncate;
    return writes && (asked == OpenMode::Existing || asked == OpenMode::OrCreate);
}

void really_close(int fd) {
    auto at = g_open.find(fd);
    if (at != g_open.end()) {
        if (at->second.known) g_tracked.erase({at->second.device, at->second.file});
        g_open.erase(at);
    }
    g_calls->close(fd);
}

// Closes the kept descriptors of path, or every one when path is empty.
void close_kept(const std::string& path) {
    std::vector<int> close;
    for (const auto& [fd, f] : g_open)
        if (f.idle && (path.empty() || same_folder(f.path, path))) close.push_back(fd);
    for (int fd : close) really_close(fd);
}

// At most this many descriptors stay kept; the one used longest ago goes first.
constexpr size_t kKeptFilesMax = 12;

void bound_kept() {
    for (;;) {
        int oldest = -1;
        size_t idle = 0;
        uint64_t when = 0;
        for (const auto& [fd, f] : g_open) {
            if (!f.idle) continue;
            ++idle;
            if (oldest < 0 || f.last_use < when) {
                oldest = fd;
                when = f.last_use;
            }
        }
        if (idle <= kKeptFilesMax) return;
        really_close(oldest);
    }
}

}  // namespace

int file_open(const std::string& given, OpenMode mode, FileError* error) {
    const std::string path = mode == OpenMode::ReadOnly ? read_view_path(given) : given;
    if (g_keeping > 0) {
        for (auto& [fd, f] : g_open) {
            if (!f.idle || !same_folder(f.path, path) || !serves(f.mode, mode)) continue;
            f.idle = false;
            f.last_use = ++g_use_clock;
            return fd;
        }
    }
    // A kept descriptor of the file in another mode gives way: on Windows it
    // would keep this open out.
    close_kept(path);
    const int fd = g_calls->open(path, mode, g_keeping > 0);
    if (fd < 0) {
        note_failure(path, error);
        return fd;
    }
    OpenFile& f = g_open[fd] = OpenFile{};
    f.path = path;
    f.mode = mode;
    f.keepable = g_keeping > 0;
    f.last_use = ++g_use_clock;
    if (mode == OpenMode::Truncate) note_change(fd, f);
    return fd;
}

void begin_keeping_files() { ++g_keeping; }

void end_keeping_files() {
    if (g_keeping == 0 || --g_keeping > 0) return;
    close_kept("");
    for (auto& [fd, f] : g_open) f.keepable = false;
    g_tracked.clear();
}

namespace {

// One transfer at an offset through the calls' own.
template <class Transfer>
IoResult transfer_at(int fd, size_t n, int64_t offset, bool writes, Transfer call) {
    // A write either moves every byte or fails (the backend says why).
    IoResult r;
    r.asked = n;
    auto at = g_open.find(fd);
    if (at == g_open.end() || offset < 0) {
        r.error.kind = FileErrorKind::Other;
        keep_failure(r.error, nullptr);
        return r;
    }
    const Ended ended = call(r.done);
    if (ended != Ended::Done) {
        r.error = failure(at->second.path);
        keep_failure(r.error, nullptr);
    }
    if (ended == Ended::Refused) return r;
    // A write the system failed may still have changed the file.
    if (writes && (ended == Ended::Failed || r.done != 0)) note_change(fd, at->second);
    if (Tracked* t = tracked(at->second)) {
        if (r.failed())
            g_tracked.erase({at->second.device, at->second.file});
        else if (writes && r.done > 0)
            t->size = std::max(t->size, offset + int64_t(r.done));
    }
    return r;
}

}  // namespace

IoResult read_exact_at(int fd, void* buf, size_t n, int64_t offset) {
    return transfer_at(fd, n, offset, false,
                       [&](size_t& done) { return g_calls->read_at(fd, buf, n, offset, done); });
}

IoResult write_exact_at(int fd, const void* buf, size_t n, int64_t offset) {
    return transfer_at(fd, n, offset, true,
                       [&](size_t& done) { return g_calls->write_at(fd, buf, n, offset, done); });
}

bool file_identity(int fd, FileIdentity& out, FileError* error) {
    auto at = g_open.find(fd);
    if (at == g_open.end()) return false;
    FileIdentity id;
    if (const Tracked* t = tracked(at->second)) {
        id.device = at->second.device;
        id.file = at->second.file;
        id.size = t->size;
        id.modified = t->modified;
    } else {
        // The descriptor's file is known now: its first write needs no reading of it.
        if (!g_calls->identity(fd, id.device, id.file, id.size, id.modified)) {
            note_failure(at->second.path, error);
            return false;
        }
        learn_identity(at->second, id.device, id.file, id.size, id.modified);
    }
    out = id;
    return true;
}

bool take_left(int fd, std::unique_ptr<LeftWithFile>& left, FileError* error) {
    left.reset();
    auto at = g_open.find(fd);
    if (at == g_open.end() || !at->second.keepable || g_keeping == 0) return false;
    FileIdentity id;
    if (tracked(at->second) == nullptr && !file_identity(fd, id, error)) return false;
    Tracked* t = tracked(at->second);
    if (t == nullptr) return false;
    left = std::move(t->left);
    t->holder = fd;
    t->spoiled = false;
    return true;
}

void leave_with_file(int fd, std::unique_ptr<LeftWithFile> left) {
    auto at = g_open.find(fd);
    if (at == g_open.end() || !left) return;
    Tracked* t = tracked(at->second);
    if (t == nullptr || t->holder != fd || t->spoiled) return;
    t->holder = -1;
    t->left = std::move(left);
    t->left_at = ++g_leave_clock;
    // The pool of what was left keeps to its bounds, the oldest going first.
    const LeftWithFile::Pool* pool = &t->left->pool();
    for (;;) {
        size_t count = 0, weight = 0;
        Tracked* oldest = nullptr;
        for (auto& [file, other] : g_tracked) {
            if (!other.left || &other.left->pool() != pool) continue;
            ++count;
            weight += other.left->weight();
            if (oldest == nullptr || other.left_at < oldest->left_at) oldest = &other;
        }
        if (count <= 1 || (count <= pool->count && weight <= pool->weight)) return;
        oldest->left.reset();
    }
}

int64_t file_size(int fd, FileError* error) {
    // The identity's reading gives the size, and tells which file a later
    // write changes without another question.
    FileIdentity id;
    return file_identity(fd, id, error) ? id.size : -1;
}

int file_truncate(int fd, int64_t size, FileError* error) {
    auto at = g_open.find(fd);
    if (at == g_open.end()) return -1;
    // The file as it was before (a truncation the system failed may still
    // have changed it).
    const ChangedFile changed = changed_file(fd, at->second);
    const Ended ended = g_calls->truncate(fd, size);
    const bool done = ended == Ended::Done;
    if (!done) note_failure(at->second.path, error);
    if (ended == Ended::Refused) return -1;
    note_change(fd, at->second, changed);
    if (Tracked* t = tracked(at->second)) {
        if (done)
            t->size = size;
        else
            g_tracked.erase({at->second.device, at->second.file});
    }
    return done ? 0 : -1;
}

int file_sync(int fd, FileError* error) {
    if (g_calls->sync(fd) == 0) return 0;
    note_failure(path_of(fd), error);
    return -1;
}

int file_close(int fd) {
    // Closing is never made to fail: the descriptor is released in every case.
    auto at = g_open.find(fd);
    if (at != g_open.end() && at->second.keepable && g_keeping > 0) {
        at->second.idle = true;
        at->second.last_use = ++g_use_clock;
        bound_kept();
        return 0;
    }
    if (at != g_open.end()) g_open.erase(at);
    return g_calls->close(fd);
}

namespace {

// A file call that names a path and gives 0 on success, the cause of a
// failure kept.
template <class Call>
int path_call(const std::string& path, FileError* error, Call call) {
    if (call() == 0) return 0;
    note_failure(path, error);
    return -1;
}

// Before path is renamed or removed: its kept descriptors are really closed,
// and a handle that holds its file through another leaves nothing with it.
void let_go_of(const std::string& path) {
    close_kept(path);
    for (auto& [fd, f] : g_open) {
        if (!f.known || !same_folder(f.path, path)) continue;
        auto at = g_tracked.find({f.device, f.file});
        if (at == g_tracked.end()) continue;
        at->second.left.reset();
        at->second.spoiled = true;
    }
}

}  // namespace

int file_remove(const std::string& path, FileError* error) {
    let_go_of(path);
    return path_call(path, error, [&] { return g_calls->remove(path); });
}

bool file_exists(const std::string& path) { return os::exists(path); }

bool directory_exists(const std::string& path) { return os::directory_exists(path); }

std::vector<std::string> folders_in(const std::string& dir) {
    std::vector<std::string> names = os::folders_in(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int make_directory(const std::string& path, FileError* error) {
    return path_call(path, error, [&] { return g_calls->make_directory(path); });
}

int remove_directory(const std::string& path, FileError* error) {
    return path_call(path, error, [&] { return g_calls->remove_directory(path); });
}

int file_rename(const std::string& from, const std::string& to, FileError* error) {
    let_go_of(from);
    let_go_of(to);
    return path_call(from, error, [&] { return g_calls->rename(from, to); });
}

int sync_directory(const std::string& dir, FileError* error) {
    return path_call(dir, error, [&] { return g_calls->sync_directory(dir); });
}

LockResult FileLock::take(const std::string& path, FileError* error) {
    release();
    bool held = false;
    if (path_call(path, error, [&] { return (fd_ = g_calls->lock_file(path, held)) >= 0 ? 0 : -1; }) == 0) {
        path_ = path;
        return LockResult::Taken;
    }
    fd_ = -1;
    return held ? LockResult::Held : LockResult::Failed;
}

void FileLock::release() {
    if (fd_ < 0) return;
    os::unlock_file(fd_, path_);
    fd_ = -1;
}

bool lock_held(const std::string& path) { return os::lock_file_held(path); }

FailureWatch::FailureWatch(std::string folder) : folder_(std::move(folder)) { g_watches.push_back(this); }

FailureWatch::~FailureWatch() { g_watches.erase(std::find(g_watches.begin(), g_watches.end(), this)); }

void FailureWatch::saw(const FileError& e) {
    if (!folder_.empty() && !first_.failed() && e.kind != FileErrorKind::NotFound && e.path.rfind(folder_, 0) == 0)
        first_ = e;
}

std::string error_text(const FileError& error) {
    if (error.code != 0) return os::error_text(error.code);
    switch (error.kind) {
    case FileErrorKind::None: return "";
    case FileErrorKind::NotFound: return "no such file or folder";
    case FileErrorKind::AccessDenied: return "access denied";
    case FileErrorKind::InUse: return "in use by another program";
    case FileErrorKind::NoSpace: return "no space left on the disk";
    case FileErrorKind::Other: break;
    }
    return "input/output error";
}

std::string with_cause(const std::string& text, const FileError& error) {
    if (error.kind == FileErrorKind::None) return text;
    if (error.kind == FileErrorKind::NoSpace) return text + "（" + kNoSpaceText + ": " + error_text(error) + "）";
    return text + "（" + error_text(error) + "）";
}

std::string mirror_in_store(const std::string& dir, const std::vector<std::string>& roots, const std::string& store) {
    if (store.empty()) return "";
    for (std::string root : roots) {
        while (!root.empty() && is_separator(root.back())) root.pop_back();
        if (root.empty() || dir.size() <= root.size() || !is_separator(dir[root.size()])) continue;
        if (!same_folder(dir.substr(0, root.size()), root)) continue;
        // The store mirrors the path without its drive: C:\Program Files\X\ is
        // <store>\Program Files\X\.
        const size_t first = dir.find_first_of(std::string(1, kPathSeparator) + "/");
        std::string mirror = store;
        while (!mirror.empty() && is_separator(mirror.back())) mirror.pop_back();
        mirror += dir.substr(first);
        if (!is_separator(mirror.back())) mirror += kPathSeparator;
        return mirror;
    }
    return "";
}

std::string virtual_store_mirror(const std::string& dir) {
    std::vector<std::string> roots = g_virtual_roots;
    std::string store = g_virtual_store;
    if (store.empty() && !os::virtual_store(roots, store)) return "";
    std::string d = dir;
    if (!d.empty() && !is_separator(d.back())) d += kPathSeparator;
    const std::string mirror = mirror_in_store(d, roots, store);
    return !mirror.empty() && os::directory_exists(mirror) ? mirror : "";
}

void set_virtual_store(const std::vector<std::string>& roots, const std::string& store) {
    g_virtual_roots = store.empty() ? std::vector<std::string>() : roots;
    g_virtual_store = store;
}

void set_read_view(const std::string& folder, const std::string& mirror) {
    if (folder.empty() || mirror.empty()) {
        g_view_folder.clear();
        g_view_mirror.clear();
        return;
    }
    g_view_folder = folder;
    g_view_mirror = mirror;
}

std::string read_view_path(const std::string& path) {
    if (g_view_mirror.empty()) return path;
    const size_t cut = path.find_last_of(std::string(1, kPathSeparator) + "/");
    if (cut == std::string::npos || !same_folder(path.substr(0, cut + 1), g_view_folder)) return path;
    const std::string in_mirror = g_view_mirror + path.substr(cut + 1);
    return os::exists(in_mirror) ? in_mirror : path;
}

bool directory_writable(const std::string& dir, FileError* error) {
    return path_call(dir, error, [&] { return g_calls->probe_create(dir); }) == 0;
}

bool free_space(const std::string& dir, uint64_t& bytes, FileError* error) {
    return path_call(dir, error, [&] { return g_calls->free_space(dir, bytes); }) == 0;
}

std::string full_path(const std::string& path) { return os::full_path(path); }

namespace {
int g_precise_ticks = 0;
}

void begin_precise_ticks() {
    if (g_precise_ticks++ == 0) os::precise_ticks(true);
}

void end_precise_ticks() {
    if (g_precise_ticks == 0) return;
    if (--g_precise_ticks == 0) os::precise_ticks(false);
}

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted) { return os::sjis_to_utf8(bytes, unconverted); }

void prepare_console() { os::prepare_console(); }

bool is_terminal(std::FILE* stream) { return os::is_terminal(stream); }

int terminal_width(std::FILE* stream) { return os::terminal_width(stream); }

void write_on_interrupt(const std::string& text) { os::write_on_interrupt(text); }

bool user_language_japanese() { return os::user_language_japanese(); }

bool wait_for_key(const std::string& prompt) {
    std::fflush(stdout);
    std::fflush(stderr);
    return os::wait_for_key(prompt);
}

std::vector<std::string> command_line(int argc, char** argv) { return os::command_line(argc, argv); }

}  // namespace plat

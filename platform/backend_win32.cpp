// Win32 backend of the platform layer. Paths are UTF-8 inside the program and
// UTF-16 at every call into Windows; file handles live in a small table and
// reach the rest of the program as the plain int descriptors it uses on every
// platform. Files are always binary: the bytes written are the bytes stored.
#include "platform/backend.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace plat::os {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

// A path as the file calls take it: made full (which also turns '/' into
// '\' and resolves "." and ".."), and given the long-path prefix when it is
// longer than the classic limit, so that paths of any length work.
std::wstring api_path(const std::string& utf8) {
    std::wstring w = widen(utf8);
    if (w.empty() || w.rfind(L"\\\\?\\", 0) == 0) return w;
    DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return w;
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return w;
    full.resize(got);
    if (full.size() < 240) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Open handles, indexed by the descriptor handed out for them. The table is
// never destroyed: static objects that close their files when the program
// ends may be destroyed after it would have been.
// An open file: its handle, and where the handle's own file pointer stands
// (-1 when not known). A transfer at that offset needs no SetFilePointerEx, so
// sequential transfers cost one call each. (Offsets handed to ReadFile and
// WriteFile through an OVERLAPPED would save the pointer calls too, but cost
// about twice as much a transfer under wine.)
struct OpenFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    int64_t at = 0;
};

std::vector<OpenFile>& handles() {
    static auto* table = new std::vector<OpenFile>();
    return *table;
}

int add_handle(HANDLE h) {
    auto& table = handles();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].h == INVALID_HANDLE_VALUE) {
            table[i] = OpenFile{h, 0};
            return static_cast<int>(i);
        }
    table.push_back(OpenFile{h, 0});
    return static_cast<int>(table.size() - 1);
}

OpenFile* open_file(int fd) {
    auto& table = handles();
    if (fd < 0 || static_cast<size_t>(fd) >= table.size() || table[static_cast<size_t>(fd)].h == INVALID_HANDLE_VALUE)
        return nullptr;
    return &table[static_cast<size_t>(fd)];
}

HANDLE handle_of(int fd) {
    const OpenFile* f = open_file(fd);
    return f ? f->h : INVALID_HANDLE_VALUE;
}

// Puts the file pointer of f at offset, unless it stands there already.
bool place_pointer(OpenFile& f, int64_t offset) {
    if (f.at == offset) return true;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(f.h, to, nullptr, FILE_BEGIN)) {
        f.at = -1;
        return false;
    }
    f.at = offset;
    return true;
}

// Windows 11 stops honouring a process's timer period while its window is
// minimised or hidden, unless the process opts out of that throttling
// (SetProcessInformation, ProcessPowerThrottling, Windows 10 1709 and later;
// looked up at run time, where it is missing there is no throttling either).
void keep_timer_resolution_when_hidden() {
    static const bool done = [] {
        struct PowerThrottlingState {
            ULONG Version, ControlMask, StateMask;
        };
        using SetInfo = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        auto set = kernel ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
                                GetProcAddress(kernel, "SetProcessInformation")))
                          : nullptr;
        if (set == nullptr) return false;
        constexpr int kProcessPowerThrottling = 4;
        constexpr ULONG kIgnoreTimerResolution = 0x4;
        // Control the timer-resolution throttling, and switch it off.
        PowerThrottlingState state{1, kIgnoreTimerResolution, 0};
        return set(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) != 0;
    }();
    (void)done;
}

bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool sjis_trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace

std::string executable_dir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string(1, kPathSeparator);
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);   // cut off: try again with more room
    }
    std::string utf8 = narrow(path.data(), path.size());
    return utf8.substr(0, utf8.rfind(kPathSeparator) + 1);
}

// The system's millisecond tick: timeGetTime, which moves in 1 ms steps while
// a run holds the 1 ms timer period (GetTickCount moves in steps of about 15.6 ms).
uint32_t tick_count() { return static_cast<uint32_t>(timeGetTime()); }

// Sleeps a tenth of a tick through the system's own delay, which takes
// intervals in 100 ns units: Windows rounds it up to its timer period (1 ms
// while precise_ticks holds it, so about one tick, as Sleep(1)); wine sleeps
// that long, so the wait ends within about 0.1 ms of the tick's change
// instead of up to a whole Sleep(1) after it. Sleep(1) where the call is
// missing.
void tick_wait_pause() {
    using Delay = LONG(WINAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);
    static const Delay delay = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<Delay>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")))
                     : nullptr;
    }();
    if (delay == nullptr) {
        Sleep(1);
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -1000;   // relative, 100 us
    delay(FALSE, &interval);
}

void precise_ticks(bool on) {
    if (on) {
        keep_timer_resolution_when_hidden();
        timeBeginPeriod(1);
    } else {
        timeEndPeriod(1);
    }
}

std::time_t calendar_time() { return std::time(nullptr); }

std::tm local_time(std::time_t t) {
    std::tm result{};
    localtime_s(&result, &t);
    return result;
}

void message_box(const std::string& text, const std::string& caption) {
    const UINT icon = plat::message_kind(caption) == plat::MessageKind::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
    MessageBoxW(GetActiveWindow(), widen(text).c_str(), widen(caption).c_str(), MB_OK | icon);
}

namespace {

// Another program's hold of a moment (a virus scanner or the search indexer
// opening a file or folder as it appears, changes or moves) is waited out: a
// call that meets a sharing or lock violation, or an access denial that a
// hold may cause, is tried again for up to 3 seconds before its failure
// stands (a hold that lasts counts as "in use").
constexpr ULONGLONG kHoldWaitMs = 3000;
constexpr DWORD kHoldRetryPauseMs = 50;

bool held(DWORD err, bool denial_may_be_a_hold) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
           (denial_may_be_a_hold && err == ERROR_ACCESS_DENIED);
}

// An access denial on path may be a hold when path is a file or folder
// without the read-only attribute (a read-only file denies for good).
bool denial_may_be_a_hold(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
}

// Runs call (true on success) until it succeeds, fails otherwise than by a
// hold, or the holds have lasted kHoldWaitMs; the last error is the call's.
template <class Call>
bool waiting_out_holds(const std::wstring& path, Call call) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (call()) return true;
        const DWORD err = GetLastError();
        if (!held(err, err == ERROR_ACCESS_DENIED && denial_may_be_a_hold(path)) ||
            GetTickCount64() - start >= kHoldWaitMs) {
            SetLastError(err);
            return false;
        }
        Sleep(kHoldRetryPauseMs);
    }
}

}  // namespace

int open(const std::string& path, OpenMode mode, bool keep_writers_out) {
    const std::wstring p = api_path(path);
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    if (mode == OpenMode::ReadOnly) {
        // Read access alone, and other readers but no writers beside us: a
        // file that another program holds open for writing fails with a
        // sharing violation, and nobody changes it while it is open here.
        HANDLE h = INVALID_HANDLE_VALUE;
        waiting_out_holds(p, [&] {
            h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
            return h != INVALID_HANDLE_VALUE;
        });
        return h == INVALID_HANDLE_VALUE ? -1 : add_handle(h);
    }
    const DWORD disposition =
        mode == OpenMode::Existing ? OPEN_EXISTING : mode == OpenMode::OrCreate ? OPEN_ALWAYS : CREATE_ALWAYS;
    // No locks: other openers may read, write and delete, as with POSIX files;
    // unless writers are to be kept out (files kept open through a run).
    const DWORD share = keep_writers_out ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = INVALID_HANDLE_VALUE;
    waiting_out_holds(p, [&] {
        h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    if (h == INVALID_HANDLE_VALUE && mode == OpenMode::Existing) {
        // Old data on a read-only medium or with the read-only attribute:
        // an existing file is opened for reading. Opens that create never
        // fall back.
        const DWORD err = GetLastError();
        if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT)
            h = CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return -1;
    return add_handle(h);
}

bool read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done) {
    done = 0;
    OpenFile* f = open_file(fd);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!place_pointer(*f, offset)) return false;
    while (done < n) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        DWORD got = 0;
        const BOOL ok = ReadFile(f->h, static_cast<char*>(buf) + done, ask, &got, nullptr);
        done += got;
        if (!ok) {
            f->at = -1;
            return false;
        }
        if (got == 0) break;   // end of file
    }
    f->at = offset + int64_t(done);
    return true;
}

bool write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done) {
    done = 0;
    OpenFile* f = open_file(fd);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!place_pointer(*f, offset)) return false;
    while (done < n) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        DWORD put = 0;
        const BOOL ok = WriteFile(f->h, static_cast<const char*>(buf) + done, ask, &put, nullptr);
        done += put;
        if (!ok || put == 0) {
            if (ok) SetLastError(ERROR_DISK_FULL);   // nothing more taken: as a full disk
            f->at = -1;
            return false;
        }
    }
    f->at = offset + int64_t(done);
    return true;
}

int64_t size(int fd) {
    HANDLE h = handle_of(fd);
    LARGE_INTEGER s;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &s)) return -1;
    return s.QuadPart;
}

bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified) {
    HANDLE h = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    device = info.dwVolumeSerialNumber;
    file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                    info.ftLastWriteTime.dwLowDateTime);
    return true;
}

int truncate(int fd, int64_t new_size) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || new_size < 0) return -1;
    // The end of file is set at the file position; the position is kept.
    LARGE_INTEGER zero{}, here, to;
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return -1;
    to.QuadPart = new_size;
    bool ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    if (!SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) open_file(fd)->at = -1;
    return ok ? 0 : -1;
}

int close(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    handles()[static_cast<size_t>(fd)] = OpenFile{};
    return CloseHandle(h) ? 0 : -1;
}

// Deleting frees the name at once, as on POSIX, also while the file is still
// open somewhere (every open here allows deleting): a name that stayed taken
// until the last handle closes would make the next create of that name fail.
// Where the system cannot delete that way, the file is first moved aside to a
// name of its own and deleted there. A file with the read-only attribute is
// not deleted.
int remove(const std::string& path) {
    const std::wstring p = api_path(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return -1;
    HANDLE h = INVALID_HANDLE_VALUE;
    waiting_out_holds(p, [&] {
        h = CreateFileW(p.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    if (h == INVALID_HANDLE_VALUE) return -1;
    // FILE_DISPOSITION_INFO_EX with FILE_DISPOSITION_FLAG_DELETE and
    // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS (Windows 10 1709 and later).
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    DWORD posix = 0x1 | 0x2;
    const bool done = SetFileInformationByHandle(h, kDispositionInfoEx, &posix, sizeof posix);
    CloseHandle(h);
    if (done) return 0;

    static unsigned serial = 0;
    const std::wstring aside = p + L".~deleted-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    if (!MoveFileExW(p.c_str(), aside.c_str(), 0)) return DeleteFileW(p.c_str()) ? 0 : -1;
    if (DeleteFileW(aside.c_str())) return 0;
    MoveFileExW(aside.c_str(), p.c_str(), 0);
    return -1;
}

bool exists(const std::string& path) {
    const DWORD a = GetFileAttributesW(api_path(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool directory_exists(const std::string& path) {
    const DWORD a = GetFileAttributesW(api_path(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> folders_in(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(api_path(dir + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            names.push_back(narrow(name.c_str(), name.size()));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

int make_directory(const std::string& path) { return CreateDirectoryW(api_path(path).c_str(), nullptr) ? 0 : -1; }

int remove_directory(const std::string& path) {
    const std::wstring p = api_path(path);
    return waiting_out_holds(p, [&] { return RemoveDirectoryW(p.c_str()) != 0; }) ? 0 : -1;
}

int rename(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING: a file already there is never replaced.
    const std::wstring f = api_path(from), t = api_path(to);
    return waiting_out_holds(f, [&] { return MoveFileExW(f.c_str(), t.c_str(), 0) != 0; }) ? 0 : -1;
}

void last_error(FileErrorKind& kind, long& code) {
    const DWORD err = GetLastError();
    code = static_cast<long>(err);
    switch (err) {
    case ERROR_SUCCESS: kind = FileErrorKind::None; break;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: kind = FileErrorKind::NotFound; break;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: case ERROR_NETWORK_ACCESS_DENIED:
        kind = FileErrorKind::AccessDenied; break;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_USER_MAPPED_FILE:
        kind = FileErrorKind::InUse; break;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: kind = FileErrorKind::NoSpace; break;
    default: kind = FileErrorKind::Other; break;
    }
}

std::string error_text(long code) {
    // In the user's language, as the system words it; without its line end.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string words = n > 0 && text != nullptr ? narrow(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    if (words.empty()) words = "error " + std::to_string(code);
    return words;
}

int sync(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return FlushFileBuffers(h) ? 0 : -1;
}

// The file system keeps the names of a folder with its files' flushes.
int sync_directory(const std::string&) { return 0; }

// The lock file is opened with no sharing at all, so that every other open
// of it fails with a sharing violation, and deleted when its handle closes,
// which the system does when the process ends however it ends.
int lock_file(const std::string& path, bool& held) {
    held = false;
    const std::wstring p = api_path(path);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // A lock file that is being let go of (its deletion pending) refuses
        // access: still held for a moment.
        held = err == ERROR_SHARING_VIOLATION ||
               (err == ERROR_ACCESS_DENIED && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES);
        SetLastError(err);
        return -1;
    }
    return add_handle(h);
}

void unlock_file(int fd, const std::string&) { close(fd); }

bool lock_file_held(const std::string& path) {
    HANDLE h = CreateFileW(api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD err = GetLastError();
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED;
}

int probe_create(const std::string& dir) {
    std::string probe = dir;
    if (probe.empty() || (probe.back() != '\\' && probe.back() != '/')) probe += '\\';
    probe += ".scrapconv-probe-" + std::to_string(GetCurrentProcessId());
    HANDLE h = CreateFileW(api_path(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    CloseHandle(h);
    return 0;
}

int free_space(const std::string& dir, uint64_t& bytes) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(api_path(dir).c_str(), &available, nullptr, nullptr)) return -1;
    bytes = available.QuadPart;
    return 0;
}

namespace {

std::string environment(const wchar_t* name) {
    const DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
    if (need == 0) return "";
    std::wstring value(need, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), need);
    if (got == 0 || got >= need) return "";
    return narrow(value.data(), got);
}

}  // namespace

bool virtual_store(std::vector<std::string>& roots, std::string& store) {
    const std::string local = environment(L"LOCALAPPDATA");
    if (local.empty()) return false;
    store = full_path(local + "\\VirtualStore");
    roots.clear();
    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"windir"}) {
        const std::string root = environment(name);
        if (!root.empty()) roots.push_back(full_path(root));
    }
    return !roots.empty();
}

std::string full_path(const std::string& path) {
    const std::wstring w = widen(path.empty() ? std::string(".") : path);
    const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return path;
    return narrow(full.data(), got);
}

std::string sjis_to_utf8(const std::string& bytes, size_t* unconverted) {
    // Code page 932 one character at a time, so that a byte that does not
    // convert is shown as \xNN and the rest still converts.
    std::string out;
    size_t kept = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (b[i] < 0x80) {
            out += static_cast<char>(b[i++]);
            continue;
        }
        size_t len = 0;
        if (sjis_lead(b[i]) && i + 1 < n && sjis_trail(b[i + 1])) len = 2;
        else if (b[i] >= 0xA1 && b[i] <= 0xDF) len = 1;   // half-width katakana
        wchar_t w[2];
        int got = len == 0 ? 0
                           : MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(len),
                                                 w, 2);
        if (got > 0) {
            out += narrow(w, static_cast<size_t>(got));
            i += len;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b[i]);
            out += esc;
            ++kept;
            ++i;
        }
    }
    if (unconverted) *unconverted += kept;
    return out;
}

namespace {
UINT g_console_cp = 0;
void restore_console_cp() { SetConsoleOutputCP(g_console_cp); }
}  // namespace

void prepare_console() {
    // The program writes UTF-8. A console shows it as such when its output
    // code page is UTF-8 (given back when the program ends) and the bytes reach
    // it whole: the C runtime's text mode would hand them over one by one,
    // splitting every character. So standard output and error, where they are
    // a console, are binary (the console itself starts a new line at a line
    // feed) and buffered; the program flushes what must show at once.
    bool console = false;
    for (std::FILE* stream : {stdout, stderr}) {
        if (!is_terminal(stream)) continue;
        _setmode(_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, 1 << 14);
        console = true;
    }
    if (!console || g_console_cp != 0) return;
    g_console_cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_console_cp);
}

bool is_terminal(std::FILE* stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

int terminal_width(std::FILE* stream) {
    if (!is_terminal(stream)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

char g_interrupt_text[1024];
volatile LONG g_interrupt_length = 0;

// Runs on a thread of its own; returning FALSE lets the default handler end
// the process.
BOOL WINAPI on_interrupt(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_interrupt_length > 0) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_interrupt_text, static_cast<DWORD>(g_interrupt_length), &written,
                  nullptr);
    }
    return FALSE;
}

}  // namespace

void write_on_interrupt(const std::string& text) {
    InterlockedExchange(&g_interrupt_length, 0);
    const size_t n = std::min(text.size(), sizeof g_interrupt_text);
    std::memcpy(g_interrupt_text, text.data(), n);
    InterlockedExchange(&g_interrupt_length, static_cast<LONG>(n));
    static bool installed = false;
    if (n > 0 && !installed) installed = SetConsoleCtrlHandler(on_interrupt, TRUE) != 0;
}

bool user_language_japanese() {
    // The variables of the POSIX tools (Git for Windows, MSYS) where one is
    // set, else the user interface language.
    for (const wchar_t* name : {L"LC_ALL", L"LC_MESSAGES", L"LANG"}) {
        wchar_t value[64];
        const DWORD n = GetEnvironmentVariableW(name, value, 64);
        if (n > 0 && n < 64) return wcsncmp(value, L"ja", 2) == 0;
    }
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

bool wait_for_key(const std::string& prompt) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return false;
    // A Command Prompt (or any other program) attached to the console keeps it
    // open; only a console of this program's own closes with it.
    DWORD attached[2];
    if (GetConsoleProcessList(attached, 2) != 1) return false;
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0) return true;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return true;
    }
}

std::vector<std::string> command_line(int, char**) {
    // The wide command line, whatever the code page of the system.
    std::vector<std::string> args;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace plat::os

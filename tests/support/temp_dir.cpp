/*
 * Gives tests a scratch directory that disappears with its contents, ways to make files and
 * folders in it refuse writing, and whole-file byte access. The directory and the refusals are
 * built twice, on Windows from attributes and access rules, elsewhere from permission bits or the
 * immutable flag. Each refusal is undone in the TempDir destructor before anything is deleted, so
 * a file or folder made unwritable has to lie inside a TempDir that outlives its use. The refusal
 * functions try the effect once in a TempDir of their own and keep the answer for the rest of the
 * process.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>

#include "platform/platform.h"

namespace testsupport {

// Going through u8string makes the path constructor take the bytes as UTF-8; from a plain
// std::string, Windows would read them in the process's code page.
std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

#ifdef _WIN32

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937 pick(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path p = base / ("scraptest." + std::to_string(pick() % 1000000));
        std::error_code ec;
        // create_directory returns false without an error when the name is taken, so an existing
        // directory is never adopted and the loop draws another name. After 100 failures path_
        // stays empty, which the destructor takes as nothing to remove.
        if (std::filesystem::create_directory(p, ec)) path_ = utf8_path(p) + plat::kPathSeparator;
    }
    if (path_.empty()) ADD_FAILURE() << "no temporary directory";
}

namespace {

std::wstring widen(const std::string& s) { return fs_path(s).wstring(); }

// " (wine as root)" when this process runs as root under wine, where access
// rules and the read-only attribute refuse nothing; "" otherwise.
std::string as_root_note() {
    wchar_t name[256];
    DWORD size = 256;
    if (GetUserNameW(name, &size) && std::wstring(name) == L"root") return " (wine as root)";
    return "";
}

// Deleter for blocks that the security functions allocate and the caller must release with
// LocalFree.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The absolute path of a folder without a separator at its end.
std::wstring folder_path(const std::string& dir) {
    std::wstring w = std::filesystem::absolute(fs_path(dir)).wstring();
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return w;
}

// The folders that make_folder_unwritable denied to the user, each with its
// security descriptor from before (self-relative), for TempDir to give back.
struct UnwritableFolder {
    std::wstring path;
    // A self-relative descriptor refers to its parts by offsets, not pointers, so it stays valid
    // as a plain copy of its bytes.
    std::vector<uint8_t> old_descriptor;
};
// Guards the list below, which is shared by the TempDirs of all threads.
std::mutex unwritable_mutex;
std::vector<UnwritableFolder>& unwritable_folders() {
    static std::vector<UnwritableFolder> folders;
    return folders;
}

// The TOKEN_USER of this process (the user's SID), empty when not known.
std::vector<uint8_t> token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call has no buffer and only yields the size needed; the second one fetches the
    // data.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return ok ? user : std::vector<uint8_t>();
}

// Gives a folder its old access rules back.
void restore_access(const UnwritableFolder& f) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    auto* descriptor = const_cast<uint8_t*>(f.old_descriptor.data());
    // dacl points into the stored descriptor and is not freed. A null one means a folder without
    // rules, and setting null brings that state back.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return;
    SetNamedSecurityInfoW(const_cast<wchar_t*>(f.path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, present ? dacl : nullptr, nullptr);
}

// Gives back every folder at or below dir that was made unwritable.
void restore_unwritable_below(const std::wstring& dir) {
    std::lock_guard<std::mutex> lock(unwritable_mutex);
    auto& folders = unwritable_folders();
    // Newest first matters when a folder was denied twice: the second saved descriptor already
    // holds the denial, so the first one must be applied last. After an erase, the iterator stands
    // behind the removed entry and the next decrement reaches its predecessor.
    for (auto it = folders.end(); it != folders.begin();) {   // the last made first
        --it;
        const std::wstring& p = it->path;
        // The prefix must end at a separator or at the end of the path: for dir ending in
        // scraptest.12, the folder scraptest.12\a matches but scraptest.123 does not. Case is
        // ignored, as in Windows file names.
        const bool below = p.size() >= dir.size() && _wcsnicmp(p.c_str(), dir.c_str(), dir.size()) == 0 &&
                           (p.size() == dir.size() || p[dir.size()] == L'\\');
        if (!below) continue;
        restore_access(*it);
        it = folders.erase(it);
    }
}

}  // namespace

// Sets the attribute directly instead of calling make_read_only, which itself asks this function
// and would re-enter the initialization of the static.
std::string read_only_refusal() {
    static const std::string reason = [] {
        TempDir dir;
        const std::string p = dir.file("probe");
        write_bytes(p, {1});
        if (!SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY)) return std::string("the read-only attribute cannot be set here");
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // A refused open is the wanted result and gives the empty reason.
        if (h == INVALID_HANDLE_VALUE) return std::string();
        CloseHandle(h);
        return "a file with the read-only attribute can still be opened for writing here" + as_root_note();
    }();
    return reason;
}

bool make_read_only(const std::string& path) {
    if (!read_only_refusal().empty()) return false;
    return SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

bool make_folder_unwritable(const std::string& dir) {
    const std::wstring path = folder_path(dir);
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                              nullptr, &raw) != ERROR_SUCCESS)
        return false;
    // old_dacl points into this block, so the block must live until the new list has been built
    // from it.
    const std::unique_ptr<void, LocalFreer> old_descriptor(raw);
    std::vector<uint8_t> user = token_user();
    if (user.empty()) return false;

    // A rule denying the user new entries and the deletion of entries, ahead
    // of the rules the folder has. A folder without rules (full access for
    // everyone) keeps full access for everyone else.
    EXPLICIT_ACCESSW rules[2] = {};
    // NO_INHERITANCE below keeps the denial on the folder itself; files and subfolders in it keep
    // their own rules.
    rules[0].grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    rules[0].grfAccessMode = DENY_ACCESS;
    rules[0].grfInheritance = NO_INHERITANCE;
    // The trustee stores only a pointer to the SID, so user must stay alive until SetEntriesInAclW
    // has run.
    BuildTrusteeWithSidW(&rules[0].Trustee, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    ULONG count = 1;
    alignas(DWORD) uint8_t world[SECURITY_MAX_SID_SIZE];
    // A list refuses whatever no entry grants, so a denial alone would shut everyone out of a
    // folder that had no list. The added entry grants Everyone full access, and the denial still
    // wins for this user.
    if (old_dacl == nullptr) {
        DWORD size = sizeof world;
        if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &size)) return false;
        rules[1].grfAccessPermissions = GENERIC_ALL;
        rules[1].grfAccessMode = GRANT_ACCESS;
        rules[1].grfInheritance = NO_INHERITANCE;
        BuildTrusteeWithSidW(&rules[1].Trustee, world);
        count = 2;
    }
    PACL raw_dacl = nullptr;
    if (SetEntriesInAclW(count, rules, old_dacl, &raw_dacl) != ERROR_SUCCESS) return false;
    const std::unique_ptr<ACL, LocalFreer> new_dacl(raw_dacl);

    // Copied before the folder changes, and entered in the list only once the change has
    // succeeded, so a failed attempt leaves nothing to restore.
    const auto* bytes = static_cast<const uint8_t*>(old_descriptor.get());
    UnwritableFolder folder{path, std::vector<uint8_t>(bytes, bytes + GetSecurityDescriptorLength(raw))};
    if (SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, new_dacl.get(), nullptr) != ERROR_SUCCESS)
        return false;
    std::lock_guard<std::mutex> lock(unwritable_mutex);
    unwritable_folders().push_back(std::move(folder));
    return true;
}

namespace {

// Removes dir (a long-path form) with everything in it, read-only files too.
void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring p = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(p);
            } else {
                // DeleteFileW refuses a file with the read-only attribute, so it is cleared first.
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &found));
        // The search handle keeps the directory open and has to be closed before RemoveDirectoryW
        // can remove it.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::~TempDir() {
    if (path_.empty()) return;
    const std::wstring dir = folder_path(path_);
    // Access comes back first, because the denial also covers deleting the folder's entries.
    restore_unwritable_below(dir);
    // The long-path form, so that folders deeper than the classic limit go too.
    remove_tree(L"\\\\?\\" + dir);
}

#else

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "scraptest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern + "/";
}

namespace {

// Sets or clears the immutable attribute; false when the file system refuses.
bool set_immutable(const std::string& path, bool on) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO. Reading the flags before
    // setting them leaves the file's other attributes as they were.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Permission bits do not stop root from writing, hence the immutable flag for root.
bool make_read_only(const std::string& path) {
    if (::geteuid() == 0) return set_immutable(path, true);
    return ::chmod(path.c_str(), 0444) == 0;
}

bool make_folder_unwritable(const std::string& dir) {
    if (::geteuid() == 0) return set_immutable(dir, true);
    struct stat st;
    // The mask clears just the three write bits: 0755 becomes 0555, and a sticky or set-id bit
    // survives.
    return ::stat(dir.c_str(), &st) == 0 && ::chmod(dir.c_str(), st.st_mode & 07555) == 0;
}

std::string read_only_refusal() {
    static const std::string reason = [] {
        TempDir dir;
        const std::string p = dir.file("probe");
        write_bytes(p, {1});
        return make_read_only(p) ? std::string() : std::string("files cannot be made read-only here");
    }();
    return reason;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission first, so tests of read-only files and
    // unwritable folders leave nothing behind.
    if (::geteuid() == 0) {
        // The flag goes before the permissions, since an immutable file refuses a mode change too.
        // The directory itself is not visited by the walk and is handled separately.
        set_immutable(path_, false);
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            set_immutable(entry.path().string(), false);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Each folder gets its permissions back in the loop body, before the iterator steps into it,
    // so one that could not be read becomes readable in time.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

#endif

std::string unwritable_folder_refusal() {
    static const std::string reason = [] {
        TempDir dir;
        const std::string folder = dir.file("probe");
        std::error_code ec;
        std::filesystem::create_directory(fs_path(folder), ec);
        if (ec || !make_folder_unwritable(folder)) return std::string("folders cannot be made unwritable here");
        // Tries a real file creation instead of relying on the success of make_folder_unwritable.
        // The stream is declared after dir and so closes before the directory is removed.
        std::ofstream probe(fs_path(folder) / "new", std::ios::binary);
        if (!probe.is_open()) return std::string();
        std::string note;
#ifdef _WIN32
        note = as_root_note();
#endif
        return "a folder made unwritable still takes new files here" + note;
    }();
    return reason;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Binary mode keeps
// CR LF pairs as stored.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Through the platform layer, so that the engine learns that the file
    // changed even when its size and time of change stay the same.
    const int fd = plat::file_open(path, plat::OpenMode::Truncate);
    // For empty content the truncating open has already done the work, so no write is made.
    if (fd < 0 || (!bytes.empty() && !plat::write_exact_at(fd, bytes.data(), bytes.size(), 0).ok()))
        ADD_FAILURE() << "cannot write " << path;
    if (fd >= 0) plat::file_close(fd);
}

// Bytes 01 02 00 00 give 513, and FF FF FF FF gives -1. Each byte is widened to uint32_t first,
// because a top byte of 0x80 or more shifted by 24 would not fit an int.
int32_t le32(const std::vector<uint8_t>& b, size_t o) {
    if (o + 4 > b.size()) {
        ADD_FAILURE() << "le32 at " << o << " past " << b.size();
        return 0;
    }
    return static_cast<int32_t>(uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
                                uint32_t(b[o + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t o) {
    if (o + 2 > b.size()) {
        ADD_FAILURE() << "le16 at " << o << " past " << b.size();
        return 0;
    }
    // No widening is needed here: the bytes promote to int, and 0xFF shifted by 8 still fits.
    return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}

}  // namespace testsupport

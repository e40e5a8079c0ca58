#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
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
#include <random>

#include "platform/platform.h"

namespace testsupport {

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
        if (std::filesystem::create_directory(p, ec)) path_ = utf8_path(p) + plat::kPathSeparator;
    }
    if (path_.empty()) ADD_FAILURE() << "no temporary directory";
}

namespace {

std::wstring widen(const std::string& s) { return fs_path(s).wstring(); }

}  // namespace

std::string read_only_refusal() {
    static const std::string reason = [] {
        TempDir dir;
        const std::string p = dir.file("probe");
        write_bytes(p, {1});
        if (!SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY)) return std::string("the read-only attribute cannot be set here");
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::string();
        CloseHandle(h);
        return std::string("a file with the read-only attribute can still be opened for writing here (wine as root)");
    }();
    return reason;
}

bool make_read_only(const std::string& path) {
    if (!read_only_refusal().empty()) return false;
    return SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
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
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::~TempDir() {
    if (path_.empty()) return;
    // The long-path form, so that folders deeper than the classic limit go too.
    std::wstring dir = std::filesystem::absolute(fs_path(path_)).wstring();
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    remove_tree(L"\\\\?\\" + dir);
}

#else

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scraptest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern + "/";
}

namespace {

// Sets or clears the immutable attribute; false when the file system refuses.
bool set_immutable(const std::string& path, bool on) {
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

bool make_read_only(const std::string& path) {
    if (::geteuid() == 0) return set_immutable(path, true);
    return ::chmod(path.c_str(), 0444) == 0;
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
    if (::geteuid() == 0)
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            set_immutable(entry.path().string(), false);
    // Give back write permission first, so tests of read-only files leave nothing behind.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

#endif

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Through the platform layer, so that the engine learns that the file
    // changed even when its size and time of change stay the same.
    const int fd = plat::file_open(path, plat::OpenMode::Truncate);
    if (fd < 0 || (!bytes.empty() && plat::file_write(fd, bytes.data(), bytes.size()) != long(bytes.size())))
        ADD_FAILURE() << "cannot write " << path;
    if (fd >= 0) plat::file_close(fd);
}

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
    return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}

}  // namespace testsupport

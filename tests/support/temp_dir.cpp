#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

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

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

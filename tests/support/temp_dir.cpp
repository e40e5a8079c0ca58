#include "support/temp_dir.h"

#include <gtest/gtest.h>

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

TempDir::~TempDir() {
    std::error_code ec;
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

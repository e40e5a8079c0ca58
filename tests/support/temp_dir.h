// Test support: a temporary directory removed with everything in it, and
// whole-file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory, ending with the path separator.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Makes a file read-only in a way that binds root too (the immutable flag when
// running as root, the permission bits otherwise; the read-only attribute on
// Windows); false when that is not possible. TempDir's destructor takes it back.
bool make_read_only(const std::string& path);
// Empty when make_read_only gives files that refuse writing here; otherwise
// why not (tests that need such files are skipped with this reason).
std::string read_only_refusal();
// In a test body: makes the file read-only, or skips the test with the reason
// where files cannot be made read-only.
#define SCRAP_MAKE_READ_ONLY_OR_SKIP(path)                                                   \
    do {                                                                                     \
        if (!::testsupport::read_only_refusal().empty()) GTEST_SKIP() << ::testsupport::read_only_refusal(); \
        ASSERT_TRUE(::testsupport::make_read_only(path));                                    \
    } while (0)

// Makes a folder take no new file or subfolder, as a folder on a read-only
// medium, in a way that binds root too: the immutable flag when running as
// root, the permission bits otherwise (read and search stay); on Windows,
// which ignores the read-only attribute of a folder, an access rule that
// denies the user adding files and subfolders (a file there that grants its
// own deletion can still be deleted on Windows; make it read-only). False
// when that is not possible; TempDir's destructor takes it back (the folder
// must lie in a TempDir).
bool make_folder_unwritable(const std::string& dir);
// Empty when make_folder_unwritable gives folders that refuse new files here;
// otherwise why not.
std::string unwritable_folder_refusal();
#define SCRAP_MAKE_FOLDER_UNWRITABLE_OR_SKIP(dir)                                            \
    do {                                                                                     \
        if (!::testsupport::unwritable_folder_refusal().empty())                             \
            GTEST_SKIP() << ::testsupport::unwritable_folder_refusal();                      \
        ASSERT_TRUE(::testsupport::make_folder_unwritable(dir));                             \
    } while (0)

// A UTF-8 path as a file-system path and back, the same on every platform.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& p);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Little-endian reads out of a byte image (the test fails on an out-of-range offset).
int32_t le32(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t le16(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace testsupport

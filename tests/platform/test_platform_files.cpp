// What every backend of the platform layer must do alike: binary transfers,
// 64-bit offsets, folder names of any script and paths of any length, names
// freed at once by a delete, renames that never replace, Shift_JIS for people
// and a tick count in steps of 1 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/file_faults.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

namespace {

std::vector<uint8_t> read_at(int fd, int64_t offset, size_t n) {
    std::vector<uint8_t> b(n);
    b.resize(plat::read_exact_at(fd, b.data(), n, offset).done);
    return b;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        names.push_back(testsupport::utf8_path(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A file opened in text mode would write LF as CR LF and stop reading at 0x1A.
TEST(PlatformFiles, EveryByteRoundTrips) {
    TempDir dir;
    std::vector<uint8_t> bytes = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c', 0x00, '\n', 0x1A};
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
    const int fd = plat::file_open(dir.file("bytes"), plat::OpenMode::Truncate);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(plat::write_exact_at(fd, bytes.data(), bytes.size(), 0).ok());
    EXPECT_EQ(plat::file_size(fd), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(read_at(fd, 0, bytes.size() + 10), bytes);   // all of it, and no more
    EXPECT_EQ(read_at(fd, 5, 3), (std::vector<uint8_t>{0x1A, 'c', 0x00}));
    plat::file_close(fd);
    EXPECT_EQ(testsupport::read_bytes(dir.file("bytes")), bytes);
}

// Offsets beyond 4 GiB, and a write beyond the end of a file made shorter.
TEST(PlatformFiles, SixtyFourBitOffsetsAndWritesPastTheEnd) {
    TempDir dir;
    const int fd = plat::file_open(dir.file("big"), plat::OpenMode::Truncate);
    ASSERT_GE(fd, 0);
    const int64_t far = (int64_t{1} << 32) + 7;
    ASSERT_TRUE(plat::write_exact_at(fd, "Z", 1, far).ok());
    EXPECT_EQ(plat::file_size(fd), far + 1);
    EXPECT_EQ(read_at(fd, far, 4), (std::vector<uint8_t>{'Z'}));
    ASSERT_EQ(plat::file_truncate(fd, 0), 0);
    EXPECT_EQ(plat::file_size(fd), 0);

    ASSERT_TRUE(plat::write_exact_at(fd, "0123456789", 10, 0).ok());
    ASSERT_EQ(plat::file_truncate(fd, 4), 0);
    ASSERT_TRUE(plat::write_exact_at(fd, "ab", 2, 10).ok());
    EXPECT_EQ(read_at(fd, 0, 20), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0, 0, 0, 0, 0, 'a', 'b'}));
    plat::file_close(fd);
}

// A folder with a Japanese name, and a path far beyond 260 characters:
// every file call works there.
TEST(PlatformFiles, JapaneseNamesAndLongPaths) {
    TempDir dir;
    std::string deep = dir.path() + "古いデータ";
    ASSERT_EQ(plat::make_directory(deep), 0);
    EXPECT_EQ(plat::make_directory(deep), -1);   // already there
    for (int i = 0; i < 5; ++i) {
        deep += plat::kPathSeparator + std::string(60, static_cast<char>('a' + i)) + "フォルダ";
        ASSERT_EQ(plat::make_directory(deep), 0) << deep.size();
    }
    deep += plat::kPathSeparator;
    ASSERT_GT(deep.size(), 400u);
    EXPECT_TRUE(plat::directory_exists(deep));

    const std::string file = deep + "スクラップ.dat", moved = deep + "移動.dat";
    int fd = plat::file_open(file, plat::OpenMode::OrCreate);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(plat::write_exact_at(fd, "text", 4, 0).ok());
    plat::file_close(fd);
    EXPECT_TRUE(plat::file_exists(file));
    EXPECT_FALSE(plat::directory_exists(file));
    ASSERT_EQ(plat::file_rename(file, moved), 0);
    EXPECT_FALSE(plat::file_exists(file));
    fd = plat::file_open(moved, plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_at(fd, 0, 10), (std::vector<uint8_t>{'t', 'e', 'x', 't'}));
    plat::file_close(fd);
    EXPECT_EQ(plat::file_remove(moved), 0);
    EXPECT_FALSE(plat::file_exists(moved));
    EXPECT_EQ(plat::remove_directory(deep), 0);
    EXPECT_FALSE(plat::directory_exists(deep));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"古いデータ"});
}

// A file deleted while it is still open: the name is free at once, for a new
// file of that name, and the open file keeps what it held.
TEST(PlatformFiles, DeleteFreesTheNameAtOnce) {
    TempDir dir;
    const std::string p = dir.file("t.dat");
    testsupport::write_bytes(p, {1, 2, 3});
    const int old_fd = plat::file_open(p, plat::OpenMode::Existing);
    ASSERT_GE(old_fd, 0);
    ASSERT_EQ(plat::file_remove(p), 0);
    EXPECT_FALSE(plat::file_exists(p));
    EXPECT_EQ(plat::file_remove(p), -1);   // nothing left to delete
    const int new_fd = plat::file_open(p, plat::OpenMode::Truncate);
    ASSERT_GE(new_fd, 0);
    ASSERT_TRUE(plat::write_exact_at(new_fd, "new", 3, 0).ok());
    EXPECT_EQ(read_at(old_fd, 0, 10), (std::vector<uint8_t>{1, 2, 3}));
    plat::file_close(new_fd);
    plat::file_close(old_fd);
    EXPECT_EQ(testsupport::read_bytes(p), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.dat"});
}

// A rename never replaces a file that is there; an open file can be renamed.
TEST(PlatformFiles, RenameNeverReplaces) {
    TempDir dir;
    testsupport::write_bytes(dir.file("a"), {'a'});
    testsupport::write_bytes(dir.file("b"), {'b'});
    EXPECT_EQ(plat::file_rename(dir.file("a"), dir.file("b")), -1);
    EXPECT_EQ(testsupport::read_bytes(dir.file("b")), std::vector<uint8_t>{'b'});
    const int fd = plat::file_open(dir.file("a"), plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::file_rename(dir.file("a"), dir.file("c")), 0);
    plat::file_close(fd);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "c"}));
}

// Shift_JIS for people: double-byte and half-width characters convert, a
// byte that does not is shown as \xNN and counted, and the rest goes on.
TEST(PlatformFiles, ShiftJisAsUtf8) {
    const struct {
        std::string sjis, utf8;
        size_t unconverted;
    } cases[] = {
        {"abc", "abc", 0},
        {"\x93\xfa\x96\x7b\x8c\xea", "日本語", 0},
        {"\xba\xdd\xca\xde\xb0\xc0", "ｺﾝﾊﾞｰﾀ", 0},                 // half-width katakana
        {"\x81\x60\x87\x40", "～①", 0},                              // the code page's own mappings
        {"a\x80" "b\xa0" "c\xfd", "a\\x80b\\xA0c\\xFD", 3},          // single bytes that are no character
        {"\x93\xfa\x93", "日\\x93", 1},                              // a lead byte at the end
        {"\x93\x20x", "\\x93 x", 1},                                 // a lead byte before a byte that cannot follow
    };
    for (const auto& c : cases) {
        size_t unconverted = 0;
        EXPECT_EQ(plat::sjis_to_utf8(c.sjis, &unconverted), c.utf8) << c.utf8;
        EXPECT_EQ(unconverted, c.unconverted) << c.utf8;
    }
    EXPECT_EQ(plat::sjis_to_utf8("\x82\xa0"), "あ");
}

// The system's tick count moves in steps of 1 ms (a tick in steps of 15.6 ms
// would make every wait for a new tick that long).
TEST(PlatformFiles, TickMovesInMillisecondSteps) {
    std::vector<uint32_t> steps;
    uint32_t last = plat::tick_count();
    while (steps.size() < 40) {
        const uint32_t now = plat::tick_count();
        if (now != last) steps.push_back(now - last);
        last = now;
    }
    std::sort(steps.begin(), steps.end());
    EXPECT_LE(steps[steps.size() / 2], 2u) << "median step of the tick count";
}

// Old data is opened for reading alone: nothing can be written through the
// descriptor, whatever the file's permissions.
TEST(PlatformFiles, ReadOnlyOpenNeverWrites) {
    TempDir dir;
    const std::string p = dir.file("old");
    testsupport::write_bytes(p, {1, 2, 3});
    EXPECT_EQ(plat::file_open(dir.file("missing"), plat::OpenMode::ReadOnly), -1);
    EXPECT_FALSE(plat::file_exists(dir.file("missing"))) << "a read-only open creates nothing";
    const int fd = plat::file_open(p, plat::OpenMode::ReadOnly);
    ASSERT_GE(fd, 0);
    uint8_t b[3] = {};
    EXPECT_TRUE(plat::read_exact_at(fd, b, 3, 0).ok());
    EXPECT_EQ(plat::write_exact_at(fd, b, 3, 0).done, 0u);
    EXPECT_NE(plat::file_truncate(fd, 0), 0);
    plat::file_close(fd);
    EXPECT_EQ(testsupport::read_bytes(p), (std::vector<uint8_t>{1, 2, 3}));
}

// A failed call gives its cause to its caller: the system's (with its own
// words), or the kind a test's fault chose. A call that works leaves the
// caller's cause as it was.
TEST(PlatformFiles, FailedCallsGiveTheirCause) {
    plat::FaultLayer faults;
    TempDir dir;
    plat::FileError e;
    EXPECT_EQ(plat::file_open(dir.file("missing"), plat::OpenMode::Existing, &e), -1);
    EXPECT_EQ(e.kind, plat::FileErrorKind::NotFound);
    EXPECT_EQ(e.path, dir.file("missing"));
    EXPECT_NE(e.code, 0);
    EXPECT_FALSE(plat::error_text(e).empty());
    testsupport::write_bytes(dir.file("f"), {1});
    const int fd = plat::file_open(dir.file("f"), plat::OpenMode::ReadOnly, &e);
    ASSERT_GE(fd, 0);
    plat::file_close(fd);
    EXPECT_EQ(e.path, dir.file("missing"));

    for (auto kind : {plat::FileErrorKind::InUse, plat::FileErrorKind::AccessDenied, plat::FileErrorKind::NoSpace}) {
        {
            plat::set_file_fault({plat::FaultMode::Once, 1, kind});
            EXPECT_EQ(plat::file_open(dir.file("f"), plat::OpenMode::ReadOnly, &e), -1);
            plat::set_file_fault(0);
        }
        EXPECT_EQ(e.kind, kind);
        EXPECT_EQ(e.path, dir.file("f"));
        EXPECT_FALSE(plat::error_text(e).empty());
    }

    // Each call that names a path, failing for the system's own reason.
    testsupport::write_bytes(dir.file("g"), {2});
    struct Case {
        const char* what;
        std::function<bool(plat::FileError*)> fails;
        std::string path;
        plat::FileErrorKind kind;
    };
    const std::string missing = dir.file("missing");
    const std::string in_missing = missing + plat::kPathSeparator;
    const Case cases[] = {
        {"remove", [&](plat::FileError* c) { return plat::file_remove(missing, c) != 0; }, missing,
         plat::FileErrorKind::NotFound},
        {"remove_directory", [&](plat::FileError* c) { return plat::remove_directory(missing, c) != 0; }, missing,
         plat::FileErrorKind::NotFound},
        {"make_directory", [&](plat::FileError* c) { return plat::make_directory(in_missing + "d", c) != 0; },
         in_missing + "d", plat::FileErrorKind::NotFound},
        {"rename of a missing file", [&](plat::FileError* c) { return plat::file_rename(missing, dir.file("h"), c) != 0; },
         missing, plat::FileErrorKind::NotFound},
        // A target that is there is refused for that reason, whatever an
        // earlier call left behind (the missing file just asked about).
        {"rename onto a file",
         [&](plat::FileError* c) {
             EXPECT_FALSE(plat::file_exists(missing));
             return plat::file_rename(dir.file("f"), dir.file("g"), c) != 0;
         },
         dir.file("f"), plat::FileErrorKind::Other},
        {"lock",
         [&](plat::FileError* c) {
             plat::FileLock lock;
             return lock.take(in_missing + "x.lock", c) == plat::LockResult::Failed;
         },
         in_missing + "x.lock", plat::FileErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::FileError why;
        ASSERT_TRUE(c.fails(&why));
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.path, c.path);
        EXPECT_NE(why.code, 0);
        EXPECT_TRUE(c.fails(nullptr)) << "the cause is given only when asked for";
    }
    plat::FileError exists;
    ASSERT_NE(plat::file_rename(dir.file("f"), dir.file("g"), &exists), 0);
#ifdef _WIN32
    EXPECT_EQ(exists.code, 183L);   // ERROR_ALREADY_EXISTS
#else
    EXPECT_EQ(exists.code, EEXIST);
#endif
    EXPECT_EQ(testsupport::read_bytes(dir.file("g")), (std::vector<uint8_t>{2})) << "never replaced";
}

// A watch keeps the first failure of a call on a path in its folder while it
// lives, a file not being there aside; calls elsewhere and failures after the
// first leave it as it was.
TEST(PlatformFiles, AWatchKeepsTheFirstFailureInItsFolder) {
    plat::FaultLayer faults;
    TempDir dir, other;
    std::filesystem::create_directory(testsupport::fs_path(dir.file("d")));
    plat::FailureWatch watch(dir.path());
    EXPECT_FALSE(watch.first().failed());
    EXPECT_EQ(plat::file_open(dir.file("missing"), plat::OpenMode::Existing), -1);
    EXPECT_EQ(plat::make_directory(other.file("d")), 0);
    EXPECT_NE(plat::make_directory(other.file("d")), 0);
    EXPECT_FALSE(watch.first().failed()) << "a missing file, a folder not watched";
    {
        plat::FailureWatch inner(dir.file("d") + plat::kPathSeparator);
        EXPECT_NE(plat::make_directory(dir.file("d")), 0);
        EXPECT_FALSE(inner.first().failed()) << "not in the inner folder";
    }
    plat::set_file_fault({plat::FaultMode::Once, 1, plat::FileErrorKind::NoSpace});
    EXPECT_EQ(plat::file_open(dir.file("e"), plat::OpenMode::Truncate), -1);
    plat::set_file_fault(0);
    EXPECT_EQ(watch.first().kind, plat::FileErrorKind::Other) << "the first, not the later full disk";
    EXPECT_EQ(watch.first().path, dir.file("d"));
}

// A transfer at an offset gives the bytes it moved and, when it failed, the
// cause: the system's (code and words, the file's path), or the kind a test's
// fault chose, also for a transfer the fault cut short. A read that meets the
// end of the file moves less without failing. A watch of the file's folder
// sees the cause too.
TEST(PlatformFiles, TransfersCarryTheirCause) {
    plat::FaultLayer faults;
    TempDir dir;
    const std::string p = dir.file("f");
    testsupport::write_bytes(p, {1, 2, 3, 4, 5, 6});
    const int fd = plat::file_open(p, plat::OpenMode::ReadOnly);
    ASSERT_GE(fd, 0);
    uint8_t b[8] = {};

    plat::IoResult r = plat::read_exact_at(fd, b, 8, 2);
    EXPECT_EQ(r.asked, 8u);
    EXPECT_EQ(r.done, 4u);
    EXPECT_FALSE(r.failed());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(b[3], 6);
    EXPECT_TRUE(plat::read_exact_at(fd, b, 6, 0).ok());

    {
        plat::FailureWatch watch(dir.path());
        r = plat::write_exact_at(fd, b, 4, 0);   // a descriptor for reading alone
        EXPECT_EQ(watch.first().code, r.error.code);
        EXPECT_EQ(watch.first().kind, r.error.kind);
    }
    EXPECT_EQ(r.done, 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_NE(r.error.code, 0);
    EXPECT_EQ(r.error.path, p);
    EXPECT_FALSE(plat::error_text(r.error).empty());
    plat::file_close(fd);   // a reader here keeps writers out (Windows' share mode)

    struct Case {
        plat::FaultMode mode;
        plat::FileErrorKind kind;
        bool write;
        size_t done;
    };
    for (const Case& c : {Case{plat::FaultMode::Once, plat::FileErrorKind::NoSpace, true, 0},
                          Case{plat::FaultMode::Once, plat::FileErrorKind::InUse, false, 0},
                          Case{plat::FaultMode::ShortOnce, plat::FileErrorKind::NoSpace, true, 2},
                          Case{plat::FaultMode::ShortOnce, plat::FileErrorKind::AccessDenied, false, 2}}) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + "/" + std::to_string(int(c.kind)) + (c.write ? " write" : " read"));
        const int wfd = plat::file_open(p, plat::OpenMode::Existing);
        ASSERT_GE(wfd, 0);
        plat::FailureWatch watch(dir.path());
        plat::set_file_fault({c.mode, 1, c.kind});
        r = c.write ? plat::write_exact_at(wfd, "abcd", 4, 0) : plat::read_exact_at(wfd, b, 4, 0);
        plat::set_file_fault(0);
        plat::file_close(wfd);
        EXPECT_EQ(r.done, c.done);
        EXPECT_TRUE(r.failed());
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.path, p);
        EXPECT_EQ(watch.first().kind, c.kind);
    }
}

// The read view: a read-only open of a file in the folder takes the mirror's
// file of that name where the mirror has one; other opens, other folders and
// names the mirror lacks are as given.
TEST(PlatformFiles, ReadViewTakesEachFileFromTheMirrorWhereItIsThere) {
    TempDir folder, mirror, other;
    testsupport::write_bytes(folder.file("a.dat"), {'f'});
    testsupport::write_bytes(folder.file("b.dat"), {'f'});
    testsupport::write_bytes(mirror.file("a.dat"), {'m'});
    testsupport::write_bytes(other.file("a.dat"), {'o'});
    plat::set_read_view(folder.path(), mirror.path());
    auto first_byte = [](const std::string& path, plat::OpenMode mode) {
        const int fd = plat::file_open(path, mode);
        uint8_t b = 0;
        if (fd >= 0) {
            plat::read_exact_at(fd, &b, 1, 0);
            plat::file_close(fd);
        }
        return static_cast<char>(b);
    };
    EXPECT_EQ(first_byte(folder.file("a.dat"), plat::OpenMode::ReadOnly), 'm');
    EXPECT_EQ(first_byte(folder.file("b.dat"), plat::OpenMode::ReadOnly), 'f');
    EXPECT_EQ(first_byte(other.file("a.dat"), plat::OpenMode::ReadOnly), 'o');
    EXPECT_EQ(first_byte(folder.file("a.dat"), plat::OpenMode::Existing), 'f') << "writing opens are as given";
    EXPECT_EQ(plat::read_view_path(folder.file("a.dat")), mirror.file("a.dat"));
    plat::set_read_view("", "");
    EXPECT_EQ(first_byte(folder.file("a.dat"), plat::OpenMode::ReadOnly), 'f');
}

TEST(PlatformFiles, FullPathsAndWritableFolders) {
    TempDir dir;
    const std::string full = plat::full_path("some" + std::string(1, plat::kPathSeparator) + "name");
#ifdef _WIN32
    EXPECT_EQ(full.substr(1, 2), ":\\") << full;
    // Network and long-path forms are kept as they are.
    EXPECT_EQ(plat::full_path("\\\\server\\share\\set"), "\\\\server\\share\\set");
    EXPECT_EQ(plat::full_path("\\\\?\\C:\\data\\set"), "\\\\?\\C:\\data\\set");
#else
    EXPECT_EQ(full.front(), '/') << full;
    EXPECT_EQ(plat::full_path("/a/b/../c"), "/a/c");
#endif
    EXPECT_NE(full.find("some"), std::string::npos);
    EXPECT_EQ(plat::full_path(dir.path()), dir.path());

    EXPECT_TRUE(plat::directory_writable(dir.path()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "the probe leaves nothing behind";
    plat::FileError why;
    EXPECT_FALSE(plat::directory_writable(dir.file("missing"), &why));
    EXPECT_EQ(why.kind, plat::FileErrorKind::NotFound);
}

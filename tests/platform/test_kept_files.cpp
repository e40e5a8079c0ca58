// Files kept open across closes: a reopen in a mode the kept descriptor serves
// takes it back without a call, its size and identity follow this process's
// writes without a call, and the descriptors are really closed when keeping
// ends, before their file is removed or renamed, at a fatal stop and beyond a
// dozen.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/file_faults.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

namespace {

// Starts counting file calls afresh.
void restart_count() { plat::set_file_fault(0); }

int make_file(const std::string& path, const std::string& bytes) {
    const int fd = plat::file_open(path, plat::OpenMode::Truncate);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(plat::write_exact_at(fd, bytes.data(), bytes.size(), 0).ok());
    return fd;
}

}  // namespace

// Which later opens a kept descriptor serves: the same mode, and the opens
// that read and write an existing file when it was opened to write (never
// fallen back to reading). Any other open closes it and asks the system.
TEST(KeptFiles, AReopenInAModeTheDescriptorServesNeedsNoCall) {
    plat::FaultLayer faults;
    using M = plat::OpenMode;
    struct Case {
        M first, then;
        bool served;
    };
    const Case cases[] = {
        {M::OrCreate, M::Existing, true}, {M::OrCreate, M::OrCreate, true}, {M::Truncate, M::Existing, true},
        {M::Existing, M::Existing, true}, {M::ReadOnly, M::ReadOnly, true},  {M::Existing, M::OrCreate, false},
        {M::Existing, M::ReadOnly, false}, {M::ReadOnly, M::Existing, false}, {M::OrCreate, M::Truncate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.first)) + " then " + std::to_string(int(c.then)));
        TempDir dir;
        const std::string path = dir.file("f");
        plat::file_close(make_file(path, "0123456789"));
        plat::KeepingFiles keeping;
        const int fd = plat::file_open(path, c.first);
        ASSERT_GE(fd, 0);
        const int64_t size = c.first == M::Truncate ? 0 : 10;
        EXPECT_EQ(plat::file_size(fd), size);
        plat::file_close(fd);
        restart_count();
        const int again = plat::file_open(path, c.then);
        ASSERT_GE(again, 0);
        EXPECT_EQ(plat::file_call_count(), c.served ? 0 : 2);   // the kept one closed, a new one opened
        if (c.served) {
            EXPECT_EQ(again, fd);
        }
        EXPECT_EQ(plat::file_size(again), c.then == M::Truncate ? 0 : size);
        plat::file_close(again);
    }
}

// While kept, the size and identity come from what this process wrote: every
// write, a write past the end, a truncation; they match what the system says
// once keeping has ended. A transfer that fails makes the next question ask.
TEST(KeptFiles, SizeAndIdentityFollowTheWritesWithoutACall) {
    plat::FaultLayer faults;
    TempDir dir;
    const std::string path = dir.file("f");
    plat::FileIdentity kept_id;
    {
        plat::KeepingFiles keeping;
        int fd = make_file(path, "abc");
        plat::file_close(fd);
        fd = plat::file_open(path, plat::OpenMode::Existing);
        plat::FileIdentity before;
        ASSERT_TRUE(plat::file_identity(fd, before));
        EXPECT_TRUE(before.kept);
        restart_count();
        ASSERT_TRUE(plat::write_exact_at(fd, "de", 2, 3).ok());
        EXPECT_EQ(plat::file_size(fd), 5);
        ASSERT_TRUE(plat::write_exact_at(fd, "z", 1, 20).ok());
        EXPECT_EQ(plat::file_size(fd), 21);
        ASSERT_TRUE(plat::write_exact_at(fd, "x", 1, 0).ok());
        EXPECT_EQ(plat::file_size(fd), 21);
        ASSERT_EQ(plat::file_truncate(fd, 7), 0);
        ASSERT_TRUE(plat::file_identity(fd, kept_id));
        EXPECT_EQ(plat::file_call_count(), 4);   // the three writes and the truncation
        EXPECT_EQ(kept_id.size, 7);
        EXPECT_EQ(kept_id.writes, before.writes + 4);
        EXPECT_NE(kept_id, before);

        // A transfer that fails: the size is asked for again, and is right.
        {
            testsupport::FaultGuard fault(1, true);
            EXPECT_FALSE(plat::write_exact_at(fd, "0123456789", 10, 7).ok());
        }
        restart_count();
        const int64_t size = plat::file_size(fd);
        EXPECT_EQ(plat::file_call_count(), 1);
        EXPECT_EQ(size, 12);   // half of the ten bytes moved
        plat::file_close(fd);
    }
    const int fd = plat::file_open(path, plat::OpenMode::ReadOnly);
    plat::FileIdentity real;
    ASSERT_TRUE(plat::file_identity(fd, real));
    EXPECT_FALSE(real.kept);
    EXPECT_EQ(real.size, 12);
    EXPECT_EQ(real.device, kept_id.device);
    EXPECT_EQ(real.file, kept_id.file);
    plat::file_close(fd);
}

// The kept descriptors are really closed when keeping ends, before their
// file is removed or renamed here (on Windows a kept one would stand in the
// way), at a fatal stop, and beyond a dozen, the one used longest ago first.
TEST(KeptFiles, KeptDescriptorsAreClosedWhenTheyMustBe) {
    plat::FaultLayer faults;
    TempDir dir;
    auto reopen_calls = [](const std::string& path) {
        restart_count();
        const int fd = plat::file_open(path, plat::OpenMode::Existing);
        EXPECT_GE(fd, 0);
        const long calls = plat::file_call_count();
        plat::file_close(fd);
        return calls;
    };
    const std::string a = dir.file("a"), b = dir.file("b"), moved = dir.file("moved"), many_last = dir.file("m13");
    {
        plat::KeepingFiles keeping;
        plat::file_close(make_file(a, "a"));
        plat::file_close(make_file(b, "b"));
        EXPECT_EQ(reopen_calls(a), 0);
        ASSERT_EQ(plat::file_remove(a), 0);
        EXPECT_FALSE(plat::file_exists(a));
        EXPECT_EQ(plat::file_open(a, plat::OpenMode::Existing), -1);   // no descriptor of the old file
        ASSERT_EQ(plat::file_rename(b, moved), 0);
        EXPECT_EQ(plat::file_open(b, plat::OpenMode::Existing), -1);
        EXPECT_EQ(reopen_calls(moved), 1);
        EXPECT_EQ(reopen_calls(moved), 0);

        plat::set_fatal_handler([](int) { throw std::runtime_error("fatal"); });
        EXPECT_THROW(plat::fatal_exit(1), std::runtime_error);
        plat::set_fatal_handler(nullptr);
        EXPECT_EQ(reopen_calls(moved), 1);
        EXPECT_EQ(reopen_calls(moved), 0);

        std::vector<std::string> many;
        for (int i = 0; i < 14; ++i) {
            many.push_back(dir.file("m" + std::to_string(i)));
            plat::file_close(make_file(many.back(), "m"));
        }
        EXPECT_EQ(reopen_calls(many.back()), 0);
        EXPECT_EQ(reopen_calls(many.front()), 1);   // closed: more than a dozen were kept
    }
    EXPECT_EQ(reopen_calls(many_last), 1);
    EXPECT_EQ(reopen_calls(many_last), 1);   // not kept once keeping has ended
}

#ifdef _WIN32
// While a file is kept for writing, no other program (here: another open of
// the C library's) can write it; reading stays open to all. Once keeping
// ends, writers are admitted again.
TEST(KeptFiles, OnWindowsOtherWritersAreKeptOutWhileKept) {
    TempDir dir;
    const std::string path = dir.file("f");
    const std::wstring wide = testsupport::fs_path(path).wstring();
    {
        plat::KeepingFiles keeping;
        plat::file_close(make_file(path, "abc"));
        std::FILE* writer = _wfopen(wide.c_str(), L"r+b");
        EXPECT_EQ(writer, nullptr);
        if (writer) std::fclose(writer);
        std::FILE* reader = _wfopen(wide.c_str(), L"rb");
        EXPECT_NE(reader, nullptr);
        if (reader) std::fclose(reader);
    }
    std::FILE* writer = _wfopen(wide.c_str(), L"r+b");
    EXPECT_NE(writer, nullptr);
    if (writer) std::fclose(writer);
}
#endif

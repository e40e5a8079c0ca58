// The platform layer: replaceable sources, read-only fallback, fault injection.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "platform/platform.h"
#include "platform/testing/file_faults.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

TEST(Platform, ProgramDirectoryEndsWithSeparatorAndCanBeReplaced) {
    std::string own = plat::program_dir();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), plat::kPathSeparator);
    EXPECT_NE(own.find(std::string("bin") + plat::kPathSeparator), std::string::npos);  // beside the test program
    plat::set_test_program_dir("/some/where");
    EXPECT_EQ(plat::program_dir(), std::string("/some/where") + plat::kPathSeparator);
    plat::set_test_program_dir("");
    EXPECT_EQ(plat::program_dir(), own);
}

TEST(Platform, TickAndCalendarSourcesCanBeReplaced) {
    uint32_t next = 0xFFFFFFFE;
    plat::set_tick_source([&] { return next++; });
    EXPECT_EQ(plat::tick_count(), 0xFFFFFFFEu);
    EXPECT_EQ(plat::tick_count(), 0xFFFFFFFFu);
    EXPECT_EQ(plat::tick_count(), 0u);
    plat::set_tick_source(nullptr);
    uint32_t a = plat::tick_count();
    while (plat::tick_count() == a) plat::tick_wait_pause();  // the real tick moves

    plat::set_calendar_source([] { return std::time_t{946684800}; });
    EXPECT_EQ(plat::calendar_time(), 946684800);
    plat::set_calendar_source(nullptr);
    EXPECT_GT(plat::calendar_time(), 946684800);
}

TEST(Platform, MessageBoxGoesToHandler) {
    std::string got;
    plat::set_message_box_handler([&](const std::string& t, const std::string& c) { got = c + "|" + t; });
    plat::message_box("本文", "警告");
    plat::set_message_box_handler(nullptr);
    EXPECT_EQ(got, "警告|本文");
    // The box's icon follows the caption: the warning's for "警告" alone.
    EXPECT_EQ(plat::message_kind("警告"), plat::MessageKind::Warning);
    EXPECT_EQ(plat::message_kind("Scribbletonコンバータ"), plat::MessageKind::Information);
    EXPECT_EQ(plat::message_kind("警告 "), plat::MessageKind::Information);
}

TEST(Platform, OpenModes) {
    TempDir dir;
    std::string p = dir.file("f");
    EXPECT_EQ(plat::file_open(p, plat::OpenMode::Existing), -1);
    int fd = plat::file_open(p, plat::OpenMode::OrCreate);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(plat::write_exact_at(fd, "abcdef", 6, 0).ok());
    plat::file_close(fd);
    fd = plat::file_open(p, plat::OpenMode::OrCreate);  // not shortened
    EXPECT_EQ(plat::file_size(fd), 6);
    plat::file_close(fd);
    fd = plat::file_open(p, plat::OpenMode::Truncate);
    EXPECT_EQ(plat::file_size(fd), 0);
    plat::file_close(fd);
    EXPECT_EQ(plat::file_remove(p), 0);
    EXPECT_FALSE(plat::file_exists(p));
}

TEST(Platform, ReadOnlyFileOpensForReading) {
    TempDir dir;
    std::string p = dir.file("old");
    testsupport::write_bytes(p, {1, 2, 3});
    SCRAP_MAKE_READ_ONLY_OR_SKIP(p);
    int fd = plat::file_open(p, plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    uint8_t b[3] = {};
    EXPECT_TRUE(plat::read_exact_at(fd, b, 3, 0).ok());
    EXPECT_EQ(b[2], 3);
    const plat::IoResult w = plat::write_exact_at(fd, b, 3, 0);
    EXPECT_LT(w.done, 3u);
    EXPECT_TRUE(w.failed());
    EXPECT_NE(plat::file_truncate(fd, 0), 0);
    plat::file_close(fd);
    EXPECT_EQ(testsupport::read_bytes(p), (std::vector<uint8_t>{1, 2, 3}));
}

// A folder that takes nothing new, as on a read-only medium: its files read
// and write as before, but nothing can be made, moved in or renamed there
// (whether a file in it can be deleted is the file's own matter on Windows);
// the test's temporary folder still goes away whole.
TEST(Platform, UnwritableFolderRefusesNewEntries) {
    std::string folder;
    {
        TempDir dir;
        folder = dir.file("old");
        ASSERT_EQ(plat::make_directory(folder), 0);
        const std::string in = folder + plat::kPathSeparator;
        testsupport::write_bytes(in + "kept", {1, 2});
        testsupport::write_bytes(dir.file("outside"), {3});
        SCRAP_MAKE_FOLDER_UNWRITABLE_OR_SKIP(folder);

        for (plat::OpenMode mode : {plat::OpenMode::OrCreate, plat::OpenMode::Truncate})
            EXPECT_LT(plat::file_open(in + "new", mode), 0);
        EXPECT_FALSE(plat::file_exists(in + "new"));
        plat::FileError why;
        EXPECT_FALSE(plat::directory_writable(folder, &why));
        EXPECT_EQ(why.kind, plat::FileErrorKind::AccessDenied);
        EXPECT_NE(plat::make_directory(in + "sub"), 0);
        EXPECT_NE(plat::file_rename(dir.file("outside"), in + "moved"), 0);
        EXPECT_NE(plat::file_rename(in + "kept", in + "renamed"), 0);
        EXPECT_EQ(testsupport::read_bytes(in + "kept"), (std::vector<uint8_t>{1, 2}));

        const int fd = plat::file_open(in + "kept", plat::OpenMode::Existing);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(plat::write_exact_at(fd, "xy", 2, 0).ok());
        plat::file_close(fd);
        EXPECT_EQ(testsupport::read_bytes(in + "kept"), (std::vector<uint8_t>{'x', 'y'}));
    }
    EXPECT_FALSE(plat::directory_exists(folder));
}

TEST(Platform, FaultInjection) {
    plat::FaultLayer faults;
    TempDir dir;
    std::string p = dir.file("f");
    int fd = plat::file_open(p, plat::OpenMode::OrCreate);
    ASSERT_GE(fd, 0);
    char buf[8] = "1234567";

    plat::set_file_fault(2);  // the second call from now fails
    EXPECT_EQ(plat::write_exact_at(fd, buf, 8, 0).done, 8u);
    EXPECT_EQ(plat::write_exact_at(fd, buf, 8, 8).done, 0u);
    EXPECT_EQ(plat::write_exact_at(fd, buf, 8, 8).done, 8u);
    EXPECT_EQ(plat::file_call_count(), 3);   // a transfer at an offset is one call

    plat::set_file_fault(2, true);  // the second call comes back short
    EXPECT_EQ(plat::read_exact_at(fd, buf, 8, 0).done, 8u);
    EXPECT_EQ(plat::read_exact_at(fd, buf, 8, 0).done, 4u);
    EXPECT_EQ(plat::read_exact_at(fd, buf, 4, 0).done, 4u);

    plat::set_file_fault({plat::FaultMode::FromThenOn, 0});  // no call numbered 0: off
    EXPECT_EQ(plat::read_exact_at(fd, buf, 8, 0).done, 8u);
    plat::set_file_fault(0);
    plat::file_close(fd);
}

// From its call on, a persistent fault fails every kind of file call, as often
// as it is made; closing still releases the descriptor, and switching the
// fault off gives working calls again.
TEST(Platform, PersistentFaultFailsEveryLaterCall) {
    plat::FaultLayer faults;
    TempDir dir;
    const std::string p = dir.file("f");
    const std::string fresh = dir.file("fresh");
    testsupport::write_bytes(p, {1, 2, 3, 4});
    int fd = plat::file_open(p, plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    uint8_t buf[4] = {9, 9, 9, 9};

    plat::set_file_fault({plat::FaultMode::FromThenOn, 3});
    EXPECT_EQ(plat::file_size(fd), 4);   // calls 1 and 2 still work
    EXPECT_EQ(plat::read_exact_at(fd, buf, 2, 2).done, 2u);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(plat::read_exact_at(fd, buf, 4, 0).done, 0u);
        EXPECT_EQ(plat::write_exact_at(fd, buf, 4, 0).done, 0u);
        EXPECT_FALSE(plat::write_exact_at(fd, buf, 4, 0).ok());
        EXPECT_EQ(plat::file_size(fd), -1);
        EXPECT_NE(plat::file_truncate(fd, 0), 0);
        EXPECT_EQ(plat::file_open(p, plat::OpenMode::Existing), -1);
        EXPECT_EQ(plat::file_open(fresh, plat::OpenMode::OrCreate), -1);
        EXPECT_EQ(plat::file_open(fresh, plat::OpenMode::Truncate), -1);
        EXPECT_NE(plat::file_remove(p), 0);
    }
    EXPECT_EQ(plat::file_call_count(), 2 + 3 * 9);
    plat::file_close(fd);   // counted, and the descriptor is gone all the same
    EXPECT_EQ(plat::file_call_count(), 2 + 3 * 9 + 1);
#ifndef _WIN32
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
#endif

    plat::set_file_fault({});
    EXPECT_EQ(plat::file_call_count(), 0);
    EXPECT_EQ(testsupport::read_bytes(p), (std::vector<uint8_t>{1, 2, 3, 4}));  // nothing reached the file
    EXPECT_FALSE(plat::file_exists(fresh));
    fd = plat::file_open(p, plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::read_exact_at(fd, buf, 4, 0).done, 4u);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(plat::write_exact_at(fd, buf, 2, 4).done, 2u);
    plat::file_close(fd);
    EXPECT_EQ(plat::file_remove(p), 0);
    EXPECT_EQ(plat::file_call_count(), 5);
}

// The fault layer stands between the platform and the system's calls while
// the outermost of its objects lives: an inner one leaves the fault and the
// count as they are, and once the last is gone the calls reach the system
// again, whatever fault was set.
TEST(Platform, FaultsEndWithTheirLayer) {
    TempDir dir;
    const std::string p = dir.file("f");
    testsupport::write_bytes(p, {1, 2, 3, 4});
    const int fd = plat::file_open(p, plat::OpenMode::ReadOnly);
    ASSERT_GE(fd, 0);
    uint8_t buf[4] = {};
    {
        plat::FaultLayer outer;
        {
            plat::FaultLayer inner;
            plat::set_file_fault({plat::FaultMode::FromThenOn, 2});
            EXPECT_TRUE(plat::read_exact_at(fd, buf, 4, 0).ok());
        }
        EXPECT_FALSE(plat::read_exact_at(fd, buf, 4, 0).ok());
        EXPECT_EQ(plat::file_call_count(), 2);
    }
    EXPECT_TRUE(plat::read_exact_at(fd, buf, 4, 0).ok());
    EXPECT_EQ(buf[3], 4);
    {
        plat::FaultLayer again;   // starts with no fault and the count at 0
        EXPECT_EQ(plat::file_call_count(), 0);
        EXPECT_TRUE(plat::read_exact_at(fd, buf, 4, 0).ok());
        EXPECT_EQ(plat::file_call_count(), 1);
    }
    plat::file_close(fd);
}

#ifndef _WIN32
#include <csignal>

// An interrupt writes the text asked for (a progress line's clearing) and
// still ends the program as the signal does.
TEST(InterruptDeathTest, WritesItsTextAndEndsTheProgram) {
    EXPECT_EXIT(
        {
            plat::write_on_interrupt("\rcleared\r");
            std::raise(SIGINT);
        },
        ::testing::KilledBySignal(SIGINT), "cleared");
    EXPECT_EXIT(
        {
            plat::write_on_interrupt("\rcleared\r");
            std::raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "cleared");
}
#endif

// Files kept open across closes: a reopen in a mode the kept descriptor serves
// takes it back without a call, its size and identity follow this process's
// writes without a call, and the descriptors are really closed when keeping
// ends, before their file is removed or renamed, at a fatal stop and beyond a
// dozen. What a handle leaves with a kept file is taken back by the next open
// while nothing changed the file, and lives no longer than the keeping.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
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
        restart_count();
        plat::FileIdentity before;
        ASSERT_TRUE(plat::file_identity(fd, before));
        ASSERT_TRUE(plat::write_exact_at(fd, "de", 2, 3).ok());
        EXPECT_EQ(plat::file_size(fd), 5);
        ASSERT_TRUE(plat::write_exact_at(fd, "z", 1, 20).ok());
        EXPECT_EQ(plat::file_size(fd), 21);
        ASSERT_TRUE(plat::write_exact_at(fd, "x", 1, 0).ok());
        EXPECT_EQ(plat::file_size(fd), 21);
        ASSERT_EQ(plat::file_truncate(fd, 7), 0);
        ASSERT_TRUE(plat::file_identity(fd, kept_id));
        EXPECT_EQ(plat::file_call_count(), 4);   // the three writes and the truncation
        EXPECT_EQ(before.size, 3);
        EXPECT_EQ(kept_id.size, 7);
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

namespace {

// What a test leaves with a file: a name to know it by.
struct Note final : plat::LeftWithFile {
    static constexpr Pool kPool{3, 10};
    explicit Note(std::string n, size_t w = 0) : name(std::move(n)), heavy(w) {}
    std::string name;
    size_t heavy;
    const Pool& pool() const override { return kPool; }
    size_t weight() const override { return heavy; }
};

// What the next holder of path takes back ("" for nothing); it then leaves
// nothing.
std::string taken_back(const std::string& path) {
    const int fd = plat::file_open(path, plat::OpenMode::Existing);
    EXPECT_GE(fd, 0);
    std::unique_ptr<plat::LeftWithFile> left;
    plat::take_left(fd, left);
    plat::file_close(fd);
    auto* note = dynamic_cast<Note*>(left.get());
    return note ? note->name : "";
}

// Opens path, takes it up and leaves a note with it at close.
void leave(const std::string& path, const std::string& name, size_t weight = 0) {
    const int fd = plat::file_open(path, plat::OpenMode::Existing);
    ASSERT_GE(fd, 0);
    std::unique_ptr<plat::LeftWithFile> left;
    ASSERT_TRUE(plat::take_left(fd, left));
    plat::leave_with_file(fd, std::make_unique<Note>(name, weight));
    plat::file_close(fd);
}

}  // namespace

// What was left with a kept file goes when anything changes the file through
// this layer, when its descriptor is really closed, when a call on it fails
// on the way; reads, questions and calls refused before they reached the file
// leave it.
TEST(KeptFiles, WhatIsLeftWithAFileGoesWhenTheFileChanges) {
    plat::FaultLayer faults;
    using M = plat::OpenMode;
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& other)> event;
        bool stays;
    };
    auto reopened = [](const std::string& path, M mode, const std::function<void(int)>& use) {
        const int fd = plat::file_open(path, mode);
        ASSERT_GE(fd, 0);
        use(fd);
        plat::file_close(fd);
    };
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, true},
        {"a read and the size",
         [&](auto& p, auto&) {
             reopened(p, M::Existing, [](int fd) {
                 char b[4];
                 EXPECT_TRUE(plat::read_exact_at(fd, b, 4, 0).ok());
                 EXPECT_EQ(plat::file_size(fd), 10);
             });
         },
         true},
        {"a write of the same bytes",
         [&](auto& p, auto&) {
             reopened(p, M::Existing, [](int fd) { EXPECT_TRUE(plat::write_exact_at(fd, "0", 1, 0).ok()); });
         },
         false},
        {"a truncation", [&](auto& p, auto&) { reopened(p, M::Existing, [](int fd) { plat::file_truncate(fd, 10); }); },
         false},
        {"a truncating open", [&](auto& p, auto&) { reopened(p, M::Truncate, [](int) {}); }, false},
        {"an open in another mode", [&](auto& p, auto&) { reopened(p, M::ReadOnly, [](int) {}); }, false},
        {"a read refused before it reached the file",
         [&](auto& p, auto&) {
             reopened(p, M::Existing, [](int fd) {
                 testsupport::FaultGuard fault(1);
                 char b[4];
                 EXPECT_FALSE(plat::read_exact_at(fd, b, 4, 0).ok());
             });
         },
         true},
        {"a read that failed on the way",
         [&](auto& p, auto&) {
             reopened(p, M::Existing, [](int fd) {
                 testsupport::FaultGuard fault(1, true);
                 char b[4];
                 EXPECT_FALSE(plat::read_exact_at(fd, b, 4, 0).ok());
             });
         },
         false},
        {"a rename of it and back",
         [](auto& p, auto& o) {
             ASSERT_EQ(plat::file_rename(p, o), 0);
             ASSERT_EQ(plat::file_rename(o, p), 0);
         },
         false},
        {"a fatal stop",
         [](auto&, auto&) {
             plat::set_fatal_handler([](int) { throw std::runtime_error("fatal"); });
             EXPECT_THROW(plat::fatal_exit(1), std::runtime_error);
             plat::set_fatal_handler(nullptr);
         },
         false},
        {"another file changed",
         [&](auto&, auto& o) {
             plat::file_close(make_file(o, "other"));
             ASSERT_EQ(plat::file_remove(o), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("f"), other = dir.file("g");
        plat::file_close(make_file(path, "0123456789"));
        plat::KeepingFiles keeping;
        leave(path, "left");
        c.event(path, other);
        EXPECT_EQ(taken_back(path), c.stays ? "left" : "");
        EXPECT_EQ(taken_back(path), "") << "taken once";
    }
}

// A holder leaves nothing when another descriptor changed the file while it
// held it; outside a keeping of files nothing is held or left; the keeping's
// end drops what was left; each pool keeps to its bounds, the oldest going.
TEST(KeptFiles, WhatIsLeftIsKeptOnlyByItsHolderAndWhileFilesAreKept) {
    TempDir dir;
    const std::string path = dir.file("f");
    plat::file_close(make_file(path, "0123456789"));
    std::unique_ptr<plat::LeftWithFile> left;
    {
        const int fd = plat::file_open(path, plat::OpenMode::Existing);
        EXPECT_FALSE(plat::take_left(fd, left));
        plat::leave_with_file(fd, std::make_unique<Note>("outside"));
        plat::file_close(fd);
    }
    {
        plat::KeepingFiles keeping;
        EXPECT_EQ(taken_back(path), "");
#ifdef _WIN32
        // On Windows a file held open for writing while files are kept admits
        // no other writer: no other descriptor changes it.
        {
            const int fd = plat::file_open(path, plat::OpenMode::Existing);
            ASSERT_TRUE(plat::take_left(fd, left));
            EXPECT_TRUE(plat::write_exact_at(fd, "a", 1, 0).ok());
            EXPECT_LT(plat::file_open(path, plat::OpenMode::Existing), 0);
            plat::leave_with_file(fd, std::make_unique<Note>("held"));
            plat::file_close(fd);
            EXPECT_EQ(taken_back(path), "held");
        }
#else
        enum class Meanwhile { Nothing, AnotherWrote, Renamed };
        for (Meanwhile m : {Meanwhile::Nothing, Meanwhile::AnotherWrote, Meanwhile::Renamed}) {
            SCOPED_TRACE(int(m));
            // Another descriptor of the file, open (and its file known) before and after the take.
            const int another = plat::file_open(path, plat::OpenMode::Existing);
            EXPECT_EQ(plat::file_size(another), 10);
            const int fd = plat::file_open(path, plat::OpenMode::Existing);
            ASSERT_NE(another, fd);
            ASSERT_TRUE(plat::take_left(fd, left));
            EXPECT_TRUE(plat::write_exact_at(fd, "a", 1, 0).ok());   // its own write
            if (m == Meanwhile::AnotherWrote) {
                EXPECT_TRUE(plat::write_exact_at(another, "b", 1, 1).ok());
            }
            if (m == Meanwhile::Renamed) {
                ASSERT_EQ(plat::file_rename(path, dir.file("moved")), 0);
                ASSERT_EQ(plat::file_rename(dir.file("moved"), path), 0);
            }
            plat::leave_with_file(fd, std::make_unique<Note>("held"));
            plat::file_close(fd);
            plat::file_close(another);
            EXPECT_EQ(taken_back(path), m == Meanwhile::Nothing ? "held" : "");
        }
#endif
        leave(path, "until the end");
    }
    {
        plat::KeepingFiles keeping;
        EXPECT_EQ(taken_back(path), "");
        // At most three notes, ten heavy together: the ones left longest ago go.
        std::vector<std::string> files;
        for (int i = 0; i < 5; ++i) {
            files.push_back(dir.file("n" + std::to_string(i)));
            plat::file_close(make_file(files.back(), "n"));
        }
        for (int i = 0; i < 4; ++i) leave(files[size_t(i)], "n" + std::to_string(i), 3);
        EXPECT_EQ(taken_back(files[0]), "");
        EXPECT_EQ(taken_back(files[1]), "n1");
        leave(files[1], "n1", 3);
        leave(files[4], "heavy", 11);   // kept alone, whatever it weighs
        EXPECT_EQ(taken_back(files[2]), "");
        EXPECT_EQ(taken_back(files[1]), "");
        EXPECT_EQ(taken_back(files[4]), "heavy");
    }
    {
        const int fd = plat::file_open(path, plat::OpenMode::Existing);
        EXPECT_FALSE(plat::take_left(fd, left));
        EXPECT_EQ(left, nullptr);
        plat::file_close(fd);
    }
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

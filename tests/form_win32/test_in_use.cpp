// The window when another program holds the old set open for writing, as a
// note manager that is still running does: the run changes nothing, says that
// the data is in use and what to do, and leaves every button as it was, so
// that the person can close the other program and press the button again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "app/main_form_win32.h"
#include "platform/platform.h"
#include "platform/testing/file_faults.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/recording_sink.h"
#include "support/run_env.h"

namespace {

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string text_of(HWND h) {
    wchar_t w[512] = {};
    const int len = GetWindowTextW(h, w, 512);
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    return s;
}

// The helper program holding files open for writing, others admitted to read;
// it lets go when its standard input is closed.
class Holder {
public:
    // With moment_ms, a hold of that moment with no sharing at all, as a
    // virus scanner or the indexer takes one (the helper ends by itself).
    explicit Holder(const std::string& file, long moment_ms = -1) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr;
        if (!CreatePipe(&out_read, &out_write, &sa, 0) || !CreatePipe(&in_read, &in_write_, &sa, 0)) return;
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read;
        si.hStdOutput = out_write;
        si.hStdError = out_write;
        std::wstring command = L"\"" + widen(HOLD_FILE_EXE) + L"\" " +
                               (moment_ms >= 0 ? L"--for " + std::to_wstring(moment_ms) + L" " : L"") + L"\"" +
                               widen(file) + L"\"";
        const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                            &process_) != 0;
        CloseHandle(out_write);
        CloseHandle(in_read);
        if (started) {
            char buf[64] = {};
            DWORD got = 0;
            holding_ = ReadFile(out_read, buf, sizeof buf - 1, &got, nullptr) && std::string(buf).rfind("holding", 0) == 0;
        }
        CloseHandle(out_read);
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool holding() const { return holding_; }
    void release() {
        if (in_write_ != nullptr) CloseHandle(in_write_);
        in_write_ = nullptr;
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            process_ = {};
        }
        holding_ = false;
    }

private:
    HANDLE in_write_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool holding_ = false;
};

TEST(WindowInUse, OldSetHeldByAnotherProgramChangesNothingAndKeepsTheButtons) {
    testsupport::ProgramDirEnv env;
    std::string shown;
    plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown += text + "\n"; });
    samples::Scrap s;
    s.category = "仕事";
    s.title = "議事録";
    s.text = "本文";
    ASSERT_EQ(samples::write_v6(env.dir.path(), {s}), 0);
    const auto before = testsupport::snapshot(env.dir.path());
    {
        // An index alone is held: the run opens it only after it has made the
        // new set, so it must look at every old file before it starts.
        Holder holder(env.dir.file("scribl6.ix0"));
        ASSERT_TRUE(holder.holding());
        TMainFm form;
        form.From6Click();
        EXPECT_EQ(text_of(form.Status), runs::kOldInUse);
        EXPECT_NE(shown.find(std::string(runs::kOldInUse) + runs::kHeldBy + runs::kRetryButton), std::string::npos) << shown;
        EXPECT_NE(shown.find(env.dir.file("scribl6.ix0")), std::string::npos) << shown;
        for (HWND b : {form.Convert, form.From4, form.From5, form.From6, form.Fin})
            EXPECT_TRUE(IsWindowEnabled(b)) << "every button as it was";
        EXPECT_EQ(testsupport::snapshot(env.dir.path()), before) << "nothing changed";

        // The other program ends; the same button is pressed again.
        holder.release();
        shown.clear();
        form.From6Click();
        EXPECT_EQ(text_of(form.Status), runs::kDone) << shown;
        EXPECT_EQ(testsupport::new_records(env.dir.path()).size(), 1u);
        EXPECT_EQ(testsupport::snapshot(env.dir.path(), true), before) << "the old set is only read";
    }
    close_all_tables();
    plat::set_message_box_handler(nullptr);
}

// Holds of a moment, as a virus scanner or the search indexer takes them
// (no sharing at all), are waited out: on the old table at the start (1.8 s),
// on the earlier new set's table as the publish moves it aside (1 s), and on
// the new table as a rollback moves it back after a step of the publish
// failed (1 s). The runs end as they would have without the hold.
TEST(WindowInUse, HoldsOfAMomentAreWaitedOut) {
    plat::FaultLayer faults;
    testsupport::RunEnv env;
    std::string shown;
    plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown += text + "\n"; });
    const std::string dir = env.dir.path(), staging = runs::staging_dir(dir);
    ASSERT_EQ(samples::write_legacy(5, dir, {samples::Scrap{"k", "one", "text", "", 1, 0, 0, 0, false, ""}}), 0);
    auto lay_out_earlier = [&] {
        for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
            if (e.path().filename().string().rfind("scribl7", 0) == 0) std::filesystem::remove_all(e.path());
        testsupport::write_bytes(dir + "scribl7.dat", std::vector<uint8_t>(300, 0x41));
        testsupport::write_bytes(dir + "scribl7.tre", {'x'});
    };
    const std::vector<uint8_t> earlier_table(300, 0x41);

    lay_out_earlier();
    {
        Holder scanner(dir + "scribl5.dat", 1800);
        ASSERT_TRUE(scanner.holding());
        testsupport::RecordingSink sink;
        const RunOutcome outcome = run_from5(sink, {dir});
        EXPECT_EQ(sink.status, runs::kDone) << shown;
        EXPECT_EQ(testsupport::read_bytes(outcome.backup + "\\scribl7.dat"), earlier_table);
    }

    lay_out_earlier();
    {
        std::unique_ptr<Holder> scanner;
        plat::set_file_call_hook([&](long) {
            if (!scanner && plat::file_exists(staging + runs::kJournalFile))
                scanner = std::make_unique<Holder>(dir + "scribl7.dat", 1000);
        });
        testsupport::RecordingSink sink;
        const RunOutcome outcome = run_from5(sink, {dir});
        plat::set_file_call_hook(nullptr);
        ASSERT_TRUE(scanner && scanner->holding() == true) << "held during the publish";
        EXPECT_EQ(sink.status, runs::kDone) << shown;
        EXPECT_EQ(testsupport::read_bytes(outcome.backup + "\\scribl7.dat"), earlier_table);
    }

    lay_out_earlier();
    {
        std::unique_ptr<Holder> scanner;
        plat::set_file_call_hook([&](long) {
            // The new table is in place: held, and the second call from here fails.
            if (!scanner && plat::file_exists(staging + runs::kJournalFile) && !plat::file_exists(staging + "scribl7.dat")) {
                scanner = std::make_unique<Holder>(dir + "scribl7.dat", 1000);
                plat::set_file_fault(plat::FileFault{plat::FaultMode::Once, 2});
            }
        });
        testsupport::RecordingSink sink;
        const RunOutcome outcome = run_from5(sink, {dir});
        plat::set_file_call_hook(nullptr);
        plat::set_file_fault(0);
        ASSERT_TRUE(scanner) << "held during the rollback";
        EXPECT_NE(sink.status, runs::kDone);
        EXPECT_EQ(testsupport::read_bytes(dir + "scribl7.dat"), earlier_table) << shown;
        EXPECT_EQ(testsupport::read_bytes(dir + "scribl7.tre"), std::vector<uint8_t>{'x'});
        EXPECT_FALSE(std::filesystem::exists(testsupport::fs_path(staging)));
        EXPECT_NE(shown.find("以前の新しいデータ（scribl7.*）は " + dir + " にそのまま残っています"), std::string::npos)
            << shown;
    }
    close_all_tables();
    plat::set_message_box_handler(nullptr);
}

// Under Program Files, with the old set in the folder's VirtualStore mirror:
// the new set goes there, and after the run a message says where.
TEST(WindowFolders, TheNewSetInTheMirrorIsReported) {
    testsupport::ProgramDirEnv env;
    const std::string programs = env.dir.path() + "Program Files (x86)";
    const std::string program_dir = programs + "\\Scribbleton\\";
    const std::string store = env.dir.path() + "VirtualStore";
    const std::string mirror = plat::mirror_in_store(program_dir, {programs}, store);
    ASSERT_EQ(mirror, store + "\\" + env.dir.path().substr(env.dir.path().find('\\') + 1) + "Program Files (x86)\\Scribbleton\\");
    std::filesystem::create_directories(testsupport::fs_path(program_dir));
    std::filesystem::create_directories(testsupport::fs_path(mirror));
    ASSERT_EQ(samples::write_demo(6, mirror), 0);
    plat::set_virtual_store({programs}, store);
    plat::set_test_program_dir(program_dir);
    std::vector<std::pair<std::string, std::string>> shown;
    plat::set_message_box_handler([&](const std::string& t, const std::string& c) { shown.emplace_back(t, c); });
    {
        TMainFm form;
        form.From6Click();
        EXPECT_EQ(text_of(form.Status), runs::kDone);
    }
    close_all_tables();
    plat::set_message_box_handler(nullptr);
    plat::set_virtual_store({}, "");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, runs::kWrittenTo + mirror);
    EXPECT_TRUE(plat::file_exists(mirror + "scribl7.dat"));
    EXPECT_FALSE(plat::file_exists(program_dir + "scribl7.dat"));
}

}  // namespace

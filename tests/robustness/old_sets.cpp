// Old sets and child-process runs for the robustness tests; see old_sets.h.
#include "robustness/old_sets.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "runs/publish_runs.h"
#include "engine/io_options.h"
#include "platform/platform.h"
#include "platform/testing/file_faults.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/v6_reader.h"
#include "scrapsets/sample_sets.h"
#include "support/recording_sink.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace robustness {

const std::vector<Version>& versions() {
    static const std::vector<Version> all = {
        {3, run_from3, {"scribble.dat", "scribble.ix0", "scribble.ix1", "scribble.tx"}},
        {4, run_from4, {"scribl.dat", "scribl.ix0", "scribl.ix1", "scribl.tx"}},
        {5, run_from5, {"scribl5.dat", "scribl5.ix0", "scribl5.ix1", "scribl5.tx"}},
        {6, run_from6, {"scribl6.dat", "scribl6.ix0", "scribl6.ix1", "scribl6.tx", "scribl6.itx"}},
    };
    return all;
}

int write_small_set(const Version& v, const std::string& dir) {
    std::vector<samples::Scrap> scraps(3);
    scraps[0].category = "b";
    scraps[0].title = "two";
    scraps[0].text = "short text";
    scraps[0].tag = "tag";
    scraps[1].category = "a";
    scraps[1].title = "one";
    for (int i = 0; scraps[1].text.size() < 1500; ++i) scraps[1].text += "line " + std::to_string(i) + "\r\n";
    scraps[2].category = "a";
    scraps[2].title = "gone";
    scraps[2].text = "a deleted record";
    scraps[2].deleted = true;
    return v.number == 6 ? samples::write_v6(dir, scraps) : samples::write_legacy(v.number, dir, scraps);
}

Fingerprints fingerprints(const std::string& dir, const std::vector<std::string>& names) {
    Fingerprints out;
    for (const auto& name : names) {
        std::ifstream in(dir + name, std::ios::binary);
        if (!in) continue;
        uint64_t h = 1469598103934665603ULL;
        for (char c; in.get(c);) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
        out[name] = h;
    }
    return out;
}

const char* io_path_name(IoPath path) { return path == IoPath::Plain ? "Plain" : "Buffered"; }

void copy_files(const std::string& from, const std::string& to) {
    for (const auto& e : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(e.path(), to + e.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
}

namespace {

// The child's side of a run: the conversion in dir on the given path of the
// engine, with a tick that moves on every reading, a fixed calendar time and
// the fault switched on. With kill_at above 0 the kill_at-th reading of the
// tick kills the process (where there are signals). Returns the report for the
// parent: the status line, the number of file calls, the number of readings.
bool g_children_merge = false;

std::string run_here(const Version& v, const std::string& dir, plat::FileFault fault, IoPath path,
                     long kill_at = 0, bool by_file_call = false) {
    // In place for the rest of the child's life: the closes of end_child go
    // through it too.
    static plat::FaultLayer faults;
    static uint32_t tick = 5000;
    static long readings = 0;
    static long staging_call = 0, publish_call = 0, published_call = 0;
    static std::string journal, staging;
    journal = runs::staging_dir(dir) + runs::kJournalFile;
    staging = runs::staging_dir(dir);
#ifndef _WIN32
    static long kill_reading = 0, kill_call = 0;
    kill_reading = by_file_call ? 0 : kill_at;
    kill_call = by_file_call ? kill_at : 0;
    plat::set_tick_source([] {
        if (++readings == kill_reading) ::raise(SIGKILL);
        return ++tick;
    });
#else
    (void)kill_at;   // no signals to kill with
    (void)by_file_call;
    plat::set_tick_source([] {
        ++readings;
        return ++tick;
    });
#endif
    plat::set_file_call_hook([](long call) {
#ifndef _WIN32
        if (call == kill_call) ::raise(SIGKILL);
#endif
        if (staging_call == 0 && plat::directory_exists(staging)) staging_call = call;
        if (publish_call == 0 && plat::file_exists(journal)) publish_call = call;
        if (publish_call != 0 && published_call == 0 && !plat::directory_exists(staging)) published_call = call;
    });
    plat::set_calendar_source([] { return std::time_t{1300000000}; });
    plat::set_message_box_handler(nullptr);   // messages go to standard error
    set_io_options_of_all_tables(path == IoPath::Plain ? IoOptions::plain() : IoOptions::buffered());
    // Notes the file calls made when the first record was done.
    struct Sink : testsupport::RecordingSink {
        long first_record_call = 0;
        void progress(long done, long total) override {
            RecordingSink::progress(done, total);
            if (first_record_call == 0) first_record_call = plat::file_call_count();
        }
    } sink;
    plat::set_file_fault(fault);
    v.run(sink, {dir, "", g_children_merge});
    return sink.status + "\n" + std::to_string(plat::file_call_count()) + "\n" + std::to_string(readings) + "\n" +
           std::to_string(sink.first_record_call) + "\n" + std::to_string(staging_call) + "\n" +
           std::to_string(publish_call) + "\n" + std::to_string(published_call) + "\n";
}

// What the program's end does with the static objects: every table and text
// file still open is closed. Then the child ends at once (a leak check of the
// whole test program in every child would cost more than the run; a fatal
// stop inside the run ends through exit as ever).
[[noreturn]] void end_child() {
    close_all_tables();
    for (T_TEXT_FILE* t : {&Text5, &Text4, &Text3}) t->CloseChain();
    std::fflush(nullptr);
    std::_Exit(0);
}

void read_report(const std::string& report_text, ChildOutcome& o) {
    std::istringstream report(report_text);
    std::getline(report, o.status);
    report >> o.file_calls >> o.tick_readings >> o.first_record_call >> o.staging_call >> o.publish_call >> o.published_call;
}

}  // namespace

void set_children_merge(bool on) { g_children_merge = on; }

#ifdef _WIN32

// Windows has no fork: the test program starts itself with kChildFlag and
// what to run (see child_main), its output going to a file.
namespace {

std::wstring widen(const std::string& s) { return testsupport::fs_path(s).wstring(); }

std::string slurp(const std::string& path) {
    std::ifstream in(testsupport::fs_path(path), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

ChildOutcome run_in_child(const Version& v, const std::string& dir, plat::FileFault fault, IoPath path,
                        int seconds) {
    ChildOutcome o;
    testsupport::TempDir files;
    const std::string log = files.file("log"), report = files.file("report");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(widen(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        o.output = "no log file";
        return o;
    }
    std::wstring command = testsupport::command_line_argument(testsupport::own_executable()) + L" " + widen(kChildFlag);
    for (const std::string& a : {std::to_string(v.number), dir, std::to_string(static_cast<int>(fault.mode)),
                                 std::to_string(fault.at), std::string(io_path_name(path)), report})
        command += L" " + testsupport::command_line_argument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    std::fflush(stdout);
    std::fflush(stderr);
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(out);
    if (!started) {
        o.output = "the child could not be started";
        return o;
    }
    // A run that hangs ends here.
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 259);
        WaitForSingleObject(pi.hProcess, INFINITE);
    } else {
        o.finished = true;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        // An exception that ends the process leaves its code (0xC0000005
        // for an access violation, for one): a crash.
        o.signalled = code >= 0xC0000000u;
        if (!o.signalled) o.exit_status = static_cast<int>(code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    o.output = slurp(log);
    read_report(slurp(report), o);
    return o;
}

int child_main(const std::vector<std::string>& args) {
    // args: the flag, version, directory, fault mode, fault call, path, report file.
    if (args.size() != 7) return 98;
    const int number = std::stoi(args[1]);
    const Version* v = nullptr;
    for (const Version& candidate : versions())
        if (candidate.number == number) v = &candidate;
    if (v == nullptr) return 98;
    const plat::FileFault fault{static_cast<plat::FaultMode>(std::stoi(args[3])), std::stol(args[4])};
    const IoPath path = args[5] == io_path_name(IoPath::Plain) ? IoPath::Plain : IoPath::Buffered;
    const std::string report = run_here(*v, args[2], fault, path);
    {
        std::ofstream out(testsupport::fs_path(args[6]), std::ios::binary);
        out << report;
        if (!out) std::_Exit(99);
    }
    end_child();
}

#else

namespace {

std::string slurp(int fd) {
    std::string out;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

int temp_file() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scraprun.XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

// Forks a child that carries out run (which returns its report), with the
// time limit, and collects how it ended.
ChildOutcome run_forked(const std::function<std::string()>& run, int seconds) {
    ChildOutcome o;
    const int log = temp_file();
    const int result = temp_file();
    if (log < 0 || result < 0) {
        o.output = "no temporary file";
        return o;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::alarm(static_cast<unsigned>(seconds));   // a run that hangs ends here
        const std::string report = run();
        if (::write(result, report.data(), report.size()) < 0) std::_Exit(99);
        end_child();
    }
    if (pid < 0) {
        o.output = "fork failed";
        ::close(log);
        ::close(result);
        return o;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    o.finished = !(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM);
    o.signalled = o.finished && WIFSIGNALED(wstatus);
    if (o.signalled) o.signal = WTERMSIG(wstatus);
    if (WIFEXITED(wstatus)) o.exit_status = WEXITSTATUS(wstatus);
    o.output = slurp(log);
    read_report(slurp(result), o);
    ::close(log);
    ::close(result);
    return o;
}

}  // namespace

ChildOutcome run_in_child(const Version& v, const std::string& dir, plat::FileFault fault, IoPath path,
                        int seconds) {
    return run_forked([&] { return run_here(v, dir, fault, path); }, seconds);
}

ChildOutcome run_killed_in_child(const Version& v, const std::string& dir, IoPath path, long kill_at, KillBy by) {
    return run_forked([&] { return run_here(v, dir, {}, path, kill_at, by == KillBy::FileCall); }, kChildSeconds);
}

int child_main(const std::vector<std::string>&) { return 98; }   // children are forked here

#endif

std::string undefined_ending(const ChildOutcome& o) {
    if (!o.finished) return "did not end within its time limit";
    if (o.signalled) return "ended by a signal:\n" + o.output;
    if (o.output.find("Sanitizer") != std::string::npos || o.output.find("runtime error") != std::string::npos)
        return "sanitizer report:\n" + o.output;
    if (o.exit_status == 0) {
        for (const char* s : runs::kStatusTexts)
            if (o.status == s) return "";
        return "ended with the status \"" + o.status + "\"";
    }
    if (o.exit_status == 1) {
        for (const char* m : {"警告", "file_error", "out of memory"})
            if (o.output.find(m) != std::string::npos) return "";
        return "ended with status 1 without a message";
    }
    return "ended with exit status " + std::to_string(o.exit_status) + ":\n" + o.output;
}

}  // namespace robustness

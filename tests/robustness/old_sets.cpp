// Old sets and child-process runs for the robustness tests; see old_sets.h.
#include "robustness/old_sets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/v6_reader.h"
#include "scrapsets/sample_sets.h"
#include "support/recording_sink.h"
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

void copy_files(const std::string& from, const std::string& to) {
    for (const auto& e : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(e.path(), to + e.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
}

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

}  // namespace

RunOutcome run_in_child(const Version& v, const std::string& dir, plat::FileFault fault, int seconds) {
    RunOutcome o;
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
        plat::set_program_dir(dir);
        static uint32_t tick = 5000;
        plat::set_tick_source([] { return ++tick; });
        plat::set_calendar_source([] { return std::time_t{1300000000}; });
        plat::set_message_box_handler(nullptr);   // messages go to standard error
        testsupport::RecordingSink sink;
        plat::set_file_fault(fault);
        v.run(sink);
        const std::string report = sink.status + "\n" + std::to_string(plat::file_call_count()) + "\n";
        if (::write(result, report.data(), report.size()) < 0) std::_Exit(99);
        // What the program's end does with the static objects: every table
        // and text file still open is closed. Then the child ends at once (a
        // leak check of the whole test program in every child would cost more
        // than the run; a fatal stop inside the run ends through exit as ever).
        close_all_tables();
        for (T_TEXT_FILE* t : {&Text5, &Text4, &Text3}) t->CloseChain();
        std::fflush(nullptr);
        std::_Exit(0);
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
    if (WIFEXITED(wstatus)) o.exit_status = WEXITSTATUS(wstatus);
    o.output = slurp(log);
    std::istringstream report(slurp(result));
    std::getline(report, o.status);
    report >> o.file_calls;
    ::close(log);
    ::close(result);
    return o;
}

std::string undefined_ending(const RunOutcome& o) {
    if (!o.finished) return "did not end within its time limit";
    if (o.signalled) return "ended by a signal:\n" + o.output;
    if (o.output.find("Sanitizer") != std::string::npos || o.output.find("runtime error") != std::string::npos)
        return "sanitizer report:\n" + o.output;
    if (o.exit_status == 0) {
        for (const char* s : {runs::kDone, runs::kNoOldData, runs::kOldTableUnreadable, runs::kNewSetFailed,
                              runs::kOldIndexFailed, runs::kTreeFailed, runs::kConvertFailed})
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

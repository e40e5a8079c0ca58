#include "support/child_process.h"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), n > 0 ? static_cast<int>(s.size()) : 0, w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

std::wstring command_line_argument(const std::string& utf8) {
    const std::wstring arg = widen(utf8);
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, bool with_stderr,
                          const std::vector<std::string>& env) {
    ProgramResult r;
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded program.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = env;
    int out[2];
    if (pipe(out) != 0) return r;
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    if (child == 0) {
        for (std::string& e : settings) putenv(e.data());
        const int null_device = open("/dev/null", O_RDWR);
        dup2(null_device, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(with_stderr ? out[1] : null_device, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = read(out[0], buf.data(), buf.size());
        if (n > 0) r.out.append(buf.data(), static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(out[0]);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return r;
}

std::string own_executable() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return narrow(path);
}

#else

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, bool with_stderr,
                          const std::vector<std::string>& env) {
    std::string command;
    if (!env.empty()) {
        command = "env";
        for (const auto& e : env) command += " " + e;
        command += " ";
    }
    command += program;
    for (const auto& a : args) command += " " + a;
    command += with_stderr ? " 2>&1" : " 2>/dev/null";
    ProgramResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string own_executable() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

#endif

}  // namespace testsupport

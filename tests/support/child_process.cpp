/*
 * Starts another program with its output sent into a pipe, reads that pipe to its end, then waits
 * for the child and returns the text with the exit status. The same functions stand here twice,
 * once on Win32 calls and once on POSIX ones. Both forms merge the environment settings before the
 * start, and both close their own copy of the pipe's write end before reading, since the output
 * ends only when no writer is left.
 */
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
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

// The first call measures and the second fills. Empty input returns early because the conversion
// calls fail on a length of 0.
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

// An argument without blank, tab or quote goes as it is; others, the empty one too, are put in
// quotes. Backslashes are held back until the next character is known, because they count as
// escapes only in front of a quote.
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
        // Before a quote, n backslashes become 2n + 1: the pairs read back as n and the odd one
        // escapes the quote. Before another character they stay n.
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // These stand before the closing quote, so they are doubled; a single one would escape it.
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, bool with_stderr,
                          const std::vector<std::string>& env) {
    ProgramResult r;
    std::wstring command = command_line_argument(program);
    for (const auto& a : args) command += L" " + command_line_argument(a);

    // The environment of this program with the settings added.
    std::wstring block;
    if (!env.empty()) {
        wchar_t* own = GetEnvironmentStringsW();
        for (const wchar_t* p = own; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            bool replaced = false;
            for (const auto& e : env) {
                std::wstring w = widen(e);
                // The name keeps its '=', so that PATH= does not match PATHEXT=. Settings must
                // have the form NAME=value: without '=' the name would be empty and match each
                // entry.
                std::wstring name = w.substr(0, w.find(L'=') + 1);
                if (_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0) replaced = true;
            }
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(own);
        for (const auto& e : env) block += widen(e) + L'\0';
        // The block ends with an empty string, one more NUL after that of the last entry.
        block += L'\0';
    }

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return r;
    // The pipe was made inheritable for the child's sake; the read end stays with this process.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                     nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_device;
    si.hStdOutput = write_end;
    si.hStdError = with_stderr ? write_end : null_device;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                                        env.empty() ? nullptr : block.data(), nullptr, &si, &pi);
    CloseHandle(write_end);
    CloseHandle(null_device);
    if (!started) {
        CloseHandle(read_end);
        return r;
    }
    std::array<char, 4096> buf{};
    DWORD n = 0;
    while (ReadFile(read_end, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0) r.out.append(buf.data(), n);
    CloseHandle(read_end);
    // The wait comes after the reading: a child that has filled the pipe stands still until it is
    // read.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The C runtime writes line ends as CR LF to its text-mode output.
    std::string plain;
    // Only a CR directly before an LF goes: CR CR LF becomes CR LF, and a lone CR stays.
    for (size_t i = 0; i < r.out.size(); ++i)
        if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) plain += r.out[i];
    r.out = plain;
    return r;
}

std::string own_executable() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // The call returns the length written, 0 on failure, which leaves an empty path.
    path.resize(n);
    return narrow(path);
}

#else

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, bool with_stderr,
                          const std::vector<std::string>& env) {
    ProgramResult r;
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded program.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must not change until the child has started.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // This program's environment with the settings in place of what they name.
    std::vector<std::string> settings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& set : env) replaced |= entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
        if (!replaced) settings.push_back(entry);
    }
    settings.insert(settings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : settings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return r;
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    if (child == 0) {
        const int null_device = open("/dev/null", O_RDWR);
        dup2(null_device, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(with_stderr ? out[1] : null_device, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execvpe(argv[0], argv.data(), envp.data());   // searched for on PATH, as a shell would
        // Reached only when execvpe failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the caller sees status 127.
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
    // An exit with 3 gives status 3 and signal 0; an end by signal 11 gives status -1 and signal
    // 11.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return r;
}

std::string own_executable() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink writes no closing NUL, so the string is cut to the returned length, or to nothing
    // on failure.
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

#endif

}  // namespace testsupport

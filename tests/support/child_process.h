// Test support: starting another program and collecting what it prints,
// without a shell (fork and execvpe on POSIX, CreateProcessW on Windows), so
// that each argument reaches the program whole, spaces and all.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int status = -1;    // exit status; -1 when the program could not be run or did not exit
    std::string out;    // standard output (and standard error when asked for)
    int signal = 0;     // POSIX: the signal that ended the program, else 0
};

// Runs program with the arguments, each handed over as it is. env holds
// "NAME=value" settings added to the environment. Standard error is dropped
// unless with_stderr is set, in which case it is collected with standard
// output.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, bool with_stderr = false,
                          const std::vector<std::string>& env = {});

// The path of the running test program.
std::string own_executable();

#ifdef _WIN32
// One UTF-8 argument as a part of a Windows command line, quoted so that the
// C runtime of the child splits it back out whole.
std::wstring command_line_argument(const std::string& arg);
#endif

}  // namespace testsupport

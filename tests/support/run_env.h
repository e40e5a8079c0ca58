// Test support for code that works in a folder: a temporary directory, and a
// tick count that moves on every reading so that tick waits end at once.
// ProgramDirEnv also stands the directory in for the program's own, for the
// code that finds its files there (a set opened without a folder, a window).
// Each is restored on destruction.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace testsupport {

class RunEnv {
public:
    RunEnv() { plat::set_tick_source([this] { return ++tick; }); }
    ~RunEnv() { plat::set_tick_source(nullptr); }
    RunEnv(const RunEnv&) = delete;
    RunEnv& operator=(const RunEnv&) = delete;

    TempDir dir;
    uint32_t tick = 1000;
};

class ProgramDirEnv : public RunEnv {
public:
    ProgramDirEnv() { plat::set_test_program_dir(dir.path()); }
    ~ProgramDirEnv() { plat::set_test_program_dir(""); }
};

}  // namespace testsupport

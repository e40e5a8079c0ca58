// Test support for code that works in the program's directory: a temporary
// directory standing in for it, and a tick count that moves on every reading
// so that tick waits end at once. Both are restored on destruction.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace testsupport {

class RunEnv {
public:
    RunEnv() {
        plat::set_program_dir(dir.path());
        plat::set_tick_source([this] { return ++tick; });
    }
    ~RunEnv() {
        plat::set_program_dir("");
        plat::set_tick_source(nullptr);
    }
    RunEnv(const RunEnv&) = delete;
    RunEnv& operator=(const RunEnv&) = delete;

    TempDir dir;
    uint32_t tick = 1000;
};

}  // namespace testsupport

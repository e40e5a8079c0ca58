// A file fault switched on for one scope, with the fault layer put in place
// for it: switched off again however the scope is left (a failed assertion
// returns early), so it never reaches the next test.
#pragma once

#include "platform/testing/file_faults.h"

namespace testsupport {

class FaultGuard {
public:
    explicit FaultGuard(plat::FileFault fault) { plat::set_file_fault(fault); }
    // The call numbered nth fails, or with short_io comes back short.
    explicit FaultGuard(long nth, bool short_io = false) { plat::set_file_fault(nth, short_io); }
    ~FaultGuard() { plat::set_file_fault(0); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;

private:
    plat::FaultLayer layer_;   // made before the fault is set, gone after it is switched off
};

}  // namespace testsupport

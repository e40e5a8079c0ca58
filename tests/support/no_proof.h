// The proof after each run turned off while this is held (on again after):
// for tests that count what the run itself does (its file calls, its tick
// readings), to which the proof would add its own.
#pragma once

#include "runs/run_report.h"

namespace testsupport {

struct NoProof {
    NoProof() { runs::set_verify_after_run(false); }
    ~NoProof() { runs::set_verify_after_run(true); }
    NoProof(const NoProof&) = delete;
    NoProof& operator=(const NoProof&) = delete;
};

}  // namespace testsupport

// Test double of a run's sink: records the status line, the button states and
// the progress calls, and what the run has to say at its end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"

namespace testsupport {

class RecordingSink : public RunSink {
public:
    std::string status;
    std::map<RunButton, bool> enabled{{RunButton::From3, true},
                                      {RunButton::From4, true},
                                      {RunButton::From5, true},
                                      {RunButton::From6, true}};
    long progress_calls = 0;
    long last_done = 0, last_total = 0;
    std::string backup;            // where an existing new set was moved
    RunOutcome outcome;            // as the run reported it at its end
    int finished_calls = 0;

    void set_status(const std::string& text) override { status = text; }
    void set_enabled(RunButton button, bool on) override { enabled[button] = on; }
    void progress(long done, long total) override {
        ++progress_calls;
        last_done = done;
        last_total = total;
    }
    void backed_up(const std::string& folder) override { backup = folder; }
    void finished(const RunOutcome& o) override {
        outcome = o;
        ++finished_calls;
    }
    bool all_conversion_buttons_disabled() const {
        for (const auto& [b, on] : enabled)
            if (on) return false;
        return true;
    }
};

}  // namespace testsupport

// Test double of a run's sink: records the status line, the button states, the
// progress calls and where an existing new set was moved.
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
    int status_calls = 0;          // a run sets its status line once, at its end

    void set_status(const std::string& text) override {
        status = text;
        ++status_calls;
    }
    void set_enabled(RunButton button, bool on) override { enabled[button] = on; }
    void progress(long done, long total) override {
        ++progress_calls;
        last_done = done;
        last_total = total;
    }
    void backed_up(const std::string& folder) override { backup = folder; }
    bool all_conversion_buttons_disabled() const {
        for (const auto& [b, on] : enabled)
            if (on) return false;
        return true;
    }
};

}  // namespace testsupport

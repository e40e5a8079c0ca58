// Test double of a run's sink: records the status line, the button states and
// the progress calls.
#pragma once

#include <map>
#include <string>

#include "app/conversion_runs.h"

namespace testsupport {

class RecordingSink : public RunSink {
public:
    std::string status;
    std::map<RunButton, bool> enabled{{RunButton::Convert, true},
                                      {RunButton::From4, true},
                                      {RunButton::From5, true},
                                      {RunButton::From6, true}};
    long progress_calls = 0;
    long last_done = 0, last_total = 0;

    void set_status(const std::string& text) override { status = text; }
    void set_enabled(RunButton button, bool on) override { enabled[button] = on; }
    void progress(long done, long total) override {
        ++progress_calls;
        last_done = done;
        last_total = total;
    }
    bool all_conversion_buttons_disabled() const {
        for (const auto& [b, on] : enabled)
            if (on) return false;
        return true;
    }
};

}  // namespace testsupport

// The conversion runs: each reads one old scrap set and writes the new set.
// A run is a plain function that reports to a RunSink; the window and the
// command-line tool each provide one.
#pragma once

#include <string>

// The four conversion buttons, in the order of their versions.
enum class RunButton { Convert, From4, From5, From6 };

class RunSink {
public:
    virtual ~RunSink() = default;
    // Caption of the status line (UTF-8).
    virtual void set_status(const std::string& text) = 0;
    virtual void set_enabled(RunButton button, bool enabled) = 0;
    // Called as records are done; lets a window repaint.
    virtual void progress(long done, long total) = 0;
};

// The runs behind the four buttons.
void run_from3(RunSink& sink);
void run_from4(RunSink& sink);
void run_from5(RunSink& sink);
void run_from6(RunSink& sink);

// File faults for tests: a layer put between the platform and its file calls
// (file_calls.h) that counts every call and makes the ones a test chooses
// fail, or come back short, whichever backend is built. Only tests, fuzz
// targets and benchmarks link it (scrap_platform_faults); the programs make
// their file calls without it.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace plat {

// Puts the layer in place for as long as it lives; they nest, the outermost
// puts it in place and takes it away. In place, the layer counts every file
// call from 1 (closing too, although a close always releases its descriptor
// and is never made to fail; file_exists is not counted), starting with no
// fault and no hook.
class FaultLayer {
public:
    FaultLayer();
    ~FaultLayer();
    FaultLayer(const FaultLayer&) = delete;
    FaultLayer& operator=(const FaultLayer&) = delete;
};

enum class FaultMode {
    Off,         // no call fails
    Once,        // the call numbered `at` fails (returns -1); later calls work
    ShortOnce,   // a read or write numbered `at` moves at most half of what was
                 // asked and reports the chosen error; any other call with that
                 // number fails
    FromThenOn,  // the call numbered `at` and every later one fail, as on a
                 // medium that has gone away
};

struct FileFault {
    FaultMode mode = FaultMode::Off;
    long at = 0;   // 1-based; below 1 means no call is faulted
    FileErrorKind error = FileErrorKind::Other;   // what a failed (or cut short) call reports
};

// The functions below need a FaultLayer in place: without one they end the
// program with a message.

// Sets the fault and restarts the count of file calls.
void set_file_fault(FileFault fault);
// Shorthand for the one-call forms: the nth call fails (or, with short_io,
// comes back short); nth 0 switches faults off.
void set_file_fault(long nth, bool short_io = false);
// Number of file calls made since the last set_file_fault (or since the layer
// was put in place); the count goes on while calls fail.
long file_call_count();
// Called before each file call that the layer counts (closes aside) with the
// call's number in file_call_count's count; an empty function, the default,
// calls nothing. Tests end a process there to see what a kill at that moment
// leaves.
void set_file_call_hook(std::function<void(long call)> hook);

}  // namespace plat

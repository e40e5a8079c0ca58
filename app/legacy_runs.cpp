// The conversion runs of versions 3, 4 and 5.
#include "app/conversion_runs.h"

void run_from3(RunSink&) {}
void run_from4(RunSink&) {}
void run_from5(RunSink&) {}

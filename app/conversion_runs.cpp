// The version-6 conversion run and the steps every run shares.
#include "app/conversion_runs.h"

void run_from6(RunSink&) {}

// Why a table or index file gave no handle.
#pragma once

#include "platform/platform.h"

// The engine's code that the open or creation stored (table_file.h), and the
// cause of the file call that failed in it: none when no call failed (the
// file's bytes cannot be right, or memory ran out).
struct OpenFailure {
    int code = 0;
    plat::FileError cause;
};

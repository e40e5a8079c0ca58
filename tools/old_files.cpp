#include "tools/old_files.h"

// One entry of a table's field list, for tests that create tables.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/table_file.h"

namespace testsupport {

inline FieldSpec field(const char* name, char type, uint8_t length, uint8_t decimals = 0) {
    FieldSpec f;
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

}  // namespace testsupport

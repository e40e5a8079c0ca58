// Writes a sound old set of a version with n records into a folder, for the
// scripts that need a set larger than the sample (a run long enough to be
// killed at moments all through it).
//   write_set VERSION N DIR
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scrapsets/scrap_common.h"
#include "support/damaged_sets.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: write_set VERSION N DIR\n");
        return 2;
    }
    const int version = std::atoi(argv[1]), n = std::atoi(argv[2]);
    if (version < 3 || version > 6 || n < 1) {
        std::fprintf(stderr, "write_set: version 3 to 6 and at least one record\n");
        return 2;
    }
    const std::string dir = scrap::set_directory(argv[3]);
    return damaged::write_set(version, dir, damaged::sound_scraps(version, n)) == 0 ? 0 : 1;
}

// scrapset check: checks every scrap set in a directory.
#include <cstdio>

#include "tools/commands.h"

namespace cli {

int check_command(const Args& args) {
    if (args.empty()) return usage_error("check", "the directory is missing");
    std::fprintf(stderr, "scrapset check: not available yet\n");
    return kFailure;
}

}  // namespace cli

// scrapset dump: prints a table, index, block text file or text store.
#include <cstdio>

#include "tools/commands.h"

namespace cli {

int dump_command(const Args& args) {
    if (args.empty()) return usage_error("dump", "the file is missing");
    std::fprintf(stderr, "scrapset dump: not available yet\n");
    return kFailure;
}

}  // namespace cli

// scrapset: converts, inspects, checks and makes scrap sets without a window.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/platform.h"

namespace {

// The tool's whole life is one run: its tick waits want the 1 ms timer.
struct PreciseTicks {
    PreciseTicks() { plat::begin_precise_ticks(); }
    ~PreciseTicks() { plat::end_precise_ticks(); }
};

}  // namespace

int main(int argc, char* argv[]) {
    plat::prepare_console();
    const PreciseTicks ticks;
    const std::vector<std::string> line = plat::command_line(argc, argv);
    return cli::run_tool(cli::Args(line.begin() + (line.empty() ? 0 : 1), line.end()));
}

// scrapset sample: writes the sample scrap set of a version into a directory.
#include <cstdio>

#include "scrapsets/sample_sets.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"

namespace cli {

// The --version read here takes a value and is not the tool's own: run_tool answers that one only
// as the very first argument, so "sample --version 5 DIR" arrives whole.
int sample_command(const Args& args) {
    std::string version, dir;
    const std::string problem =
        read_arguments(args, {{"--version", "--version needs a version", keep_value(version)}},
                       one_operand(dir, text(Text::MoreThanOneDir)));
    if (!problem.empty()) return usage_error("sample", problem);
    if (version.empty()) return usage_error("sample", "the version is missing (--version)");
    // Letting through just these four one-character strings is what makes version[0] - '0' below
    // the right number: "5" becomes 5.
    if (version != "3" && version != "4" && version != "5" && version != "6")
        return usage_error("sample", "unknown version " + version + " (3, 4, 5 or 6)");
    if (dir.empty()) return usage_error("sample", text(Text::DirMissing));
    std::string abs = absolute_dir(dir);
    // make_folders has already printed the reason when it fails.
    if (!make_folders("sample", abs)) return kFailure;
    if (samples::write_demo(version[0] - '0', abs) != 0) {
        std::fprintf(stderr, "scrapset sample: could not write the version-%s sample into %s\n", version.c_str(),
                     abs.c_str());
        return kFailure;
    }
    std::printf("wrote the version-%s sample set into %s\n", version.c_str(), abs.c_str());
    return kOk;
}

}  // namespace cli

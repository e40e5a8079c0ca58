// scrapset sample: writes the sample scrap set of a version into a directory.
#include <cstdio>

#include "scrapsets/sample_sets.h"
#include "tools/commands.h"

namespace cli {

// Reads the version and one directory in any order, turns down a bad command line through
// usage_error before anything is written, then lets samples::write_demo fill the directory and
// maps its result to kOk or kFailure.
int sample_command(const Args& args) {
    std::string version, dir;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            // Stepping i here keeps the value from being read again as the directory, and a
            // trailing --version stops before args[i] runs past the end.
            if (++i == args.size()) return usage_error("sample", "--version needs a version");
            version = args[i];
        } else if (args[i].rfind("--version=", 0) == 0) {
            version = args[i].substr(10);
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            // A lone "-" is too short for this branch and is taken as the directory.
            return usage_error("sample", "unknown option " + args[i]);
        } else if (dir.empty()) {
            dir = args[i];
        } else {
            return usage_error("sample", "more than one directory given");
        }
    }
    if (version.empty()) return usage_error("sample", "the version is missing (--version)");
    if (version != "3" && version != "4" && version != "5" && version != "6")
        return usage_error("sample", "unknown version " + version + " (3, 4, 5 or 6)");
    if (dir.empty()) return usage_error("sample", "the directory is missing");
    std::string abs = absolute_dir(dir);
    // The check above leaves a single digit, so "5" becomes 5.
    if (samples::write_demo(version[0] - '0', abs) != 0) {
        std::fprintf(stderr, "scrapset sample: could not write the version-%s sample into %s\n", version.c_str(),
                     abs.c_str());
        return kFailure;
    }
    std::printf("wrote the version-%s sample set into %s\n", version.c_str(), abs.c_str());
    return kOk;
}

}  // namespace cli

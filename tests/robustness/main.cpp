// Entry function of the robustness tests. Started with the child flag, the
// program is the child process of one run (see run_in_child).
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "robustness/old_sets.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = plat::command_line(argc, argv);
    if (args.size() > 1 && args[1] == robustness::kChildFlag)
        return robustness::child_main(std::vector<std::string>(args.begin() + 1, args.end()));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

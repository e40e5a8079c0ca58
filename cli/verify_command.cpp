// scrapset verify: holds the new set of a folder against its old set and
// prints every difference (inspect/verify.h).
#include <cstdio>

#include "platform/platform.h"
#include "scrapsets/sets.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/set_choice.h"
#include "inspect/verify.h"

namespace cli {

int print_verification(const inspect::VerifyResult& result, FILE* out) {
    if (!result.failure.empty()) {
        std::fprintf(stderr, "scrapset verify: %s\n", result.failure.c_str());
        return kFailure;
    }
    for (const std::string& line : result.old_damage) std::fprintf(out, "  damaged in the old files: %s\n", line.c_str());
    for (const std::string& line : result.lines) std::fprintf(out, "  %s\n", line.c_str());
    std::fprintf(out, "%s\n", result.last_line().c_str());
    return result.matches() ? kOk : kFailure;
}

int verify_command(const Args& args) {
    std::string from, dir, to;
    const std::string problem =
        read_arguments(args,
                       {{"--from", "--from needs a version", keep_value(from)},
                        {"--to", "--to needs a folder", keep_value(to)}},
                       one_operand(dir, "more than one directory given"));
    if (!problem.empty()) return usage_error("verify", problem);
    const std::string abs = absolute_dir(dir.empty() ? "." : dir);
    if (no_such_folder("verify", abs)) return kNoOldData;
    read_through_view(abs);
    inspect::SetKind kind = inspect::SetKind::V6;
    bool found_alone = false;
    if (int status = choose_set({"verify", "--from", from, false}, abs, kind, &found_alone); status != kOk)
        return status;
    const std::string target = to.empty() ? abs : absolute_dir(to);
    if (target != abs && no_such_folder("verify", target)) return kNoOldData;
    if (target != abs) settle_new_set_folder(target);
    if (!plat::file_exists(plat::read_view_path(target + sets::new_set_files().table))) {
        std::fprintf(stderr, "scrapset verify: no new set (%s) in %s to hold against %s\n",
                     sets::new_set_files().table, target.c_str(), set_label(kind).c_str());
        return kNoOldData;
    }
    std::printf("verifying the new set in %s against %s in %s\n", target.c_str(), set_label(kind).c_str(),
                abs.c_str());
    return print_verification(inspect::verify_sets(kind, abs, target), stdout);
}

}  // namespace cli

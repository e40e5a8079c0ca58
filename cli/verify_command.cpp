// scrapset verify: holds the new set of a folder against its old set and
// prints every difference (inspect/verify.h).
#include <cstdio>

#include "platform/platform.h"
#include "scrapsets/sets.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/set_choice.h"
#include "inspect/report.h"
#include "inspect/verify.h"

namespace cli {

// A failure replaces the whole report: nothing goes to out. Otherwise matches() alone decides the
// exit status, whatever damage or difference lines were printed.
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

// Unlike the printed report, a failure is added beside the other members instead of replacing
// them; without one the member is absent, not empty.
inspect::Value verification_value(const inspect::VerifyResult& result) {
    inspect::Value v;
    if (!result.failure.empty()) v.add("failure", result.failure);
    v.add("matches", inspect::Value::boolean(result.matches()));
    v.add("old_records", result.old_records);
    v.add("differing", result.differing);
    v.add("more", result.more);
    // Each array is filled through the reference add returned before v gets its next member, so no
    // reference has to outlive a later add.
    inspect::Value& damage = v.add("old_damage", inspect::Value::array());
    for (const std::string& line : result.old_damage) damage.push(inspect::Value::str(line));
    inspect::Value& lines = v.add("differences", inspect::Value::array());
    for (const std::string& line : result.lines) lines.push(inspect::Value::str(line));
    v.add("last_line", result.last_line());
    return v;
}

int verify_command(const Args& args) {
    std::string from, dir, to;
    bool json = false;
    const std::string problem =
        read_arguments(args,
                       {{"--from", "--from needs a version", keep_value(from)},
                        {"--to", "--to needs a folder", keep_value(to)},
                        {"--json", "", set_flag(json)}},
                       one_operand(dir, text(Text::MoreThanOneDir)));
    if (!problem.empty()) return usage_error("verify", problem);
    const std::string abs = absolute_dir(dir.empty() ? "." : dir);
    if (no_such_folder("verify", abs)) return kNoOldData;
    read_through_view(abs);
    inspect::SetKind kind = inspect::SetKind::V6;
    bool found_alone = false;
    // The false keeps the new set from being picked as the old side: a folder holding version 6
    // and the new set gives V6. The value kind starts with is never used as a default, since any
    // status but kOk returns here.
    if (int status = choose_set({"verify", "--from", from, false}, abs, kind, &found_alone); status != kOk)
        return status;
    // Without --to the target equals abs, which has already been checked, so the two steps below
    // run only for a separate folder.
    const std::string target = to.empty() ? abs : absolute_dir(to);
    if (target != abs && no_such_folder("verify", target)) return kNoOldData;
    if (target != abs) settle_new_set_folder(target);
    // The table's name is appended directly, so target must end with a separator. A missing new
    // set is reported as text on standard error even with --json.
    if (!plat::file_exists(plat::read_view_path(target + sets::new_set_files().table))) {
        std::fprintf(stderr, "scrapset verify: no new set (%s) in %s to hold against %s\n",
                     sets::new_set_files().table, target.c_str(), set_label(kind).c_str());
        return kNoOldData;
    }
    const std::string earlier = inspect::merged_from(target);
    // An empty earlier selects the plain comparison. The same test decides below whether the merge
    // is mentioned in either output.
    const inspect::VerifyResult result = earlier.empty() ? inspect::verify_sets(kind, abs, target)
                                                         : inspect::verify_merged(kind, abs, target, earlier);
    if (json) {
        inspect::Value v;
        v.add("folder", abs);
        v.add("set", set_label(kind));
        v.add("new_set", target);
        if (!earlier.empty()) v.add("merged_from", earlier);
        inspect::Value proof = verification_value(result);
        // Moves the result's members up into v, so that they stand beside "folder" and "set" and
        // not in a nested object; proof is not read afterwards.
        for (auto& member : proof.members) v.add(member.first, std::move(member.second));
        inspect::print_json(stdout, v);
        return result.matches() ? kOk : kFailure;
    }
    // The comparison has already finished when this is printed, so the line is a heading and not a
    // sign of progress.
    std::printf("verifying the new set in %s against %s in %s\n", target.c_str(), set_label(kind).c_str(),
                abs.c_str());
    // A merged set is held against the set from before the merge too.
    if (!earlier.empty())
        std::printf("a merged set: holding it also against the set from before the merge in %s\n", earlier.c_str());
    return print_verification(result, stdout);
}

}  // namespace cli

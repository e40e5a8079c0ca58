/*
 * Turns a command's set option and a folder's contents into one scrap set, or into a message and
 * an exit status. A set is accepted only if inspect::sets_in reports it for the folder, so a valid
 * name alone is not enough. choose_set writes kind only on the paths that return kOk; callers must
 * check the status before using it.
 */
#include "cli/set_choice.h"

#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "inspect/scrap_reading.h"

namespace cli {

std::string set_label(inspect::SetKind kind) {
    const inspect::KnownSet& s = inspect::known_set(kind);
    return std::string(s.name) + " (" + s.stem + ".*)";
}

std::vector<inspect::SetKind> old_sets_in(const std::string& dir) {
    std::vector<inspect::SetKind> found = inspect::sets_in(dir);
    // std::remove only shifts the kept kinds forward, and erase cuts off the leftover tail. The
    // order given by sets_in survives.
    found.erase(std::remove(found.begin(), found.end(), inspect::SetKind::New), found.end());
    return found;
}

int choose_set(const SetRequest& request, const std::string& dir, inspect::SetKind& kind, bool* auto_chosen) {
    const std::vector<inspect::SetKind> found = inspect::sets_in(dir);
    auto holds = [&found](inspect::SetKind k) { return std::find(found.begin(), found.end(), k) != found.end(); };
    // Written before any return, so it is valid after a failure too.
    if (auto_chosen) *auto_chosen = request.named.empty();
    if (!request.named.empty()) {
        for (const inspect::KnownSet& s : inspect::known_sets()) {
            // Without new_set the entry for the new set is skipped, so its name ends as an unknown
            // version below, not as a missing set.
            if (request.named != s.option || (s.kind == inspect::SetKind::New && !request.new_set)) continue;
            if (!holds(s.kind)) {
                std::fprintf(stderr, "scrapset %s: no %s in %s (looked for %s)\n", request.command.c_str(),
                             set_label(s.kind).c_str(), dir.c_str(), s.files.table);
                return kNoOldData;
            }
            kind = s.kind;
            return kOk;
        }
        return usage_error(request.command, "unknown " + std::string(request.new_set ? "set " : "version ") +
                                                request.named +
                                                (request.new_set ? " (3, 4, 5, 6 or new)" : " (3, 4, 5 or 6)"));
    }
    // Tested before the old sets are counted: versions 5 and 6 beside a new set are not ambiguous
    // here.
    if (request.new_set && holds(inspect::SetKind::New)) {
        kind = inspect::SetKind::New;
        return kOk;
    }
    const std::vector<inspect::SetKind> old = old_sets_in(dir);
    if (old.size() == 1) {
        kind = old[0];
        return kOk;
    }
    // With new_set, getting here also means no new set was found, so its table is listed too.
    if (old.empty()) {
        std::string looked;
        for (const inspect::KnownSet& s : inspect::known_sets())
            if (s.kind != inspect::SetKind::New || request.new_set)
                looked += std::string(looked.empty() ? "" : ", ") + s.files.table;
        std::fprintf(stderr, "scrapset %s: no %sscrap set in %s (looked for %s)\n", request.command.c_str(),
                     request.new_set ? "" : "old ", dir.c_str(), looked.c_str());
        return kNoOldData;
    }
    std::string names;
    for (inspect::SetKind k : old) names += (names.empty() ? "" : ", ") + set_label(k);
    return usage_error(request.command,
                       dir + " holds several old sets: " + names + "; choose one with " + request.option);
}

}  // namespace cli

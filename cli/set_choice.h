// Which scrap set of a folder a command works on: the one its option names,
// else the one the folder holds. convert, verify and export choose alike.
#pragma once

#include <string>
#include <vector>

#include "inspect/scrap_tables.h"

namespace cli {

struct SetRequest {
    std::string command;     // "convert", for the messages
    std::string option;      // "--from" or "--set"
    std::string named;       // the option's value; "" when it was not given
    bool new_set = false;    // the new set may be named ("new") and, when the folder holds one, is the choice
};

// "version 6 (scribl6.*)", "new set (scribl7.*)".
std::string set_label(inspect::SetKind kind);

// The old sets (versions 3 to 6) of which dir holds a scrap table, oldest first.
std::vector<inspect::SetKind> old_sets_in(const std::string& dir);

// The set of dir (absolute, ending with the separator) that request asks
// for: the named one when dir holds it; without a name, the new set where
// request allows it and dir holds one, else the only old set. 0 (kOk) with
// kind; otherwise says why on standard error and returns the exit status:
// kUsage for an unknown name or several old sets to choose from (they are
// listed), kNoOldData when dir holds no such set. auto_chosen tells whether
// the set was found without a name.
int choose_set(const SetRequest& request, const std::string& dir, inspect::SetKind& kind, bool* auto_chosen = nullptr);

}  // namespace cli

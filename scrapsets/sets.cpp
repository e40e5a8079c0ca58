/*
 * Gathers a set's non-null file names from the constant table, without looking whether they exist
 * on disk.
 */
#include "scrapsets/sets.h"

namespace sets {

std::vector<const char*> files_of(SetKind kind) {
    const SetFiles& f = known_set(kind).files;
    std::vector<const char*> files;
    for (const char* name : {f.table, f.category_index, f.second_index, f.texts, f.store_index, f.tree})
        if (name != nullptr) files.push_back(name);
    return files;
}

}  // namespace sets

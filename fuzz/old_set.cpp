// Fuzz target: a whole old scrap set converted end to end. Byte 0 of the input
// chooses the version (3 + byte % 4); the rest is carved into the set's files
// in the order of sets::files_of: table, its two indexes, text file, and for
// version 6 the store's index (a file the input does not reach is absent).
// The run works in the scratch directory (its data folder) with a tick
// that moves on every reading. It must end with one of its status texts, or
// at a fatal stop that announces itself; the old files must be unchanged; and
// a new set reported done must have sound indexes with one entry per record.
#include <cstdint>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"
#include "engine/index_check.h"
#include "engine/table_file.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/sets.h"
#include "scrapsets/v6_reader.h"
#include "support.h"

using namespace fuzzsupport;

namespace {

class Sink : public RunSink {
public:
    std::string status;
    void set_status(const std::string& text) override { status = text; }
    void set_enabled(RunButton, bool) override {}
    void progress(long, long) override {}
};

struct Version {
    ConversionRun run;
    std::vector<const char*> files;
};

const Version kVersions[] = {
    {run_from3, sets::files_of(sets::SetKind::V3)},
    {run_from4, sets::files_of(sets::SetKind::V4)},
    {run_from5, sets::files_of(sets::SetKind::V5)},
    {run_from6, sets::files_of(sets::SetKind::V6)},
};

// Puts every static table and text object back to closed, as a new start of
// the program would find them.
void close_everything() {
    close_all_tables();
    for (T_TEXT_FILE* t : {&Text3, &Text4, &Text5}) {
        t->CloseChain();
        t->CloseBlockFile();
    }
}

void check_new_set(const std::string& dir) {
    TablePtr t = tbl_open(dir + newset::kFiles.table);
    if (!t) finding("new set reported done has no table");
    const int32_t records = t->header.record_count;
    tbl_close(std::move(t));
    for (const char* name : {newset::kFiles.category_index, newset::kFiles.second_index}) {
        IndexPtr ix = idx_open(dir + name);
        if (!ix) finding(std::string("new set reported done: ") + name + " does not open");
        std::vector<IndexEntry> entries;
        auto problems = idx_check_tree(ix.get(), &entries);
        if (!problems.empty()) finding(std::string("new set reported done: ") + name + ": " + problems.front());
        if (entries.size() != size_t(records))
            finding(std::string("new set reported done: ") + name + " holds " + std::to_string(entries.size()) +
                    " entries for " + std::to_string(records) + " records");
        idx_close(std::move(ix));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    install_environment();
    clear_scratch();
    reset_announcements();
    close_everything();
    const std::string& dir = scratch_dir();
    const Version& v = kVersions[data[0] % 4];
    const auto parts = carve(data + 1, size - 1, v.files.size());
    for (size_t i = 0; i < parts.size(); ++i) write_file(dir + v.files[i], parts[i]);

    Sink sink;
    bool stopped = false;
    try {
        v.run(sink, runs::RunFolders{dir, ""});
    } catch (const FatalStop& stop) {
        check_fatal_stop(stop);
        stopped = true;
        // The program ends at a fatal stop; here the next input follows, and
        // the files the stopped run kept open must not serve it (its own are
        // written anew in a cleared folder).
        plat::end_keeping_files();
    }
    close_everything();

    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<uint8_t> after = read_file(dir + v.files[i]);
        if (after.size() != parts[i].size() ||
            !std::equal(after.begin(), after.end(), parts[i].begin(), [](uint8_t a, char b) { return a == uint8_t(b); }))
            finding(std::string("the run changed ") + v.files[i]);
    }
    if (!stopped) {
        bool defined = false;
        for (const char* s : {runs::kDone, runs::kNoOldData, runs::kOldTableUnreadable, runs::kNewSetFailed,
                              runs::kOldIndexFailed, runs::kTreeFailed, runs::kConvertFailed})
            defined = defined || sink.status == s;
        if (!defined) finding("run ended with the status \"" + sink.status + "\"");
        if (sink.status == runs::kDone) check_new_set(dir);
    }
    return 0;
}

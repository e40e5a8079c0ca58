// The conversion runs of versions 3, 4 and 5 on the steps every run shares.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "runs/conversion_runs.h"
#include "runs/run_report.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

namespace {

constexpr char kTag3[] = "Scribbleton V3";
constexpr char kTag4[] = "Scribbleton V4";

}  // namespace

RunOutcome run_from3(RunSink& sink, const runs::RunFolders& folders) {
    runs::Run run(sink, RunButton::From3, folders);
    // Categories that have their folder record in this run, however many.
    std::unordered_set<std::string> foldered;
    auto convert = [&run, &foldered](int32_t recno) {
        runs::read_old_record(run, OldSet3, recno);
        std::string category = OldSet3.Category;
        std::replace(category.begin(), category.end(), ' ', '_');

        // A folder record before the first scrap of each category.
        if (foldered.insert(category).second) {
            NewSet.ClearRecord();
            NewSet.Category = category;
            NewSet.Title = scrap::kFolderMarker;
            runs::save_new_record(run);
        }

        // The scrap is a record of its own behind the folder record, with new
        // times, in the category with its blanks made underscores.
        runs::start_new_record(OldSet3);
        NewSet.Category = category;
        NewSet.Tag = kTag3;
        uint32_t t = plat::tick_count();
        runs::save_new_record(run);
        scrap::wait_for_tick_after(t);
    };
    return runs::convert_and_end(run, [&run] { return OldSet3.OpenSet(run.data_dir.c_str()); }, Table3, convert);
}

RunOutcome run_from4(RunSink& sink, const runs::RunFolders& folders) {
    runs::Run run(sink, RunButton::From4, folders);
    auto convert = [&run](int32_t recno) {
        runs::read_old_record(run, OldSet4, recno);
        runs::start_new_record(OldSet4);
        NewSet.Flag = 1;
        uint32_t t = plat::tick_count();
        NewSet.Tag = kTag4;
        runs::save_new_record(run);
        scrap::wait_for_tick_after(t);
    };
    return runs::convert_and_end(run, [&run] { return OldSet4.OpenSet(run.data_dir.c_str()); }, Table4, convert);
}

RunOutcome run_from5(RunSink& sink, const runs::RunFolders& folders) {
    runs::Run run(sink, RunButton::From5, folders);
    auto convert = [&run](int32_t recno) {
        runs::read_old_record(run, OldSet5, recno);
        runs::start_new_record(OldSet5);
        NewSet.Flag = OldSet5.Flag;
        runs::take_tag_and_times(OldSet5);
        NewSet.CreateTick = plat::tick_count();
        scrap::wait_for_tick_after(NewSet.CreateTick);
        runs::save_new_record(run);
    };
    auto open_old = [&run] { return OldSet5.OpenSet(scrap::kMustExist, run.data_dir.c_str()); };
    return runs::convert_and_end(run, open_old, Table5, convert);
}

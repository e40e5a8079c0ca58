// The conversion runs of versions 3, 4 and 5 on the steps every run shares.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "app/conversion_runs.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

namespace {

// Turns old records into records of the new set, one run per old version. Each run hands
// convert_all a way to open its old set and a function that converts one record; convert_all calls
// that function for each listed record number. The data passes through the fields of the global
// old-set objects into those of the global NewSet, so a record must be read, copied and saved
// before the next one starts.
constexpr char kTag3[] = "Scribbleton V3";
constexpr char kTag4[] = "Scribbleton V4";

}  // namespace

void run_from3(RunSink& sink) {
    // Categories that have their folder record in this run, however many.
    std::unordered_set<std::string> foldered;
    // The set is captured by reference: it lives until convert_all has returned, so it remembers
    // categories across all records.
    auto convert = [&foldered](int32_t recno) {
        OldSet3.RecNo = recno;
        OldSet3.ReadScrap(true);
        if (OldSet3.TextLost) runs::note_lost_text(recno, OldSet3.Category, OldSet3.Title);
        std::string category = OldSet3.Category;
        // Done before the folder lookup, so "my notes" and "my_notes" become one category with a
        // single folder record.
        std::replace(category.begin(), category.end(), ' ', '_');

        // A folder record before the first scrap of each category.
        if (foldered.insert(category).second) {
            NewSet.ClearRecord();
            NewSet.Category = category;
            NewSet.Title = scrap::kFolderMarker;
            NewSet.SaveRecord();
        }

        // The scrap is a record of its own behind the folder record, with new times.
        NewSet.ClearRecord();
        NewSet.Category = category;
        NewSet.Title = OldSet3.Title;
        NewSet.Text = OldSet3.Text;
        NewSet.Tag = kTag3;
        // Read before the save and waited out after it, so that the next record begins on a later
        // tick.
        uint32_t t = plat::tick_count();
        NewSet.SaveRecord();
        scrap::wait_for_tick_after(t);
    };
    // On false the status line already tells why, so end_run must not follow.
    if (!runs::convert_all(sink, RunButton::Convert, [] { return OldSet3.OpenSet(); }, Table3, convert)) return;
    runs::end_run(sink);
}

void run_from4(RunSink& sink) {
    auto convert = [](int32_t recno) {
        OldSet4.RecNo = recno;
        OldSet4.ReadScrap(true);
        // The record is still converted, with whatever text was read.
        if (OldSet4.TextLost) runs::note_lost_text(recno, OldSet4.Category, OldSet4.Title);
        NewSet.ClearRecord();
        NewSet.Category = OldSet4.Category;
        NewSet.Title = OldSet4.Title;
        NewSet.Text = OldSet4.Text;
        // A fixed value here, where the version 5 run copies the old flag.
        NewSet.Flag = 1;
        uint32_t t = plat::tick_count();
        NewSet.Tag = kTag4;
        NewSet.SaveRecord();
        scrap::wait_for_tick_after(t);
    };
    if (!runs::convert_all(sink, RunButton::From4, [] { return OldSet4.OpenSet(); }, Table4, convert)) return;
    runs::end_run(sink);
}

void run_from5(RunSink& sink) {
    auto convert = [](int32_t recno) {
        OldSet5.RecNo = recno;
        OldSet5.ReadScrap(true);
        if (OldSet5.TextLost) runs::note_lost_text(recno, OldSet5.Category, OldSet5.Title);
        NewSet.ClearRecord();
        NewSet.Category = OldSet5.Category;
        NewSet.Title = OldSet5.Title;
        NewSet.Text = OldSet5.Text;
        NewSet.Flag = OldSet5.Flag;
        NewSet.UpdateTime = OldSet5.UpdateTime;
        NewSet.CreateTime = OldSet5.CreateTime;
        NewSet.Tag = OldSet5.Tag;
        // The dates come from the old record, but the tick is taken anew; waiting until it has
        // passed keeps the next record's tick different.
        NewSet.CreateTick = plat::tick_count();
        scrap::wait_for_tick_after(NewSet.CreateTick);
        NewSet.SaveRecord();
    };
    auto open_old = [] { return OldSet5.OpenSet(scrap::kMustExist); };
    if (!runs::convert_all(sink, RunButton::From5, open_old, Table5, convert)) return;
    runs::end_run(sink);
}

// The version-6 conversion run and the steps every run shares.
#include "app/conversion_runs.h"

#include <algorithm>
#include <vector>

#include "engine/table_session.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

CSCRAPSet NewSet;
CSCRAP OldSet3;
CSCRAPSet4 OldSet4;
CSCRAPSet5 OldSet5;
CSCRAPSet6 OldSet6;

namespace runs {

namespace {

// Makes the new set afresh: table and both indexes, then the text store; the
// table is left open and the store closed.
bool make_new_set(RunSink& sink) {
    NewSet.OpenSet(scrap::kCreateIfMissing, nullptr);
    Table7.Close();
    int failed = Table7.Create();
    Table7.Close();
    failed |= NewSet.Kahen.CreateStore();
    Store7.Close();
    Table7.Close();
    failed |= Table7.Open();
    if (failed == 0) return true;
    Table7.Close();
    plat::message_box(std::string(kNewSetFailed) + ": " + SetDir, "警告");
    sink.set_status(kNewSetFailed);
    return false;
}

}  // namespace

bool convert_all(RunSink& sink, RunButton button, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                 const std::function<void(int32_t)>& convert_record) {
    if (open_old() != 0) {
        sink.set_enabled(button, false);
        // A table that is there but does not open (damaged, cut short, not
        // readable) is not missing data: say which file could not be read.
        if (plat::file_exists(old_table.TablePath()) && old_table.Open() != 0) {
            plat::message_box(std::string(kOldTableUnreadable) + ": " + old_table.TablePath(), "警告");
            sink.set_status(kOldTableUnreadable);
            return false;
        }
        old_table.Close();
        sink.set_status(kNoOldData);
        return false;
    }
    if (!make_new_set(sink)) return false;

    set_error_code(0);
    old_table.Open();
    // Every record of the old set, however many: the list is sized from the table.
    int32_t records = old_table.Session() ? old_table.Session()->table->header.record_count : 0;
    std::vector<int32_t> list(static_cast<size_t>(std::max(records, 1)));
    int32_t n = old_table.CollectOrder(list.data(), "KUBUN", "", static_cast<int32_t>(list.size()));
    // An index that cannot be opened or read would list nothing, and a table
    // that did not open at first would size the list too small: that is a
    // failure, not an empty set.
    const int code = error_code();
    if (!old_table.IsOpen() || code == 1 || code == 3 || code == 11) {
        old_table.Close();
        Table7.Close();
        plat::message_box(std::string(kOldIndexFailed) + ": " + old_table.TablePath(), "警告");
        sink.set_status(kOldIndexFailed);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        convert_record(list[static_cast<size_t>(i)]);
        sink.progress(i + 1, n);
    }
    old_table.Close();
    Table7.Close();
    return true;
}

void finish_run(RunSink& sink) {
    for (RunButton b : {RunButton::Convert, RunButton::From4, RunButton::From5, RunButton::From6})
        sink.set_enabled(b, false);
    // Failed reads and writes leave their code behind (reset when the records
    // were listed); such a new set is incomplete and must not be called done.
    if (const int code = error_code(); code != 0) {
        plat::message_box(std::string(kConvertFailed) + "。新しいデータは不完全です（エラーコード " +
                              std::to_string(code) + "）: " + SetDir,
                          "警告");
        sink.set_status(kConvertFailed);
        return;
    }
    sink.set_status(kDone);
}

}  // namespace runs

void run_from6(RunSink& sink) {
    auto open_old = [] { return OldSet6.OpenSet(scrap::kMustExist, nullptr); };
    auto convert = [](int32_t recno) {
        OldSet6.RecNo = recno;
        OldSet6.ReadScrap(true);
        NewSet.ClearRecord();
        NewSet.Category = OldSet6.Category;
        NewSet.Title = OldSet6.Title;
        NewSet.Text = OldSet6.Text;
        NewSet.Flag = OldSet6.Flag;
        if (NewSet.Title != scrap::kFolderMarker) {
            NewSet.UpdateTime = OldSet6.UpdateTime;
            NewSet.CreateTime = OldSet6.CreateTime;
            NewSet.Tag = OldSet6.Tag;
            NewSet.CreateTick = OldSet6.CreateTick;
        }
        scrap::wait_for_new_tick();
        NewSet.SaveRecord();
    };
    if (!runs::convert_all(sink, RunButton::From6, open_old, Table6, convert)) return;
    if (NewSet.WriteTree() != 0) {
        plat::message_box(std::string(runs::kTreeFailed) + ": " + SetDir + "scribl7.tre", "警告");
        for (RunButton b : {RunButton::Convert, RunButton::From4, RunButton::From5, RunButton::From6})
            sink.set_enabled(b, false);
        sink.set_status(runs::kTreeFailed);
        return;
    }
    runs::finish_run(sink);
}

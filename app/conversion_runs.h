// The conversion runs: each reads one old scrap set in category order and
// writes the new set beside it. A run is a plain function that reports to a
// RunSink; the window and the command-line tool each provide one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/v6_reader.h"

// The four conversion buttons, in the order of their versions.
enum class RunButton { Convert, From4, From5, From6 };

class RunSink {
public:
    virtual ~RunSink() = default;
    // Caption of the status line (UTF-8).
    virtual void set_status(const std::string& text) = 0;
    virtual void set_enabled(RunButton button, bool enabled) = 0;
    // Called as records are done; lets a window repaint.
    virtual void progress(long done, long total) = 0;
};

// The program's scrap-set objects.
extern CSCRAPSet NewSet;
extern CSCRAP OldSet3;
extern CSCRAPSet4 OldSet4;
extern CSCRAPSet5 OldSet5;
extern CSCRAPSet6 OldSet6;

namespace runs {
inline constexpr char kNoOldData[] = "カレントディレクトリに旧データはありません";
inline constexpr char kOldTableUnreadable[] = "旧データのテーブルファイルを読めません";
inline constexpr char kDone[] = "変換終了";
inline constexpr char kNewSetFailed[] = "新しいデータを作成できませんでした";
inline constexpr char kOldIndexFailed[] = "旧データの索引を読めませんでした";
inline constexpr char kTreeFailed[] = "ツリーファイルを書き込めませんでした";
inline constexpr char kConvertFailed[] = "変換中に読み書きできないデータがありました";

// The steps every run shares. open_old opens the old set in must-exist mode
// (0 when it is there); convert_record reads the old record with the given
// number and saves it into NewSet. Returns true when every record was
// converted; the run has then to finish with finish_run. On false the run has
// already reported why on the status line.
bool convert_all(RunSink& sink, RunButton button, const std::function<int()>& open_old, T_ISAM_FILE& old_table,
                 const std::function<void(int32_t)>& convert_record);

// Disables the four conversion buttons and reports the end of the run:
// "変換終了" when no read or write has failed since the old records were
// listed; otherwise the new set lacks what could not be read or written, and
// the run says so (message box and status line) instead.
void finish_run(RunSink& sink);
}  // namespace runs

// The runs behind the four buttons.
void run_from3(RunSink& sink);
void run_from4(RunSink& sink);
void run_from5(RunSink& sink);
void run_from6(RunSink& sink);

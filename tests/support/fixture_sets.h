// One small set, written in the layout of any version (3 to 6) or as the new
// set (7): Japanese categories, a folder record, a category that has nothing
// but its folder record, a deleted record, bytes that are not Shift_JIS, a
// scrap without a title, fixed times and tags.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/table_file.h"

#include "scrapsets/new_set.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"

namespace fixture {

// Shift_JIS: 仕事 (work), 日記 (diary), 空 (empty), 会議 (meeting), 議事録 (minutes).
inline const std::string kWork = "\x8E\x64\x8E\x96";
inline const std::string kDiary = "\x93\xFA\x8B\x4C";
inline const std::string kEmpty = "\x8B\xF3";
inline const std::string kMeeting = "\x89\xEF\x8B\x63";
inline const std::string kMinutes = "\x8B\x63\x8E\x96\x98\x5E";

// Creation and update times: 2004-07-12 02:40:00 and 03:40:00 UTC, 2004-07-13 06:26:40 and 06:27:40 UTC.
constexpr int32_t kCreated1 = 1089600000, kUpdated1 = 1089603600;
constexpr int32_t kCreated2 = 1089700000, kUpdated2 = 1089700060;

// In write order; record numbers in the table count from 1 in this order.
inline std::vector<samples::Scrap> scraps() {
    std::vector<samples::Scrap> s(6);
    s[0] = {kWork, kMeeting, kMinutes + "\r\nline 2", "tag one", 1, kCreated1, 4242, kUpdated1, false, ""};
    s[1] = {kWork, scrap::kFolderMarker, "", "", 1, kCreated1 + 1, 4243, kCreated1 + 1, false, ""};
    s[2] = {kDiary, "deleted", "gone", "tag", 1, kCreated1 + 2, 4244, kCreated1 + 2, true, ""};
    // 0xFF is no Shift_JIS byte; 0x82 leads a character that 0x20 cannot end.
    s[3] = {kDiary, "bad\xFF", "a\x82 b", "t2", 0, kCreated2, 4245, kUpdated2, false, ""};
    s[4] = {kEmpty, scrap::kFolderMarker, "", "", 1, kCreated2 + 1, 4246, kCreated2 + 1, false, ""};
    s[5] = {kDiary, "", "no title here", "t3", 1, kCreated2 + 2, 4247, kCreated2 + 2, false, ""};
    return s;
}

// The new set's scrap records through its own writer; deleted ones are then marked.
inline int write_new_set(const std::string& dir, const std::vector<samples::Scrap>& list) {
    CSCRAPSet set;
    if (set.OpenSet(scrap::kCreateIfMissing, dir.c_str()) != 0) return 1;
    for (const auto& s : list) {
        set.ClearRecord();
        set.Category = s.category;
        set.Title = s.title;
        set.Text = s.text;
        set.Tag = s.tag;
        set.Flag = s.flag;
        set.CreateTime = s.ctime;
        set.CreateTick = s.ctick;
        set.UpdateTime = s.utime;
        set.SaveRecord();
    }
    Table7.Close();
    int failed = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].deleted) failed |= samples::mark_deleted(dir + "scribl7.dat", static_cast<int32_t>(i));
    return failed;
}

// Writes the set of version 3, 4, 5, 6 or 7 (the new set) into dir; 0 on success.
inline int write(int version, const std::string& dir, const std::vector<samples::Scrap>& list = scraps()) {
    if (version == 7) return write_new_set(dir, list);
    if (version == 6) return samples::write_v6(dir, list);
    return samples::write_legacy(version, dir, list);
}

// The table file of a version.
inline std::string table_of(int version) {
    switch (version) {
        case 3: return "scribble.dat";
        case 4: return "scribl.dat";
        case 5: return "scribl5.dat";
        case 6: return "scribl6.dat";
        default: return "scribl7.dat";
    }
}

// Points the text of record 1 of the version-5 set in dir (ending with a
// separator) at a block far beyond its text file: that text cannot be read.
inline void break_first_text_v5(const std::string& dir) {
    TablePtr t = tbl_open(dir + "scribl5.dat");
    ASSERT_TRUE(t);
    tbl_read(t.get(), 1);
    std::memcpy(t->record.data() + 153, "     99999", 10);
    tbl_write(t.get(), 1);
    tbl_close(std::move(t));
}

}  // namespace fixture

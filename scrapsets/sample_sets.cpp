#include "scrapsets/sample_sets.h"

#include <cstring>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"

namespace samples {

namespace {
// Made-up creation times for records that do not set one: 2002-03-04 and on.
constexpr int32_t kBaseTime = 1015200000;
}  // namespace

// Works on the caller's copy. Position 2 gives ctime 1015200000 + 7200 = 1015207200, ctick 100034
// and utime 1015207260; utime comes last because it builds on ctime. The differing ticks and hours
// keep made-up identifiers apart.
void complete_times(Scrap& s, size_t i) {
    if (s.ctime == 0) s.ctime = kBaseTime + static_cast<int32_t>(i) * 3600;
    if (s.ctick == 0) s.ctick = 100000u + static_cast<uint32_t>(i) * 17u;
    if (s.utime == 0) s.utime = s.ctime + 60;
}

int mark_deleted(const std::string& table_path, int32_t n) {
    TablePtr t = tbl_open(table_path);
    if (!t) return 1;
    // The table file counts records from 1, hence n + 1. The read is judged by loaded_record, so a
    // number that did not load gives 1 and writes nothing.
    tbl_read(t.get(), n + 1);
    bool ok = t->loaded_record == n + 1;
    if (ok) {
        t->record[0] = '*';
        tbl_write(t.get(), n + 1);
    }
    tbl_close(std::move(t));
    return ok ? 0 : 1;
}

int write_v6(const std::string& dir, const std::vector<Scrap>& scraps) {
    std::string d = scrap::set_directory(dir.c_str());
    CKahenFile6 kahen;
    Table6.Close();
    Table6.Define(v6::kFiles.table, v6::kFields, v6::kIndexes, d.c_str());
    if (Table6.Create() != 0) return 1;
    kahen.OpenStore(scrap::kCreateIfMissing, d.c_str());
    int failed = kahen.CreateStore();
    Store6.Close();

    for (size_t i = 0; i < scraps.size() && failed == 0; ++i) {
        Scrap s = scraps[i];
        complete_times(s, i);
        std::string id = s.text_id.empty() ? scrap::text_identifier(s.ctime, s.ctick) : s.text_id;
        uint8_t block[v6::kBlockSize] = {};
        scrap::put_slot_text(block + v6::kKubun, 100, s.category.substr(0, 100));
        scrap::put_slot_text(block + v6::kTitle, 52, s.title.substr(0, 52));
        scrap::put_slot_text(block + v6::kTextId, 20, id.substr(0, 20));
        le::put32(block + v6::kCtime, s.ctime);
        le::put32(block + v6::kCmtime, s.ctick);
        le::put32(block + v6::kUtime, s.utime);
        std::memcpy(block + v6::kYobi, s.tag.data(), std::min<size_t>(s.tag.size(), v6::kTagSize));
        block[v6::kYobi + v6::kFlagByte] = s.flag;
        Table6.WriteRecord(-1, block);
        if (s.title != scrap::kFolderMarker && id.size() == 16)
            store::put_text(Store6, id, s.text.c_str(), s.text.size() + 1);
    }
    Table6.Close();
    for (size_t i = 0; i < scraps.size() && failed == 0; ++i)
        if (scraps[i].deleted) failed |= mark_deleted(d + v6::kFiles.table, static_cast<int32_t>(i));
    return failed;
}

std::vector<Scrap> demo(int version) {
    // Shift_JIS: 仕事 (work), 日記 (diary), 買い物 (shopping), 旅行の計画 (travel plans).
    const std::string work = "\x8E\x64\x8E\x96", diary = "\x93\xFA\x8B\x4C";
    const std::string shopping = "\x94\x83\x82\xA2\x95\xA8";
    const std::string minutes = "\x89\xEF\x8B\x63\x82\xCC\x8B\x63\x8E\x96\x98\x5E";   // 会議の議事録
    const std::string milk = "\x8B\x8D\x93\xFB\x82\xC6\x97\x91\x82\xF0\x94\x83\x82\xA4";  // 牛乳と卵を買う
    const std::string travel = "\x97\xB7\x8D\x73\x82\xCC\x8C\x76\x89\xE6";
    const std::string kyoto = "\x8B\x9E\x93\x73\x82\xC5\x8D\x67\x97\x74\x82\xF0\x8C\xA9\x82\xE9";  // 京都で紅葉を見る
    const std::string display = "\x95\x5C\x8E\xA6";  // 表示: a trail byte that is a backslash

    std::string long_text;
    // Stops at the first line that reaches 2500 bytes, at most some 20 bytes over, so the text
    // needs three blocks of 1000 in the older text files.
    for (int i = 1; long_text.size() < 2500; ++i)
        long_text += std::to_string(i) + ". " + kyoto + "\r\n";

    std::vector<Scrap> set;
    const std::string tag = "Scribbleton V" + std::to_string(version);
    // Being first, the folder record moves the others up by one: the deleted record is number 4
    // here and number 3 in the older versions. Made-up times move with it.
    if (version == 6) set.push_back({work, scrap::kFolderMarker, "", "", 1, 0, 0, 0, false, ""});
    set.push_back({work, minutes, minutes + "\r\n" + "- 10:00 " + display + "\r\n", tag, 1, 0, 0, 0, false, ""});
    set.push_back({shopping, milk, milk + "\r\n", tag, 0, 0, 0, 0, false, ""});
    set.push_back({diary, travel, long_text, tag, 1, 0, 0, 0, false, ""});
    // Its text is stored like the others, as the mark is set only afterwards.
    set.push_back({diary, "deleted", "this record is marked deleted", tag, 1, 0, 0, 0, true, ""});
    // The empty title leaves its slot all NUL; the text has a first line that could serve instead.
    set.push_back({work, "", "Untitled note\r\nsecond line", tag, 1, 0, 0, 0, false, ""});
    if (version == 3) {
        // Version 3 has categories with a space (at most 10 bytes): 仕事 メモ (work memo).
        const std::string memo = work + " \x83\x81\x83\x82";
        // 4 + 1 + 4 = 9 bytes, within the 10 of version 3's KUBUN.
        set.push_back({memo, milk, "a category with a space", tag, 1, 0, 0, 0, false, ""});
    }
    return set;
}

int write_demo(int version, const std::string& dir) {
    // A version outside 3 to 6 ends in write_legacy, which returns 1 before touching a file.
    return version == 6 ? write_v6(dir, demo(6)) : write_legacy(version, dir, demo(version));
}

}  // namespace samples

// Writes old scrap sets with chosen records and texts: fixtures for the
// tests, the sample data of `scrapset sample` and of the demo folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samples {

// One record of an old set. Texts, categories and titles are Shift_JIS bytes.
struct Scrap {
    std::string category;
    std::string title;
    std::string text;
    std::string tag;
    uint8_t flag = 1;
    int32_t ctime = 0;     // 0: a time is made up from the record's position
    uint32_t ctick = 0;
    int32_t utime = 0;
    bool deleted = false;  // written, then marked deleted
    std::string text_id;   // version 6: empty gives the identifier of ctime and ctick
};

// Fills in the times a record leaves 0, made up from its position i in the set.
void complete_times(Scrap& s, size_t i);

// Writes a version-6 set ("scribl6.*") into dir, replacing one that is there.
// 0 on success.
int write_v6(const std::string& dir, const std::vector<Scrap>& scraps);

// Writes a version-3, -4 or -5 set ("scribble.*", "scribl.*", "scribl5.*")
// into dir, texts as block chains, replacing one that is there. 0 on success.
int write_legacy(int version, const std::string& dir, const std::vector<Scrap>& scraps);

// Writes the demo set of a version (3 to 6) into dir. 0 on success.
int write_demo(int version, const std::string& dir);

// A small realistic set: Japanese categories and titles, a text of several
// pieces, a deleted record and a folder record.
std::vector<Scrap> demo(int version);

// Puts the deletion mark on record n (from 0) of a table file. 0 on success.
int mark_deleted(const std::string& table_path, int32_t n);

}  // namespace samples

// Test support for runs: the files of a directory as bytes, and the records of
// the new set's table as stored, in file order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "scrapsets/scrap_common.h"
#include "support/temp_dir.h"

namespace testsupport {

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Every file of dir (not its folders); with old_only, all but those of the new
// set ("scribl7.*").
inline Snapshot snapshot(const std::string& dir, bool old_only = false) {
    Snapshot files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename().string();
        if (!old_only || name.rfind("scribl7.", 0) != 0) files[name] = read_bytes(e.path().string());
    }
    return files;
}

// One record of scribl7.dat as stored.
struct NewRecord {
    std::string kubun, title, text_id;
    int32_t ctime;
    uint32_t cmtime;
    int32_t utime;
    std::string tag;
    uint8_t flag;
    bool folder() const { return title == scrap::kFolderMarker; }
};

inline std::vector<NewRecord> new_records(const std::string& dir) {
    std::vector<NewRecord> out;
    TablePtr t = tbl_open(dir + "scribl7.dat");
    if (!t) return out;
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t.get(), n);
        const uint8_t* r = t->record.data();
        auto text = [&](size_t at, size_t len) {
            std::string s(reinterpret_cast<const char*>(r + at), len);
            return s.erase(s.find_last_not_of(' ') + 1);
        };
        out.push_back({text(1, 100), text(101, 52), text(153, 20), le::get32(r + 173), le::get32u(r + 177),
                       le::get32(r + 181), scrap::slot_text(r + 185, 27), r[185 + 28]});
    }
    tbl_close(std::move(t));
    return out;
}

}  // namespace testsupport

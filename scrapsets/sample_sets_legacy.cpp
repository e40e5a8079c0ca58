// Old sets of versions 3, 4 and 5: the table through T_ISAM_FILE with the
// version's schema, each text as one block chain of the set's text file.
#include <algorithm>
#include <cstring>

#include "blockfile/text_file.h"
#include "engine/table_session.h"  // completes T_ISAM_FILE for its construction
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"

namespace samples {

namespace {

const legacy::SetLayout* layout_of(int version) {
    switch (version) {
        case 3: return &legacy::kSet3;
        case 4: return &legacy::kSet4;
        case 5: return &legacy::kSet5;
        default: return nullptr;
    }
}

}  // namespace

int write_legacy(int version, const std::string& dir, const std::vector<Scrap>& scraps) {
    // The layout supplies names, fields and offsets only; its table and text objects stay
    // untouched, as local ones do the writing.
    const legacy::SetLayout* set = layout_of(version);
    if (set == nullptr) return 1;
    const std::string d = scrap::set_directory(dir.c_str());
    const std::string text_path = d + set->text_file;

    // Texts first: a fresh text file, one chain per text; an empty text has none (TEXT 0).
    plat::file_remove(text_path);
    // Holds the first block of each text, by position. The texts must be stored before the table
    // because each record's TEXT needs this number.
    std::vector<int32_t> chains(scraps.size(), 0);
    {
        // The inner scope ends this object's life before the table is made.
        T_TEXT_FILE text;
        if (text.Setup(text_path, legacy::kTextSize) != 0) return 1;
        for (size_t i = 0; i < scraps.size(); ++i) {
            if (scraps[i].text.empty()) continue;
            chains[i] = text.StoreText(scraps[i].text);
            // 0 is the value for no text, so StoreText returning it for a text that is not empty
            // means failure.
            if (chains[i] == 0) return 1;
        }
    }

    T_ISAM_FILE table;
    table.Define(set->table_file, set->fields, set->indexes, d.c_str());
    if (table.Create() != 0) return 1;
    // Follows from the fields given to Define, so it must come after it: 64, 156 or 264 bytes.
    const size_t block_size = table.BlockSize();
    std::vector<uint8_t> block(block_size);
    for (size_t i = 0; i < scraps.size(); ++i) {
        Scrap s = scraps[i];
        // The buffer serves every record, so what the last one left is cleared first.
        std::fill(block.begin(), block.end(), 0);
        scrap::put_slot_text(block.data(), set->kubun_size, s.category.substr(0, set->kubun_size));
        // TITLE directly follows KUBUN, so its offset is KUBUN's size: 10 in version 3, 100 in
        // versions 4 and 5.
        scrap::put_slot_text(block.data() + set->kubun_size, set->title_size, s.title.substr(0, set->title_size));
        le::put32(block.data() + set->text_offset, chains[i]);
        // The earlier layouts have no times or YOBI, so their tag and flag are dropped; these
        // offsets would lie outside their blocks.
        if (version == 5) {
            complete_times(s, i);
            le::put32(block.data() + legacy::kCtime5, s.ctime);
            le::put32(block.data() + legacy::kUtime5, s.utime);
            uint8_t* yobi = block.data() + legacy::kYobi5;
            if (!s.tag.empty()) {
                yobi[legacy::kTagMark] = '*';
                // A 28-byte tag fills bytes 1 to 28 without a NUL and still ends before the flag
                // at byte 30.
                std::memcpy(yobi + legacy::kTagStart, s.tag.data(), std::min(s.tag.size(), legacy::kTagSize));
            }
            yobi[legacy::kFlagByte] = s.flag;
        }
        table.WriteRecord(-1, block.data());
    }
    // Must precede the marking below, which opens the same file separately.
    table.Close();

    int failed = 0;
    for (size_t i = 0; i < scraps.size(); ++i)
        if (scraps[i].deleted) failed |= mark_deleted(d + set->table_file, static_cast<int32_t>(i));
    return failed;
}

}  // namespace samples

#include "scrapsets/legacy_readers.h"

#include "engine/table_file.h"
#include "engine/table_session.h"  // completes T_ISAM_FILE for its construction
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"

T_TEXT_FILE Text3;
T_ISAM_FILE Table3;
T_TEXT_FILE Text4;
T_ISAM_FILE Table4;
T_TEXT_FILE Text5;
T_ISAM_FILE Table5;

namespace legacy {

namespace {

constexpr const sets::ScrapSet& k3 = sets::known_set(sets::SetKind::V3);
constexpr const sets::ScrapSet& k4 = sets::known_set(sets::SetKind::V4);
constexpr const sets::ScrapSet& k5 = sets::known_set(sets::SetKind::V5);

}  // namespace

const SetLayout kSet3 = {.table_file = k3.files.table, .text_file = k3.files.texts, .fields = k3.fields,
                         .indexes = k3.indexes, .table = &Table3, .text = &Text3,
                         .kubun_size = 10, .title_size = 50, .text_offset = 60};
const SetLayout kSet4 = {.table_file = k4.files.table, .text_file = k4.files.texts, .fields = k4.fields,
                         .indexes = k4.indexes, .table = &Table4, .text = &Text4,
                         .kubun_size = 100, .title_size = 52, .text_offset = 152};
const SetLayout kSet5 = {.table_file = k5.files.table, .text_file = k5.files.texts, .fields = k5.fields,
                         .indexes = k5.indexes, .table = &Table5, .text = &Text5,
                         .kubun_size = 100, .title_size = 52, .text_offset = 152};

}  // namespace legacy

int CLegacyScrap::OpenLayout(const legacy::SetLayout& set, bool create_missing, const char* set_dir) {
    const std::string dir = scrap::set_directory(set_dir);
    const std::string text_path = dir + set.text_file;
    set.text->Setup(text_path, legacy::kTextSize);
    T_ISAM_FILE& table = *set.table;
    table.Close();
    // An old set is read, never written; one made here is written.
    set.text->SetReadOnly(!create_missing);
    table.SetReadOnly(!create_missing);
    table.SetSalvage(!create_missing && scrap::salvage_old_sets());
    const scrap::TableFound found = scrap::define_table(
        table, set.table_file, set.fields, set.indexes, create_missing ? scrap::kCreateIfMissing : scrap::kMustExist, dir);
    if (found == scrap::TableFound::Opens) return 0;
    if (found == scrap::TableFound::Missing) return 1;
    // An empty set: table and both indexes; a text file left from another set
    // would not belong to it.
    plat::file_remove(text_path);
    return found == scrap::TableFound::Made ? 0 : 1;
}

void CLegacyScrap::ReadLayout(const legacy::SetLayout& set, uint8_t* image, bool text_wanted) {
    set.table->ReadRecord(RecNo, image);
    Category = scrap::slot_text(image, set.kubun_size);
    // At most 50 bytes of the title, never ending in half a double-byte character.
    Title = scrap::cut_bytes(scrap::slot_text(image + set.kubun_size, set.title_size), legacy::kTitleTaken);
    TextChain = le::get32(image + set.text_offset);
    TextLost = false;
    if (!text_wanted) return;

    Text.clear();
    T_TEXT_FILE& text = *set.text;
    // A chain that cannot be opened (TEXT 0 among them) is a scrap without text.
    // A text that is named but cannot be read whole is lost (TextLost).
    if (text.OpenChain(TextChain, T_TEXT_FILE::kReading) != 0) {
        TextLost = text.TextIncomplete();
        return;
    }
    std::string piece;
    // Pieces ended by a NUL, joined; what follows the last NUL is not part of the text.
    while (text.ReadText(piece) == 0) Text += piece;
    text.CloseChain();
    TextLost = text.TextIncomplete();
}

int CSCRAP::OpenSet(const char* dir) { return OpenLayout(legacy::kSet3, false, dir); }

void CSCRAP::ReadScrap(bool text_wanted) { ReadLayout(legacy::kSet3, Image, text_wanted); }

int CSCRAPSet4::OpenSet(const char* dir) { return OpenLayout(legacy::kSet4, false, dir); }

void CSCRAPSet4::ReadScrap(bool text_wanted) { ReadLayout(legacy::kSet4, Image, text_wanted); }

int CSCRAPSet5::OpenSet(int mode, const char* dir) {
    return OpenLayout(legacy::kSet5, mode == scrap::kCreateIfMissing, dir);
}

void CSCRAPSet5::ReadScrap(bool text_wanted) {
    ReadLayout(legacy::kSet5, Image, text_wanted);
    const uint8_t* yobi = Image + legacy::kYobi5;
    Flag = yobi[legacy::kFlagByte] == 1 ? 1 : 0;
    Tag = yobi[legacy::kTagMark] == '*' ? scrap::slot_text(yobi + legacy::kTagStart, legacy::kTagSize) : "";
    CreateTime = le::get32(Image + legacy::kCtime5);
    UpdateTime = le::get32(Image + legacy::kUtime5);
}

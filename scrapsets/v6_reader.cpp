#include "scrapsets/v6_reader.h"

#include <algorithm>
#include <vector>

#include "engine/table_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/scrap_common.h"

T_ISAM_FILE Table6;
T_ISAM_FILE Store6;

namespace {

// The number of a piece: the hexadecimal digits after the text identifier in
// its ID (at least three, then blanks); -1 when they are not that.
int32_t piece_number(const uint8_t* block) {
    const uint8_t* id = block + store::kIdOffset;
    int32_t n = 0;
    size_t i = store::kTextIdLength;
    for (; i < store::kIdSize && id[i] != ' ' && id[i] != 0; ++i) {
        const uint8_t c = id[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || n > 0x7FFFFF) return -1;
        n = n * 16 + d;
    }
    return i - store::kTextIdLength >= 3 ? n : -1;
}

}  // namespace

int CKahenFile6::OpenStore(int mode, const char* dir) {
    // An old store is read as its files prove it, its index checked first.
    store_->SetSalvage(mode == scrap::kMustExist && scrap::salvage_old_sets());
    return store::open_store(*store_, v6::kFiles.texts, v6::kStoreIndex, mode, dir);
}

int CKahenFile6::CreateStore() { return store_->Create(); }

bool CKahenFile6::GetText(const std::string& id, std::string& out) {
    if (id.size() != 16) {
        store_->Close();
        plat::fatal_stop("読み込み時に致命的なエラー発生2");
    }
    out.clear();
    bool damaged = false;
    const bool failed = step_fails([&] {
        store_->Open();
        // Every piece of the text, however many.
        // The list is as long as the store (a text may have every piece) and
        // kept from one text to the next: made afresh for each, it would cost
        // as much as the store for every text.
        const int32_t records = store_->Session() ? store_->Session()->table->header.record_count : 0;
        const size_t needed = static_cast<size_t>(std::max(records, 1));
        if (pieces_.size() < needed) pieces_.resize(needed);
        int32_t n = store_->CollectOrder(pieces_.data(), "ID", id.c_str(), static_cast<int32_t>(needed));
        uint8_t block[store::kBlockSize];
        for (int32_t i = 0; i < n; ++i) {
            store_->ReadRecord(pieces_[static_cast<size_t>(i)], block);
            // The pieces are numbered 0, 1, 2, ...: a piece missing or met
            // twice ends the text before it.
            if (piece_number(block) != i) {
                damaged = true;
                break;
            }
            // A damaged SIZE never reaches past the piece; the text is then not
            // the one stored.
            const int32_t stored = le::get32(block + store::kSizeOffset);
            if (stored < 1 || stored > static_cast<int32_t>(store::kPieceSize)) damaged = true;
            int32_t size = std::clamp<int32_t>(stored, 0, static_cast<int32_t>(store::kPieceSize));
            out.append(reinterpret_cast<const char*>(block + store::kDataOffset), static_cast<size_t>(size));
        }
        store_->Close();
    });
    // The stored text ends with its NUL; what follows it is not part of the
    // text. Pieces without it have lost their last piece.
    size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    else if (!out.empty()) damaged = true;
    return !failed && !damaged;
}

int CSCRAPSet6::OpenSet(int mode, const char* dir) {
    std::string d = scrap::set_directory(dir);
    // A set that must be there is old data: read, never written.
    table_->SetReadOnly(mode == scrap::kMustExist);
    table_->SetSalvage(mode == scrap::kMustExist && scrap::salvage_old_sets());
    const scrap::TableFound found = scrap::define_table(*table_, v6::kFiles.table, v6::kFields, v6::kIndexes, mode, d);
    if (found == scrap::TableFound::Opens) {
        int r = Kahen.OpenStore(mode, d.c_str());
        return mode == scrap::kMustExist && r != 0 ? 1 : 0;
    }
    if (found == scrap::TableFound::Missing) return 1;
    // A table made afresh has a store made afresh.
    Kahen.OpenStore(scrap::kCreateIfMissing, d.c_str());
    Kahen.CreateStore();
    Kahen.Store().Close();
    return 0;
}

void CSCRAPSet6::ReadScrap(bool text_wanted) {
    table_->ReadRecord(RecNo, Image);
    Category = scrap::slot_text(Image + v6::kKubun, 100);
    // 50 bytes of the title, never ending in half a double-byte character.
    Title = scrap::cut_bytes(scrap::slot_text(Image + v6::kTitle, 52), 50);
    const uint8_t* yobi = Image + v6::kYobi;
    Flag = yobi[v6::kFlagByte] == 1 ? 1 : 0;
    Tag = scrap::slot_text(yobi, v6::kTagSize);
    TextId = scrap::slot_text(Image + v6::kTextId, 20);
    UpdateTime = le::get32(Image + v6::kUtime);
    CreateTime = le::get32(Image + v6::kCtime);
    CreateTick = le::get32u(Image + v6::kCmtime);
    TextLost = false;
    if (text_wanted && Title != scrap::kFolderMarker) TextLost = !Kahen.GetText(TextId, Text);
}

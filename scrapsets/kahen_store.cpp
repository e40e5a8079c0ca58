#include "scrapsets/kahen_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

T_ISAM_FILE Store7;

namespace store {

const FieldDef kFields[] = {
    {"ID", 'C', 20, 1},
    {"SIZE", 'B', 4, 0},
    {"DATA", 'B', 1000, 0},
    {"", 0, 0, 0},
};

int open_store(T_ISAM_FILE& s, const char* table_file, const IndexDef* index, int mode, const char* dir) {
    // A store that must be there is read, never written: old data.
    s.SetReadOnly(mode == scrap::kMustExist);
    const scrap::TableFound found = scrap::define_table(s, table_file, kFields, index, mode, scrap::set_directory(dir));
    return found == scrap::TableFound::Missing ? 1 : 0;
}

}  // namespace store

namespace {

constexpr char kFatalWrite[] = "書き込み時に致命的なエラー発生2";

// The number of records of the open store: room enough for any list of them.
int32_t store_records(const T_ISAM_FILE& s) {
    return s.Session() ? std::max<int32_t>(s.Session()->table->header.record_count, 1) : 1;
}

// A text identifier has 16 characters; any other stops the program.
void check_text_id(T_ISAM_FILE& s, const std::string& id) {
    if (id.size() != 16) {
        s.Close();
        plat::fatal_stop(kFatalWrite);
    }
}

// Turns every piece stored under id into a free record; the store is open.
// Returns the number of pieces freed.
int32_t free_pieces(T_ISAM_FILE& s, const std::string& id) {
    // Most texts have a few pieces and a new one none: they are listed in a
    // short list. Only a text that fills it is listed again in one as long as
    // the store (a text may have every piece), so that storing a text costs
    // the same however large the store has grown.
    constexpr int32_t kShortList = 16;
    int32_t few[kShortList];
    int32_t n = s.CollectOrder(few, "ID", id.c_str(), kShortList);
    if (n < kShortList) {
        for (int32_t i = 0; i < n; ++i) store::free_record(s, few[i]);
        return n;
    }
    std::vector<int32_t> list(static_cast<size_t>(store_records(s)));
    n = s.CollectOrder(list.data(), "ID", id.c_str(), static_cast<int32_t>(list.size()));
    for (int32_t i = 0; i < n; ++i) store::free_record(s, list[static_cast<size_t>(i)]);
    return n;
}

}  // namespace

namespace store {

void put_text(T_ISAM_FILE& s, const std::string& id, const char* bytes, size_t len) {
    if (len > kMaxPieces * kPieceSize) {
        // The piece numbers would run out of three digits and the pieces would
        // no longer list in order: stop rather than store a text cut or scrambled.
        s.Close();
        plat::fatal_stop("テキストが長すぎるため保存できません（" + std::to_string(len) + " バイト、識別子 " + id + "）",
                         s.TablePath());
    }
    check_text_id(s, id);
    s.Open();
    // A text stored before under id is freed first, and the store closed and
    // opened again as DeleteText leaves it. A new text (every text of a
    // conversion) frees nothing: the store stays open, since the close would
    // write nothing and the open would read again what is already at hand.
    if (free_pieces(s, id) > 0) {
        s.Close();
        s.Open();
    }

    uint8_t block[kBlockSize];
    std::array<int32_t, 10> free_list{};
    int32_t free_count = 0;   // free records fetched and not yet used
    bool fetch = true;        // false once a fetch found none
    unsigned piece = 0;
    size_t done = 0;
    while (done < len) {
        size_t b = std::min(len - done, kPieceSize);
        std::memset(block, 0, sizeof block);
        std::memcpy(block + kDataOffset, bytes + done, b);
        std::memset(block + kDataOffset + b, ' ', kPieceSize - b);

        if (free_count == 0 && fetch) {
            free_count = s.CollectOrder(free_list.data(), "ID", "N", 10);
            if (free_count == 0) fetch = false;
        }
        int32_t target = -1;
        if (free_count > 0) target = free_list[static_cast<size_t>(--free_count)];

        // The identifier and the piece's number in three hex digits (the
        // length check above keeps it below 0x1000).
        char piece_id[kIdSize] = {};
        std::memcpy(piece_id, id.data(), id.size());
        scrap::put_hex(piece_id + id.size(), piece, 3);
        std::memcpy(block + kIdOffset, piece_id, kIdSize);
        le::put32(block + kSizeOffset, static_cast<uint32_t>(b));
        ++piece;
        s.WriteRecord(target, block);
        done += b;
    }
    s.Close();
}

void delete_text(T_ISAM_FILE& s, const std::string& id) {
    check_text_id(s, id);
    s.Open();
    free_pieces(s, id);
    s.Close();
}

void free_record(T_ISAM_FILE& s, int32_t n) {
    uint8_t block[kBlockSize] = {};
    char free_id[16];
    std::snprintf(free_id, sizeof free_id, "N%08lX", static_cast<unsigned long>(plat::tick_count()));
    scrap::put_slot_text(block + kIdOffset, kIdSize, free_id);
    std::memset(block + kDataOffset, ' ', kPieceSize);
    s.WriteRecord(n, block);
}

}  // namespace store

int CKahenFile::OpenStore(int mode, const char* dir) {
    return store::open_store(Store7, sets::new_set_files().texts, store::kNewSetIndex, mode, dir);
}

int CKahenFile::CreateStore() { return Store7.Create(); }

void CKahenFile::PutText(const std::string& id, const char* bytes, size_t len) { store::put_text(Store7, id, bytes, len); }
void CKahenFile::DeleteText(const std::string& id) { store::delete_text(Store7, id); }
void CKahenFile::FreeRecord(int32_t n) { store::free_record(Store7, n); }

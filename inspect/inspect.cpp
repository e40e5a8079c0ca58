/*
 * Opens tables, indexes and block text files for inspection and describes what is wrong with them
 * in text. For a text store, each_store_piece walks the index tree and fetches the record of each
 * entry through FileChunks; each_store_text builds on it and joins neighbouring pieces of one
 * identifier into a text. store_pieces and store_texts collect the same results in vectors.
 * BlockTextFile loads the link and mark of its blocks once, in the constructor; walk() then
 * follows links in memory, and pieces() goes back to the file for the text.
 */
#include "inspect/inspect.h"

#include <algorithm>
#include <cstring>

#include "blockfile/text_file.h"
#include "inspect/file_chunks.h"
#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "scrapsets/kahen_store.h"
#include "platform/platform.h"

namespace inspect {

std::string with_extension(const std::string& path, const std::string& ext) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory name, so with "itx" the path "a.b/c"
    // becomes "a.b/c.itx", while "a/c.dat" becomes "a/c.itx".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "." + ext;
    return path.substr(0, dot + 1) + ext;
}

std::string and_cause(const std::string& text, const plat::FileError& cause) {
    return cause.failed() ? text + ": " + plat::error_text(cause) : text;
}

TablePtr open_table_file(const std::string& path, std::string* problem) {
    OpenFailure failure;
    TablePtr t = tbl_open(path, true, {}, false, &failure);
    if (!t) {
        if (problem)
            *problem = and_cause("not a table file, or its header cannot be right (code " +
                                     std::to_string(failure.code) + ": " + error_text(failure.code) + ")",
                                 failure.cause);
        return nullptr;
    }
    int64_t size = plat::file_size(t->file);
    // Computed in 64 bits, since count times length can exceed 32. A file longer than needed is
    // accepted. A negative count would make the sum small enough to pass, so it is tested
    // separately.
    int64_t needed = int64_t{t->header.header_length} + int64_t{t->header.record_count} * t->header.record_length;
    if (t->header.record_count < 0 || size < needed) {
        if (problem)
            *problem = "the header promises " + std::to_string(t->header.record_count) + " records (" +
                       std::to_string(needed) + " bytes) but the file has " + std::to_string(size) + " bytes";
        tbl_close(std::move(t));
        return nullptr;
    }
    return t;
}

std::string field_bytes(const TableHandle* t, const FieldDescriptor& f) {
    // Both ends are cut to the record: in a 20-byte record, a field at 15 with length 10 gives 5
    // bytes, and one that starts past the end gives an empty string.
    size_t at = std::min<size_t>(f.location, t->record.size());
    size_t n = std::min<size_t>(f.length, t->record.size() - at);
    return std::string(reinterpret_cast<const char*>(t->record.data() + at), n);
}

const FieldDescriptor* field_named(const TableHandle* t, const char* name) {
    // The comparison is bounded by the array, so a name that fills it without a terminator is not
    // read past its end. The first match wins.
    for (const auto& f : t->fields)
        if (std::strncmp(f.name, name, sizeof f.name) == 0) return &f;
    return nullptr;
}

bool is_binary_field(const FieldDescriptor& f) {
    static const char* names[] = {"CTIME", "CMTIME", "UTIME", "YOBI", "SIZE", "DATA1", "DATA2", "DATA3", "DATA4"};
    for (const char* n : names)
        if (std::strncmp(f.name, n, sizeof f.name) == 0) return true;
    return false;
}

bool is_store_table(const TableHandle* t) {
    static const char* names[] = {"ID", "SIZE", "DATA1", "DATA2", "DATA3", "DATA4"};
    // Tested before the loop, which indexes six fields. The names have to appear in exactly this
    // order.
    if (t->field_count != 6) return false;
    for (int i = 0; i < 6; ++i)
        if (std::strncmp(t->fields[static_cast<size_t>(i)].name, names[i], 11) != 0) return false;
    return t->header.record_length == static_cast<int32_t>(store::kRecordLength);
}

// Pieces arrive in index order, not record order. If the table or index cannot be used, one
// problem is added and the callback is not called. Problems in the tree are added only after the
// walk, so the callback may already have received pieces from a damaged index.
void each_store_piece(const std::string& table_path, std::vector<std::string>& problems,
                      const std::function<void(const StorePiece&)>& each) {
    std::string problem;
    TablePtr t = open_table_file(table_path, &problem);
    if (!t) {
        problems.push_back(table_path + ": " + problem);
        return;
    }
    if (!is_store_table(t.get())) {
        problems.push_back(table_path + ": not a text store table");
        tbl_close(std::move(t));
        return;
    }
    std::string index_path = with_extension(table_path, "itx");
    std::string why;
    IndexPtr index = open_index(index_path, why);
    if (!index) {
        problems.push_back(index_path + ": " + why);
        tbl_close(std::move(t));
        return;
    }
    // The pieces' records are read through a few chunks of the table's file:
    // a store written in identifier order is read in file order.
    const int32_t count = t->header.record_count;
    // These values and the descriptor are copied because the table handle is closed before the
    // walk begins.
    const int64_t from = t->header.header_length, length = t->header.record_length;
    const FieldDescriptor id = t->fields[0];
    tbl_close(std::move(t));
    FileChunks file(table_path);
    // One object is refilled for each entry, so a callback has to copy whatever it wants to keep.
    StorePiece p;
    std::vector<std::string> beyond;
    const std::vector<std::string> found = idx_check_tree(index.get(), [&](int32_t record, const uint8_t*) {
        // Records count from 1, hence the subtraction below: with a header of 200 bytes and
        // records of 100, record 3 starts at 400.
        if (record < 1 || record > count) {
            beyond.push_back(index_path + ": entry for record " + std::to_string(record) + " beyond the table");
            return;
        }
        const uint8_t* r = file.at(from + (int64_t{record} - 1) * length, static_cast<size_t>(length));
        static const uint8_t zeros[store::kRecordLength] = {};
        if (!r) r = zeros;
        p.record = record;
        p.id.assign(reinterpret_cast<const char*>(r + id.location), id.length);
        // Strips the space padding. For an identifier of spaces only, find_last_not_of gives npos,
        // which wraps to 0 when 1 is added, so the whole string is erased.
        p.id.erase(p.id.find_last_not_of(' ') + 1);
        p.size = le::get32(r + store::kRecordField + store::kSizeOffset);
        p.data.assign(reinterpret_cast<const char*>(r + store::kRecordField + store::kDataOffset), store::kPieceSize);
        each(p);
    });
    idx_close(std::move(index));
    for (const std::string& f : found) problems.push_back(index_path + ": " + f);
    problems.insert(problems.end(), beyond.begin(), beyond.end());
}

std::vector<StorePiece> store_pieces(const std::string& table_path, std::vector<std::string>& problems) {
    std::vector<StorePiece> pieces;
    each_store_piece(table_path, problems, [&pieces](const StorePiece& p) { pieces.push_back(p); });
    return pieces;
}

void each_store_text(const std::string& table_path, std::vector<std::string>& problems,
                     const std::function<void(const StoreText&)>& each, int64_t* free_records) {
    StoreText t;
    bool open = false;
    // Hands over the text being gathered, cut at its first NUL. Clearing open makes a second call
    // do nothing, so it can be called without knowing whether a text has begun.
    auto end = [&] {
        if (!open) return;
        const size_t nul = t.text.find('\0');
        if (nul != std::string::npos) t.text.resize(nul);
        each(t);
        open = false;
    };
    each_store_piece(table_path, problems, [&](const StorePiece& p) {
        // A free record also closes the current text, so pieces on either side of it are not
        // joined.
        if (!p.id.empty() && p.id[0] == store::kFreeMark) {
            end();
            if (free_records) ++*free_records;
            return;
        }
        const std::string_view id = std::string_view(p.id).substr(0, std::min(p.id.size(), store::kTextIdLength));
        // Only the leading kTextIdLength characters decide which text a piece belongs to. Grouping
        // relies on pieces being neighbours: an identifier that returns after another one starts a
        // new text.
        if (open && id != t.id) end();
        if (!open) {
            t.id.assign(id);
            t.pieces = 0;
            t.text.clear();
            open = true;
        }
        ++t.pieces;
        // The size comes from the file and may be anything: a negative one adds nothing, and one
        // above kPieceSize adds the whole piece.
        t.text.append(p.data, 0, static_cast<size_t>(std::clamp(p.size, 0, static_cast<int32_t>(store::kPieceSize))));
    });
    // No later piece follows to close the last text, so it is handed over here.
    end();
}

std::vector<StoreText> store_texts(const std::string& table_path, std::vector<std::string>& problems,
                                   int64_t* free_records) {
    std::vector<StoreText> texts;
    each_store_text(table_path, problems, [&texts](const StoreText& t) { texts.push_back(t); }, free_records);
    return texts;
}

IndexPtr open_index(const std::string& path, std::string& problem) {
    OpenFailure failure;
    IndexPtr index = idx_open(path, true, {}, &failure);
    // problem is written only on failure; otherwise the caller's string stays as it was.
    if (!index)
        problem = and_cause("cannot be opened as an index (code " + std::to_string(failure.code) + ": " +
                                error_text(failure.code) + ")",
                            failure.cause);
    return index;
}

BlockTextFile::BlockTextFile(const std::string& path) : file_(std::make_unique<FileChunks>(path)) {
    if (!file_->opened()) {
        cause_ = file_->cause();
        return;
    }
    const int64_t block = kOldTextSize + 6;
    ok_ = !file_->failed();
    // The division counts whole blocks only, so a partial block at the end is ignored. The first
    // four bytes of a block are its link and the fifth its mark.
    for (int64_t n = 0; ok_ && n < file_->size() / block; ++n) {
        const uint8_t* b = file_->at(n * block, static_cast<size_t>(block));
        ok_ = b != nullptr;
        if (!ok_) break;
        links_.push_back(le::get32u(b));
        marks_.push_back(b[4]);
    }
    if (file_->failed()) cause_ = file_->cause();
    // A file without even one whole block is not ok, as block 0 carries the head of the free
    // chain.
    ok_ = ok_ && !links_.empty();
}

BlockTextFile::~BlockTextFile() = default;

bool BlockTextFile::looks_like_text_blocks() const {
    if (links_.empty() || link(0) >= links_.size()) return false;
    int32_t marked = 0;
    for (int32_t n = 1; n < block_count(); ++n) {
        const uint8_t m = mark(n);
        marked += m == T_TEXT_FILE::kTextMark || m == T_TEXT_FILE::kFreedMark || m == T_TEXT_FILE::kLockedMark;
    }
    // More than half of the blocks after block 0 must carry a known mark: of 11 blocks 10 are
    // counted, so 6 marked pass and 5 do not. A lone block 0 has none to count and is accepted by
    // the second test.
    return 2 * marked > block_count() - 1 || block_count() == 1;
}

int32_t BlockTextFile::free_head() const { return links_.empty() ? 0 : static_cast<int32_t>(link(0)); }

// The index is not checked here or in mark(); callers keep it between 0 and the last block.
uint32_t BlockTextFile::link(int32_t n) const { return links_[static_cast<size_t>(n)]; }

uint8_t BlockTextFile::mark(int32_t n) const { return marks_[static_cast<size_t>(n)]; }

Chain BlockTextFile::walk(int32_t first) const {
    Chain c;
    // seen_ holds the number of the walk that last visited each block, so it need not be cleared
    // for every walk. When the counter wraps to 0 the stamps are wiped, or old ones could match
    // again. This state changes in a const method, so one object must not be walked from two
    // threads at once.
    if (seen_.size() != links_.size() || ++walks_ == 0) {
        seen_.assign(links_.size(), 0);
        walks_ = 1;
    }
    // A negative start turns into a huge unsigned number and is caught by the range test below.
    uint32_t n = static_cast<uint32_t>(first);
    // Link 0 ends a chain, so starting at 0 gives an empty chain without a problem. Blocks
    // gathered before a problem are kept: if 3 links to 5 and 5 back to 3, the result is 3 and 5
    // with a loop reported at 3.
    while (n != 0) {
        if (n >= links_.size()) {
            c.problem = "leads out of the file at block " + std::to_string(n);
            break;
        }
        if (seen_[n] == walks_) {
            c.problem = "loops back to block " + std::to_string(n);
            break;
        }
        seen_[n] = walks_;
        c.blocks.push_back(static_cast<int32_t>(n));
        n = link(static_cast<int32_t>(n));
    }
    return c;
}

std::vector<std::string> BlockTextFile::pieces(const Chain& chain) const {
    // Starts with one empty piece so that back() is valid; an empty chain therefore gives one
    // empty string, not none.
    std::vector<std::string> out(1);
    const size_t length = kOldTextSize + 6;
    for (int32_t b : chain.blocks) {
        const uint8_t* block = file_->at(int64_t{b} * static_cast<int64_t>(length), length);
        if (!block) break;
        // Text starts after the 6 header bytes. A zero byte begins a new piece and 26 ends the
        // text, so "ab", 0, "c", 26 gives "ab" and "c". The end of a block does not end a piece,
        // which may run on into the next block.
        for (size_t i = 6; i < length; ++i) {
            if (block[i] == 26) return out;
            if (block[i] == 0) out.emplace_back();
            else out.back() += static_cast<char>(block[i]);
        }
    }
    return out;
}

}  // namespace inspect

// Reading the files of a scrap set for the dump and check commands, without
// the conversion's objects: tables record by record, index entries in key
// order, text store pieces, block chains.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/table_file.h"

namespace inspect {

// Block text files of the old sets: 1000-byte text areas, 4-byte links.
constexpr int kOldTextSize = 1000;

// The path with everything after its last '.' replaced by ext.
std::string with_extension(const std::string& path, const std::string& ext);

// Opens a table, refusing one whose file is shorter than its records; the
// reason goes into problem.
TablePtr open_table_file(const std::string& path, std::string* problem);
// text, then ": " and the system's words for cause, when it holds a failure
// ("...: Permission denied").
std::string and_cause(const std::string& text, const plat::FileError& cause);
// idx_open for reading; when it fails, problem says why, with the cause.
IndexPtr open_index(const std::string& path, std::string& problem);

// Field bytes of a loaded record.
std::string field_bytes(const TableHandle* t, const FieldDescriptor& f);
const FieldDescriptor* field_named(const TableHandle* t, const char* name);

// A field whose bytes are binary in the scrap sets (times, spare area, store pieces).
bool is_binary_field(const FieldDescriptor& f);

// One piece of a text store.
struct StorePiece {
    int32_t record = 0;
    std::string id;     // without trailing blanks
    int32_t size = 0;
    std::string data;   // all 1000 bytes
};

// The pieces of a store table in the order of its index (the table path and
// its ".itx"); problems found on the way are appended.
std::vector<StorePiece> store_pieces(const std::string& table_path, std::vector<std::string>& problems);
// The same pieces handed to each one at a time, in the order of the index;
// the problems of the index's tree come before those of its entries.
void each_store_piece(const std::string& table_path, std::vector<std::string>& problems,
                      const std::function<void(const StorePiece&)>& each);

// True when the table has the layout of a text store (ID, SIZE, DATA1..DATA4).
bool is_store_table(const TableHandle* t);

// One text of a store: its pieces joined in order, up to the text's NUL.
struct StoreText {
    std::string id;        // the 16-character text identifier
    int64_t pieces = 0;
    std::string text;
};

// The texts of a store table in identifier order, free records left out;
// free_records counts those. Problems found on the way are appended.
std::vector<StoreText> store_texts(const std::string& table_path, std::vector<std::string>& problems,
                                   int64_t* free_records = nullptr);
// The same texts handed to each one at a time.
void each_store_text(const std::string& table_path, std::vector<std::string>& problems,
                     const std::function<void(const StoreText&)>& each, int64_t* free_records = nullptr);

// One chain of a block text file: its blocks in order. problem is set when the
// chain leaves the file, loops, or starts at a block that is not a text block.
struct Chain {
    std::vector<int32_t> blocks;
    std::string problem;
};

class FileChunks;

// A block text file read once through at its opening, of which only each
// block's link and mark are kept; a chain's text is read again when asked for.
class BlockTextFile {
public:
    explicit BlockTextFile(const std::string& path);
    ~BlockTextFile();
    BlockTextFile(const BlockTextFile&) = delete;
    BlockTextFile& operator=(const BlockTextFile&) = delete;
    bool ok() const { return ok_; }
    // True when the blocks look like those of a block text file, damaged or
    // not: the free chain's head is one of its blocks and more than half of
    // the blocks after the header carry a mark ('T', '*' or 'D'). Any file
    // of a block's length or more can be read as blocks.
    bool looks_like_text_blocks() const;
    // Why a file call failed in the reading, when one did.
    const plat::FileError& cause() const { return cause_; }
    int32_t block_count() const { return static_cast<int32_t>(links_.size()); }
    int32_t free_head() const;
    uint32_t link(int32_t n) const;
    uint8_t mark(int32_t n) const;
    Chain walk(int32_t first) const;
    // The text of a chain up to its end mark; pieces divided by NUL bytes.
    std::vector<std::string> pieces(const Chain& chain) const;

private:
    bool ok_ = false;
    plat::FileError cause_;
    std::unique_ptr<FileChunks> file_;
    std::vector<uint32_t> links_;
    std::vector<uint8_t> marks_;
    // Blocks a walk has met: those whose stamp is the walk's.
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t walks_ = 0;
};

}  // namespace inspect

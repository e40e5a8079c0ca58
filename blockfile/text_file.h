// Block text files: texts of any length, each kept as one chain of blocks in a
// list file (block_file.h) with header size 0, 4-byte links and blocks of
// text size + 6 bytes. The number of a chain's first block is its text's handle.
//
// Block n lies at offset n * (text size + 6); the file holds size / (text size + 6)
// blocks, rounded down. Block 0 is the list header: bytes 0..3 head the free
// chain, the rest has no meaning. Every other block:
//
//   offset 0   4 bytes     link: next block of the same chain, 0 in the last block
//   offset 4   1 byte      mark: 'T' text block as written here, '*' freed block,
//                          'D' a chain starting here is never read, replaced or deleted
//   offset 5   1 byte      0 as written, ignored when read
//   offset 6   text size   text area ('-' bytes in a freed block)
//
// A text is the bytes of the text areas in chain order up to the first end
// mark (byte 26). NUL bytes divide it into pieces. When the last block's text
// area is used up before an end mark, the text ends there as if a NUL and an
// end mark followed. Only the mark of a chain's first block is looked at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "blockfile/block_file.h"

class T_TEXT_FILE : public T_LIST_FILE {
public:
    static constexpr int kReading = 0;
    static constexpr int kWriting = 1;
    static constexpr uint8_t kEndMark = 26;
    static constexpr uint8_t kTextMark = 'T';
    static constexpr uint8_t kFreedMark = '*';
    static constexpr uint8_t kLockedMark = 'D';
    static constexpr uint8_t kFreedFill = '-';
    static constexpr size_t kMarkOffset = 4;
    static constexpr size_t kTextOffset = 6;

    T_TEXT_FILE() = default;
    // Closes an open chain (a chain open for writing is stored first).
    ~T_TEXT_FILE();

    // Assigns the file (blocks of text_size + 6 bytes) and makes the block
    // buffer; touches no file. 1 when the text size is outside 2..65,529 or the
    // buffer cannot be had; the object then opens no chain.
    int Setup(const std::string& name, int text_size);

    // Mode kReading opens the chain that starts at block n for reading.
    // Mode kWriting opens a new chain for writing, deleting the chain that starts
    // at n first when n is not 0. Any other mode does nothing and returns 0.
    // Returns 1 when a chain is already open or this chain cannot be opened.
    int OpenChain(int32_t n, int mode);

    // Places the next piece of the text in out (replacing its contents) and
    // returns 0 when a NUL of the text ended it; returns 1 when the text has
    // ended, out then holding the bytes after the last NUL. Returns 1 and leaves
    // out untouched when no chain is open for reading. out grows to hold the
    // whole piece, however many blocks it runs across.
    int ReadText(std::string& out);

    // Adds bytes to the text of the chain open for writing (NUL bytes divide it
    // into pieces; a byte 26 would end it early when read). Filled blocks are
    // stored as they fill. 1 when no chain is open for writing or a block could
    // not be stored; the chain then takes no more bytes.
    int WriteText(std::string_view bytes);

    // Ends the open chain and closes the file; a chain open for writing first
    // has its last block stored, the end mark behind its last byte. Returns 1 when that chain could not be stored
    // entirely, else 0 (also when no chain was open).
    int CloseChain();

    // Frees the chain that starts at block n: marks its blocks freed, fills their
    // text areas with '-' and puts the chain in front of the free chain. Closes the file.
    void DeleteChain(int32_t n);

    // Stores text as a new chain (its bytes, a NUL, the end mark, so that it reads
    // back as one piece), replacing the chain that starts at replaced when that is
    // not 0. Returns the new chain's first block, 0 on failure.
    int32_t StoreText(std::string_view text, int32_t replaced = 0);

    // True when the text of the chain last opened for reading cannot be had
    // whole: the chain names a block (not 0) but did not open, other than for
    // the mark 'D', or one of its links could not be followed (it leaves the
    // file, names a block that cannot be read, or loops back to a block of the
    // chain read already: the text then ends at the first block met twice).
    bool TextIncomplete() const { return incomplete_; }

    int TextSize() const { return text_size_; }
    bool ChainOpen() const { return chain_open_; }
    bool Writing() const { return writing_; }
    // While reading: the block in the buffer. While writing and after: the last
    // block stored in the chain (0 before the first).
    int32_t CurrentBlock() const { return current_block_; }
    // The first block of the open (or last written) chain.
    int32_t FirstBlock() const { return first_block_; }

private:
    uint8_t* text_area() { return buffer_.data() + kTextOffset; }
    // Makes the buffer an empty text block: zero, mark 'T', the end mark first.
    void start_write_block();
    // Stores the buffer as the chain's next block; false when it cannot.
    bool store_write_block();
    // Moves reading on to the next block of the chain, or ends the text.
    void next_read_block();
    // Ends the process with a message naming the file: the chain at block n cannot be rewritten.
    [[noreturn]] void refuse_rewrite(int32_t n, const char* reason);

    int text_size_ = 0;
    bool writing_ = false;
    bool chain_open_ = false;
    int32_t current_block_ = 0;
    size_t text_pos_ = 0;
    int32_t first_block_ = 0;
    std::vector<uint8_t> buffer_;
    // Blocks of the chain read so far; a chain read further than the file has
    // blocks runs in a loop and is ended.
    int32_t blocks_read_ = 0;
    std::unordered_set<int32_t> chain_read_;   // blocks of the chain read so far, while reading
    bool write_failed_ = false;
    bool incomplete_ = false;
};

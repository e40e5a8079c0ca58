// Block text files; the block layout is drawn at the top of text_file.h.
#include "blockfile/text_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

constexpr int kMinTextSize = 2;  // room for a NUL and the end mark
constexpr int kMaxTextSize = 0xFFFF - static_cast<int>(T_TEXT_FILE::kTextOffset);

// The first NUL or end mark in [from, to), or to when there is none.
const uint8_t* first_mark(const uint8_t* from, const uint8_t* to) {
    const size_t n = static_cast<size_t>(to - from);
    const void* nul = std::memchr(from, 0, n);
    const size_t before_nul = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - from) : n;
    const void* end = std::memchr(from, T_TEXT_FILE::kEndMark, before_nul);
    return static_cast<const uint8_t*>(end ? end : nul ? nul : to);
}

}  // namespace

T_TEXT_FILE::~T_TEXT_FILE() { CloseChain(); }

int T_TEXT_FILE::Setup(const std::string& name, int text_size) {
    CloseChain();
    buffer_.clear();
    buffer_.shrink_to_fit();
    text_size_ = 0;
    if (text_size < kMinTextSize || text_size > kMaxTextSize) return 1;
    uint16_t block_size = static_cast<uint16_t>(text_size + kTextOffset);
    AssignList(name, block_size, 0, 4);
    try {
        buffer_.assign(block_size, 0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    text_size_ = text_size;
    return 0;
}

void T_TEXT_FILE::refuse_rewrite(int32_t n, const char* reason) {
    plat::fatal_stop("テキストファイル " + FileName() + " のブロック " + std::to_string(n) + " は" + reason);
}

void T_TEXT_FILE::start_write_block() {
    std::fill(buffer_.begin(), buffer_.end(), 0);
    buffer_[kMarkOffset] = kTextMark;
    text_area()[0] = kEndMark;
    text_pos_ = 0;
}

int T_TEXT_FILE::OpenChain(int32_t n, int mode) {
    if (chain_open_) return 1;
    if (mode == kReading) incomplete_ = n != 0;   // a chain is named: lost unless it opens
    if (buffer_.empty()) return 1;
    if (mode == kReading) {
        if (OpenList() != 0) return 1;
        const bool read = n > 0 && n < BlockCount() && ReadBlock(n, buffer_) == 0;
        if (!read || buffer_[kMarkOffset] == kLockedMark) {
            if (read) incomplete_ = false;   // a chain marked 'D' is never read: nothing is lost
            CloseBlockFile();
            return 1;
        }
        incomplete_ = false;
        current_block_ = first_block_ = n;
        text_pos_ = 0;
        blocks_read_ = 1;
        chain_read_.clear();
        chain_read_.insert(n);
        writing_ = false;
        chain_open_ = true;
        return 0;
    }
    if (mode != kWriting) return 0;

    // Only a missing file is created: a file that exists but cannot be opened now
    // keeps its texts.
    if (OpenList() != 0 && (plat::file_exists(FileName()) || CreateList() != 0)) return 1;
    if (n != 0) {
        if (n < 0 || n >= BlockCount()) {
            CloseBlockFile();
            refuse_rewrite(n, "ファイルの外にあるため、テキストを置き換えられません");
        }
        if (ReadBlock(n, buffer_) == 0 && buffer_[kMarkOffset] == kLockedMark) {
            CloseBlockFile();
            refuse_rewrite(n, "書き換えを禁じられているため、テキストを置き換えられません");
        }
        DeleteChain(n);
        if (OpenList() != 0) return 1;
    }
    current_block_ = 0;
    first_block_ = FreeHead();
    start_write_block();
    writing_ = true;
    write_failed_ = false;
    chain_open_ = true;
    return 0;
}

void T_TEXT_FILE::next_read_block() {
    uint32_t link = GetLink(buffer_);
    bool followed = false;
    // A link back to a block of this chain already read is a loop: the text
    // ends at the first block met twice.
    if (link != 0 && in_file(link) && blocks_read_ < BlockCount() &&
        chain_read_.insert(static_cast<int32_t>(link)).second) {
        int32_t next = static_cast<int32_t>(link);
        if (ReadBlock(next, buffer_) == 0) {
            current_block_ = next;
            ++blocks_read_;
            followed = true;
        }
    }
    if (!followed) {
        if (link != 0) incomplete_ = true;
        // The text ends here: in memory only, as if a NUL and the end mark followed.
        text_area()[0] = 0;
        text_area()[1] = kEndMark;
    }
    text_pos_ = 0;
}

int T_TEXT_FILE::ReadText(std::string& out) {
    if (!chain_open_ || writing_) return 1;
    out.clear();
    const size_t size = static_cast<size_t>(text_size_);
    for (;;) {
        const uint8_t* area = text_area();
        // Take the run of ordinary bytes up to a NUL, the end mark or the end of the area.
        const uint8_t* start = area + text_pos_;
        const uint8_t* stop = first_mark(start, area + size);
        out.append(start, stop);
        text_pos_ = static_cast<size_t>(stop - area);
        if (text_pos_ == size) {
            next_read_block();
            continue;
        }
        if (*stop == kEndMark) return 1;  // the position stays on the end mark
        // A NUL ends the piece; it is consumed, not placed in out.
        if (++text_pos_ == size) next_read_block();
        return 0;
    }
}

bool T_TEXT_FILE::store_write_block() {
    int32_t r = AppendBlock(current_block_, buffer_);
    if (r == 0) return false;
    if (current_block_ == 0) first_block_ = r;
    current_block_ = r;
    return true;
}

int T_TEXT_FILE::WriteText(std::string_view bytes) {
    if (!chain_open_ || !writing_ || write_failed_) return 1;
    const size_t size = static_cast<size_t>(text_size_);
    while (!bytes.empty()) {
        if (text_pos_ == size) {
            if (!store_write_block()) {
                write_failed_ = true;
                return 1;
            }
            start_write_block();
        }
        size_t n = std::min(bytes.size(), size - text_pos_);
        std::copy_n(bytes.begin(), n, text_area() + text_pos_);
        text_pos_ += n;
        bytes.remove_prefix(n);
    }
    if (text_pos_ < size) text_area()[text_pos_] = kEndMark;
    return 0;
}

int T_TEXT_FILE::CloseChain() {
    if (!chain_open_) return 0;
    bool failed = false;
    if (writing_) {
        // The end mark always follows the text: a text that fills its last block
        // exactly gets a further block holding only the end mark, so that it reads
        // back as written.
        if (!write_failed_ && text_pos_ == static_cast<size_t>(text_size_)) {
            write_failed_ = !store_write_block();
            start_write_block();
        }
        failed = write_failed_ || !store_write_block();
    }
    chain_open_ = false;
    writing_ = false;
    CloseBlockFile();
    return failed ? 1 : 0;
}

void T_TEXT_FILE::DeleteChain(int32_t n) {
    if (OpenList() != 0) return;
    if (n <= 0) {  // block 0 is the list header and starts no chain
        CloseBlockFile();
        return;
    }
    std::vector<uint8_t> block = work_buffer();
    if (ReadBlock(n, block) == 0 && block[kMarkOffset] == kLockedMark) {
        CloseBlockFile();
        chain_open_ = false;
        refuse_rewrite(n, "書き換えを禁じられているため、テキストを削除できません");
    }
    // Mark the chain's blocks freed; the links stay as they are.
    int32_t b = n;
    for (int32_t steps = 0; b != 0 && steps < BlockCount(); ++steps) {
        if (ReadBlock(b, block) != 0) break;
        block[kMarkOffset] = kFreedMark;
        std::fill(block.begin() + kTextOffset, block.end(), kFreedFill);
        WriteBlock(b, block);
        uint32_t link = GetLink(block);
        if (link != 0 && !in_file(link)) break;
        b = static_cast<int32_t>(link);
    }
    FreeChain(n);
    CloseBlockFile();
}

int32_t T_TEXT_FILE::StoreText(std::string_view text, int32_t replaced) {
    if (OpenChain(replaced, kWriting) != 0) return 0;
    bool failed = WriteText(text) != 0;
    failed = WriteText(std::string_view("\0", 1)) != 0 || failed;
    failed = CloseChain() != 0 || failed;
    return failed ? 0 : first_block_;
}

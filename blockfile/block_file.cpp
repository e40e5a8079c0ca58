// Block files and list files; the file layout is drawn at the top of block_file.h.
#include "blockfile/block_file.h"

#include <cstdio>
#include <limits>
#include <new>

#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

// Ceiling for block numbers and for the block count, both held as int32_t; larger values are
// clamped to it.
constexpr int32_t kMaxBlock = std::numeric_limits<int32_t>::max();

// Ends the process after a list operation found no memory or could not walk a chain.
[[noreturn]] void stop_with_line(const char* line) {
    std::puts(line);
    plat::fatal_exit(1);
}

}  // namespace

// ---- T_FILE ------------------------------------------------------------------

T_FILE::~T_FILE() { CloseBlockFile(); }

// Only records the name and sizes; the file itself is first touched by the next create or open.
void T_FILE::Assign(const std::string& name, uint16_t block_size, uint16_t header_size) {
    name_ = name;
    block_size_ = block_size;
    header_size_ = header_size;
}

int T_FILE::CreateBlockFile() {
    // An open file must be closed first, or OpenBlockFile at the end would return at once with the
    // old descriptor and block count.
    CloseBlockFile();
    int fd = plat::file_open(name_, plat::OpenMode::Truncate);
    if (fd < 0) return 1;
    if (header_size_ > 0) {
        std::vector<uint8_t> zeros(header_size_, 0);
        if (!plat::write_exact_at(fd, zeros.data(), zeros.size(), 0).ok()) {
            plat::file_close(fd);
            return 1;
        }
    }
    plat::file_close(fd);
    return OpenBlockFile();
}

int T_FILE::OpenBlockFile() {
    if (open_) return 0;
    // A block size of 0 would divide by zero in the count below.
    if (block_size_ == 0) return 1;
    int fd = plat::file_open(name_, read_only_ ? plat::OpenMode::ReadOnly : plat::OpenMode::Existing);
    if (fd < 0) return 1;
    int64_t size = plat::file_size(fd);
    if (size < 0) {
        plat::file_close(fd);
        return 1;
    }
    // A partial block at the end is not counted: a 10-byte header, 100-byte blocks and a 250-byte
    // file give 240 / 100 = 2 blocks.
    int64_t blocks = size > header_size_ ? (size - header_size_) / block_size_ : 0;
    block_count_ = blocks > kMaxBlock ? kMaxBlock : static_cast<int32_t>(blocks);
    fd_ = fd;
    open_ = true;
    return 0;
}

void T_FILE::CloseBlockFile() {
    if (open_) plat::file_close(fd_);
    fd_ = -1;
    open_ = false;
}

// Block -1 stands for the header at offset 0. With a 16-byte header and 128-byte blocks, block 2
// starts at 16 + 2 * 128 = 272; the 64-bit arithmetic keeps large files from overflowing.
int64_t T_FILE::offset_of(int32_t n) const { return n < 0 ? 0 : int64_t(header_size_) + int64_t(n) * block_size_; }

// Opens the file on demand. The buffer may be larger than the block, but a smaller one is refused
// before any reading.
int T_FILE::ReadBlock(int32_t n, std::span<uint8_t> buffer) {
    if (n < -1) return 1;
    size_t size = n < 0 ? header_size_ : block_size_;
    if (buffer.size() < size) return 1;
    if (OpenBlockFile() != 0) return 1;
    return plat::read_exact_at(fd_, buffer.data(), size, offset_of(n)).ok() ? 0 : 1;
}

int T_FILE::WriteBlock(int32_t n, std::span<const uint8_t> buffer) {
    if (n < -1) return 1;
    size_t size = n < 0 ? header_size_ : block_size_;
    if (buffer.size() < size) return 1;
    if (OpenBlockFile() != 0) return 1;
    if (!plat::write_exact_at(fd_, buffer.data(), size, offset_of(n)).ok()) return 1;
    // Writing past the end extends the count to n + 1; the clamp keeps that sum from overflowing.
    if (n >= block_count_) block_count_ = n < kMaxBlock ? n + 1 : kMaxBlock;
    return 0;
}

// ---- T_LIST_FILE -------------------------------------------------------------

void T_LIST_FILE::AssignList(const std::string& name, uint16_t block_size, uint16_t header_size,
                             int link_width) {
    link_width_ = link_width != 0 ? 4 : 2;
    Assign(name, block_size, header_size);
}

// The buffer comes back zeroed, which CreateList relies on for its link of 0. Running out of
// memory ends the process, with or without a printed line.
std::vector<uint8_t> T_LIST_FILE::work_buffer(bool say_out_of_memory) const {
    try {
        return std::vector<uint8_t>(block_size_, 0);
    } catch (const std::bad_alloc&) {
        if (say_out_of_memory) stop_with_line("out of memory");
        plat::fatal_exit(1);
    }
}

uint32_t T_LIST_FILE::GetLink(std::span<const uint8_t> block) const {
    if (block.size() < static_cast<size_t>(link_width_)) return 0;
    return link_width_ == 4 ? le::get32u(block.data()) : le::get16(block.data());
}

void T_LIST_FILE::PutLink(std::span<uint8_t> block, uint32_t value) const {
    if (block.size() < static_cast<size_t>(link_width_)) return;
    if (link_width_ == 4)
        le::put32(block.data(), value);
    else
        le::put16(block.data(), static_cast<uint16_t>(value));
}

int T_LIST_FILE::CreateList() {
    if (block_size_ < link_width_) return 1;
    if (CreateBlockFile() != 0) return 1;
    last_appended_ = -1;
    std::vector<uint8_t> block = work_buffer();  // link 0: no block is free
    return WriteBlock(0, block) == 0 ? 0 : 1;
}

int T_LIST_FILE::OpenList() {
    last_appended_ = -1;
    if (block_size_ < link_width_) return 1;
    return OpenBlockFile();
}

// Block 0 holds the number of the first free block. When its link is 0 the result is block_count_,
// the number of a new block at the end.
int32_t T_LIST_FILE::FreeHead() {
    std::vector<uint8_t> block = work_buffer();
    if (ReadBlock(0, block) != 0) return block_count_;
    uint32_t head = GetLink(block);
    if (head == 0) return block_count_;
    return head > static_cast<uint32_t>(kMaxBlock) ? kMaxBlock : static_cast<int32_t>(head);
}

// Returns 0 on failure, which cannot be mistaken for a block because block 0 heads the free list.
int32_t T_LIST_FILE::TakeBlock() {
    int32_t b = FreeHead();
    if (b == block_count_) {
        // A new block past the end; a link of 2 bytes cannot name blocks beyond 65,535.
        if (link_width_ == 2 && b > 0xFFFF) return 0;
        return b;
    }
    std::vector<uint8_t> block = work_buffer();
    if (ReadBlock(b, block) != 0) return 0;
    // Unless block 0 now names b's successor, b is still free and would be given out twice.
    if (SetLink(0, static_cast<int32_t>(GetLink(block))) != 0) return 0;
    return b;
}

// Reads the whole block and writes it back, so the bytes after the link survive. Negative numbers
// are refused because -1 would address the header.
int T_LIST_FILE::SetLink(int32_t n, int32_t value) {
    if (n < 0) return 1;
    std::vector<uint8_t> block = work_buffer();
    if (ReadBlock(n, block) != 0) return 1;
    PutLink(block, static_cast<uint32_t>(value));
    return WriteBlock(n, block);
}

int32_t T_LIST_FILE::ChainTail(int32_t n) {
    // The block appended last was written with link 0, so it is its own tail and needs no reading.
    if (n > 0 && n == last_appended_) return n;
    std::vector<uint8_t> block = work_buffer();
    if (n < 0 || ReadBlock(n, block) != 0) stop_with_line("file_error");
    // A chain of distinct blocks has fewer links than the file has blocks; more
    // steps than that mean the links run in a loop, and the chain has no end.
    int32_t steps = 0;
    for (uint32_t link = GetLink(block); link != 0; link = GetLink(block)) {
        if (!in_file(link) || ++steps > block_count_) stop_with_line("file_error");
        n = static_cast<int32_t>(link);
        if (ReadBlock(n, block) != 0) stop_with_line("file_error");
    }
    return n;
}

int32_t T_LIST_FILE::AppendBlock(int32_t chain, std::span<uint8_t> contents) {
    if (contents.size() < block_size_) return 0;
    // The tail is found before a block is taken, so a broken chain ends the process with the free
    // list unchanged. A chain of 0 starts a new one, whose first block is the result.
    int32_t tail = chain != 0 ? ChainTail(chain) : 0;
    int32_t r = TakeBlock();
    if (r == 0) return 0;
    // A block that its chain does not reach would be lost text: give up instead.
    if (chain != 0 && SetLink(tail, r) != 0) return 0;
    PutLink(contents, 0);
    if (WriteBlock(r, contents) != 0) return 0;
    last_appended_ = r;
    return r;
}

int T_LIST_FILE::FreeChain(int32_t n) {
    // The remembered block may be in this chain and is about to gain a successor, so the shortcut
    // in ChainTail must be dropped.
    last_appended_ = -1;
    if (n == 0) return 0;
    int32_t tail = ChainTail(n);
    std::vector<uint8_t> block = work_buffer(false);
    uint32_t old_head = ReadBlock(0, block) == 0 ? GetLink(block) : 0;
    // The tail is joined to the old free list before block 0 is redirected. Freeing 3→4 while 7→9
    // is free sets 4→7 and then 0→3, giving 3→4→7→9.
    SetLink(tail, static_cast<int32_t>(old_head));
    SetLink(0, n);
    return 0;
}

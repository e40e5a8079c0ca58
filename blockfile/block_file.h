// Block files: a header area of fixed size followed by fixed-size blocks
// numbered from 0 (T_FILE), and block files whose blocks are chained, with a
// chain of free blocks headed by block 0 (T_LIST_FILE).
//
// File layout (integers little-endian):
//
//   offset 0                          header size bytes   header area (zero bytes when created)
//   header size + n * block size      block size bytes    block n, n = 0 .. block count - 1
//   (a partial block at the end of the file is not counted and cannot be read)
//
// In a list file every block starts with a link of the link width (4 or 2 bytes):
//
//   block 0      [0, width)     head of the free chain, 0 when no block is free
//                [width, size)  no meaning
//   block n >= 1 [0, width)     next block of the chain the block belongs to (a user's
//                               chain or the free chain), 0 in the chain's last block
//                [width, size)  the user's data
//
// Block 0 never belongs to a chain, so link 0 ends a chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A file of fixed-size blocks, opened on demand. Operations that can fail
// return 0 on success and 1 on failure.
class T_FILE {
public:
    T_FILE() = default;
    // Closes the file when it is still open.
    ~T_FILE();
    T_FILE(const T_FILE&) = delete;
    T_FILE& operator=(const T_FILE&) = delete;

    // Stores the file name and the two sizes; touches no file.
    void Assign(const std::string& name, uint16_t block_size, uint16_t header_size);
    // Creates the file anew (an existing one is cut to zero length), writes the
    // header area as zero bytes and opens the file with a block count of 0.
    int CreateBlockFile();
    // Opens the existing file for reading and writing (read-only when the file
    // or its medium does not allow writing); nothing happens when it is open.
    int OpenBlockFile();
    // From the next open on, the file is opened for reading alone (old data).
    void SetReadOnly(bool on) { read_only_ = on; }
    void CloseBlockFile();
    // Reads block n (n = -1: the header area) into buffer, which must hold a
    // block (a header area). Opens a closed file first. 1 unless every byte was read.
    int ReadBlock(int32_t n, std::span<uint8_t> buffer);
    // Writes block n (n = -1: the header area); afterwards the block count is at least n + 1.
    int WriteBlock(int32_t n, std::span<const uint8_t> buffer);

    const std::string& FileName() const { return name_; }
    uint16_t BlockSize() const { return block_size_; }
    uint16_t HeaderSize() const { return header_size_; }
    bool IsOpen() const { return open_; }
    // The number of whole blocks in the file; valid while it is open.
    int32_t BlockCount() const { return block_count_; }

protected:
    // Offset of block n in the file (the header area for n = -1).
    int64_t offset_of(int32_t n) const;

    std::string name_;
    uint16_t header_size_ = 0;
    bool open_ = false;
    bool read_only_ = false;
    uint16_t block_size_ = 0;
    int32_t block_count_ = 0;
    int fd_ = -1;
};

// A block file whose blocks are chained; block 0 heads the free chain.
class T_LIST_FILE : public T_FILE {
public:
    T_LIST_FILE() = default;

    // Sets the link width (4 bytes when link_width is not 0, else 2) and assigns the file.
    void AssignList(const std::string& name, uint16_t block_size, uint16_t header_size, int link_width);
    // Creates the file with block 0 holding an empty free chain.
    int CreateList();
    int OpenList();
    // The block that the next TakeBlock gives: the head of the free chain, or
    // the block count when no block is free.
    int32_t FreeHead();
    // A block for new use: the head of the free chain (taken off it), else the
    // block count (a new block that exists once it is written). 0 on failure.
    int32_t TakeBlock();
    // Rewrites the link of block n. 1 when the block cannot be read or written.
    int SetLink(int32_t n, int32_t value);
    // The last block of the chain that runs from block n. A chain that cannot be
    // walked to its end ends the process ("file_error").
    int32_t ChainTail(int32_t n);
    // Writes contents (a block-size buffer whose link this sets to 0) as a new
    // block behind the chain that block chain belongs to, or as the first block
    // of a new chain when chain is 0. Returns the block written, 0 on failure.
    int32_t AppendBlock(int32_t chain, std::span<uint8_t> contents);
    // Puts the chain that starts at block n in front of the free chain; n = 0 does nothing.
    int FreeChain(int32_t n);

    int LinkWidth() const { return link_width_; }
    // The block that AppendBlock wrote last, -1 for none.
    int32_t LastAppended() const { return last_appended_; }
    // The link stored at the start of a block image (0 when the image is too short).
    uint32_t GetLink(std::span<const uint8_t> block) const;
    void PutLink(std::span<uint8_t> block, uint32_t value) const;

protected:
    // A working buffer of one block; ends the process when it cannot be had.
    std::vector<uint8_t> work_buffer(bool say_out_of_memory = true) const;
    // True when link is a block inside the file that can be followed.
    bool in_file(uint32_t link) const { return link < static_cast<uint32_t>(block_count_); }

    int link_width_ = 4;
    int32_t last_appended_ = -1;
};

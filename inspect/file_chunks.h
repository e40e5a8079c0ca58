// Reading files in bounded memory for the proof and the check: a file read
// through a few cached chunks, and a digest that stands for bytes that are
// not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace inspect {

// A file opened for reading, its bytes read a chunk at a time into a small
// cache (8 chunks of 64 KiB): a reading in file order costs one system call
// a chunk, a reading here and there one a chunk it has not read lately.
class FileChunks {
public:
    explicit FileChunks(const std::string& path);
    ~FileChunks();
    FileChunks(const FileChunks&) = delete;
    FileChunks& operator=(const FileChunks&) = delete;

    bool opened() const { return fd_ >= 0; }
    int64_t size() const { return size_; }
    // Why the file could not be opened or a read failed, when one did.
    const plat::FileError& cause() const { return cause_; }
    bool failed() const { return failed_; }

    // The n bytes at offset, valid until the next call; null when they do not
    // all lie in the file or a read fails (failed() then says so).
    const uint8_t* at(int64_t offset, size_t n);

private:
    static constexpr size_t kChunk = 64 * 1024;
    struct Chunk {
        int64_t number = -1;
        uint64_t used = 0;
        std::vector<uint8_t> bytes;
    };
    const Chunk* chunk(int64_t number);

    int fd_ = -1;
    int64_t size_ = 0;
    bool failed_ = false;
    plat::FileError cause_;
    uint64_t clock_ = 0;
    std::array<Chunk, 8> chunks_;
    std::vector<uint8_t> joined_;   // bytes that straddle two chunks
};

// A 128-bit digest of a sequence of byte strings and numbers, each added
// with its length, so that ("ab", "c") and ("a", "bc") differ. It stands in
// for bytes that are not kept: two digests are taken to be equal only when
// what they were made of is, the chance of two different inputs giving one
// digest (2^-128 for each pair) being far below that of a fault of the
// machine. It is no defence against inputs made to collide; the sets are
// not an adversary's.
struct Digest {
    uint64_t hi = 0, lo = 0;
    bool operator==(const Digest&) const = default;
    auto operator<=>(const Digest&) const = default;
};

class Digester {
public:
    Digester& add(std::string_view bytes);
    Digester& add(uint64_t n);
    Digest digest() const;

private:
    void mix(uint64_t word);
    uint64_t a_ = 0x243F6A8885A308D3ull, b_ = 0x13198A2E03707344ull;
    uint64_t count_ = 0;
};

}  // namespace inspect

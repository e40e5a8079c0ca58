// Reading files in bounded memory for the proof and the check: a file read
// through a few cached chunks (with the digest of engine/digest.h for the
// bytes that are not kept).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/digest.h"
#include "platform/platform.h"

namespace inspect {

using ::Digest;
using ::Digester;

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

}  // namespace inspect

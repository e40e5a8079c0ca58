/*
 * Serves byte ranges of a file from a small cache that replaces its least recently used chunk.
 * at() checks the range against the size taken at opening and gets the chunks from chunk(). A
 * range inside one chunk is returned as a pointer into the cache, while one that crosses a
 * boundary is put together in joined_. Both buffers are reused, which is why a pointer lasts only
 * until the next call.
 */
#include "inspect/file_chunks.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace inspect {

FileChunks::FileChunks(const std::string& path) {
    fd_ = plat::file_open(path, plat::OpenMode::ReadOnly, &cause_);
    if (fd_ < 0) return;
    size_ = plat::file_size(fd_, &cause_);
    // With size 0, at() refuses every range that is not empty; failed_ tells this case from a file
    // that really is empty.
    if (size_ < 0) {
        size_ = 0;
        failed_ = true;
    }
}

FileChunks::~FileChunks() {
    if (fd_ >= 0) plat::file_close(fd_);
}

const FileChunks::Chunk* FileChunks::chunk(int64_t number) {
    Chunk* oldest = &chunks_[0];
    for (Chunk& c : chunks_) {
        if (c.number == number) {
            c.used = ++clock_;
            return &c;
        }
        // A slot never filled has used 0, below any clock value given out, so empty slots are
        // taken first.
        if (c.used < oldest->used) oldest = &c;
    }
    const int64_t from = number * static_cast<int64_t>(kChunk);
    // The last chunk may be short: in a file of 70,000 bytes, chunk 1 holds 4,464.
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), size_ - from));
    oldest->bytes.resize(n);
    // The old bytes are about to be overwritten, so the slot gives up its number first; after a
    // failed read it must not match a later lookup.
    oldest->number = -1;
    if (!plat::moved_all(plat::read_exact_at(fd_, oldest->bytes.data(), n, from), &cause_)) {
        failed_ = true;
        return nullptr;
    }
    oldest->number = number;
    oldest->used = ++clock_;
    return oldest;
}

const uint8_t* FileChunks::at(int64_t offset, size_t n) {
    // Comparing n with what remains after offset avoids a sum that could overflow.
    if (fd_ < 0 || offset < 0 || offset > size_ || static_cast<int64_t>(n) > size_ - offset) return nullptr;
    const int64_t first = offset / static_cast<int64_t>(kChunk);
    const size_t within = static_cast<size_t>(offset % static_cast<int64_t>(kChunk));
    if (within + n <= kChunk) {
        const Chunk* c = chunk(first);
        return c ? c->bytes.data() + within : nullptr;
    }
    joined_.resize(n);
    size_t done = 0;
    // Ten bytes at offset 65,530 take 6 from chunk 0 and 4 from the start of chunk 1. Each part is
    // copied before the next chunk() call, which may reuse the slot.
    for (int64_t number = first; done < n; ++number) {
        const Chunk* c = chunk(number);
        if (!c) return nullptr;
        const size_t from = done == 0 ? within : 0;
        const size_t take = std::min(n - done, c->bytes.size() - from);
        std::memcpy(joined_.data() + done, c->bytes.data() + from, take);
        done += take;
    }
    return joined_.data();
}

}  // namespace inspect

// Records past a stale header count; the layout and the rules are drawn in
// table_salvage.h, the table file in table_file.h, index nodes in index_file.h.
#include "engine/table_salvage.h"

#include <algorithm>
#include <unordered_set>

#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

// Bytes read at once while looking at records or index nodes.
constexpr size_t kChunkBytes = 256 * 1024;

// Accepts leading spaces, one optional minus sign, then digits up to the last byte. "  -12"
// passes, and so does an all-blank field; "12 " and "1.5" fail.
bool number_text(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    if (i < n && p[i] == '-') ++i;
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Whether record bytes r (deletion mark first) fit the table's definition.
bool well_formed(const uint8_t* r, const std::vector<FieldSpec>& fields) {
    // Stricter than ordinary reading, where a mark other than '*' means live: here the byte must
    // be a space or '*', so stray bytes are not mistaken for a record.
    if (r[0] != ' ' && r[0] != '*') return false;
    const uint8_t* p = r + 1;
    // The walk stays inside the record only because prove_records has checked that the field
    // lengths plus the mark add up to the record length. Type letters other than C, D and N are
    // passed over unchecked.
    for (const FieldSpec& f : fields) {
        if (f.type == 'C' || f.type == 'D') {
            if (std::find(p, p + f.length, uint8_t{0}) != p + f.length) return false;
        } else if (f.type == 'N') {
            if (!number_text(p, f.length)) return false;
        }
        p += f.length;
    }
    return true;
}

// Reads records first..last (from 1) of t in chunks and hands each to each.
template <class Each>
bool each_record(const TableHandle* t, int32_t first, int32_t last, Each each) {
    const size_t l = size_t(t->header.record_length);
    // At least one record per read, even when a record is longer than the chunk. With 100-byte
    // records a chunk holds 262144 / 100 = 2621.
    const size_t per_chunk = std::max<size_t>(1, kChunkBytes / l);
    std::vector<uint8_t> chunk;
    // The 64-bit counter can step past last without overflowing; an empty range (first > last)
    // reads nothing and succeeds.
    for (int64_t k = first; k <= last;) {
        const size_t n = std::min<size_t>(per_chunk, size_t(last - k + 1));
        chunk.resize(n * l);
        const int64_t at = int64_t{t->header.header_length} + (k - 1) * int64_t(l);
        // Records of earlier chunks have already been handed over by now, so a caller must discard
        // what it gathered when this returns false.
        if (!plat::read_exact_at(t->file, chunk.data(), chunk.size(), at).ok()) return false;
        for (size_t i = 0; i < n; ++i) each(int32_t(k + int64_t(i)), chunk.data() + i * l);
        k += int64_t(n);
    }
    return true;
}

}  // namespace

// The binary search relies on passed being ascending, the order in which prove_records fills it.
bool ProvenRecords::passed_over(int32_t r) const { return std::binary_search(passed.begin(), passed.end(), r); }

// Scans the nodes in file order instead of descending the tree. The result is unsorted and may
// repeat a number; it is empty when the file cannot be opened and partial when a read fails
// midway.
std::vector<int32_t> records_named_in_index_file(const std::string& path, int32_t first, int32_t last) {
    std::vector<int32_t> named;
    const int fd = plat::file_open(path, plat::OpenMode::ReadOnly);
    if (fd < 0) return named;
    const int64_t size = plat::file_size(fd);
    uint8_t head[kIndexNodeSize];
    if (size >= kIndexNodeSize && plat::read_exact_at(fd, head, sizeof head, 0).ok()) {
        const int32_t kl = le::get32(head + 12);
        if (kl >= 1 && kl <= kIndexMaxKeyLength) {
            const int32_t e = idx_entry_size(kl), m = idx_keys_per_node(kl);
            const int64_t nodes = size / kIndexNodeSize;
            std::vector<uint8_t> chunk;
            const int64_t per_chunk = int64_t(kChunkBytes / kIndexNodeSize);
            // Node 0 is the header, so the scan starts at 1; a partial node at the end was dropped
            // by the division.
            for (int64_t n = 1; n < nodes; n += per_chunk) {
                const int64_t k = std::min(per_chunk, nodes - n);
                chunk.resize(size_t(k) * kIndexNodeSize);
                if (!plat::read_exact_at(fd, chunk.data(), chunk.size(), n * kIndexNodeSize).ok()) break;
                for (int64_t i = 0; i < k; ++i) {
                    const uint8_t* node = chunk.data() + size_t(i) * kIndexNodeSize;
                    const int32_t c = le::get32(node + kNodeCount);
                    // A node with c entries has c + 1 child links, so the last link, 4 bytes at
                    // slot c, must also fit in the node. Nodes that fail this are skipped and the
                    // scan goes on.
                    if (c < 0 || c > m || kNodeChild + int64_t{c} * e + 4 > kIndexNodeSize) continue;
                    bool leaf = true;
                    for (int32_t j = 0; j <= c && leaf; ++j) leaf = le::get32(node + kNodeChild + j * e) == 0;
                    if (!leaf) continue;
                    for (int32_t j = 0; j < c; ++j) {
                        const int32_t r = le::get32(node + kNodeRecord + j * e);
                        // The caller uses these numbers as offsets into an array covering
                        // first..last, so this range test must stay.
                        if (r >= first && r <= last) named.push_back(r);
                    }
                }
            }
        }
    }
    plat::file_close(fd);
    return named;
}

// Takes a record past the header's count when it is well-formed, is either named by an index or
// part of the unbroken run to the file's end, and does not repeat a live record. Every early
// return leaves taken empty.
ProvenRecords prove_records(TableHandle* t, const std::vector<FieldSpec>& fields,
                            const std::vector<std::string>& index_paths) {
    ProvenRecords p;
    const int32_t h = t->header.header_length, l = t->header.record_length;
    uint8_t raw[4];
    const int64_t size = plat::file_size(t->file);
    // A file whose size or count cannot be read now is read as it was opened.
    p.header_count = p.count = p.whole_records = t->header.record_count;
    // The count is read from the file again because tbl_open may have lowered the one in memory.
    if (size < 0 || !plat::read_exact_at(t->file, raw, sizeof raw, 4).ok()) return p;
    p.header_count = le::get32(raw);
    // Rounds down: a file of 1098 bytes with h = 97 and l = 100 gives 1001 / 100 = 10 records, the
    // odd byte being room for the end mark.
    const int64_t whole = size < h || l < 1 ? 0 : (size - h) / l;
    p.whole_records = int32_t(std::min<int64_t>(whole, INT32_MAX));
    // A negative count becomes 0, making every whole record a candidate; a count beyond the file
    // leaves none.
    const int32_t base = std::clamp(p.header_count, 0, p.whole_records);
    p.count = base;
    size_t field_bytes = 1;
    for (const FieldSpec& f : fields) field_bytes += f.length;
    if (p.whole_records <= base || field_bytes != size_t(l)) return p;

    // The candidates past the count, as they lie.
    const int32_t w = p.whole_records;
    const size_t n = size_t(w - base);
    std::vector<uint8_t> candidates(n * size_t(l));
    if (!each_record(t, base + 1, w, [&](int32_t k, const uint8_t* r) {
            std::copy_n(r, size_t(l), candidates.data() + size_t(k - base - 1) * size_t(l));
        }))
        return p;
    auto candidate = [&](int32_t k) { return candidates.data() + size_t(k - base - 1) * size_t(l); };

    // Named by an index.
    std::vector<bool> named(n, false);
    for (const std::string& path : index_paths)
        for (int32_t r : records_named_in_index_file(path, base + 1, w)) named[size_t(r - base - 1)] = true;

    // Running on to the end of the file: from the last candidate back to the
    // first that is not well-formed.
    std::vector<bool> ends_file(n, false);
    const int64_t end = int64_t{h} + int64_t{w} * l;
    uint8_t last = 0;
    // Any other leftover after the last whole record rules out the run as evidence, leaving only
    // the indexes.
    const bool file_ends = size == end || (size == end + 1 && plat::read_exact_at(t->file, &last, 1, end).ok() &&
                                           last == 0x1A);
    std::vector<bool> formed(n);
    for (int32_t k = base + 1; k <= w; ++k) formed[size_t(k - base - 1)] = well_formed(candidate(k), fields);
    // With candidates 11..14 and 12 malformed, 14 and 13 are marked and the walk stops; 11 then
    // needs an index to name it.
    for (int32_t k = w; file_ends && k > base && formed[size_t(k - base - 1)]; --k) ends_file[size_t(k - base - 1)] = true;

    // The live records already there, to know a second copy.
    std::unordered_set<std::string> live;
    auto bytes_of = [&](const uint8_t* r) { return std::string(reinterpret_cast<const char*>(r + 1), size_t(l - 1)); };
    if (!each_record(t, 1, base, [&](int32_t, const uint8_t* r) {
            if (r[0] != '*') live.insert(bytes_of(r));
        }))
        return p;
    for (int32_t k = base + 1; k <= w; ++k) {
        const size_t i = size_t(k - base - 1);
        if (!formed[i] || !(named[i] || ends_file[i])) continue;
        // The insert also remembers each live record taken, so a later candidate repeating it is
        // refused too. Deleted candidates are neither compared nor remembered.
        if (candidate(k)[0] != '*' && !live.insert(bytes_of(candidate(k))).second) continue;   // a copy
        p.taken.push_back(k);
    }
    // The count reaches the last record taken, and gaps before it go to passed: with base 10 and
    // 12 and 14 taken, count is 14 and passed holds 11 and 13.
    if (!p.taken.empty()) p.count = p.taken.back();
    for (int32_t k = base + 1; k <= p.count; ++k)
        if (!std::binary_search(p.taken.begin(), p.taken.end(), k)) p.passed.push_back(k);
    return p;
}

// Index keys (expressions, field lookup, number parsing) and the bulk build:
// sorted runs, merges of them between two temporary files, and a bottom-up
// tree of completely filled nodes. The formats are drawn in
// index_build.h and index_file.h.
#include "engine/index_build.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/byte_order.h"
#include "platform/platform.h"

// ---- Keys ---------------------------------------------------------------------

std::vector<std::string> split_key_expression(const std::string& expr) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < expr.size()) {
        while (i < expr.size() && (expr[i] == '+' || expr[i] == ' ')) ++i;
        size_t j = i;
        while (j < expr.size() && expr[j] != '+' && expr[j] != ' ') ++j;
        if (j > i) names.push_back(expr.substr(i, j - i));
        i = j;
    }
    return names;
}

namespace {

bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

namespace {

// find_field on the size bytes at name, without copying them to the heap
// (make_key looks fields up for every key it makes).
const FieldDescriptor* find_field_named(const TableHandle* table, const char* name, size_t size) {
    if (size > 10) return nullptr;
    char folded[10];
    std::memcpy(folded, name, size);
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<uint8_t>(folded[i]);
        if (is_sjis_lead(b)) {
            ++i;   // the trail byte stays as it is
        } else if (b >= 'a' && b <= 'z') {
            folded[i] = static_cast<char>(b - 'a' + 'A');
        }
    }
    for (const auto& f : table->fields) {
        size_t len = 0;
        while (len < sizeof f.name && f.name[len] != '\0') ++len;
        if (len == size && std::memcmp(f.name, folded, len) == 0) return &f;
    }
    return nullptr;
}

}  // namespace

const FieldDescriptor* find_field(const TableHandle* table, const std::string& name) {
    return find_field_named(table, name.data(), name.size());
}

namespace {

// What the C library gives for a decimal number (text from..to) that a double
// cannot hold: infinity when its magnitude is too large, 0 when too small.
double out_of_range_value(const char* from, const char* to) {
    int64_t int_digits = 0;   // mantissa digits before the point
    int64_t digits = 0;       // all mantissa digits
    int64_t lead = -1;        // index of the first digit that is not 0
    bool point = false;
    const char* q = from;
    for (; q < to && *q != 'e' && *q != 'E'; ++q) {
        if (*q == '.') {
            point = true;
            continue;
        }
        if (lead < 0 && *q != '0') lead = digits;
        if (!point) ++int_digits;
        ++digits;
    }
    if (lead < 0) return 0.0;
    const int64_t order = int_digits - lead - 1;   // value = d.ddd * 10^(order + exponent)
    int64_t exponent = 0;
    if (q < to) {   // 'e' or 'E'
        ++q;
        bool neg = false;
        if (q < to && (*q == '+' || *q == '-')) neg = *q++ == '-';
        for (; q < to && *q >= '0' && *q <= '9'; ++q) exponent = std::min<int64_t>(exponent * 10 + (*q - '0'), 1000000000);
        if (neg) exponent = -exponent;
    }
    return order + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

double parse_number(const void* bytes, size_t length) {
    const auto* s = static_cast<const char*>(bytes);
    // The text ends at the field's end or at a NUL, as the terminated copy would.
    const size_t end = std::find(s, s + length, '\0') - s;
    size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < end && is_space(s[i])) ++i;
    const size_t start = i;
    if (i < end && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < end && is_digit(s[i])) ++i, ++digits;
    if (i < end && s[i] == '.') {
        ++i;
        while (i < end && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    // An exponent counts only when at least one digit follows it.
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        size_t k = i + 1;
        if (k < end && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < end && is_digit(s[k])) {
            while (k < end && is_digit(s[k])) ++k;
            i = k;
        }
    }
    // from_chars reads the C locale's form whatever locale the program runs under.
    const char* first = s + start;
    const bool negative = *first == '-';
    if (*first == '+' || *first == '-') ++first;
    double value = 0.0;
    if (std::from_chars(first, s + i, value).ec == std::errc::result_out_of_range)
        value = out_of_range_value(first, s + i);
    return negative ? -value : value;
}

int make_key(TableHandle* table, const IndexHeader& header, void* key) {
    auto* out = static_cast<uint8_t*>(key);
    const int32_t kl = header.key_length;
    const bool number = header.key_kind == 1;
    if (number) {
        if (kl >= 8) le::put_double(out, 0.0);
    } else if (kl >= 1) {
        out[0] = 0;
    }
    // The names are taken from the expression in place, split as
    // split_key_expression splits them: this runs for every key made.
    const char* expr = header.expression;
    const size_t expr_len = static_cast<size_t>(std::find(expr, expr + sizeof header.expression, '\0') - expr);
    auto separator = [](char c) { return c == '+' || c == ' '; };
    bool named = false;
    double sum = 0.0;
    int64_t at = 0;
    for (size_t i = 0, j = 0; i < expr_len; i = j) {
        while (i < expr_len && separator(expr[i])) ++i;
        for (j = i; j < expr_len && !separator(expr[j]);) ++j;
        if (j == i) break;
        named = true;
        const FieldDescriptor* f = find_field_named(table, expr + i, j - i);
        if (f == nullptr) return 0;
        if (size_t{f->location} + f->length > table->record.size()) return 0;
        const uint8_t* field = table->record.data() + f->location;
        if (number) {
            sum += parse_number(field, f->length);
            if (kl >= 8) le::put_double(out, sum);
        } else {
            // Never past the key length, whatever the table's fields.
            const int64_t n = std::min<int64_t>(f->length, std::max<int64_t>(0, kl - at));
            std::memcpy(out + at, field, size_t(n));
            at += n;
        }
    }
    return named ? 1 : 0;
}

std::string idx_build_temp_path(const std::string& path, int which) {
    const std::string ext = which == 1 ? "$$1" : "$$2";
    const size_t sep = path.find_last_of(std::string("/") + plat::kPathSeparator);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + "." + ext;
    return path.substr(0, dot + 1) + ext;
}

// ---- Build --------------------------------------------------------------------

namespace {

struct Run {
    int64_t count = 0;
    int64_t offset = 0;   // byte offset of the first entry in the run file
};

// A temporary file written from its start, one block after another.
struct SequentialWriter {
    int fd;
    int64_t at = 0;
    bool write(const void* p, size_t n) {
        if (!plat::write_exact_at(fd, p, n, at).ok()) return false;
        at += int64_t(n);
        return true;
    }
};

// Order of two sort entries: by key, then by record number. No two entries of
// one build compare equal. Number keys order numerically; a NaN (a sum of
// infinities) sorts after every number, so the order stays total.
struct EntryOrder {
    int32_t key_kind;
    int32_t key_length;

    int operator()(const uint8_t* a, const uint8_t* b) const {
        if (key_kind == 1) {
            const double x = le::get_double(a + 4), y = le::get_double(b + 4);
            const bool xn = std::isnan(x), yn = std::isnan(y);
            if (xn != yn) return xn ? 1 : -1;
            if (!xn && x != y) return x < y ? -1 : 1;
        } else {
            const int r = std::memcmp(a + 4, b + 4, size_t(key_length));
            if (r != 0) return r < 0 ? -1 : 1;
        }
        const int32_t ra = le::get32(a), rb = le::get32(b);
        return ra < rb ? -1 : ra > rb ? 1 : 0;
    }
};

// The two temporary files: closed and removed when the build ends, in every case.
struct TempFile {
    std::string path;
    int fd = -1;
    ~TempFile() {
        if (fd >= 0) {
            plat::file_close(fd);
            plat::file_remove(path);
        }
    }
};

// Merges two sorted runs of the source into one at the destination's position.
bool merge_runs(int src, SequentialWriter& dst, const Run& first, const Run& second, uint8_t* work, size_t area, int32_t es,
                const EntryOrder& order) {
    const auto chunk = static_cast<int32_t>(area / size_t(es));
    struct Input {
        int64_t left;     // entries still in the file
        int64_t offset;
        int32_t waiting = 0;
        int32_t next = 0;
        uint8_t* area;
    };
    Input in[2] = {{first.count, first.offset, 0, 0, work}, {second.count, second.offset, 0, 0, work + area}};
    uint8_t* out = work + 2 * area;
    int32_t out_count = 0;
    const int64_t total = first.count + second.count;
    for (int64_t t = 0; t < total; ++t) {
        for (Input& r : in) {
            if (r.waiting == 0 && r.left > 0) {
                const int32_t k = static_cast<int32_t>(std::min<int64_t>(chunk, r.left));
                if (!plat::read_exact_at(src, r.area, size_t(k) * es, r.offset).ok()) {
                    set_error_code(kErrShortRead);
                    return false;
                }
                r.offset += int64_t{k} * es;
                r.left -= k;
                r.waiting = k;
                r.next = 0;
            }
        }
        const uint8_t* a = in[0].area + size_t(in[0].next) * es;
        const uint8_t* b = in[1].area + size_t(in[1].next) * es;
        Input& taken = (in[0].waiting == 0 || (in[1].waiting > 0 && order(a, b) > 0)) ? in[1] : in[0];
        std::memcpy(out + size_t(out_count) * es, taken.area + size_t(taken.next) * es, size_t(es));
        ++taken.next;
        --taken.waiting;
        if (++out_count == chunk) {
            if (!dst.write(out, size_t(out_count) * es)) {
                set_error_code(kErrShortWrite);
                return false;
            }
            out_count = 0;
        }
    }
    if (!dst.write(out, size_t(out_count) * es)) {
        set_error_code(kErrShortWrite);
        return false;
    }
    return true;
}

// Sequential reader of the sorted file from its start, buffered through the
// work buffer.
class SortedReader {
public:
    SortedReader(int fd, uint8_t* buffer, size_t size) : fd_(fd), buf_(buffer), size_(size) {}
    bool read(uint8_t* dst, size_t n) {
        while (n > 0) {
            if (at_ == filled_) {
                const plat::IoResult got = plat::read_exact_at(fd_, buf_, size_, offset_);
                if (got.failed() || got.done == 0) return false;
                filled_ = got.done;
                offset_ += int64_t(got.done);
                at_ = 0;
            }
            const size_t k = std::min(n, filled_ - at_);
            std::memcpy(dst, buf_ + at_, k);
            at_ += k;
            dst += k;
            n -= k;
        }
        return true;
    }

private:
    int fd_;
    uint8_t* buf_;
    size_t size_;
    int64_t offset_ = 0;   // of the next read in the file
    size_t filled_ = 0;
    size_t at_ = 0;
};

// The sorted entries of a build that fitted in memory, one after another in
// the order of perm (entries lie in the order their records were read).
class MemoryReader {
public:
    MemoryReader(const uint8_t* entries, const int32_t* perm, size_t es) : entries_(entries), perm_(perm), es_(es) {}
    // Reads the next entry; n is always the entry size.
    bool read(uint8_t* dst, size_t n) {
        std::memcpy(dst, entries_ + size_t(perm_[next_++]) * es_, n);
        return true;
    }

private:
    const uint8_t* entries_;
    const int32_t* perm_;
    size_t es_;
    size_t next_ = 0;
};

// The nodes of a tree being built, numbered one after another as they are
// finished. On the buffered way they go to the file in runs of consecutive
// nodes (at most kBuiltRunNodes), past the node store, which a build leaves
// empty; a run that cannot be written goes through the store as changed
// nodes (code 12 stored), so that the close writes it again, as the store's
// own writes do. On the plain way each node goes through the store of no
// nodes, written at once. Whatever is left is written when it ends.
class BuiltNodes {
public:
    explicit BuiltNodes(IndexHandle* ix) : ix_(ix), direct_(ix->store->capacity() > 0) {}
    ~BuiltNodes() { flush(); }
    BuiltNodes(const BuiltNodes&) = delete;
    BuiltNodes& operator=(const BuiltNodes&) = delete;

    void add(NodeBuffer* b) {
        if (!direct_) {
            idx_write_node(ix_, b);   // a short write leaves code 12; the build goes on
            return;
        }
        if (count_ > 0 && (count_ == kBuiltRunNodes || int64_t{b->node} != int64_t{first_} + count_)) flush();
        if (count_ == 0) first_ = b->node;
        std::memcpy(run_.data() + size_t(count_) * kIndexNodeSize, b->image, kIndexNodeSize);
        ++count_;
    }

    void flush() {
        if (count_ == 0) return;
        const size_t bytes = size_t(count_) * kIndexNodeSize;
        if (!plat::moved_all(plat::write_exact_at(ix_->file, run_.data(), bytes, int64_t{first_} * kIndexNodeSize),
                             &ix_->cause)) {
            set_error_code(kErrShortWrite);
            ix_->write_failed = true;
            for (int32_t k = 0; k < count_; ++k)
                if (!ix_->store->put(ix_->file, first_ + k, run_.data() + size_t(k) * kIndexNodeSize, true,
                                     &ix_->cause))
                    ix_->write_failed = true;
        }
        count_ = 0;
    }

private:
    static constexpr int32_t kBuiltRunNodes = 64;
    IndexHandle* ix_;
    bool direct_;
    std::array<uint8_t, size_t(kBuiltRunNodes) * kIndexNodeSize> run_{};
    int32_t first_ = 0;
    int32_t count_ = 0;
};

// State of one tree build, taking the sorted entries from Reader.
template <class Reader>
struct TreeBuild {
    IndexHandle* ix;
    Reader& reader;
    BuiltNodes& built;
    int64_t remaining;
    int32_t next_node = 1;
    uint8_t last_key[kIndexMaxKeyLength] = {};
    bool kept_any = false;

    // Fills one node of the given level in the buffer one depth below the
    // current one; child is the reference to the subtree built so far, and
    // becomes this node's number. False when the build must end.
    bool build_node(int level, int32_t& child) {
        NodeBuffer* b = idx_load_node(ix, 0);
        if (b == nullptr) return false;
        const int32_t E = ix->header.entry_size;
        const int32_t m = ix->header.keys_per_node;
        const int32_t kl = ix->header.key_length;
        const int32_t es = kl + 4;
        uint8_t* img = b->image;
        int32_t c = 0;
        if (level == 0) {
            while (c < m && remaining > 0) {
                uint8_t* entry = img + kNodeRecord + c * E;   // record, then key
                if (!reader.read(entry, size_t(es))) {
                    set_error_code(kErrShortRead);
                    return false;
                }
                --remaining;
                if (ix->header.unique && kept_any && std::memcmp(entry + 4, last_key, size_t(kl)) == 0)
                    continue;   // a duplicate: the next entry goes into the same place
                le::put32(img + kNodeChild + c * E, int32_t{0});
                std::memcpy(last_key, entry + 4, size_t(kl));
                kept_any = true;
                ++c;
            }
            le::put32(img + kNodeChild + c * E, int32_t{0});
        } else {
            if (child == 0 && !build_node(level - 1, child)) return false;
            while (c < m && remaining > 0) {
                le::put32(img + kNodeChild + c * E, child);
                le::put32(img + kNodeRecord + c * E, int32_t{0});
                std::memcpy(img + kNodeKey + c * E, last_key, size_t(kl));
                ++c;
                child = 0;
                if (!build_node(level - 1, child)) return false;
            }
            le::put32(img + kNodeChild + c * E, child);
        }
        le::put32(img + kNodeCount, c);
        b->node = next_node++;
        built.add(b);
        child = b->node;
        ix->current = b->upper;
        return true;
    }
};

// Pours the n sorted entries that reader gives into a new tree.
template <class Reader>
bool build_tree(IndexHandle* ix, Reader& reader, int64_t n) {
    if (idx_truncate(ix) != 0) {
        set_error_code(kErrShortWrite);
        return false;
    }
    auto built = std::make_unique<BuiltNodes>(ix);
    TreeBuild<Reader> tree{ix, reader, *built, n};
    int32_t child = 0;
    int level = 0;
    do {
        ix->current = nullptr;
        if (!tree.build_node(level, child)) return false;
        ++level;
    } while (tree.remaining > 0);
    ix->header.root_node = child;
    ix->header.next_free_node = tree.next_node;
    ix->header_dirty = true;
    return true;
}

// Checks the expression against the table: the key kind and length, or false
// (code 13) for an unknown field, a type other than C, D and N, N joined with C
// or D, no field at all, or a key longer than the tree can hold.
bool check_expression(const TableHandle* table, const IndexHeader& header, int32_t& kind, int32_t& length) {
    const std::vector<std::string> names = split_key_expression(idx_expression(header));
    int k = -1;
    int64_t len = 0;
    for (const auto& name : names) {
        const FieldDescriptor* f = find_field(table, name);
        if (f == nullptr) return false;
        if (f->type == 'C' || f->type == 'D') {
            if (k == 1) return false;
            k = 0;
            len += f->type == 'C' ? f->length : 8;
        } else if (f->type == 'N') {
            if (k == 0) return false;
            k = 1;
            len = 8;
        } else {
            return false;
        }
    }
    if (k < 0 || len < 1 || len > kIndexMaxKeyLength) return false;
    kind = k;
    length = static_cast<int32_t>(len);
    return true;
}

// Working memory of a build: the work buffer, which takes one run of entries
// as read, then as much again for the same run sorted, and the permutation
// that sorts it. A merge of many runs takes the whole memory.
struct BuildBuffers {
    std::vector<uint8_t> memory;
    size_t work_size = 0;
    std::vector<int32_t> perm;

    uint8_t* work() { return memory.data(); }
    uint8_t* sorted() { return memory.data() + work_size; }
};

// Bytes of table records the run phase reads at once (at least one record).
constexpr size_t kBuildReadBytes = 64 * 1024;

// The table's records one after another from its first, read a chunk at a
// time (one record at a time when the table reads none ahead) into the record
// buffer.
class RecordStream {
public:
    RecordStream(TableHandle* table, size_t rl, int64_t total)
        : table_(table), rl_(rl), left_(total), offset_(table->header.header_length) {}

    // Takes the chunk buffer; false (code 1) when it cannot be had.
    bool start() {
        if (table_->io.read_ahead_bytes == 0) return true;
        try {
            chunk_.resize(std::max<size_t>(1, kBuildReadBytes / rl_) * rl_);
        } catch (const std::bad_alloc&) {
            set_error_code(kErrMemory);
            return false;
        }
        return true;
    }

    // Brings the next record into the table's record buffer; false (code 11)
    // when it cannot be read.
    bool next() {
        if (chunk_.empty()) return read(table_->record.data(), rl_);
        if (at_ == held_) {
            const auto k = static_cast<size_t>(std::min<int64_t>(int64_t(chunk_.size() / rl_), left_));
            if (k == 0 || !read(chunk_.data(), k * rl_)) return false;
            left_ -= int64_t(k);
            held_ = k * rl_;
            at_ = 0;
        }
        std::memcpy(table_->record.data(), chunk_.data() + at_, rl_);
        at_ += rl_;
        return true;
    }

private:
    bool read(uint8_t* to, size_t n) {
        if (!plat::read_exact_at(table_->file, to, n, offset_).ok()) return false;
        offset_ += int64_t(n);
        return true;
    }

    TableHandle* table_;
    size_t rl_;                 // record length
    int64_t left_;              // records not yet read from the file
    int64_t offset_;            // of the next read in the file
    std::vector<uint8_t> chunk_;
    size_t held_ = 0, at_ = 0;  // bytes in the chunk, and bytes of it used
};

// Starts reading the table's records for a build: records the table still
// holds back are written first (the build reads the file itself). False
// after a failure (code stored).
bool start_records(TableHandle* table, RecordStream& records) {
    const int32_t rl = table->header.record_length;
    if (!tbl_flush(table)) return false;
    if (rl < 1 || size_t(rl) > table->record.size()) {
        set_error_code(kErrShortRead);
        return false;
    }
    return records.start();
}

// Makes the entries (record number, key) of the next count records, from
// record first on, at `at`, one after another. False (code 11) when a record
// cannot be read.
bool make_entries(TableHandle* table, const IndexHeader& header, RecordStream& records, int64_t first, int32_t count,
                  uint8_t* at, uint8_t* deleted = nullptr) {
    const int32_t kl = header.key_length;
    const size_t es = size_t(kl) + 4;
    for (int32_t j = 0; j < count; ++j) {
        table->loaded_record = 0;   // the buffer no longer holds the record it names
        if (!records.next()) {
            set_error_code(kErrShortRead);
            return false;
        }
        if (deleted) deleted[j] = table->record[0] == '*';
        uint8_t* entry = at + size_t(j) * es;
        le::put32(entry, static_cast<int32_t>(first + j));
        std::memset(entry + 4, 0, size_t(kl));
        make_key(table, header, entry + 4);
    }
    return true;
}

// Hash of a byte-string key, 8 bytes at a time.
uint64_t key_hash(const uint8_t* key, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, key + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, key + i, length - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Sorts perm[0..count) so that the entries it names come in the order of the
// sort (key, then record number). The entries lie in the order of their
// record numbers. Byte-string keys, which are often equal (a category), are
// sorted as their distinct keys: each entry finds its key's group through a
// hash table, the distinct keys are sorted, and the entries are placed group
// by group in the order they lie, which is that of their record numbers.
// Number keys (where keys of different bytes may compare equal), and keys
// that turn out to be mostly different, are sorted entry by entry.
void sort_entries(const uint8_t* entries, int32_t* perm, int32_t count, int32_t es, const EntryOrder& order) {
    auto entry = [&](int32_t j) { return entries + size_t(j) * size_t(es); };
    auto sort_each = [&] {
        for (int32_t j = 0; j < count; ++j) perm[j] = j;
        std::sort(perm, perm + count, [&](int32_t a, int32_t b) { return order(entry(a), entry(b)) < 0; });
    };
    if (order.key_kind == 1 || count < 2) return sort_each();
    const size_t kl = size_t(order.key_length);
    size_t slots = 16;
    while (slots < size_t(count) * 2) slots *= 2;
    std::vector<int32_t> table(slots, -1);   // group of the slot's key, -1 for none
    std::vector<int32_t> first;              // an entry of each group, the first one
    std::vector<int32_t> group(static_cast<size_t>(count));
    const int32_t probe = std::max(256, count / 8);   // entries looked at before judging
    for (int32_t j = 0; j < count; ++j) {
        if (j == probe && first.size() > size_t(probe) / 2) return sort_each();
        const uint8_t* key = entry(j) + 4;
        for (size_t at = key_hash(key, kl) & (slots - 1);; at = (at + 1) & (slots - 1)) {
            const int32_t g = table[at];
            if (g < 0) {
                table[at] = int32_t(first.size());
                group[size_t(j)] = int32_t(first.size());
                first.push_back(j);
                break;
            }
            if (std::memcmp(entry(first[size_t(g)]) + 4, key, kl) == 0) {
                group[size_t(j)] = g;
                break;
            }
        }
    }
    const size_t groups = first.size();
    std::vector<int32_t> by_key(groups);
    for (size_t g = 0; g < groups; ++g) by_key[g] = int32_t(g);
    std::sort(by_key.begin(), by_key.end(), [&](int32_t a, int32_t b) {
        return std::memcmp(entry(first[size_t(a)]) + 4, entry(first[size_t(b)]) + 4, kl) < 0;
    });
    // Where each group's entries start in perm, in the groups' key order.
    std::vector<int32_t> start(groups + 1, 0);
    for (int32_t j = 0; j < count; ++j) ++start[size_t(group[size_t(j)]) + 1];
    std::vector<int32_t> at(groups);
    int32_t placed = 0;
    for (int32_t g : by_key) {
        at[size_t(g)] = placed;
        placed += start[size_t(g) + 1];
    }
    for (int32_t j = 0; j < count; ++j) perm[at[size_t(group[size_t(j)])]++] = j;
}

// Run phase: the table's records, a run at a time, become sorted runs of
// entries (record number, key) written one after another into f1.
bool write_sorted_runs(TableHandle* table, IndexHandle* ix, SequentialWriter f1, std::vector<Run>& runs,
                       BuildBuffers& buf) {
    const int32_t kl = ix->header.key_length;
    const int32_t es = kl + 4;
    const EntryOrder order{ix->header.key_kind, kl};
    const auto run_length = static_cast<int32_t>(buf.work_size / size_t(es));
    const int64_t n = std::max<int32_t>(table->header.record_count, 0);
    RecordStream records(table, size_t(std::max(table->header.record_length, 1)), n);
    if (!start_records(table, records)) return false;
    int64_t read = 0;
    for (Run& run : runs) {
        run.count = std::min<int64_t>(run_length, n - read);
        run.offset = read * es;
        const auto cnt = static_cast<int32_t>(run.count);
        if (!make_entries(table, ix->header, records, read + 1, cnt, buf.work())) return false;
        sort_entries(buf.work(), buf.perm.data(), cnt, es, order);
        for (int32_t j = 0; j < cnt; ++j)
            std::memcpy(buf.sorted() + size_t(j) * es, buf.work() + size_t(buf.perm[size_t(j)]) * es, size_t(es));
        if (!f1.write(buf.sorted(), size_t(cnt) * es)) {
            set_error_code(kErrShortWrite);
            return false;
        }
        read += run.count;
    }
    table->loaded_record = 0;
    return true;
}

// Merge passes: pairs of runs into one, back and forth between the two files,
// until one run is left. The file that holds it, or -1 after a failure.
int merge_to_one_run(IndexHandle* ix, int f1, int f2, std::vector<Run>& runs, uint8_t* work, size_t size) {
    const size_t area = size / 3 / size_t(kBuildChunkAreaSize) * size_t(kBuildChunkAreaSize);
    const int32_t kl = ix->header.key_length;
    const int32_t es = kl + 4;
    const EntryOrder order{ix->header.key_kind, kl};
    const auto run_length = static_cast<int32_t>(size / size_t(es));
    int src = f1, dst = f2;
    while (runs.size() > 1) {
        SequentialWriter out{dst};
        size_t kept = 0;
        for (size_t i = 0; i < runs.size(); i += 2) {
            if (i + 1 < runs.size()) {
                if (!merge_runs(src, out, runs[i], runs[i + 1], work, area, es, order)) return -1;
                runs[kept++] = Run{runs[i].count + runs[i + 1].count, runs[i].offset};
                continue;
            }
            // The odd run is copied behind the merged ones.
            int64_t from = runs[i].offset;
            for (int64_t left = runs[i].count; left > 0;) {
                const int32_t k = static_cast<int32_t>(std::min<int64_t>(run_length, left));
                if (!plat::read_exact_at(src, work, size_t(k) * es, from).ok()) {
                    set_error_code(kErrShortRead);
                    return -1;
                }
                if (!out.write(work, size_t(k) * es)) {
                    set_error_code(kErrShortWrite);
                    return -1;
                }
                from += int64_t{k} * es;
                left -= k;
            }
            runs[kept++] = runs[i];
        }
        runs.resize(kept);
        std::swap(src, dst);
    }
    return src;
}

// The merge of many sorted runs at once: each run reads its entries a chunk
// at a time into an area of its own of the memory given, and a tree of
// losers (node j's parent j / 2, run i's leaf k + i) picks the least entry
// of all with one comparison a level. Runs are read from file src.
class RunMerge {
public:
    RunMerge(int src, int32_t es, const EntryOrder& order) : src_(src), es_(size_t(es)), order_(order) {}

    // Starts on count runs, sharing bytes of memory out among them: each
    // area must take at least one entry. False after a failure (code stored).
    bool start(const Run* runs, size_t count, uint8_t* memory, size_t bytes) {
        const size_t k = count;
        area_entries_ = bytes / std::max<size_t>(k, 1) / es_;
        if (k == 0 || area_entries_ == 0) {
            set_error_code(kErrMemory);
            return false;
        }
        std::vector<int32_t> winners;
        try {
            in_.resize(k);
            loser_.assign(k, 0);
            winners.assign(2 * k, 0);
        } catch (const std::bad_alloc&) {
            set_error_code(kErrMemory);
            return false;
        }
        for (size_t i = 0; i < k; ++i) {
            in_[i] = Input{runs[i].count, runs[i].offset, memory + i * area_entries_ * es_, 0, 0};
            if (!fill(in_[i])) return false;
            winners[k + i] = int32_t(i);
        }
        for (size_t j = k - 1; j >= 1; --j) {
            int32_t a = winners[2 * j], b = winners[2 * j + 1];
            if (before(b, a)) std::swap(a, b);
            winners[j] = a;
            loser_[j] = b;
        }
        loser_[0] = k == 1 ? 0 : winners[1];
        return true;
    }

    // Moves the least entry left into dst: false when none is left, or when
    // a run's next chunk cannot be read (code 11).
    bool read(uint8_t* dst, size_t n) {
        int32_t w = loser_[0];
        Input& r = in_[size_t(w)];
        if (r.waiting == 0) return false;
        std::memcpy(dst, r.area + size_t(r.next) * es_, std::min(n, es_));
        ++r.next;
        if (--r.waiting == 0 && !fill(r)) return false;
        for (size_t j = (in_.size() + size_t(w)) / 2; j >= 1; j /= 2)
            if (before(loser_[j], w)) std::swap(loser_[j], w);
        loser_[0] = w;
        return true;
    }

private:
    struct Input {
        int64_t left;     // entries still in the file
        int64_t offset;   // of the next of them
        uint8_t* area;
        int32_t waiting;  // entries read and not yet taken
        int32_t next;     // the first of them in the area
    };

    // Reads the next chunk of the run when it has entries left.
    bool fill(Input& r) {
        if (r.left == 0) return true;
        const int64_t k = std::min<int64_t>(int64_t(area_entries_), r.left);
        if (!plat::read_exact_at(src_, r.area, size_t(k) * es_, r.offset).ok()) {
            set_error_code(kErrShortRead);
            return false;
        }
        r.offset += k * int64_t(es_);
        r.left -= k;
        r.waiting = int32_t(k);
        r.next = 0;
        return true;
    }

    // Whether run a's next entry comes before run b's; a run that has none
    // left comes after every other.
    bool before(int32_t a, int32_t b) const {
        const Input& x = in_[size_t(a)];
        const Input& y = in_[size_t(b)];
        if (x.waiting == 0) return false;
        if (y.waiting == 0) return true;
        return order_(x.area + size_t(x.next) * es_, y.area + size_t(y.next) * es_) < 0;
    }

    int src_;
    size_t es_;
    EntryOrder order_;
    size_t area_entries_ = 0;
    std::vector<Input> in_;
    std::vector<int32_t> loser_;   // node j: the run that lost there; node 0: the winner
};

// Runs a merge of that many bytes of memory takes at once: areas of at
// least kBuildMergeAreaBytes (and one entry).
size_t merge_ways(size_t bytes, int32_t es) {
    return std::max<size_t>(3, bytes / std::max(kBuildMergeAreaBytes, size_t(es)));
}

// While there are more runs than one merge takes at once, passes of merges
// of as many runs as leave an area for the output, each into one run, back
// and forth between the two files. The file that holds the runs left, or -1
// after a failure.
int merge_to_few_runs(int f1, int f2, std::vector<Run>& runs, uint8_t* memory, size_t bytes, int32_t es,
                      const EntryOrder& order) {
    const size_t ways = merge_ways(bytes, es);
    int src = f1, dst = f2;
    while (runs.size() > ways) {
        const size_t group = ways - 1;
        const size_t area = bytes / ways / size_t(es) * size_t(es);   // the output's
        SequentialWriter out{dst};
        size_t kept = 0;
        for (size_t i = 0; i < runs.size(); i += group) {
            const size_t g = std::min(group, runs.size() - i);
            RunMerge merge(src, es, order);
            if (!merge.start(runs.data() + i, g, memory + area, bytes - area)) return -1;
            Run merged{0, out.at};
            for (size_t j = i; j < i + g; ++j) merged.count += runs[j].count;
            size_t held = 0;
            for (int64_t t = 0; t < merged.count; ++t) {
                if (!merge.read(memory + held, size_t(es))) return -1;
                held += size_t(es);
                if (held + size_t(es) > area || t + 1 == merged.count) {
                    if (!out.write(memory, held)) {
                        set_error_code(kErrShortWrite);
                        return -1;
                    }
                    held = 0;
                }
            }
            runs[kept++] = merged;
        }
        runs.resize(kept);
        std::swap(src, dst);
    }
    return src;
}

// Work buffer of a build: the small one on the plain way, else the size asked
// for, at least two merge areas (and at most 256 MiB).
size_t work_size_for(const IoOptions& io) {
    if (io.build_work_bytes == 0) return kBuildWorkBufferSize;
    return std::clamp(io.build_work_bytes, 2 * kBuildMergeAreaBytes, size_t{256} << 20);
}
size_t work_size_for(const TableHandle* table) { return work_size_for(table->io); }

// Memory of a build whose entries fit in memory.
struct InMemoryBuffers {
    std::vector<uint8_t> entries;
    std::vector<int32_t> perm;
};

// The build of entries that fit in memory: read, sorted and poured into the
// tree. False after a failure.
bool sort_in_memory_and_build(TableHandle* table, IndexHandle* ix) {
    const int32_t es = ix->header.key_length + 4;
    const int64_t n = std::max<int32_t>(table->header.record_count, 0);
    // The memory of the last such build is used again (it is at most twice the
    // work buffer): pages found anew on every build cost more than the sort.
    static auto* kept = new InMemoryBuffers();
    try {
        if (kept->entries.size() < size_t(n) * size_t(es)) kept->entries.resize(size_t(n) * size_t(es));
        if (kept->perm.size() < size_t(n)) kept->perm.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        *kept = InMemoryBuffers();
        set_error_code(kErrMemory);
        return false;
    }
    uint8_t* const entries = kept->entries.data();
    int32_t* const perm = kept->perm.data();
    RecordStream records(table, size_t(std::max(table->header.record_length, 1)), n);
    if (!start_records(table, records)) return false;
    if (!make_entries(table, ix->header, records, 1, static_cast<int32_t>(n), entries)) return false;
    table->loaded_record = 0;
    sort_entries(entries, perm, static_cast<int32_t>(n), es, EntryOrder{ix->header.key_kind, es - 4});
    MemoryReader reader(entries, perm, size_t(es));
    return build_tree(ix, reader, n);
}

// The build from the sort on: sorted runs, merge passes, tree. False after a
// failure.
bool sort_and_build(TableHandle* table, IndexHandle* ix, int f1, int f2) {
    const int32_t es = ix->header.key_length + 4;
    const size_t work_size = work_size_for(table);
    const auto run_length = static_cast<int32_t>(work_size / size_t(es));
    const int64_t n = std::max<int32_t>(table->header.record_count, 0);
    const int64_t run_count = (n - 1) / run_length + 1;   // 1 for an empty table

    std::vector<Run> runs;
    BuildBuffers buf;
    try {
        runs.resize(size_t(run_count));
        buf.memory.assign(2 * work_size, 0);
        buf.work_size = work_size;
        buf.perm.resize(size_t(run_length));
    } catch (const std::bad_alloc&) {
        set_error_code(kErrMemory);
        return false;
    }
    if (!write_sorted_runs(table, ix, SequentialWriter{f1}, runs, buf)) return false;
    if (table->io.build_work_bytes == 0) {
        const int merged = merge_to_one_run(ix, f1, f2, runs, buf.work(), buf.work_size);
        if (merged < 0) return false;
        SortedReader reader(merged, buf.work(), buf.work_size);
        return build_tree(ix, reader, n);
    }
    const EntryOrder order{ix->header.key_kind, es - 4};
    const int src = merge_to_few_runs(f1, f2, runs, buf.memory.data(), buf.memory.size(), es, order);
    if (src < 0) return false;
    RunMerge merge(src, es, order);
    if (!merge.start(runs.data(), runs.size(), buf.memory.data(), buf.memory.size())) return false;
    return build_tree(ix, merge, n);
}

}  // namespace

// The entries, with their sort permutation, fit in the memory a merge build
// takes for its two work buffers. Only on the buffered way: the plain way keeps
// its small buffer and its merge passes.
bool idx_build_sorts_in_memory(int64_t records, int32_t key_length, const IoOptions& io) {
    if (io.build_work_bytes == 0) return false;
    return std::max<int64_t>(records, 0) * (int64_t{key_length} + 8) <= 2 * int64_t(work_size_for(io));
}

int BuiltIndex::compare_keys(const uint8_t* a, const uint8_t* b) const {
    if (key_kind == 1) {
        const double x = le::get_double(a), y = le::get_double(b);
        const bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn != yn) return xn ? 1 : -1;
        return xn || x == y ? 0 : x < y ? -1 : 1;
    }
    const int r = std::memcmp(a, b, size_t(key_length));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

namespace {

// The header of an index over table made by expression, as far as its key:
// the expression with its trailing blank, the key's kind and length. False
// (code kErrKeyExpression) when the expression cannot make keys of table.
bool header_for_keys(TableHandle* table, const std::string& expression, IndexHeader& h, int32_t& kind,
                     int32_t& length) {
    const std::string expr = expression + " ";
    if (expr.size() >= sizeof h.expression) {
        set_error_code(kErrKeyExpression);
        return false;
    }
    std::memcpy(h.expression, expr.data(), expr.size());
    if (!check_expression(table, h, kind, length)) {
        set_error_code(kErrKeyExpression);
        return false;
    }
    h.key_kind = kind;
    h.key_length = length;
    return true;
}

}  // namespace

bool idx_build_in_memory(TableHandle* table, const std::string& expression, BuiltIndex& out) {
    out = BuiltIndex{};
    IndexHeader h;
    int32_t kind = 0, length = 0;
    if (!header_for_keys(table, expression, h, kind, length)) return false;
    const int32_t n = std::max<int32_t>(table->header.record_count, 0);
    const size_t es = size_t(length) + 4;
    std::vector<uint8_t> entries;
    try {
        entries.resize(size_t(n) * es);
        out.keys.resize(size_t(n) * size_t(length));
        out.order.resize(size_t(n));
        out.deleted.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        out = BuiltIndex{};
        set_error_code(kErrMemory);
        return false;
    }
    RecordStream records(table, size_t(std::max(table->header.record_length, 1)), n);
    if (!start_records(table, records) || !make_entries(table, h, records, 1, n, entries.data(), out.deleted.data())) {
        table->loaded_record = 0;
        out = BuiltIndex{};
        return false;
    }
    table->loaded_record = 0;
    sort_entries(entries.data(), out.order.data(), n, int32_t(es), EntryOrder{kind, length});
    for (int32_t j = 0; j < n; ++j) {
        std::memcpy(out.keys.data() + size_t(j) * size_t(length), entries.data() + size_t(j) * es + 4, size_t(length));
        out.order[size_t(j)] = le::get32(entries.data() + size_t(out.order[size_t(j)]) * es);
    }
    out.key_kind = kind;
    out.key_length = length;
    out.records = n;
    return true;
}

bool idx_each_key(TableHandle* table, const std::string& expression, int32_t& key_kind, int32_t& key_length,
                  const std::function<void(int32_t record, const uint8_t* key, bool deleted)>& each) {
    IndexHeader h;
    int32_t kind = 0, length = 0;
    if (!header_for_keys(table, expression, h, kind, length)) return false;
    key_kind = kind;
    key_length = length;
    const int32_t n = std::max<int32_t>(table->header.record_count, 0);
    const size_t es = size_t(length) + 4;
    constexpr int32_t kBatch = 1024;
    std::vector<uint8_t> entries(size_t(kBatch) * es), deleted(kBatch);
    RecordStream records(table, size_t(std::max(table->header.record_length, 1)), n);
    if (!start_records(table, records)) {
        table->loaded_record = 0;
        return false;
    }
    for (int32_t first = 1; first <= n; first += kBatch) {
        const int32_t count = std::min(kBatch, n - first + 1);
        if (!make_entries(table, h, records, first, count, entries.data(), deleted.data())) {
            table->loaded_record = 0;
            return false;
        }
        for (int32_t j = 0; j < count; ++j) each(first + j, entries.data() + size_t(j) * es + 4, deleted[size_t(j)] != 0);
    }
    table->loaded_record = 0;
    return true;
}

void idx_build(TableHandle* table, IndexHandle* ix) {
    int32_t kind = 0, length = 0;
    if (!check_expression(table, ix->header, kind, length)) {
        set_error_code(kErrKeyExpression);
        return;
    }
    idx_set_key(ix, kind, length);

    TempFile first{idx_build_temp_path(ix->path, 1)};
    first.fd = plat::file_open(first.path, plat::OpenMode::OrCreate, &ix->cause);
    if (first.fd < 0) {
        set_error_code(kErrBuildTemp);
        return;
    }
    TempFile second{idx_build_temp_path(ix->path, 2)};
    second.fd = plat::file_open(second.path, plat::OpenMode::OrCreate, &ix->cause);
    if (second.fd < 0) {
        set_error_code(kErrBuildTemp);
        return;
    }
    // The temporary files are made (and removed) also when the entries fit in
    // memory, so that a build fails alike on both ways.
    if (idx_build_sorts_in_memory(table->header.record_count, length, table->io))
        sort_in_memory_and_build(table, ix);
    else
        sort_and_build(table, ix, first.fd, second.fd);
}

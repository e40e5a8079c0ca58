// Index files: open, create, close, the node cache, search, walks in both
// directions, insert with node splits, and delete. The layout is drawn in
// index_file.h.
#include "engine/index_file.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

// A descent of one walk step loads no more nodes than this; a sound tree needs
// at most two per depth. Guards against files whose children share subtrees.
constexpr int kWalkLoadBudget = 16 * kIndexMaxDepth;

int32_t entry_size(const IndexHandle* ix) { return ix->header.entry_size; }

// A header whose sizes an index of this engine can have.
bool sizes_are_sound(const IndexHeader& h) {
    if (h.key_length < 1 || h.key_length > kIndexMaxKeyLength) return false;
    if (h.entry_size != idx_entry_size(h.key_length)) return false;
    if (h.keys_per_node != idx_keys_per_node(h.key_length)) return false;
    if (h.key_kind == 1) return h.key_length == 8;
    return h.key_kind == 0;
}

// The index has a tree to work on. A created index has none until a build
// completes (its key sizes or its root are still 0); that is no failure of its
// own, so no code is stored. Opened files always have sound sizes, and a root
// that cannot be right fails when it is loaded.
bool tree_ready(IndexHandle* ix) {
    return ix != nullptr && ix->file >= 0 && sizes_are_sound(ix->header) && ix->header.root_node != 0;
}

void drop_cursor(IndexHandle* ix) { ix->current = nullptr; }

void set_count(NodeBuffer* b, int32_t c) { le::put32(b->image + kNodeCount, c); }
void set_child(NodeBuffer* b, int32_t pos, int32_t E, int32_t child) {
    le::put32(b->image + kNodeChild + pos * E, child);
}
void set_record(NodeBuffer* b, int32_t pos, int32_t E, int32_t record) {
    le::put32(b->image + kNodeRecord + pos * E, record);
}

// A store and the header it stood with, left with its index's kept file.
struct LeftStore final : plat::LeftWithFile {
    static constexpr Pool kPool{kRetainedStores, kRetainedNodes};
    std::unique_ptr<NodeStore> store;
    uint8_t header[kIndexHeaderImageSize];   // node 0 as it stood at close, and the tail read at open
    std::unique_ptr<NodeBuffer> buffers;      // the handle's chain of node buffers, for the next to reuse
    const Pool& pool() const override { return kPool; }
    size_t weight() const override { return store->size(); }
    ~LeftStore() override {
        std::unique_ptr<NodeBuffer> b = std::move(buffers);
        while (b) b = std::move(b->deeper);
    }
};

// Gives the index its node store of the capacity asked for: the one left
// with the file by its last close (of that capacity), else an empty one.
// False (code 1) without memory.
bool start_store(IndexHandle* ix, LeftStore* left, int capacity) {
    if (left != nullptr) {
        ix->store = std::move(left->store);
        // The node buffers come back as a new handle makes them: zeroed, holding no node.
        ix->first = std::move(left->buffers);
        for (NodeBuffer* b = ix->first.get(); b != nullptr; b = b->deeper.get()) {
            std::memset(b->image, 0, sizeof b->image);
            b->node = 0;
            b->position = 0;
            ix->deepest = b;
        }
    }
    if (!ix->store) ix->store.reset(new (std::nothrow) NodeStore(capacity));
    if (ix->store) return true;
    set_error_code(kErrMemory);
    return false;
}

// What the last close of the index's file left with it, when files are kept
// and its store has nodes: the file's identity is then known (read when it
// is not).
LeftStore* take_left_store(IndexHandle* ix, int capacity, std::unique_ptr<plat::LeftWithFile>& left) {
    if (capacity == 0) return nullptr;
    ix->holds_file = plat::take_left(ix->file, left, &ix->cause);
    return dynamic_cast<LeftStore*>(left.get());
}

// A transfer of the index's file, its cause kept with the handle when it failed.
const plat::IoResult& kept(IndexHandle* ix, const plat::IoResult& r) {
    if (r.failed()) ix->cause = r.error;
    return r;
}

// An index that could not be opened or made: the code stored, and why given to the caller.
IndexPtr failed_open(const IndexPtr& ix, int code, OpenFailure* failure) {
    set_error_code(code);
    if (failure) *failure = OpenFailure{code, ix ? ix->cause : plat::FileError{}};
    return nullptr;
}

void note_store_failure(IndexHandle* ix) {
    set_error_code(kErrShortWrite);
    ix->write_failed = true;
}

// Starts a descent at the root: the root goes into the buffer of depth 0.
NodeBuffer* load_root(IndexHandle* ix) {
    drop_cursor(ix);
    return idx_load_node(ix, ix->header.root_node);
}

}  // namespace

// ---- Node buffer ------------------------------------------------------------

namespace {

// Offset of a field of entry pos, or -1 when its size bytes would leave the image.
int64_t field_offset(int32_t base, int32_t pos, int32_t E, int32_t size) {
    if (pos < 0 || E < 12 || size < 0) return -1;
    int64_t off = base + int64_t{pos} * E;
    return off + size <= kIndexNodeImageSize ? off : -1;
}

}  // namespace

int32_t NodeBuffer::count() const { return le::get32(image + kNodeCount); }

int32_t NodeBuffer::child(int32_t pos, int32_t E) const {
    int64_t off = field_offset(kNodeChild, pos, E, 4);
    return off < 0 ? 0 : le::get32(image + off);
}

int32_t NodeBuffer::record(int32_t pos, int32_t E) const {
    int64_t off = field_offset(kNodeRecord, pos, E, 4);
    return off < 0 ? 0 : le::get32(image + off);
}

const uint8_t* NodeBuffer::key(int32_t pos, int32_t E) const {
    // The key area of an entry is E - 8 bytes and holds the key.
    int64_t off = field_offset(kNodeKey, pos, E, E - 8);
    return off < 0 ? nullptr : image + off;
}

// ---- Header -------------------------------------------------------------------

void idx_decode_header(const uint8_t* b, IndexHeader& h) {
    h.root_node = le::get32(b + 0);
    h.next_free_node = le::get32(b + 4);
    std::memcpy(h.reserved8, b + 8, 4);
    h.key_length = le::get32(b + 12);
    h.keys_per_node = le::get32(b + 16);
    h.key_kind = le::get32(b + 20);
    h.entry_size = le::get32(b + 24);
    std::memcpy(h.reserved28, b + 28, 5);
    h.unique = b[33];
    std::memcpy(h.expression, b + 34, kIndexExpressionSize);
    std::memcpy(h.tail, b + 512, 12);
}

void idx_encode_header(const IndexHeader& h, uint8_t* b) {
    le::put32(b + 0, h.root_node);
    le::put32(b + 4, h.next_free_node);
    std::memcpy(b + 8, h.reserved8, 4);
    le::put32(b + 12, h.key_length);
    le::put32(b + 16, h.keys_per_node);
    le::put32(b + 20, h.key_kind);
    le::put32(b + 24, h.entry_size);
    std::memcpy(b + 28, h.reserved28, 5);
    b[33] = h.unique;
    std::memcpy(b + 34, h.expression, kIndexExpressionSize);
    std::memcpy(b + 512, h.tail, 12);
}

std::string idx_expression(const IndexHeader& h) {
    size_t n = 0;
    while (n < sizeof h.expression && h.expression[n] != '\0') ++n;
    return std::string(h.expression, n);
}

// ---- Handle -------------------------------------------------------------------

IndexHandle::~IndexHandle() {
    if (file >= 0) {
        // Node changes a store of no nodes would have in the file already;
        // the header is left as it is.
        if (store && !store->flush(file, &cause)) set_error_code(kErrShortWrite);
        plat::file_close(file);
    }
    // Release the chain one buffer at a time rather than recursively.
    std::unique_ptr<NodeBuffer> b = std::move(first);
    while (b) b = std::move(b->deeper);
}

IndexPtr idx_open(const std::string& path, bool read_only, IoOptions io, OpenFailure* failure) {
    IndexPtr ix(new (std::nothrow) IndexHandle());
    if (!ix) return failed_open(ix, kErrMemory, failure);
    ix->file = plat::file_open(path, read_only ? plat::OpenMode::ReadOnly : plat::OpenMode::Existing, &ix->cause);
    if (ix->file < 0) return failed_open(ix, kErrOpen, failure);
    ix->path = path;
    uint8_t image[kIndexHeaderImageSize];
    // A kept file that this index left as it closed it starts as it was
    // left, when a read of its start would give the header left with it.
    std::unique_ptr<plat::LeftWithFile> taken;
    LeftStore* left = take_left_store(ix.get(), io.node_store_nodes, taken);
    if (left != nullptr &&
        (left->store->capacity() != io.node_store_nodes || plat::file_size(ix->file) < kIndexHeaderImageSize))
        left = nullptr;
    if (left != nullptr) {
        std::memcpy(image, left->header, sizeof image);
    } else if (!kept(ix.get(), plat::read_exact_at(ix->file, image, sizeof image, 0)).ok()) {
        return failed_open(ix, kErrShortRead, failure);
    }
    idx_decode_header(image, ix->header);
    if (!sizes_are_sound(ix->header)) return failed_open(ix, kErrShortRead, failure);
    if (!start_store(ix.get(), left, io.node_store_nodes)) return failed_open(ix, kErrMemory, failure);
    ix->read_ahead_bytes = io.read_ahead_bytes;
    return ix;
}

IndexPtr idx_create(const std::string& path, const std::string& expr, int unique, IoOptions io,
                    OpenFailure* failure) {
    // The expression, its blank and the NUL must fit the header.
    const std::string text = expr.substr(0, expr.find('\0'));
    if (text.size() + 2 > size_t(kIndexExpressionSize)) return failed_open(nullptr, kErrKeyExpression, failure);
    IndexPtr ix(new (std::nothrow) IndexHandle());
    if (!ix) return failed_open(ix, kErrMemory, failure);
    ix->file = plat::file_open(path, plat::OpenMode::OrCreate, &ix->cause);
    if (ix->file < 0) return failed_open(ix, kErrOpen, failure);
    ix->path = path;
    std::memcpy(ix->header.expression, text.data(), text.size());
    ix->header.expression[text.size()] = ' ';
    ix->header.unique = unique != 0 ? 1 : 0;
    // A new index starts with an empty store, whatever was left with its file.
    std::unique_ptr<plat::LeftWithFile> taken;
    take_left_store(ix.get(), io.node_store_nodes, taken);
    if (!start_store(ix.get(), nullptr, io.node_store_nodes)) return failed_open(ix, kErrMemory, failure);
    ix->read_ahead_bytes = io.read_ahead_bytes;
    return ix;
}

void idx_close(IndexPtr ix) {
    if (!ix) return;
    if (ix->file >= 0) {
        if (!ix->store->flush(ix->file, &ix->cause)) note_store_failure(ix.get());
        uint8_t image[kIndexHeaderImageSize] = {};
        idx_encode_header(ix->header, image);
        if (ix->header_dirty) {
            if (!kept(ix.get(), plat::write_exact_at(ix->file, image, kIndexNodeSize, 0)).ok())
                note_store_failure(ix.get());
            ix->header_dirty = false;
        }
        // The store is left with the file when the file holds all of it; the
        // keeping of files keeps it only when nothing but this index changed
        // the file since it opened.
        if (ix->holds_file && ix->store->capacity() > 0 && !ix->write_failed) {
            auto left = std::make_unique<LeftStore>();
            left->store = std::move(ix->store);
            std::memcpy(left->header, image, sizeof image);
            drop_cursor(ix.get());
            ix->cursor_key = nullptr;
            ix->deepest = nullptr;
            left->buffers = std::move(ix->first);
            plat::leave_with_file(ix->file, std::move(left));
        }
        plat::file_close(ix->file);
        ix->file = -1;
    }
}

void idx_set_key(IndexHandle* ix, int32_t kind, int32_t length) {
    ix->header.key_kind = kind;
    ix->header.key_length = length;
    ix->header.entry_size = idx_entry_size(length);
    ix->header.keys_per_node = idx_keys_per_node(length);
}

// ---- Node cache -------------------------------------------------------------

namespace {

// A zeroed buffer appended at the end of the chain, one depth below the
// deepest; none (code 11) past the deepest depth allowed, or (code 1) without
// memory.
NodeBuffer* append_buffer(IndexHandle* ix) {
    const int32_t depth = ix->deepest ? ix->deepest->depth + 1 : 0;
    if (depth >= kIndexMaxDepth) {
        set_error_code(kErrShortRead);
        return nullptr;
    }
    std::unique_ptr<NodeBuffer> fresh(new (std::nothrow) NodeBuffer());
    if (!fresh) {
        set_error_code(kErrMemory);
        return nullptr;
    }
    fresh->upper = ix->deepest;
    fresh->depth = depth;
    NodeBuffer* b = fresh.get();
    if (ix->deepest)
        ix->deepest->deeper = std::move(fresh);
    else
        ix->first = std::move(fresh);
    ix->deepest = b;
    return b;
}

// Largest step forward from the node read before that still counts as
// reading on in file order: a built tree numbers its nodes children first,
// so a walk passes from leaf to leaf with at most an inner node between. A
// step back counts up to the children of one node (keys per node + 1): a
// walk loads an inner node before its first child, which lies that far
// before it.
constexpr int32_t kAheadStep = 2;

bool ahead_holds(const IndexHandle* ix, int32_t n) {
    return ix->ahead_count > 0 && n >= ix->ahead_first && int64_t{n} - ix->ahead_first < ix->ahead_count;
}

uint8_t* ahead_node(IndexHandle* ix, int32_t n) {
    return ix->ahead.data() + size_t(n - ix->ahead_first) * kIndexNodeSize;
}

// Reads node n, which the store does not hold, into image: from the nodes
// read ahead, else from the file; when n follows closely the node read
// before, the nodes from n on (up to the next free node, as many as the
// read-ahead bytes take) in one read. False when it cannot be read.
// Marks the loads of a walk while it lives.
struct Walking {
    IndexHandle* ix;
    explicit Walking(IndexHandle* index) : ix(index) { ix->walking = true; }
    ~Walking() { ix->walking = false; }
    Walking(const Walking&) = delete;
    Walking& operator=(const Walking&) = delete;
};

bool read_node_bytes(IndexHandle* ix, int32_t n, uint8_t* image) {
    const int32_t before = ix->last_read;
    ix->last_read = n;
    if (ahead_holds(ix, n)) {
        std::memcpy(image, ahead_node(ix, n), kIndexNodeSize);
        return true;
    }
    const int64_t room = int64_t(ix->read_ahead_bytes / kIndexNodeSize);
    const bool reading_on = before > 0 && (n > before ? n - before <= kAheadStep : before - n <= ix->header.keys_per_node + 1);
    // A node a little past the nodes read ahead: the walk goes on through the
    // file, loading an inner node before the children that lie before it, so
    // the next read starts half its room before that node.
    const int64_t ahead_end = int64_t{ix->ahead_first} + ix->ahead_count;   // first node after them
    const bool past_ahead = ix->ahead_count > 0 && n >= ahead_end && n < ahead_end + room;
    const int64_t from = past_ahead ? std::max<int64_t>({int64_t{1}, n - room / 2, ahead_end - room / 2}) : n;
    const int64_t last = std::min<int64_t>(int64_t{ix->header.next_free_node} - 1, from + room - 1);
    if (ix->walking && room >= 2 && (reading_on || past_ahead) && last > n) {
        const auto want = size_t(last - from + 1);
        if (ix->ahead.size() < size_t(room) * kIndexNodeSize) {
            try {
                ix->ahead.resize(size_t(room) * kIndexNodeSize);
            } catch (const std::bad_alloc&) {
                ix->ahead_count = 0;
            }
        }
        if (ix->ahead.size() >= want * kIndexNodeSize) {
            ix->ahead_count = 0;
            const size_t got = kept(ix, plat::read_exact_at(ix->file, ix->ahead.data(), want * kIndexNodeSize,
                                                            from * kIndexNodeSize))
                                   .done;
            // Whole nodes only; a file cut short ends with the last whole one.
            if (got / kIndexNodeSize > size_t(n - from)) {
                ix->ahead_first = int32_t(from);
                ix->ahead_count = int32_t(got / kIndexNodeSize);
                // A node the store holds may be newer than the file's (changed
                // and not yet written): the store's bytes go in its place, and
                // every later change is applied here too (idx_write_node).
                if (ix->store->size() > 0)
                    for (int32_t k = 0; k < ix->ahead_count; ++k)
                        if (const uint8_t* held = ix->store->peek(ix->ahead_first + k))
                            std::memcpy(ahead_node(ix, ix->ahead_first + k), held, kIndexNodeSize);
                std::memcpy(image, ahead_node(ix, n), kIndexNodeSize);
                return true;
            }
            ix->ahead_count = 0;
        }
    }
    return kept(ix, plat::read_exact_at(ix->file, image, kIndexNodeSize, int64_t{n} * kIndexNodeSize)).ok();
}

}  // namespace

NodeBuffer* idx_load_node(IndexHandle* ix, int32_t n) {
    NodeBuffer* parent = ix->current;
    if (n != 0 && (n < 0 || n >= ix->header.next_free_node || (parent && parent->node == n))) {
        set_error_code(kErrShortRead);   // a child number that cannot be right
        ix->failed_node = n;
        return nullptr;
    }
    NodeBuffer* b = parent ? parent->deeper.get() : ix->first.get();
    if (b == nullptr && (b = append_buffer(ix)) == nullptr) return nullptr;
    if (n != 0 && n != b->node) {
        b->node = n;
        const uint8_t* held = ix->store->find(n);
        if (held) std::memcpy(b->image, held, kIndexNodeSize);
        const bool read = held || read_node_bytes(ix, n, b->image);
        const int32_t c = b->count();
        if (!read || c < 0 || c > ix->header.keys_per_node) {
            // The buffer holds no faithful node now: forget which one it was.
            b->node = 0;
            set_error_code(kErrShortRead);
            ix->failed_node = n;
            return nullptr;
        }
        if (!held && !ix->store->put(ix->file, n, b->image, false, &ix->cause)) note_store_failure(ix);
    }
    ix->current = b;
    return b;
}

NodeBuffer* idx_new_node(IndexHandle* ix, int32_t n) {
    NodeBuffer* b = idx_load_node(ix, 0);
    if (b) b->node = n;
    return b;
}

void idx_write_node(IndexHandle* ix, NodeBuffer* b) {
    if (b->node < 1) {   // node 0 is the header
        set_error_code(kErrShortWrite);
        return;
    }
    // The nodes read ahead stay as the file will be.
    if (ahead_holds(ix, b->node)) std::memcpy(ahead_node(ix, b->node), b->image, kIndexNodeSize);
    if (!ix->store->put(ix->file, b->node, b->image, true, &ix->cause)) note_store_failure(ix);
}

bool idx_read_node(IndexHandle* ix, int32_t n, uint8_t* image) {
    if (const uint8_t* held = ix->store->find(n)) {
        std::memcpy(image, held, kIndexNodeSize);
        return true;
    }
    if (n < 1 || n >= ix->header.next_free_node)
        return kept(ix, plat::read_exact_at(ix->file, image, kIndexNodeSize, int64_t{n} * kIndexNodeSize)).ok();
    Walking walking(ix);
    return read_node_bytes(ix, n, image);
}

int idx_truncate(IndexHandle* ix) {
    ix->store->clear();
    ix->ahead_count = 0;
    ix->last_read = 0;
    if (plat::file_truncate(ix->file, 0, &ix->cause) == 0) return 0;
    ix->write_failed = true;   // what the file holds is not known: its store is not kept
    return -1;
}

// ---- Search and walks ---------------------------------------------------------

namespace {

// The bytes of a search key of len bytes that a comparison looks at.
size_t compared_bytes(const IndexHandle* ix, int32_t len) {
    return size_t(std::clamp(len, 0, std::max(ix->header.key_length, 0)));
}

// idx_compare of key against the entry key at entry (none: 1); n from compared_bytes.
int compare_key(const IndexHandle* ix, const void* key, size_t n, const uint8_t* entry) {
    if (entry == nullptr) return 1;
    if (ix->header.key_kind == 1) {
        const double d = le::get_double(static_cast<const uint8_t*>(key)) - le::get_double(entry);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    const int r = n > 0 ? std::memcmp(key, entry, n) : 0;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

int idx_compare(IndexHandle* ix, const void* key, int32_t len) {
    return compare_key(ix, key, compared_bytes(ix, len), ix->cursor_key);
}

namespace {

// idx_find's descent. failed tells that a node could not be loaded; there is no
// cursor then.
int32_t find_from_root(IndexHandle* ix, const void* key, int32_t len, bool& failed) {
    failed = false;
    const int32_t E = entry_size(ix);
    const size_t n = compared_bytes(ix, len);
    NodeBuffer* b = load_root(ix);
    while (b != nullptr) {
        const int32_t c = b->count();
        int32_t pos = 0;
        int32_t child = 0;
        for (; pos < c; ++pos) {
            ix->cursor_key = b->key(pos, E);
            const int cmp = compare_key(ix, key, n, ix->cursor_key);
            if (cmp > 0) continue;
            if (cmp == 0 && b->record(pos, E) != 0) {
                b->position = pos;
                return b->record(pos, E);
            }
            child = b->child(pos, E);
            break;
        }
        if (pos == c) child = b->child(c, E);
        b->position = pos;
        if (child == 0) return 0;
        b = idx_load_node(ix, child);
    }
    failed = true;
    drop_cursor(ix);
    return 0;
}

}  // namespace

bool idx_at_stray_entry(const IndexHandle* ix) {
    const NodeBuffer* b = ix->current;
    if (b == nullptr || b->position < 0 || b->position >= b->count()) return false;
    const int32_t E = entry_size(ix);
    return b->child(b->position, E) == 0 && b->record(b->position, E) == 0;
}

int32_t idx_find(IndexHandle* ix, const void* key, int32_t len) {
    if (!tree_ready(ix)) return 0;
    bool failed = false;
    return find_from_root(ix, key, len, failed);
}

int32_t idx_first(IndexHandle* ix) {
    if (!tree_ready(ix)) return 0;
    Walking walking(ix);
    const int32_t E = entry_size(ix);
    for (NodeBuffer* b = load_root(ix); b != nullptr;) {
        b->position = 0;
        const int32_t child = b->child(0, E);
        if (child == 0) {
            ix->cursor_key = b->key(0, E);
            return b->count() > 0 ? b->record(0, E) : 0;
        }
        b = idx_load_node(ix, child);
    }
    drop_cursor(ix);
    return 0;
}

int32_t idx_last(IndexHandle* ix) {
    if (!tree_ready(ix)) return 0;
    Walking walking(ix);
    const int32_t E = entry_size(ix);
    for (NodeBuffer* b = load_root(ix); b != nullptr;) {
        const int32_t c = b->count();
        b->position = c;
        const int32_t child = b->child(c, E);
        if (child == 0) {
            b->position = c - 1;
            // An empty leaf below the root (a unique build over duplicates ends
            // with one) holds no last entry: the entry before it is the last.
            if (c == 0) return b->upper != nullptr ? idx_prev(ix) : 0;
            ix->cursor_key = b->key(c - 1, E);
            return b->record(c - 1, E);
        }
        b = idx_load_node(ix, child);
    }
    drop_cursor(ix);
    return 0;
}

int32_t idx_next(IndexHandle* ix) {
    Walking walking(ix);
    const int32_t E = entry_size(ix);
    int loads = 0;
    while (NodeBuffer* b = ix->current) {
        const int32_t c = b->count();
        int32_t pos = ++b->position;
        int32_t child = 0;
        for (; pos < c; b->position = ++pos) {
            const int32_t record = b->record(pos, E);
            if (record != 0) {
                ix->cursor_key = b->key(pos, E);
                return record;
            }
            child = b->child(pos, E);
            if (child != 0) break;
            ++ix->stray_entries;   // a leaf entry without a record: passed over
        }
        if (pos <= c) child = b->child(pos, E);
        if (child != 0) {
            NodeBuffer* d = ++loads <= kWalkLoadBudget ? idx_load_node(ix, child) : nullptr;
            if (d == nullptr) {
                if (loads > kWalkLoadBudget) set_error_code(kErrShortRead);
                drop_cursor(ix);
                return 0;
            }
            d->position = -1;
            continue;
        }
        ix->current = b->upper;
    }
    return 0;
}

int32_t idx_prev(IndexHandle* ix) {
    Walking walking(ix);
    const int32_t E = entry_size(ix);
    int loads = 0;
    while (NodeBuffer* b = ix->current) {
        const int32_t c = b->count();
        int32_t pos = --b->position;
        int32_t child = 0;
        for (; pos >= 0; b->position = --pos) {
            if (pos < c) {
                const int32_t record = b->record(pos, E);
                if (record != 0) {
                    ix->cursor_key = b->key(pos, E);
                    return record;
                }
            }
            child = b->child(pos, E);
            if (child != 0) break;
            if (pos < c) ++ix->stray_entries;   // a leaf entry without a record: passed over
        }
        if (pos >= 0 && child != 0) {
            NodeBuffer* d = ++loads <= kWalkLoadBudget ? idx_load_node(ix, child) : nullptr;
            if (d == nullptr) {
                if (loads > kWalkLoadBudget) set_error_code(kErrShortRead);
                drop_cursor(ix);
                return 0;
            }
            d->position = d->count() + 1;
            continue;
        }
        ix->current = b->upper;
    }
    return 0;
}

// ---- The walk over every entry, in file order ------------------------------------

namespace {

// Memory a walk of the whole file may take for its picture of the tree, and
// the bytes it reads at once.
constexpr size_t kWalkAllMaxBytes = size_t{32} << 20;
constexpr size_t kWalkAllReadBytes = 256 * 1024;

constexpr int32_t kNotPlain = 0, kLeaf = 1, kInner = 2;

// Room for values, not cleared (each is written before it is read), kept
// from walk to walk while the walk's memory is small.
struct Values {
    std::unique_ptr<int32_t[]> block;
    size_t room = 0;
    int32_t* data() const { return block.get(); }
    size_t capacity() const { return room; }
    // Room for n values; false without the memory.
    bool reserve(size_t n) {
        if (room >= n) return true;
        block.reset();
        room = 0;
        block.reset(new (std::nothrow) int32_t[std::max<size_t>(n, 1)]);
        if (block) room = n;
        return room >= n;
    }
};

// The picture of the tree: node n as slot n, a fixed number of values
// (keys per node + 2) from n times that on, so that a walk finds a node in
// one place. Value 0: the count of the values after it times 4, plus the
// node's kind; then the records of a leaf, or the children of an inner node.
// A node that cannot be walked plainly is kNotPlain and has no values.
struct FileTree {
    Values nodes;
    size_t stride = 0;            // values a slot
    Values order;                 // the records of every leaf entry, in key order
    size_t order_count = 0;
    Values levels;                // the nodes of one level in key order, and of the next
    std::vector<uint8_t> chunk;   // the bytes of one read
    std::vector<uint64_t> seen;   // a bit a node: reached by the walk

    const int32_t* slot(int32_t n) const { return nodes.data() + size_t(n) * stride; }
    int32_t* slot(int32_t n) { return nodes.data() + size_t(n) * stride; }
    static int32_t kind(const int32_t* slot) { return slot[0] & 3; }
    static int32_t values(const int32_t* slot) { return slot[0] >> 2; }

    size_t bytes() const {
        return (nodes.capacity() + order.capacity() + levels.capacity()) * sizeof(int32_t) + chunk.capacity() +
               seen.capacity() * sizeof(uint64_t);
    }
};

// The memory of the last walk, kept for the next one when it is small: a walk
// in memory that found its pages anew every time would spend much of its time
// on them.
constexpr size_t kWalkAllKeptBytes = size_t{8} << 20;

FileTree& walk_memory() {
    static auto* kept = new FileTree();
    return *kept;
}

// Reads nodes 1..N of the file in large reads and takes in each, counting
// the entries of the leaves; false when the file cannot be read so far.
bool read_file_tree(IndexHandle* ix, int32_t n_nodes, FileTree& t, int64_t& leaf_entries) {
    const int32_t E = entry_size(ix);
    const int32_t m = ix->header.keys_per_node;
    const size_t per_read = std::max(ix->read_ahead_bytes, kWalkAllReadBytes) / kIndexNodeSize;
    std::vector<uint8_t>& chunk = t.chunk;
    chunk.resize(per_read * kIndexNodeSize);
    t.stride = size_t(m) + 2;
    if (!t.nodes.reserve((size_t(n_nodes) + 1) * t.stride)) return false;   // every slot walked is written first
    leaf_entries = 0;
    // The nodes the store holds, in order: their bytes are taken from it.
    std::vector<int32_t> held = ix->store->nodes();
    std::sort(held.begin(), held.end());
    size_t next_held = 0;
    for (int64_t first = 1; first <= n_nodes; first += int64_t(per_read)) {
        const auto count = size_t(std::min<int64_t>(int64_t(per_read), n_nodes - first + 1));
        if (!kept(ix, plat::read_exact_at(ix->file, chunk.data(), count * kIndexNodeSize, first * kIndexNodeSize)).ok())
            return false;
        for (size_t k = 0; k < count; ++k) {
            const auto n = int32_t(first + int64_t(k));
            const uint8_t* img = chunk.data() + k * kIndexNodeSize;
            while (next_held < held.size() && held[next_held] < n) ++next_held;
            if (next_held < held.size() && held[next_held] == n) img = ix->store->peek(n);
            int32_t* slot = t.slot(n);
            slot[0] = kNotPlain;
            const int32_t c = le::get32(img + kNodeCount);
            if (c < 0 || c > m) continue;
            int32_t zero_children = 0, records = 0;
            for (int32_t i = 0; i <= c; ++i) {
                const int32_t child = le::get32(img + kNodeChild + i * E);
                zero_children += child == 0;
                slot[1 + i] = child;
            }
            if (zero_children == c + 1) {
                for (int32_t i = 0; i < c; ++i) slot[1 + i] = le::get32(img + kNodeRecord + i * E);
                slot[0] = c << 2 | kLeaf;
                leaf_entries += c;
                continue;
            }
            for (int32_t i = 0; i < c; ++i) records += le::get32(img + kNodeRecord + i * E) != 0;
            if (zero_children == 0 && records == 0) slot[0] = (c + 1) << 2 | kInner;
        }
    }
    return true;
}

// Walks the tree from the root in memory, a level at a time, checking that
// it can be walked plainly, and lists the records of its leaf entries in key
// order; false when it cannot be walked plainly. Each level lists its nodes
// in key order (the children of the level above, one node after another),
// so the nodes a level will look at are known ahead and asked for early.
bool order_file_tree(const IndexHandle* ix, int32_t n_nodes, FileTree& t) {
    const int32_t root = ix->header.root_node;
    if (root < 1 || root > n_nodes) return false;
    std::vector<uint64_t>& seen = t.seen;
    seen.assign(size_t(n_nodes) / 64 + 1, 0);
    auto first_visit = [&](int32_t n) {
        uint64_t& word = seen[size_t(n) / 64];
        const uint64_t bit = uint64_t{1} << (n % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    };
    constexpr size_t kAhead = 16;   // nodes asked for before they are looked at
    // Each node is listed once (first_visit): a level holds at most every node.
    int32_t* level = t.levels.data();
    int32_t* below = level + n_nodes + 1;
    size_t level_size = 1, below_size = 0;
    level[0] = root;
    first_visit(root);
    int32_t* order = t.order.data();
    for (int depth = 1;; ++depth) {
        const int32_t kind = FileTree::kind(t.slot(level[0]));
        if (kind == kNotPlain || (kind == kInner && depth >= kIndexMaxDepth)) return false;
        below_size = 0;
        for (size_t i = 0; i < level_size; ++i) {
            if (i + kAhead < level_size) __builtin_prefetch(t.slot(level[i + kAhead]));
            const int32_t* slot = t.slot(level[i]);
            const int32_t count = FileTree::values(slot);
            const int32_t* vals = slot + 1;
            // Every leaf lies at one depth: a level is all leaves or all inner nodes.
            if (FileTree::kind(slot) != kind || count == 0) return false;
            if (kind == kLeaf) {
                // Leaves reached once each: their entries fit the order's room.
                for (int32_t k = 0; k < count; ++k) {
                    if (vals[k] < 1) return false;
                    order[t.order_count++] = vals[k];
                }
                continue;
            }
            for (int32_t k = 0; k < count; ++k) {
                const int32_t child = vals[k];
                if (child < 1 || child > n_nodes || !first_visit(child)) return false;
                below[below_size++] = child;
            }
        }
        if (kind == kLeaf) return true;
        std::swap(level, below);
        level_size = below_size;
    }
}

// Leaf entries of node n's subtree.
int64_t entries_below(const FileTree& t, int32_t n) {
    const int32_t* slot = t.slot(n);
    if (FileTree::kind(slot) == kLeaf) return FileTree::values(slot);
    int64_t sum = 0;
    for (int32_t i = 0; i < FileTree::values(slot); ++i) sum += entries_below(t, slot[1 + i]);
    return sum;
}

// Puts the cursor where a walk from idx_first on stands at leaf entry k (from
// 0, below the number of entries): the nodes from the root down in the node
// buffers, each with its position.
void place_cursor(IndexHandle* ix, const FileTree& t, int64_t k) {
    const int32_t E = entry_size(ix);
    const bool last = k == int64_t(t.order_count) - 1;
    drop_cursor(ix);
    int32_t n = ix->header.root_node;
    for (int depth = 0; depth < kIndexMaxDepth; ++depth) {
        NodeBuffer* b = idx_load_node(ix, n);
        if (b == nullptr) {
            drop_cursor(ix);
            return;
        }
        const int32_t* slot = t.slot(n);
        const int32_t values = FileTree::values(slot);
        if (FileTree::kind(slot) == kLeaf) {
            b->position = last ? values - 1 : int32_t(k);
            ix->cursor_key = b->key(b->position, E);
            return;
        }
        int32_t pos = last ? values - 1 : 0;
        for (; pos + 1 < values; ++pos) {
            const int64_t below = entries_below(t, slot[1 + pos]);
            if (k < below) break;
            k -= below;
        }
        b->position = pos;
        n = slot[1 + pos];
    }
}

}  // namespace

void idx_release_walk_memory() { walk_memory() = FileTree(); }

int idx_walk_all(IndexHandle* ix, EntryVisitor& visit) {
    if (!tree_ready(ix) || ix->read_ahead_bytes < size_t(kIndexNodeSize) || ix->header.next_free_node < 2) return 0;
    const int32_t n_nodes = ix->header.next_free_node - 1;
    // A store that holds every node walks without reading the file.
    if (ix->store->size() >= size_t(n_nodes)) return 0;
    // The picture takes a slot a node and two values more for the levels,
    // then a value a record for the order.
    const size_t slots_bytes = (size_t(n_nodes) + 1) * (size_t(ix->header.keys_per_node) + 4) * sizeof(int32_t);
    if (slots_bytes > kWalkAllMaxBytes) return 0;
    FileTree& t = walk_memory();
    t.order_count = 0;
    struct Release {
        FileTree& t;
        ~Release() {
            if (t.bytes() > kWalkAllKeptBytes) t = FileTree();
        }
    } release{t};
    try {
        int64_t leaf_entries = 0;
        if (!read_file_tree(ix, n_nodes, t, leaf_entries)) return 0;
        if (slots_bytes + size_t(leaf_entries) * sizeof(int32_t) > kWalkAllMaxBytes ||
            !t.order.reserve(size_t(leaf_entries)) || !t.levels.reserve(2 * (size_t(n_nodes) + 1)) ||
            !order_file_tree(ix, n_nodes, t))
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const size_t stopped = visit.visit_all(t.order.data(), t.order_count);
    if (stopped < t.order_count) {
        place_cursor(ix, t, int64_t(stopped));
        return 2;
    }
    // Past the end: the last entry's node buffers and key, no cursor.
    place_cursor(ix, t, int64_t(t.order_count) - 1);
    drop_cursor(ix);
    return 1;
}

// ---- Insert and delete --------------------------------------------------------

void idx_insert(IndexHandle* ix, const void* key, int32_t record) {
    if (!tree_ready(ix)) return;
    const int32_t kl = ix->header.key_length;
    const int32_t E = ix->header.entry_size;
    const int32_t m = ix->header.keys_per_node;
    bool failed = false;
    const int32_t found = find_from_root(ix, key, kl, failed);
    if (failed) return;
    if (found != 0 && ix->header.unique) {
        set_error_code(kErrDuplicateKey);
        return;
    }
    NodeBuffer* node = ix->current;   // the leaf; its position is the new entry's place
    if (node == nullptr) return;
    int32_t p = node->position;

    // Whatever a split needs is made sure of before anything changes: node
    // numbers, and the buffer of a new root when every node up to the root is
    // full. So a failure here leaves the index as it was.
    int32_t splits = 0;
    bool to_root = true;
    for (NodeBuffer* b = node; b != nullptr; b = b->upper) {
        if (b->count() < m) {
            to_root = false;
            break;
        }
        ++splits;
    }
    const int32_t new_nodes = splits + (to_root ? 1 : 0);
    if (ix->header.next_free_node > INT32_MAX - new_nodes) {
        set_error_code(kErrShortWrite);
        return;
    }
    if (to_root && node->deeper == nullptr && append_buffer(ix) == nullptr) return;

    uint8_t k[kIndexMaxKeyLength];
    std::memcpy(k, key, size_t(kl));
    int32_t r = record;
    int32_t right = 0;
    for (int round = 0; round <= kIndexMaxDepth; ++round) {
        if (node == nullptr) {
            // The split went past the root: a new root over the old one.
            const int32_t old_root = ix->header.root_node;
            node = idx_new_node(ix, ix->header.next_free_node);
            if (node == nullptr) return;
            ++ix->header.next_free_node;
            set_count(node, 0);
            set_child(node, 0, E, old_root);
            node->position = 0;
            ix->header.root_node = node->node;
            ix->header_dirty = true;
            p = 0;
        }
        uint8_t* img = node->image;
        const int32_t c = node->count();
        if (p < 0 || p > c) {   // a path the descent cannot have left
            set_error_code(kErrShortRead);
            return;
        }
        // Open a gap at p: records and keys of p.. and the last child move one
        // entry on; the child of entry p stays.
        std::memmove(img + kNodeRecord + (p + 1) * E, img + kNodeRecord + p * E, size_t(c - p) * size_t(E));
        set_record(node, p, E, r);
        std::memcpy(img + kNodeKey + p * E, k, size_t(kl));
        set_child(node, p + 1, E, right);
        const int32_t grown = c + 1;
        if (grown <= m) {
            set_count(node, grown);
            idx_write_node(ix, node);
            return;
        }
        // Split: the left part keeps the node number, the right part takes a new one.
        const int32_t h = (grown + 1) / 2;
        uint8_t separator[kIndexMaxKeyLength];
        std::memcpy(separator, img + kNodeKey + (h - 1) * E, size_t(kl));
        set_count(node, round == 0 ? h : h - 1);
        idx_write_node(ix, node);
        node->node = ix->header.next_free_node++;
        ix->header_dirty = true;
        std::memmove(img + kNodeChild, img + kNodeChild + h * E, size_t(grown - h) * size_t(E) + 4);
        set_count(node, grown - h);
        idx_write_node(ix, node);

        r = 0;
        std::memcpy(k, separator, size_t(kl));
        right = node->node;
        node = node->upper;
        p = node ? node->position : 0;
    }
}

void idx_delete(IndexHandle* ix) {
    if (ix == nullptr || ix->current == nullptr || !sizes_are_sound(ix->header)) return;
    const int32_t kl = ix->header.key_length;
    const int32_t E = ix->header.entry_size;
    uint8_t replacement[kIndexMaxKeyLength];
    bool replacing = false;
    NodeBuffer* node = ix->current;
    for (int round = 0; node != nullptr && round <= kIndexMaxDepth; ++round, node = node->upper) {
        uint8_t* img = node->image;
        const int32_t c = node->count();
        const int32_t p = node->position;
        if (replacing) {
            // The changed subtree's greatest key becomes its copy here, unless the
            // subtree is this node's last child, which has no key in it.
            if (p >= 0 && p < c) {
                std::memcpy(img + kNodeKey + p * E, replacement, size_t(kl));
                idx_write_node(ix, node);
                return;
            }
            continue;
        }
        if (c == 0) {   // the only child has become empty
            set_child(node, 0, E, 0);
            idx_write_node(ix, node);
            continue;
        }
        if (p < 0 || p > c) return;   // no entry at the cursor
        if (p == c - 1 && node->child(p, E) == 0) {   // last entry of a leaf
            set_count(node, c - 1);
            if (c - 1 > 0) {
                std::memcpy(replacement, img + kNodeKey + (c - 2) * E, size_t(kl));
                replacing = true;
            }
            idx_write_node(ix, node);
            continue;
        }
        if (p == c) {   // the emptied child was the last child
            set_count(node, c - 1);
            std::memcpy(replacement, img + kNodeKey + (c - 1) * E, size_t(kl));
            replacing = true;
            idx_write_node(ix, node);
            continue;
        }
        std::memmove(img + kNodeChild + p * E, img + kNodeChild + (p + 1) * E, size_t(c - p - 1) * size_t(E) + 4);
        set_count(node, c - 1);
        idx_write_node(ix, node);
        return;
    }
}

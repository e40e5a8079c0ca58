#include "engine/node_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/index_file.h"
#include "platform/byte_order.h"

namespace {

// A leaf has no children: the child of its first entry (or its last child,
// when it has no entry) is 0.
bool is_leaf(const uint8_t* image) { return le::get32(image + kNodeChild) == 0; }

}  // namespace

NodeStore::NodeStore(int capacity)
    : capacity_(capacity >= 0 && capacity <= kNodeStoreCapacity ? capacity : kNodeStoreCapacity) {}

// The pointer leads into the slot itself, so it is good only until a later put reuses that slot or
// clear empties the store.
const uint8_t* NodeStore::find(int32_t node) {
    auto it = map_.find(node);
    if (it == map_.end()) return nullptr;
    unlink(it->second);
    push_front(it->second);
    return slots_[size_t(it->second)].image;
}

const uint8_t* NodeStore::peek(int32_t node) const {
    auto it = map_.find(node);
    return it == map_.end() ? nullptr : slots_[size_t(it->second)].image;
}

std::vector<int32_t> NodeStore::nodes() const {
    std::vector<int32_t> held;
    held.reserve(map_.size());
    for (const auto& entry : map_) held.push_back(entry.first);
    return held;
}

bool NodeStore::put(int fd, int32_t node, const uint8_t* image, bool changed, plat::FileError* cause) {
    if (capacity_ == 0) {
        // Nothing is held: a changed node goes to the file at once.
        if (!changed) return true;
        return plat::moved_all(plat::write_exact_at(fd, image, kIndexNodeSize, int64_t{node} * kIndexNodeSize), cause);
    }
    bool ok = true;
    int i;
    auto it = map_.find(node);
    if (it != map_.end()) {
        i = it->second;
        unlink(i);
    } else {
        // A full store gives up the leaf used longest ago (the inner node when
        // it holds no leaf), writing every changed node first when that one
        // is changed. Nodes that could not be written stay held: the store
        // then grows by a slot instead.
        const bool full = slots_.size() >= size_t(capacity_);
        const int victim = leaves_.tail >= 0 ? leaves_.tail : inner_.tail;
        if (full && slots_[size_t(victim)].changed) ok = flush(fd, cause);
        if (!full || !ok) {
            slots_.emplace_back();
            i = int(slots_.size()) - 1;
        } else {
            i = victim;
            unlink(i);
            map_.erase(slots_[size_t(i)].node);
        }
        map_.emplace(node, i);
    }
    Slot& s = slots_[size_t(i)];
    s.node = node;
    std::memcpy(s.image, image, kIndexNodeSize);
    s.leaf = is_leaf(image);
    if (changed && !s.changed) {
        s.changed = true;
        changed_.push_back(i);
    }
    push_front(i);
    return ok;
}

bool NodeStore::flush(int fd, plat::FileError* cause) {
    if (changed_.empty()) return true;
    std::vector<int> dirty;
    dirty.swap(changed_);
    std::sort(dirty.begin(), dirty.end(), [&](int a, int b) { return slots_[size_t(a)].node < slots_[size_t(b)].node; });
    constexpr size_t kRunNodes = 64;
    std::vector<uint8_t> run;   // the nodes of a run of more than one, one after another
    bool ok = true;
    for (size_t at = 0; at < dirty.size();) {
        const int32_t first = slots_[size_t(dirty[at])].node;
        size_t n = 1;
        while (at + n < dirty.size() && n < kRunNodes && slots_[size_t(dirty[at + n])].node == first + int32_t(n)) ++n;
        // A node alone goes from its slot.
        const uint8_t* bytes_from = slots_[size_t(dirty[at])].image;
        if (n > 1) {
            run.resize(std::min(dirty.size(), kRunNodes) * kIndexNodeSize);
            for (size_t k = 0; k < n; ++k)
                std::memcpy(run.data() + k * kIndexNodeSize, slots_[size_t(dirty[at + k])].image, kIndexNodeSize);
            bytes_from = run.data();
        }
        const int64_t offset = int64_t{first} * kIndexNodeSize;
        const size_t bytes = n * kIndexNodeSize;
        if (plat::moved_all(plat::write_exact_at(fd, bytes_from, bytes, offset), cause)) {
            for (size_t k = 0; k < n; ++k) slots_[size_t(dirty[at + k])].changed = false;
        } else {
            // Still changed: the next flush writes them again.
            changed_.insert(changed_.end(), dirty.begin() + long(at), dirty.begin() + long(at + n));
            ok = false;
        }
        at += n;
    }
    // The list's room stays for the next changes.
    if (changed_.empty()) {
        dirty.clear();
        changed_.swap(dirty);
    }
    return ok;
}

void NodeStore::clear() {
    slots_.clear();
    map_.clear();
    leaves_ = inner_ = Recency{};
    changed_.clear();
}

void NodeStore::unlink(int i) {
    Slot& s = slots_[size_t(i)];
    Recency& r = list_of(s);
    if (s.prev >= 0) slots_[size_t(s.prev)].next = s.next; else r.head = s.next;
    if (s.next >= 0) slots_[size_t(s.next)].prev = s.prev; else r.tail = s.prev;
    s.prev = s.next = -1;
}

void NodeStore::push_front(int i) {
    Slot& s = slots_[size_t(i)];
    Recency& r = list_of(s);
    s.prev = -1;
    s.next = r.head;
    if (r.head >= 0) slots_[size_t(r.head)].prev = i;
    r.head = i;
    if (r.tail < 0) r.tail = i;
}

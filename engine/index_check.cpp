// Checker of an index file's B-tree; what it checks is listed in index_check.h,
// the node layout is drawn in index_file.h.
#include "engine/index_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "engine/digest.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

using Key = std::array<uint8_t, kIndexMaxKeyLength>;

// What visit hands up to the parent node, which holds it against the key it keeps for that child.
// max means something only when any is true.
struct Summary {
    bool any = false;   // the subtree holds at least one leaf entry
    Key max{};
};

// Walks the tree depth first, children from left to right, so leaf entries come up in key order.
// The state for seen nodes, leaf depth and previous key runs through the whole recursion and is
// not reset, so an object serves one run.
class TreeChecker {
public:
    TreeChecker(IndexHandle* ix, std::function<void(int32_t, const uint8_t*)> each)
        : ix_(ix), h_(ix->header), E_(h_.entry_size), m_(h_.keys_per_node), kl_(h_.key_length), each_(std::move(each)) {}

    // The header is judged before any node is read: visit computes every field offset from the
    // entry size and bounds every count by the keys per node. A header that fails ends the check
    // with that single problem.
    std::vector<std::string> run() {
        if (h_.key_length < 1 || h_.key_length > kIndexMaxKeyLength || h_.entry_size != idx_entry_size(kl_) ||
            h_.keys_per_node != idx_keys_per_node(kl_) || (h_.key_kind != 0 && h_.key_kind != 1) ||
            (h_.key_kind == 1 && kl_ != 8)) {
            problem("header: key length " + std::to_string(kl_) + ", entry size " + std::to_string(E_) +
                    ", keys per node " + std::to_string(m_) + ", key kind " + std::to_string(h_.key_kind) +
                    " do not fit together");
            return problems_;
        }
        if (ix_->file < 0) {
            problem("index file is not open");
            return problems_;
        }
        if (h_.root_node < 1 || h_.root_node >= h_.next_free_node) {
            problem("header: root node " + std::to_string(h_.root_node) + " outside 1.." +
                    std::to_string(int64_t{h_.next_free_node} - 1));
            return problems_;
        }
        // The root counts as reached from the start, so a child pointing back to it is reported
        // instead of walked again.
        seen_.insert(h_.root_node);
        visit(h_.root_node, 0);
        return problems_;
    }

private:
    void problem(std::string text) { problems_.push_back(std::move(text)); }

    // Search-order comparison of two keys, as the index compares them.
    int compare(const uint8_t* a, const uint8_t* b) const {
        // Numeric keys are ordered by the sign of their difference, the rule compare_key applies
        // in index_file.cpp; byte order of the stored doubles would not sort them.
        if (h_.key_kind == 1) {
            const double d = le::get_double(a) - le::get_double(b);
            return d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        return std::memcmp(a, b, size_t(kl_));
    }

    // Goes through idx_read_node, which prefers the bytes in the node store, so changes not yet
    // written to the file are checked too.
    bool read_node(int32_t n, uint8_t* image) { return idx_read_node(ix_, n, image); }

    // Checks node n and what lies below it, and returns the greatest key found there. A node that
    // cannot be read or interpreted returns an empty summary, so its parent may add a "holds no
    // entry" line to the same fault.
    Summary visit(int32_t n, int depth) {
        Summary sum;
        const std::string name = "node " + std::to_string(n);
        uint8_t img[kIndexNodeSize];
        if (!read_node(n, img)) {
            problem(name + ": cannot be read");
            return sum;
        }
        // The bound on the count must come before any entry is touched, since the accessors below
        // do no range check of their own.
        const int32_t c = le::get32(img + kNodeCount);
        if (c < 0 || c > m_) {
            problem(name + ": count " + std::to_string(c) + " outside 0.." + std::to_string(m_));
            return sum;
        }
        auto child = [&](int32_t i) { return le::get32(img + kNodeChild + i * E_); };
        auto record = [&](int32_t i) { return le::get32(img + kNodeRecord + i * E_); };
        auto key = [&](int32_t i) { return img + kNodeKey + i * E_; };

        // A node of c entries has c + 1 children. With c = 3, four zeros make a leaf, none an
        // inner node, and one to three a broken node. An empty leaf has c = 0 and one zero child.
        int32_t zero_children = 0;
        for (int32_t i = 0; i <= c; ++i) zero_children += child(i) == 0;
        if (zero_children == c + 1) {   // a leaf
            // The first leaf reached, the leftmost, sets the depth that later ones are measured
            // against.
            if (leaf_depth_ < 0)
                leaf_depth_ = depth;
            else if (depth != leaf_depth_)
                problem(name + ": leaf at depth " + std::to_string(depth) + ", other leaves at depth " +
                        std::to_string(leaf_depth_));
            for (int32_t i = 0; i < c; ++i) {
                if (record(i) < 1)
                    problem(name + " entry " + std::to_string(i) + ": record number " + std::to_string(record(i)));
                // prev_ outlives the leaf it came from, so the first entry of a leaf is also
                // compared with the last entry of the leaf before it.
                if (have_prev_) {
                    const int cmp = compare(prev_.data(), key(i));
                    if (cmp > 0)
                        problem(name + " entry " + std::to_string(i) + ": key lower than the key before it");
                    else if (cmp == 0 && h_.unique)
                        problem(name + " entry " + std::to_string(i) + ": key repeated in a unique index");
                }
                // Copied, not pointed to, because img ends with this call.
                std::memcpy(prev_.data(), key(i), size_t(kl_));
                have_prev_ = true;
                // Entries are handed on even when a problem was just noted for them. The key
                // points into img and is valid only during the call.
                if (each_) each_(record(i), key(i));
            }
            if (c > 0) {
                sum.any = true;
                std::memcpy(sum.max.data(), key(c - 1), size_t(kl_));
            }
            return sum;
        }
        if (zero_children != 0) {
            problem(name + ": some children are 0 and some are not");
            return sum;
        }
        // Depth counts from 0, so children may sit at kIndexMaxDepth - 1 at the most. This also
        // limits the recursion, where each call holds a whole node image on the stack.
        if (depth + 1 >= kIndexMaxDepth) {
            problem(name + ": tree deeper than " + std::to_string(kIndexMaxDepth) + " levels");
            return sum;
        }
        for (int32_t i = 0; i <= c; ++i) {
            const std::string at = name + (i < c ? " entry " + std::to_string(i) : " last child");
            const int32_t ch = child(i);
            if (i < c && record(i) != 0) problem(at + ": record number " + std::to_string(record(i)) + " in an inner node");
            if (i > 0 && i < c && compare(key(i - 1), key(i)) > 0) problem(at + ": key lower than the key before it");
            // Zero needs no test here, as a node with any zero child has already been turned away.
            // After a bad child the loop goes on with its siblings, so one run can report several
            // faults.
            if (ch >= h_.next_free_node || ch < 0) {
                problem(at + ": child " + std::to_string(ch) + " outside 1.." + std::to_string(int64_t{h_.next_free_node} - 1));
                continue;
            }
            if (ch == n) {
                problem(at + ": child is the node itself");
                continue;
            }
            // Lets each node be visited once at most, which makes the walk end even when children
            // form a cycle.
            if (!seen_.insert(ch).second) {
                problem(at + ": node " + std::to_string(ch) + " is reached more than once");
                continue;
            }
            const Summary below = visit(ch, depth + 1);
            // The last child that holds entries decides the maximum. With subtrees ending in 10
            // and 20 and an empty last child, the result stays 20.
            if (below.any) {
                sum.any = true;
                sum.max = below.max;
            }
            // The last child has no key beside it, so it is neither compared nor required to hold
            // an entry.
            if (i < c) {
                if (!below.any)
                    problem(at + ": subtree of node " + std::to_string(ch) + " holds no entry");
                else if (compare(key(i), below.max.data()) != 0)
                    problem(at + ": key differs from the greatest key of node " + std::to_string(ch) + "'s subtree");
            }
        }
        return sum;
    }

    IndexHandle* ix_;
    // Must stay declared before E_, m_ and kl_: members are initialized in declaration order, and
    // those three are read through it.
    const IndexHeader& h_;
    const int32_t E_, m_, kl_;
    std::function<void(int32_t, const uint8_t*)> each_;
    std::vector<std::string> problems_;
    std::unordered_set<int32_t> seen_;
    int leaf_depth_ = -1;
    bool have_prev_ = false;
    Key prev_{};
};

}  // namespace

std::vector<std::string> idx_check_tree(IndexHandle* index, std::vector<IndexEntry>* entries) {
    if (!entries) return TreeChecker(index, nullptr).run();
    entries->clear();
    // Clamped so that a negative length does not become a huge size; run rejects such a header
    // before the callback is used.
    const size_t length = size_t(std::max(index->header.key_length, 0));
    return TreeChecker(index, [entries, length](int32_t record, const uint8_t* key) {
               entries->push_back(IndexEntry{record, std::vector<uint8_t>(key, key + length)});
           }).run();
}

std::vector<std::string> idx_check_tree(IndexHandle* index,
                                        const std::function<void(int32_t record, const uint8_t* key)>& each) {
    return TreeChecker(index, each).run();
}

IndexAgainstTable idx_check_against_table(IndexHandle* index, const BuiltIndex& built,
                                          const std::vector<int32_t>& passed_over) {
    IndexAgainstTable out;
    auto wrong = [&out](std::string why) {
        // Keeps the first reason only, so the order of the calls to wrong below decides which one
        // is told.
        if (out.why.empty()) out.why = std::move(why);
    };
    // Binary search needs passed_over in ascending order.
    auto passed = [&](int32_t r) { return std::binary_search(passed_over.begin(), passed_over.end(), r); };
    // How often each record is named under its own key, at most 2. The
    // entries are held against the table as the walk hands them on, none
    // kept; the first thing wrong with them is told after the tree's.
    std::vector<uint8_t> named(size_t(std::max(built.records, 0)) + 1, 0);
    std::string entry_wrong;
    const size_t key_length = size_t(std::max(index->header.key_length, 0));
    const std::vector<std::string> problems = idx_check_tree(index, [&](int32_t record, const uint8_t* key) {
        // The range test comes first, as record then indexes both named and the built keys.
        if (record < 1 || record > built.records || passed(record)) {
            if (entry_wrong.empty())
                entry_wrong = "an entry names record " + std::to_string(record) + ", which the table does not hold";
            return;
        }
        // The lengths are compared first, so memcmp runs only over keys of equal size.
        if (key_length != size_t(built.key_length) || std::memcmp(key, built.key_of(record), key_length) != 0) {
            if (entry_wrong.empty())
                entry_wrong = "the entry of record " + std::to_string(record) + " carries another key than the record makes";
            return;
        }
        // Stops at 2, which is enough to tell none, one and several apart, and keeps the byte from
        // wrapping back to 0.
        if (named[size_t(record)] < 2) ++named[size_t(record)];
    });
    if (!problems.empty()) wrong(problems.front());
    if (index->header.key_length != built.key_length || index->header.key_kind != built.key_kind)
        wrong("its keys (" + std::to_string(index->header.key_length) + " bytes) are not those the table's records make (" +
              std::to_string(built.key_length) + " bytes)");
    if (!entry_wrong.empty()) wrong(entry_wrong);
    for (int32_t r = 1; r <= built.records; ++r) {
        // Deleted records may be in the index or not; their entries had only to carry the right
        // key. deleted counts from 0 and named from 1, so record 5 is deleted[4] and named[5].
        if (built.deleted[size_t(r - 1)] || passed(r) || named[size_t(r)] == 1) continue;
        out.hidden.push_back(r);
        wrong(named[size_t(r)] == 0 ? "record " + std::to_string(r) + " is not in it"
                                    : "record " + std::to_string(r) + " is in it more than once");
    }
    out.sound = out.why.empty();
    return out;
}

namespace {

Digest key_digest(const uint8_t* key, size_t length) {
    return Digester().add(std::string_view(reinterpret_cast<const char*>(key), length)).digest();
}

}  // namespace

// Works in two passes: the tree walk notes a count and a key digest for each record, then the
// table's records are read and held against them. The tree pass comes first, so a broken tree is
// refused without evaluating any key.
bool idx_sound_against_records(IndexHandle* index, TableHandle* table, const std::string& expression,
                               const std::vector<int32_t>& passed_over) {
    const int32_t n = std::max<int32_t>(table->header.record_count, 0);
    auto passed = [&](int32_t r) { return std::binary_search(passed_over.begin(), passed_over.end(), r); };
    const size_t key_length = size_t(std::max(index->header.key_length, 0));
    std::vector<uint8_t> named(size_t(n) + 1, 0);
    std::vector<Digest> keys(size_t(n) + 1);
    bool sound = true;
    const std::vector<std::string> problems = idx_check_tree(index, [&](int32_t record, const uint8_t* key) {
        // The walk has no way to be stopped from here, so after a failure the remaining entries
        // are just skipped.
        if (!sound) return;
        if (record < 1 || record > n || passed(record)) {
            sound = false;
            return;
        }
        const Digest d = key_digest(key, key_length);
        uint8_t& count = named[size_t(record)];
        // Only the latest digest is kept, so a differing earlier one has to be caught now. The
        // count test in the second pass would miss it for a deleted record.
        if (count > 0 && !(keys[size_t(record)] == d)) sound = false;   // one of the two is not the record's key
        keys[size_t(record)] = d;
        if (count < 2) ++count;
    });
    if (!sound || !problems.empty()) return false;
    int32_t kind = 0, length = 0;
    const bool read = idx_each_key(table, expression, kind, length, [&](int32_t r, const uint8_t* key, bool deleted) {
        if (!sound) return;
        const uint8_t count = named[size_t(r)];
        // A named record must match its key even when deleted; a live one that is not passed over
        // must also be named exactly once.
        if (count > 0 && (size_t(length) != key_length || !(keys[size_t(r)] == key_digest(key, size_t(length)))))
            sound = false;
        else if (!deleted && !passed(r) && count != 1)
            sound = false;
    });
    // Kind and length are compared here as well because a table without records gives the callback
    // nothing to compare.
    return read && sound && kind == index->header.key_kind && length == index->header.key_length;
}

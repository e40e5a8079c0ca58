// Table sessions: a table with its attached indexes, the controlling index and
// the current record. The files they touch are drawn in table_session.h.
#include "engine/table_session.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/index_build.h"
#include "platform/byte_order.h"

namespace {

TableSession* g_sessions = nullptr;   // open sessions, newest first
int g_skip_deleted = 0;

// Longest text turned into a number search key.
constexpr int32_t kNumberTextMax = 31;

// The walk holds the address of each link rather than a session, so the head g_sessions and an
// inner next are rewritten the same way. A session that is not in the list leaves the list
// unchanged. The destructor relies on this, because it also runs after a failed db_open and after
// db_close has already unlinked the session.
void unlink_session(TableSession* s) {
    for (TableSession** p = &g_sessions; *p != nullptr; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    s->next = nullptr;
}

int32_t record_count(const TableSession* s) { return s->table->header.record_count; }

// Field bytes of the record buffer (everything after the deletion mark).
uint8_t* field_bytes(TableHandle* t) { return t->record.data() + 1; }
size_t field_size(const TableHandle* t) { return t->record.empty() ? 0 : t->record.size() - 1; }

// Steps 3 to 5 of attaching: slot, count, controlling index.
int32_t attach(TableSession* s, IndexPtr index) {
    // Slots are numbered from 1: with index_count 0 the index goes into slot 1, and slot 0 stays
    // empty.
    s->indexes[static_cast<size_t>(s->index_count) + 1] = std::move(index);
    ++s->index_count;
    // The new index takes control and moves the session only while none controls. That is also the
    // case after db_select_index(s, 0), not just for the first index attached.
    if (s->controlling == 0) {
        s->controlling = s->index_count;
        db_go_top(s);
    }
    return s->index_count;
}

}  // namespace

TableSession::~TableSession() { unlink_session(this); }

void set_skip_deleted(int on) { g_skip_deleted = on; }
int skip_deleted() { return g_skip_deleted; }
const TableSession* db_open_sessions() { return g_sessions; }

// r is a record number, or 0 for a move that ran off the start. An empty table ignores r and gets
// both flags, so has_current() is false whatever was asked for.
void db_place_bof(TableSession* s, int32_t r) {
    if (record_count(s) == 0) {
        s->current = 1;
        s->before_first = 1;
        s->after_last = 1;
    } else if (r == 0) {
        s->current = 1;
        s->before_first = 1;
        s->after_last = 0;
    } else {
        s->current = r;
        s->before_first = 0;
        s->after_last = 0;
    }
}

void db_place_eof(TableSession* s, int32_t r) {
    int32_t n = record_count(s);
    if (n == 0) {
        s->current = 1;
        s->before_first = 1;
        s->after_last = 1;
    } else if (r == 0) {
        // From N + 1, db_skip by -1 in record-number order lands on record N. At the largest
        // int32_t the addition would overflow, so current stays at N there.
        s->current = n == std::numeric_limits<int32_t>::max() ? n : n + 1;
        s->before_first = 0;
        s->after_last = 1;
    } else {
        s->current = r;
        s->before_first = 0;
        s->after_last = 0;
    }
}

SessionPtr db_open(const std::string& path, bool read_only, IoOptions io, bool whole_records, OpenFailure* failure) {
    SessionPtr s(new (std::nothrow) TableSession);
    if (!s) {
        set_error_code(kErrMemory);
        if (failure) *failure = OpenFailure{kErrMemory, {}};
        return nullptr;
    }
    s->table = tbl_open(path, read_only, io, whole_records, failure);
    if (!s->table) return nullptr;   // tbl_open's code stays
    db_place_bof(s.get(), 1);
    // Linked only once the table is open, so a failed open never shows up in the list. The list
    // holds plain pointers; ownership stays with the returned SessionPtr.
    s->next = g_sessions;
    g_sessions = s.get();
    return s;
}

SessionPtr db_create(const std::string& path, const FieldSpec* fields, int count, IoOptions io,
                     OpenFailure* failure) {
    TablePtr t = tbl_create(path, fields, count, io, failure);
    if (!t) return nullptr;
    tbl_close(std::move(t));
    return db_open(path, false, io, false, failure);
}

void db_close(SessionPtr s) {
    if (!s) return;
    if (s->table) tbl_close(std::move(s->table));
    for (int32_t i = 1; i <= s->index_count; ++i) {
        auto& slot = s->indexes[static_cast<size_t>(i)];
        if (slot) idx_close(std::move(slot));
    }
    unlink_session(s.get());
}

int32_t db_attach_index(TableSession* s, const std::string& path, bool read_only, std::optional<IoOptions> io,
                        OpenFailure* failure) {
    if (s->index_count >= kSessionMaxIndexes) {
        set_error_code(kErrTooManyIndexes);
        if (failure) *failure = OpenFailure{kErrTooManyIndexes, {}};
        return 0;
    }
    IndexPtr index = idx_open(path, read_only, io.value_or(s->table->io), failure);
    if (!index) return 0;
    return attach(s, std::move(index));
}

int32_t db_create_index(TableSession* s, const std::string& path, const std::string& expression, int unique,
                        std::optional<IoOptions> io, OpenFailure* failure) {
    // Tested before idx_create, so that a session with ten indexes makes no file that it could not
    // attach.
    if (s->index_count >= kSessionMaxIndexes) {
        set_error_code(kErrTooManyIndexes);
        if (failure) *failure = OpenFailure{kErrTooManyIndexes, {}};
        return 0;
    }
    IndexPtr index = idx_create(path, expression, unique, io.value_or(s->table->io), failure);
    if (!index) return 0;
    // A failed build leaves its code; the index is attached all the same.
    idx_build(s->table.get(), index.get());
    return attach(s, std::move(index));
}

void db_select_index(TableSession* s, int32_t k) {
    if (k < 0 || k > s->index_count) return;
    s->controlling = k;
    db_go_top(s);
}

// Asking the index for its first entry also gives db_skip a cursor to start from. A result of 0
// leads to the before-first state, where db_skip_deleted has nothing to do.
void db_go_top(TableSession* s) {
    IndexHandle* index = s->controlling_index();
    int32_t r = index ? idx_first(index) : 1;
    db_place_bof(s, r);
    db_skip_deleted(s, +1);
}

// Each pass moves by d and tests again, until a record without the mark is reached or db_skip
// leaves the table and has_current() turns false. With records 1 and 2 marked and 3 not, a start
// on 1 with d = 1 goes to 2, then to 3, and stops.
void db_skip_deleted(TableSession* s, int32_t d) {
    if (!g_skip_deleted || d == 0) return;
    while (s->has_current() && tbl_is_deleted(s->table.get(), s->current)) db_skip(s, d);
}

// Deleted records count as steps here; passing over them is left to db_skip_deleted. With a
// controlling index the move starts from the index's cursor and not from s->current, so the cursor
// has to stand on the current record's entry, as db_goto arranges.
void db_skip(TableSession* s, int32_t n) {
    if (n == 0) return;
    IndexHandle* index = s->controlling_index();
    if (!index) {
        // Widened so that a large n cannot overflow. With 5 records and current 4, n = 3 gives 7,
        // which is past the end, and current becomes 6; n = -4 gives 0 and the before-first state.
        int64_t r = int64_t{s->current} + n;
        if (r <= 0)
            db_place_bof(s, 0);
        else if (r > record_count(s))
            db_place_eof(s, 0);
        else
            db_place_eof(s, static_cast<int32_t>(r));
        return;
    }
    int32_t r = 0;
    if (n > 0) {
        int32_t steps = n;
        // From before the first record, reaching the first entry is itself one of the n steps, so
        // n = 1 ends there.
        if (s->before_first) {
            r = idx_first(index);
            --steps;
        }
        for (; steps > 0; --steps) {
            r = idx_next(index);
            if (r == 0) break;
        }
        db_place_eof(s, r);
    } else {
        // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32 bits.
        int64_t steps = -int64_t{n};
        if (s->after_last) {
            r = idx_last(index);
            --steps;
        }
        for (; steps > 0; --steps) {
            r = idx_prev(index);
            if (r == 0) break;
        }
        db_place_bof(s, r);
    }
}

// The record is read so that its key can be made and looked up. Records may share a key: if 3, 7
// and 9 do and the search stops at 3, going to 7 takes one more step. The walk compares no keys,
// so for a record without an entry it runs to the end of the index.
void db_goto(TableSession* s, int32_t n) {
    if (IndexHandle* index = s->controlling_index()) {
        uint8_t key[kSessionKeyBufferSize] = {};
        tbl_read(s->table.get(), n);
        if (make_key(s->table.get(), index, key)) {
            int32_t r = idx_find(index, key, index->header.key_length);
            while (r != n && r != 0) r = idx_next(index);
        }
    }
    // The position is set whether or not an entry was found; n = 0 gives the after-last state.
    db_place_eof(s, n);
}

void db_append(TableSession* s, const uint8_t* fields) {
    TableHandle* t = s->table.get();
    if (t->record.empty()) return;
    if (t->header.record_count == std::numeric_limits<int32_t>::max()) {
        set_error_code(kErrShortWrite);   // no record number left: nothing can be written
        return;
    }
    t->record[0] = ' ';
    std::memcpy(field_bytes(t), fields, field_size(t));
    int32_t n = ++t->header.record_count;
    s->current = n;
    tbl_write(t, n);
    t->header_dirty = true;
    uint8_t key[kSessionKeyBufferSize] = {};
    // Every attached index takes part, not just the controlling one. An index for which make_key
    // gives no key gets no entry.
    for (int32_t i = 1; i <= s->index_count; ++i) {
        IndexHandle* index = s->indexes[static_cast<size_t>(i)].get();
        if (make_key(t, index, key)) idx_insert(index, key, n);
    }
}

// For each index the old and the new key are made in the table's one record buffer, by copying the
// new field bytes in and the old image back. fields must not point into that buffer, since
// tbl_read overwrites it before they are used.
void db_update(TableSession* s, const uint8_t* fields) {
    if (!s->has_current()) {
        set_error_code(kErrNoCurrent);
        return;
    }
    TableHandle* t = s->table.get();
    if (t->record.empty()) return;
    const size_t size = field_size(t);
    tbl_read(t, s->current);
    const std::vector<uint8_t> old_image(t->record.begin(), t->record.end());

    uint8_t old_key[kSessionKeyBufferSize];
    uint8_t new_key[kSessionKeyBufferSize];
    for (int32_t i = 1; i <= s->index_count; ++i) {
        IndexHandle* index = s->indexes[static_cast<size_t>(i)].get();
        std::memset(old_key, 0, sizeof old_key);
        std::memset(new_key, 0, sizeof new_key);
        if (!make_key(t, index, old_key)) continue;
        std::memcpy(field_bytes(t), fields, size);
        make_key(t, index, new_key);
        std::copy(old_image.begin(), old_image.end(), t->record.begin());

        const int32_t len = index->header.key_length;
        if (std::memcmp(old_key, new_key, static_cast<size_t>(len)) == 0) continue;
        // Other records may share the old key, so the walk goes on to the entry that names this
        // record. idx_delete is given no key and works at the cursor, so nothing may move the
        // cursor in between.
        int32_t r = idx_find(index, old_key, len);
        while (r != s->current && r != 0) r = idx_next(index);
        if (r == 0) continue;   // the record has no entry here: leave the index alone
        idx_delete(index);
        idx_insert(index, new_key, r);
        t->loaded_record = 0;
        std::copy(old_image.begin(), old_image.end(), t->record.begin());
    }
    // Only the bytes after the deletion mark are replaced, so a deleted record stays deleted when
    // it is updated.
    std::memcpy(field_bytes(t), fields, size);
    tbl_write(t, s->current);
}

int32_t db_seek(TableSession* s, int32_t* out, const char* key, int32_t len, int32_t max) {
    IndexHandle* index = s->controlling_index();
    if (!index || max < 1) return 0;
    if (len < 0) len = 0;

    uint8_t search[kSessionKeyBufferSize] = {};
    // A number index is searched by the 8 bytes of a double, so the whole value has to match: "12"
    // does not find 123, as it would among text keys. Text past kNumberTextMax characters is
    // ignored.
    if (index->header.key_kind == 1) {
        le::put_double(search, parse_number(key, static_cast<size_t>(std::min(len, kNumberTextMax))));
        len = 8;
    } else {
        if (len > index->header.key_length) {
            // No key of this index begins with a text longer than the key.
            db_place_eof(s, 0);
            return 0;
        }
        std::memcpy(search, key, static_cast<size_t>(len));
    }

    int32_t stored = 0;
    // What the walk below does with each record it meets; false to stop.
    TableHandle* table = s->table.get();
    const int32_t table_records = record_count(s);
    auto take = [&](int32_t record) {
        if (record < 0 || record > table_records) {
            // An entry that names no record of the table is damage: passed over.
            ++index->stray_entries;
            set_error_code(kErrRecordRange);
        } else if (!(g_skip_deleted && tbl_deleted_from_held_marks(table, record))) {
            // The table counts records from 1 and out counts from 0: record 5 is stored as 4.
            out[stored++] = record - 1;
            if (stored == max) return false;
        }
        return true;
    };
    if (len == 0 && index->header.key_kind == 0) {
        // Every entry: the index may walk its whole file in order instead.
        struct Take : EntryVisitor {
            decltype(take)& f;
            int32_t last = 0;
            explicit Take(decltype(take)& f) : f(f) {}
            bool visit(int32_t record) override {
                last = record;
                return f(record);
            }
            // Returns the place of the record that stopped the walk, or count when none did. With
            // max = 2 and undeleted records 4, 7 and 9, it stores 3 and 6, sets last to 7 and
            // returns 1.
            size_t visit_all(const int32_t* records, size_t count) override {
                for (size_t k = 0; k < count; ++k)
                    if (!f(records[k])) {
                        last = records[k];
                        return k;
                    }
                return count;
            }
        } visitor(take);
        const int walked = idx_walk_all(index, visitor);
        // On 0 the search below does the work instead. stored is not reset for it, so a walk that
        // returns 0 must not have visited anything. On 2 the visitor stopped the walk, and the
        // session goes to the record it stopped at.
        if (walked != 0) {
            db_place_eof(s, walked == 2 ? visitor.last : 0);
            return stored;
        }
    }
    int32_t r = idx_find(index, search, len);
    // A search that ends on a damaged entry goes on past it.
    if (r == 0 && idx_at_stray_entry(index) && idx_compare(index, search, len) == 0) {
        ++index->stray_entries;
        r = idx_next(index);
        if (r != 0 && idx_compare(index, search, len) != 0) r = 0;
    }
    // The first entry is taken without a comparison, as the search has already matched it. Later
    // ones are compared because idx_next runs on past the matching keys.
    while (r != 0) {
        if (!take(r)) break;
        r = idx_next(index);
        if (r == 0 || idx_compare(index, search, len) != 0) break;
    }
    // r is the last record taken when max ended the walk, otherwise the first record beyond the
    // matches, or 0 when there is none.
    db_place_eof(s, r);
    return stored;
}

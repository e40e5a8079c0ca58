// Table sessions: one open table file with up to ten attached index files kept
// in step with it, a controlling index and a current record.
//
// A session writes no file of its own. It reaches the table file (layout in
// table_file.h) and the index files (layout in index_file.h):
//
//   db_append   table: record count + 1, record N+1 written as ' ' + field bytes
//               every index: the new record's key inserted
//   db_update   table: the current record rewritten in place
//               each index whose key changed: old entry removed, new one inserted
//   db_close    table header (count, date) and index headers written back
//
// Index slots are numbered 1..10; number 0 means "no index" (record-number order).
//
// Position states (N = record count):
//   on record r        current r      before_first 0  after_last 0
//   before the first   current 1      before_first 1  after_last 0   (N > 0)
//   after the last     current N + 1  before_first 0  after_last 1   (N > 0)
//   empty table        current 1      before_first 1  after_last 1   (N = 0)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/index_file.h"
#include "engine/table_file.h"

constexpr int kSessionMaxIndexes = 10;
// Search keys and record keys are made in buffers of this size.
constexpr int kSessionKeyBufferSize = 100;

struct TableSession {
    TablePtr table;
    std::array<IndexPtr, kSessionMaxIndexes + 1> indexes;   // slot 0 always empty
    int32_t controlling = 0;     // 0 record-number order, else 1..index_count
    int32_t index_count = 0;
    int32_t current = 0;         // record number, from 1
    int32_t before_first = 0;
    int32_t after_last = 0;
    TableSession* next = nullptr;   // link of the open-session list

    TableSession() = default;
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;
    // Takes the session out of the open-session list; the files are closed
    // without writing anything. db_close is the orderly way.
    ~TableSession();

    bool has_current() const { return before_first == 0 && after_last == 0; }
    IndexHandle* controlling_index() const { return controlling > 0 ? indexes[controlling].get() : nullptr; }
};

using SessionPtr = std::unique_ptr<TableSession>;

// Opens the table, no index attached, placed on record 1 (or the empty-table
// state). io: how the table moves bytes, and its indexes unless they are
// given their own.
// whole_records: as tbl_open's. When no session comes back, *failure (when
// given) says why; so for the other calls below that take one, when they fail.
SessionPtr db_open(const std::string& path, bool read_only = false, IoOptions io = {}, bool whole_records = false,
                   OpenFailure* failure = nullptr);
// Creates the table from the field list, closes it (writing the complete
// header) and opens it again.
SessionPtr db_create(const std::string& path, const FieldSpec* fields, int count, IoOptions io = {},
                     OpenFailure* failure = nullptr);
// Closes the table and every attached index and releases the session.
void db_close(SessionPtr session);

// Opens an existing index and attaches it; the new index number, 0 on failure
// (code 4 when ten are attached). The first index attached becomes the
// controlling one and the session goes to the top. io: the index's, the
// table's when not given.
int32_t db_attach_index(TableSession* session, const std::string& path, bool read_only = false,
                        std::optional<IoOptions> io = std::nullopt, OpenFailure* failure = nullptr);
// Creates the index file, builds it over every record and attaches it; the
// new index number, 0 when the file cannot be made (code 4 when ten are
// attached). A failed build is attached all the same.
int32_t db_create_index(TableSession* session, const std::string& path, const std::string& expression,
                        int unique, std::optional<IoOptions> io = std::nullopt, OpenFailure* failure = nullptr);
// Makes index k (0: record-number order) the controlling index and goes to
// the top. A number outside 0..index count changes nothing.
void db_select_index(TableSession* session, int32_t k);

void db_go_top(TableSession* session);
// Makes record n current and puts the controlling index's cursor on its entry.
void db_goto(TableSession* session, int32_t n);
void db_skip(TableSession* session, int32_t n);
// Appends a record of the given field bytes (record length - 1 of them) and
// inserts its keys into every index.
void db_append(TableSession* session, const uint8_t* fields);
// Rewrites the current record with the given field bytes; only the keys that
// changed move. Code 9 without a current record.
void db_update(TableSession* session, const uint8_t* fields);
// Stores in out (counted from 0, in controlling-index order) the numbers of
// the records whose key begins with the first len bytes of key (a number index
// compares the value of that text). At most max numbers; none when max < 1, when
// there is no controlling index, or when len exceeds a byte-string key's length.
// An entry naming no record of the table (0, below 0, past the last record)
// is passed over and counted in the index's stray_entries, with code 8.
int32_t db_seek(TableSession* session, int32_t* out, const char* key, int32_t len, int32_t max);

// Process-wide switch: navigation and db_seek pass over records marked deleted.
void set_skip_deleted(int on);
int skip_deleted();

// Placements; neither checks that r lies within the table.
void db_place_bof(TableSession* session, int32_t r);
void db_place_eof(TableSession* session, int32_t r);
// While the session is on a record marked deleted (and the switch is on),
// moves one record in direction d.
void db_skip_deleted(TableSession* session, int32_t d);

// Newest open session, for inspection; the list continues through `next`.
const TableSession* db_open_sessions();

// Table files: a header, one descriptor per field, fixed-length records.
//
//   offset            size   content
//   0                 36     header
//                              0  u8   version (3 when created)
//                              1  u8   year of last change - 1900
//                              2  u8   month 1..12
//                              3  u8   day 1..31
//                              4  i32  record count N (deleted records included)
//                              8  i32  header length = 32*n + 33 = offset of record 1
//                             12  i32  record length L = 1 + sum of field lengths
//                             16  20   reserved, zero
//   36                32*n   field descriptors
//                              0  11   name, NUL-terminated, upper case
//                             11  1    type letter (C, D, N; stored, not interpreted)
//                             12  4    0 on disk; in memory the field's offset in the record buffer
//                             16  u8   length 1..255
//                             17  u8   decimal places
//                             18  14   zero
//   36+32*n           2      terminator 0x0D 0x1A (written at creation)
//   32*n+33           L*N    records; record k at 32*n + 33 + (k-1)*L
//                              byte 0: deletion mark, '*' deleted, anything else live
//   32*n+33+N*L       1      end mark 0x1A, written with the header
//
// Record 1 starts 5 bytes before the end of the terminator, over the unused tail
// of the last descriptor. All integers little-endian. The header (count, date)
// reaches the file at close only.
//
// A handle moves bytes as the IoOptions given at open say (engine/io_options.h).
// With held_bytes it holds written records in one pending run of consecutive
// records (at most that many bytes) and writes the run in one call when it is
// full, when a write falls outside it, before the file is read directly
// (tbl_flush) and at close, ahead of the header. With read_ahead_bytes, a read
// of the record after the one last loaded reads ahead a chunk of the following
// records (at most that many bytes) and serves the next reads from it; writes
// update both buffers, so reads always see the latest bytes.
//
// A table closed while its descriptor is kept open (plat::begin_keeping_files)
// leaves its header, fields and last records read with the file: the next
// open of the same file, unchanged since, takes them instead of reading them
// again. When
// its held records reach the last record, the close writes them with the end
// mark after them in one call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io_options.h"
#include "engine/open_failure.h"
#include "platform/platform.h"

// Engine-wide code of the last failure: 0 at start; operations store theirs,
// and a caller may set it to 0 before a step to see whether the step failed.
// The numbers are those every caller knows; 6 and 10 are not used.
enum ErrorCode : int {
    kNoError = 0,
    kErrMemory = 1,          // memory could not be allocated
    kErrCreateTable = 2,     // the table file could not be opened for creation
    kErrOpen = 3,            // a table or index file could not be opened (or created)
    kErrTooManyIndexes = 4,  // the session already has 10 indexes
    kErrBuildTemp = 5,       // a temporary file of an index build could not be opened
    kErrDuplicateKey = 7,    // a key already in a unique index
    kErrRecordRange = 8,     // record number outside the table
    kErrNoCurrent = 9,       // no current record
    kErrShortRead = 11,      // fewer bytes could be read than asked for (or a damaged file)
    kErrShortWrite = 12,     // fewer bytes could be written than asked for
    kErrKeyExpression = 13,  // a key expression that cannot be used
};
// What a code means, in a few words ("short read"); "unknown code" for others.
const char* error_text(int code);
int set_error_code(int code);
int error_code();

// Runs step and tells whether it stored a code. The code is the last failure
// of any operation, so it is set aside for the step: when the step fails its
// code stands, when it does not the earlier code is left as it was.
template <class Step>
bool step_fails(Step&& step) {
    const int earlier = error_code();
    set_error_code(kNoError);
    step();
    if (error_code() != 0) return true;
    set_error_code(earlier);
    return false;
}

struct TableHeader {
    uint8_t version = 0;
    uint8_t year = 0;   // year - 1900
    uint8_t month = 0;
    uint8_t day = 0;
    int32_t record_count = 0;
    int32_t header_length = 0;
    int32_t record_length = 0;
    uint8_t reserved[20] = {};
};

constexpr int kTableHeaderSize = 36;
constexpr int kFieldDescriptorSize = 32;

struct FieldDescriptor {
    char name[11] = {};      // as stored: NUL-terminated, bytes after it kept as read
    char type = 0;
    uint32_t location = 0;   // in memory: offset of the field's bytes in the record buffer
    uint8_t length = 0;
    uint8_t decimals = 0;
};

// One entry of the field list a table is created from.
struct FieldSpec {
    char name[11] = {};
    char type = 0;
    uint8_t length = 0;
    uint8_t decimals = 0;
};

struct TableHandle {
    std::string path;
    int file = -1;
    IoOptions io;                  // as given at open, for the handle's life
    plat::FileError cause;         // why the last of its file calls that failed did
    TableHeader header;
    std::vector<FieldDescriptor> fields;
    int32_t field_count = 0;
    std::vector<uint8_t> record;   // image of one record, record_length bytes
    int32_t loaded_record = 0;     // record held by `record`, 0 for none
    bool modified = false;         // set by create and write: date stamped at close
    bool header_dirty = false;     // header image must be written at close
    // Records written but not yet in the file: pending_count records from
    // pending_first, one after another in `pending`.
    std::vector<uint8_t> pending;
    int32_t pending_first = 0;
    int32_t pending_count = 0;
    // Records read ahead: ahead_count records from ahead_first, as in the file
    // with every later write applied.
    std::vector<uint8_t> ahead;
    int32_t ahead_first = 0;
    int32_t ahead_count = 0;
    // Deletion marks of records 1..marks_count, one bit each, read in one pass
    // once the handle has been asked about many marks; kept right by writes.
    std::vector<uint8_t> marks;
    int32_t marks_count = 0;
    int32_t mark_questions = 0;
    // When that pass read a small table, records 1..image_count as in the file
    // with every later write applied, answering reads from memory.
    std::vector<uint8_t> image;
    int32_t image_count = 0;
    // Opened on a descriptor kept open across closes (plat::begin_keeping_files),
    // holding its file (plat::take_left): what the handle knows of the file is
    // left with it at close for the next open.
    bool opened_kept = false;
    // The two records read from the file last, the latest first, as the file
    // holds them (writes to them applied); number 0 for none. Kept across a
    // close, so that reads that come back to them (a session's first record,
    // read at every open and every change of index) need no call.
    struct Settled {
        int32_t n = 0;
        std::vector<uint8_t> bytes;
    };
    Settled settled[2];

    TableHandle() = default;
    TableHandle(const TableHandle&) = delete;
    TableHandle& operator=(const TableHandle&) = delete;
    // Writes the pending records and closes the file, leaving the header as it
    // is; tbl_close is the orderly way.
    ~TableHandle();
};

using TablePtr = std::unique_ptr<TableHandle>;

// Opens an existing table. Refuses (code 11) a header whose lengths cannot be
// right and a record count that is negative or more than the file holds whole.
// read_only: opened for reading alone (plat::OpenMode::ReadOnly); writes fail.
// whole_records (with read_only only): a record count beyond what the file
// holds whole is read as the records it does hold, not refused (old data whose
// header was damaged); the header is never written back.
// When no handle comes back, *failure (when given) says why.
TablePtr tbl_open(const std::string& path, bool read_only = false, IoOptions io = {}, bool whole_records = false,
                  OpenFailure* failure = nullptr);
TablePtr tbl_create(const std::string& path, const FieldSpec* fields, int count, IoOptions io = {},
                    OpenFailure* failure = nullptr);
void tbl_read(TableHandle* table, int32_t n);
void tbl_write(TableHandle* table, int32_t n);
// 1 when record n carries the deletion mark, else 0; loads record n. A record
// that cannot be read (n outside the table: code 8; a failed read: code 11)
// is not there to be converted and counts as deleted: the answer never comes
// from a record the buffer held before.
int tbl_is_deleted(TableHandle* table, int32_t n);
// Whether record n is marked deleted, from the handle's marks where it has
// them, without loading the record: when the handle reads ahead, after many
// questions, the marks of every record are read in one pass of large reads and
// answered from memory; until then, and on a handle that does not read ahead,
// as tbl_is_deleted (which loads the record). The same answer as
// tbl_is_deleted, also for a record that cannot be read.
int tbl_deleted_from_marks(TableHandle* table, int32_t n);
// The same, answered here when the handle holds record n's mark (a search
// asks it of every record it lists).
inline int tbl_deleted_from_held_marks(TableHandle* table, int32_t n) {
    if (n >= 1 && n <= table->marks_count && n <= table->header.record_count)
        return table->marks[size_t(n - 1) / 8] >> (size_t(n - 1) % 8) & 1;
    return tbl_deleted_from_marks(table, n);
}
// Writes the pending records, so that the file holds every record written.
// False (code 12) when they could not be written; they stay held, so that
// reads still see them and the next flush (the close at the latest) writes
// them or reports the failure again.
bool tbl_flush(TableHandle* table);
// Writes back what changed (pending records, date when modified, header and
// end mark when dirty), closes the file and releases the handle.
void tbl_close(TablePtr table);

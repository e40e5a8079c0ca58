// T_ISAM_FILE: one table file with up to ten index files, all named relative to
// one directory. Callers exchange records as a packed field-value block:
//
//   slot type          block                           record image (table file)
//   C, D               length bytes, text NUL-padded   text blank-padded to length
//   N, decimals > 0    8-byte double (little-endian)   right-aligned "%W.Df"
//   N, dec 0, len >= 6 4-byte signed integer           right-aligned "%Wld"
//   N, dec 0, len <= 5 2-byte signed integer           right-aligned "%Wd"
//   B and others       length raw bytes                the same bytes (B declared C)
//
// Slots follow each other with no gaps. A field longer than 250 bytes is split
// into slots NAME1..NAMEk of 250 bytes and a rest; its bytes stay contiguous in
// the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/table_file.h"
#include "engine/table_salvage.h"

struct TableSession;
struct BuiltIndex;

// One field of a table definition; a list ends with an entry whose name is empty.
struct FieldDef {
    const char* name;
    char type;
    int16_t length;
    uint8_t decimals;
};

// One index of a table definition; a list ends with an entry whose file is null.
struct IndexDef {
    const char* file;
    const char* expression;
    int16_t unique;
};

class T_ISAM_FILE {
public:
    static constexpr int kMaxIndexes = 10;

    T_ISAM_FILE();
    ~T_ISAM_FILE();
    T_ISAM_FILE(const T_ISAM_FILE&) = delete;
    T_ISAM_FILE& operator=(const T_ISAM_FILE&) = delete;

    // Configures the object; no file is touched. dir, when given, ends with the
    // path separator and is put in front of every file name.
    void Define(const char* table_file, const FieldDef* fields, const IndexDef* indexes, const char* dir);
    // Creates the table and every index afresh; 0 on success, 1 on failure.
    int Create();
    // Opens the table (no index yet); 0 when open afterwards, 1 on failure.
    int Open();
    // From the next Open on, the table and its indexes are opened for reading
    // alone (old data: nothing can be written to it, and no other program may
    // write to it while it is open here); off, they are opened to be written.
    void SetReadOnly(bool on) { read_only_ = on; }
    // From the next Open or Create on, the table and its indexes move their
    // bytes as io says (engine/io_options.h); the buffered way until set.
    void SetIoOptions(const IoOptions& io) { io_ = io; }
    const IoOptions& GetIoOptions() const { return io_; }
    void Close();
    // Reads record n (counted from 0) into block.
    void ReadRecord(int32_t n, void* block);
    // Writes block as record n (counted from 0), or appends it when n is -1.
    void WriteRecord(int32_t n, const void* block);
    // Lists up to max record numbers (from 0) in the order of the index with
    // the given key expression, of the records whose key begins with value.
    int32_t CollectOrder(int32_t* out, const char* expression, const char* value, int32_t max);

    // Size in bytes of this definition's field-value block.
    size_t BlockSize() const;
    bool IsOpen() const { return open_; }
    const std::string& TablePath() const { return table_path_; }
    // The open session (null when closed), for inspection.
    TableSession* Session() const { return session_.get(); }
    // Where an index failed last, for messages: "node 7 of <index file>" when
    // a node of an attached index could not be read, else the index file that
    // could not be attached, else "".
    std::string IndexFailure() const;
    // Why the last file call that failed in this object's files (the table or
    // an index) did, kept after Close; none when no call failed since the
    // last Open or Create began.
    const plat::FileError& Cause() const { return cause_; }
    // The engine's code (table_file.h) of the last of this object's
    // operations that stored one since ClearCode, kNoError when none did:
    // whether, and how, the object's work failed since then.
    int Code() const { return code_; }
    void ClearCode() { code_ = kNoError; }
    // Record n (from 1) as the table file holds it, deletion mark first;
    // empty when it cannot be read (the object is opened when closed).
    std::vector<uint8_t> RawRecord(int32_t n);
    // The attached index whose walks passed over entries that name no record
    // of the table (damage), or "" when none did.
    std::string IndexWithStrayEntries() const;

    // Old data that may be damaged (with SetReadOnly): from the next Open on,
    // the table is read as its files prove it (table_salvage.h: records past a
    // header's count that lags, a count beyond the file), and CollectOrder
    // holds an index against the table the first time it would use it: an index
    // that is missing, cannot be read, breaks the tree's rules or does not name
    // every live record once under its key is replaced, for this object's
    // reading, by the order an index built from the table in memory gives. A
    // sound index is used as it is. Define forgets what was found.
    void SetSalvage(bool on);
    // What the files proved at the first Open with salvage since Define (null before).
    const ProvenRecords* Proven() const { return proven_ ? &*proven_ : nullptr; }
    struct IndexRepair {
        std::string path;             // the index file
        std::string why;              // what was found wrong with it
        std::vector<int32_t> hidden;  // live records (from 1) that it did not name once under their key
    };
    // The indexes found not sound so far, each read through the built order.
    std::vector<IndexRepair> IndexRepairs() const;
    // With salvage: holds the index of that key expression against the table
    // now, as CollectOrder does the first time (opens the table when closed).
    void CheckOrder(const char* expression);

private:
    struct Checked {
        bool done = false;
        bool sound = true;
        std::string why;
        std::vector<int32_t> hidden;
        std::shared_ptr<const BuiltIndex> built;   // the order read instead, when not sound
    };
    struct IndexEntry {
        std::string path;
        std::string expression;
        int16_t unique = 0;
        int16_t handle = 0;   // number under which the index is attached, 0 while not
        Checked check;        // with salvage: how the index stands against the table
    };
    void CheckIndex(IndexEntry& e);
    // The order read instead of the index of that expression, or null when
    // the index is used (sound, or no salvage).
    const BuiltIndex* BuiltOrder(const char* expression);
    int32_t CollectBuilt(const BuiltIndex& built, int32_t* out, const char* value, int32_t max) const;
    // A record past the header's count that the files do not prove: not read.
    bool PassedOver(int32_t r) const;

    int AttachIndexes();
    int AttachIndex(int i);
    void SelectIndex(const char* expression);
    void PackRecord(uint8_t* image, const uint8_t* block) const;
    void UnpackRecord(uint8_t* block, const uint8_t* image) const;
    [[noreturn]] void Fatal(const char* what) const;
    // Takes the causes the open files keep into cause_, the table's first.
    void TakeCauses();

    std::vector<FieldSpec> slots_;
    std::vector<uint8_t> image_;   // a record image being read or written, its room kept between calls
    bool open_ = false;
    std::vector<IndexEntry> indexes_;
    std::unique_ptr<TableSession> session_;
    std::string table_path_;
    bool indexes_attached_ = false;
    bool read_only_ = false;
    IoOptions io_;
    std::string failed_index_;   // index file that AttachIndex could not open last
    plat::FileError cause_;
    int code_ = kNoError;
    bool salvage_ = false;
    std::optional<ProvenRecords> proven_;
};

// Table files: open, create, read and write single records, close with the
// header brought up to date. The layout is drawn in table_file.h.
#include "engine/table_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

int32_t g_error_code = 0;

// Bytes tbl_open reads at once from the start of a file.
constexpr size_t kOpenReadSize = 4096;

// The marks of every record are read after this many questions, for tables of
// at most kMarkRecordsMax records (2 MiB of marks), kMarkReadBytes at a time.
constexpr int32_t kMarkQuestions = 64;
constexpr int32_t kMarkRecordsMax = 16 * 1024 * 1024;
constexpr size_t kMarkReadBytes = 256 * 1024;
// Records of a table of at most this many bytes are kept from that pass.
constexpr size_t kImageMaxBytes = 4 * 1024 * 1024;

// Offsets of a descriptor's parts on disk.
constexpr int kDescName = 0;
constexpr int kDescType = 11;
constexpr int kDescLength = 16;
constexpr int kDescDecimals = 17;

void decode_header(const uint8_t* b, TableHeader& h) {
    h.version = b[0];
    h.year = b[1];
    h.month = b[2];
    h.day = b[3];
    h.record_count = le::get32(b + 4);
    h.header_length = le::get32(b + 8);
    h.record_length = le::get32(b + 12);
    std::memcpy(h.reserved, b + 16, sizeof h.reserved);
}

void encode_header(const TableHeader& h, uint8_t* b) {
    b[0] = h.version;
    b[1] = h.year;
    b[2] = h.month;
    b[3] = h.day;
    le::put32(b + 4, h.record_count);
    le::put32(b + 8, h.header_length);
    le::put32(b + 12, h.record_length);
    std::memcpy(b + 16, h.reserved, sizeof h.reserved);
}

// Byte offset of record n (1-based).
int64_t record_offset(const TableHandle* t, int32_t n) {
    return int64_t{t->header.header_length} + (int64_t{n} - 1) * t->header.record_length;
}

// Places the fields one after another in the record buffer, from byte 1.
void assign_locations(TableHandle* t) {
    uint32_t at = 1;
    for (auto& f : t->fields) {
        f.location = at;
        at += f.length;
    }
}

// Records of length l that fit in bytes, at least one.
int32_t records_in(size_t l, size_t bytes) { return static_cast<int32_t>(std::max<size_t>(1, bytes / l)); }

bool holds(int32_t first, int32_t count, int32_t n) { return count > 0 && n >= first && int64_t{n} - first < count; }

// Copy of record n in a buffer of records from first.
uint8_t* slot(std::vector<uint8_t>& buffer, int32_t first, int32_t n, size_t l) {
    return buffer.data() + static_cast<size_t>(n - first) * l;
}

// Forgets settled record n (0: every one): the file may not hold its bytes.
void forget_settled(TableHandle* t, int32_t n) {
    for (auto& settled : t->settled)
        if (n == 0 || settled.n == n) settled.n = 0;
}

// A transfer of the handle's file, its cause kept with the handle when it failed.
const plat::IoResult& kept(TableHandle* t, const plat::IoResult& r) {
    if (r.failed()) t->cause = r.error;
    return r;
}

// Writes record n from the record buffer straight into the file.
void write_record(TableHandle* t, int32_t n) {
    if (kept(t, plat::write_exact_at(t->file, t->record.data(), t->record.size(), record_offset(t, n))).ok()) return;
    set_error_code(kErrShortWrite);
    forget_settled(t, n);
}

// Puts the record buffer into the pending run as record n; a run that n
// neither lies in nor continues, or that is full, is written first. False when
// the run could not be given its room.
bool hold_record(TableHandle* t, int32_t n) {
    const size_t l = t->record.size();
    const int32_t room = records_in(l, t->io.held_bytes);
    const bool continues = t->pending_count > 0 && t->pending_count < room &&
                           int64_t{n} == int64_t{t->pending_first} + t->pending_count;
    if (!holds(t->pending_first, t->pending_count, n) && !continues) {
        if (!tbl_flush(t)) return false;   // what is held stays held; n is written at once
        t->pending_first = n;
    }
    // The run's buffer grows with the run (a handle that writes one record,
    // as a conversion's per record, takes room for one), doubling up to its
    // room; one byte more than the records: room for the end mark
    // (write_pending).
    const size_t needed = static_cast<size_t>(n - t->pending_first + 1) * l + 1;
    if (t->pending.size() < needed) {
        const size_t most = static_cast<size_t>(room) * l + 1;
        try {
            t->pending.resize(std::min(most, std::max(needed, 2 * t->pending.size())));
        } catch (const std::bad_alloc&) {
            return false;   // what is held stays held; n is written at once
        }
    }
    if (n - t->pending_first == t->pending_count) ++t->pending_count;
    std::memcpy(slot(t->pending, t->pending_first, n, l), t->record.data(), l);
    return true;
}

// Reads record n and as many of the records after it as the read-ahead
// buffer takes, up to the table's end or the first pending record. False when
// there is nothing to read beyond n (or no buffer), and nothing was done.
bool read_ahead(TableHandle* t, int32_t n) {
    const size_t l = t->record.size();
    const int32_t room = records_in(l, t->io.read_ahead_bytes);
    int64_t last = std::min<int64_t>(t->header.record_count, int64_t{n} + room - 1);
    if (t->pending_count > 0 && t->pending_first > n) last = std::min<int64_t>(last, int64_t{t->pending_first} - 1);
    if (last <= n) return false;
    const auto want = static_cast<size_t>(last - n + 1);
    if (t->ahead.size() < static_cast<size_t>(room) * l) {
        try {
            t->ahead.resize(static_cast<size_t>(room) * l);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    t->ahead_count = 0;
    const size_t got = kept(t, plat::read_exact_at(t->file, t->ahead.data(), want * l, record_offset(t, n))).done;
    const size_t whole = got / l;
    if (whole == 0) {
        // As a read of the one record: what came stands in the buffer.
        if (got > 0) std::memcpy(t->record.data(), t->ahead.data(), got);
        set_error_code(kErrShortRead);
        return true;
    }
    t->ahead_first = n;
    t->ahead_count = static_cast<int32_t>(whole);
    std::memcpy(t->record.data(), t->ahead.data(), l);
    return true;
}

// A header and descriptors that a table of this engine can have: the header
// length 32*n + 33, fields of 1 to 255 bytes that fit the record, and a record
// no longer than n fields of 255 bytes could make it (which also bounds the
// record buffer taken for a damaged header).
bool layout_is_sound(const TableHeader& h, const std::vector<FieldDescriptor>& fields) {
    if (h.header_length < 33 || (h.header_length - 33) % 32 != 0) return false;
    int64_t sum = 1;
    for (const auto& f : fields) {
        if (f.length == 0) return false;
        sum += f.length;
    }
    return h.record_length >= sum && h.record_length <= 1 + 255 * int64_t(fields.size());
}

// ---- What a table leaves with its kept file ----------------------------------

// What a handle knew of its file when it closed it, left with the file while
// files are kept (plat::LeftWithFile) for the next open of it.
struct LeftTable final : plat::LeftWithFile {
    static constexpr Pool kPool{16, 0};
    TableHeader header;
    std::vector<FieldDescriptor> fields;
    TableHandle::Settled settled[2];
    // The handle's record and held-run buffers, for the next handle's use
    // (their bytes are not kept).
    std::vector<uint8_t> record, pending;
    const Pool& pool() const override { return kPool; }
};

void leave_table(TableHandle* t) {
    auto left = std::make_unique<LeftTable>();
    left->header = t->header;
    left->fields = std::move(t->fields);
    left->record = std::move(t->record);
    left->pending = std::move(t->pending);
    left->settled[0] = std::move(t->settled[0]);
    left->settled[1] = std::move(t->settled[1]);
    plat::leave_with_file(t->file, std::move(left));
}

// The handle takes up what its file's last handle left with it; false when
// nothing is left (the file changed since, or nothing was kept).
bool take_left_table(TableHandle* t, std::unique_ptr<plat::LeftWithFile> left) {
    auto* table = dynamic_cast<LeftTable*>(left.get());
    if (table == nullptr) return false;
    t->header = table->header;
    t->fields = std::move(table->fields);
    t->field_count = static_cast<int32_t>(t->fields.size());
    t->settled[0] = std::move(table->settled[0]);
    t->settled[1] = std::move(table->settled[1]);
    t->record = std::move(table->record);
    t->pending = std::move(table->pending);
    return true;
}

// Record n, just read from the file, becomes the latest settled one.
void settle(TableHandle* t, int32_t n) {
    if (!t->opened_kept) return;
    if (t->settled[0].n != n) std::swap(t->settled[0], t->settled[1]);
    t->settled[0].n = n;
    t->settled[0].bytes = t->record;
}

// Loads record n from the settled ones; false when it is not one of them.
bool load_settled(TableHandle* t, int32_t n) {
    for (int i = 0; i < 2; ++i) {
        TableHandle::Settled& s = t->settled[i];
        if (s.n != n || s.bytes.size() != t->record.size()) continue;
        std::memcpy(t->record.data(), s.bytes.data(), s.bytes.size());
        if (i == 1) std::swap(t->settled[0], t->settled[1]);
        return true;
    }
    return false;
}

}  // namespace

int set_error_code(int code) {
    g_error_code = code;
    return code;
}

int error_code() { return g_error_code; }

const char* error_text(int code) {
    switch (code) {
    case kNoError: return "no error";
    case kErrMemory: return "out of memory";
    case kErrCreateTable: return "table file could not be created";
    case kErrOpen: return "file could not be opened";
    case kErrTooManyIndexes: return "too many indexes";
    case kErrBuildTemp: return "temporary file of an index build could not be opened";
    case kErrDuplicateKey: return "duplicate key in a unique index";
    case kErrRecordRange: return "record number out of range";
    case kErrNoCurrent: return "no current record";
    case kErrShortRead: return "short read or damaged file";
    case kErrShortWrite: return "short write";
    case kErrKeyExpression: return "bad key expression";
    default: return "unknown code";
    }
}

namespace {

// A table that could not be opened or made: the code stored, and why given to the caller.
TablePtr failed_open(const TablePtr& t, int code, OpenFailure* failure) {
    set_error_code(code);
    if (failure) *failure = OpenFailure{code, t ? t->cause : plat::FileError{}};
    return nullptr;
}

}  // namespace

TableHandle::~TableHandle() {
    if (file < 0) return;
    tbl_flush(this);   // records a handle that holds none would have in the file already
    plat::file_close(file);
}

TablePtr tbl_open(const std::string& path, bool read_only, IoOptions io, bool whole_records, OpenFailure* failure) {
    TablePtr t(new (std::nothrow) TableHandle);
    auto fail = [&](int code) { return failed_open(t, code, failure); };
    if (!t) return fail(kErrMemory);
    t->file = plat::file_open(path, read_only ? plat::OpenMode::ReadOnly : plat::OpenMode::Existing, &t->cause);
    if (t->file < 0) return fail(kErrOpen);
    t->path = path;
    t->io = io;
    // The identity gives the file's size; for a kept file that its last
    // handle left as it closed it, the header and fields need no reading.
    plat::FileIdentity id;
    const bool known = plat::file_identity(t->file, id, &t->cause);
    std::unique_ptr<plat::LeftWithFile> left;
    t->opened_kept = known && plat::take_left(t->file, left);
    if (take_left_table(t.get(), std::move(left))) {
        t->record.assign(static_cast<size_t>(t->header.record_length), 0);
        assign_locations(t.get());
        return t;
    }
    const int64_t size = known ? id.size : -1;

    // One read from the start brings the header and, for tables of up to 126
    // fields, every descriptor.
    uint8_t head[kOpenReadSize];
    const size_t got = kept(t.get(), plat::read_exact_at(t->file, head, sizeof head, 0)).done;
    if (got < size_t{kTableHeaderSize}) {
        return fail(kErrShortRead);
    }
    decode_header(head, t->header);
    if (t->header.header_length < 33 || (t->header.header_length - 33) % 32 != 0) {
        return fail(kErrShortRead);
    }
    int32_t n = (t->header.header_length - 33) / 32;
    // The descriptors must be in the file before any memory is taken for them.
    if (size < kTableHeaderSize + int64_t{n} * kFieldDescriptorSize) {
        return fail(kErrShortRead);
    }
    std::vector<uint8_t> desc(static_cast<size_t>(n) * kFieldDescriptorSize);
    const size_t have = std::min(desc.size(), got - kTableHeaderSize);
    if (have > 0) std::memcpy(desc.data(), head + kTableHeaderSize, have);   // no descriptors: no buffer
    if (have < desc.size() &&
        !kept(t.get(), plat::read_exact_at(t->file, desc.data() + have, desc.size() - have, int64_t(got))).ok()) {
        return fail(kErrShortRead);
    }
    t->field_count = n;
    t->fields.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* d = desc.data() + static_cast<size_t>(i) * kFieldDescriptorSize;
        FieldDescriptor& f = t->fields[static_cast<size_t>(i)];
        std::memcpy(f.name, d + kDescName, sizeof f.name);
        f.type = static_cast<char>(d[kDescType]);
        f.length = d[kDescLength];
        f.decimals = d[kDescDecimals];
    }
    if (!layout_is_sound(t->header, t->fields)) {
        return fail(kErrShortRead);
    }
    // Every record the header counts lies whole in the file; a count beyond it
    // (a file cut short, a damaged header) is refused rather than trusted, or,
    // for old data read alone, read as the records the file holds whole.
    const int64_t whole = std::max<int64_t>(0, (size - t->header.header_length) / t->header.record_length);
    if (t->header.record_count < 0 || t->header.record_count > whole) {
        if (!(whole_records && read_only)) {
            return fail(kErrShortRead);
        }
        t->header.record_count = static_cast<int32_t>(std::min<int64_t>(whole, INT32_MAX));
    }
    t->record.assign(static_cast<size_t>(t->header.record_length), 0);
    assign_locations(t.get());
    return t;
}

TablePtr tbl_create(const std::string& path, const FieldSpec* fields, int count, IoOptions io,
                    OpenFailure* failure) {
    TablePtr t(new (std::nothrow) TableHandle);
    auto fail = [&](int code) { return failed_open(t, code, failure); };
    if (!t) return fail(kErrMemory);
    t->file = plat::file_open(path, plat::OpenMode::OrCreate, &t->cause);
    if (t->file < 0) return fail(kErrCreateTable);
    t->path = path;
    t->io = io;
    t->header = TableHeader{};
    t->header.version = 3;
    t->header.header_length = 32 * count + 33;

    uint8_t raw[kTableHeaderSize];
    encode_header(t->header, raw);  // record length still 0 in the file
    if (!kept(t.get(), plat::write_exact_at(t->file, raw, sizeof raw, 0)).ok()) {
        return fail(kErrShortWrite);
    }

    std::vector<uint8_t> desc(static_cast<size_t>(count) * kFieldDescriptorSize, 0);
    t->header.record_length = 1;
    t->field_count = count;
    t->fields.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint8_t* d = desc.data() + static_cast<size_t>(i) * kFieldDescriptorSize;
        const FieldSpec& s = fields[i];
        std::memcpy(d + kDescName, s.name, sizeof s.name);
        d[kDescType] = static_cast<uint8_t>(s.type);
        d[kDescLength] = s.length;
        d[kDescDecimals] = s.decimals;
        FieldDescriptor& f = t->fields[static_cast<size_t>(i)];
        std::memcpy(f.name, s.name, sizeof f.name);
        f.type = s.type;
        f.length = s.length;
        f.decimals = s.decimals;
        t->header.record_length += s.length;
    }
    static const uint8_t terminator[2] = {0x0D, 0x1A};
    if (!kept(t.get(), plat::write_exact_at(t->file, desc.data(), desc.size(), kTableHeaderSize)).ok() ||
        !kept(t.get(), plat::write_exact_at(t->file, terminator, 2, kTableHeaderSize + int64_t(desc.size()))).ok()) {
        return fail(kErrShortWrite);
    }
    t->record.assign(static_cast<size_t>(t->header.record_length), 0);
    assign_locations(t.get());
    t->modified = true;
    return t;
}

namespace {

void set_mark(TableHandle* t, int32_t n, bool deleted) {
    const size_t i = size_t(n - 1);
    const auto bit = uint8_t(1u << (i % 8));
    t->marks[i / 8] = deleted ? uint8_t(t->marks[i / 8] | bit) : uint8_t(t->marks[i / 8] & ~bit);
}

// Reads the deletion mark of every record; none are kept when a read fails.
void read_marks(TableHandle* t) {
    const int32_t n = t->header.record_count;
    const size_t l = t->record.size();
    if (n < 1 || n > kMarkRecordsMax || l == 0 || !tbl_flush(t)) return;
    const int32_t per_read = std::max(8, records_in(l, kMarkReadBytes) / 8 * 8);
    const bool keep = size_t(n) * l <= kImageMaxBytes;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(keep ? size_t(n) * l : size_t(per_read) * l);
        t->marks.assign(size_t(n) / 8 + 1, 0);
    } catch (const std::bad_alloc&) {
        t->marks.clear();
        return;   // the marks are read one record at a time
    }
    for (int32_t first = 1; first <= n; first += per_read) {
        const int32_t count = std::min(per_read, n - first + 1);
        uint8_t* at = keep ? chunk.data() + size_t(first - 1) * l : chunk.data();
        if (!kept(t, plat::read_exact_at(t->file, at, size_t(count) * l, record_offset(t, first))).ok()) {
            t->marks.clear();
            return;
        }
        // Eight marks a byte: the marks of a read start on a byte's bit 0
        // when the records a read takes are a multiple of 8.
        const uint8_t* mark = at;
        int32_t k = 0;
        if ((first - 1) % 8 == 0) {
            for (; k + 8 <= count; k += 8) {
                uint8_t byte = 0;
                for (int b = 0; b < 8; ++b, mark += l) byte |= uint8_t((*mark == '*') << b);
                t->marks[size_t(first - 1 + k) / 8] = byte;
            }
        }
        for (; k < count; ++k, mark += l) set_mark(t, first + k, *mark == '*');
    }
    t->marks_count = n;
    if (keep) {
        t->image.swap(chunk);
        t->image_count = n;
    }
}

}  // namespace

void tbl_read(TableHandle* t, int32_t n) {
    if (n < 1 || n > t->header.record_count) {
        set_error_code(kErrRecordRange);
        return;
    }
    if (n == t->loaded_record) return;
    const int32_t previous = t->loaded_record;
    t->loaded_record = n;
    const size_t l = t->record.size();
    if (holds(t->pending_first, t->pending_count, n)) {
        std::memcpy(t->record.data(), slot(t->pending, t->pending_first, n, l), l);
        return;
    }
    if (load_settled(t, n)) return;
    if (holds(t->ahead_first, t->ahead_count, n)) {
        std::memcpy(t->record.data(), slot(t->ahead, t->ahead_first, n, l), l);
        return;
    }
    if (n <= t->image_count) {
        std::memcpy(t->record.data(), slot(t->image, 1, n, l), l);
        return;
    }
    if (t->io.read_ahead_bytes > 0 && l > 0 && previous > 0 && int64_t{n} == int64_t{previous} + 1 &&
        read_ahead(t, n))
        return;
    if (kept(t, plat::read_exact_at(t->file, t->record.data(), t->record.size(), record_offset(t, n))).ok())
        settle(t, n);
    else
        set_error_code(kErrShortRead);
}

void tbl_write(TableHandle* t, int32_t n) {
    if (n < 1 || n > t->header.record_count) {
        set_error_code(kErrRecordRange);
        return;
    }
    const size_t l = t->record.size();
    if (holds(t->ahead_first, t->ahead_count, n))
        std::memcpy(slot(t->ahead, t->ahead_first, n, l), t->record.data(), l);
    if (n <= t->marks_count && l > 0) set_mark(t, n, t->record[0] == '*');
    if (n <= t->image_count) std::memcpy(slot(t->image, 1, n, l), t->record.data(), l);
    for (auto& settled : t->settled)
        if (settled.n == n) settled.bytes = t->record;
    if (t->io.held_bytes == 0 || l == 0 || !hold_record(t, n)) {
        tbl_flush(t);   // held records stay behind this one
        write_record(t, n);
    }
    t->loaded_record = n;
    t->modified = true;
}

namespace {

// Writes the held records in one call, and the end mark right after them
// when asked (they then end at the table's last record; the buffer has the
// byte to spare).
bool write_pending(TableHandle* t, bool end_mark) {
    if (t->pending_count == 0) return true;
    const size_t bytes = static_cast<size_t>(t->pending_count) * t->record.size();
    if (end_mark) t->pending[bytes] = 0x1A;
    const size_t n = end_mark ? bytes + 1 : bytes;
    const bool ok =
        kept(t, plat::write_exact_at(t->file, t->pending.data(), n, record_offset(t, t->pending_first))).ok();
    if (!ok) {
        // The records stay held: reads still see them, and the next flush
        // (the close at the latest) tries them again and reports again. The
        // records read ahead or kept may carry bytes the file never got.
        t->ahead_count = 0;
        t->image_count = 0;
        forget_settled(t, 0);
        set_error_code(kErrShortWrite);
        return false;
    }
    t->pending_count = 0;
    return true;
}

}  // namespace

bool tbl_flush(TableHandle* t) { return write_pending(t, false); }

int tbl_deleted_from_marks(TableHandle* t, int32_t n) {
    if (t->io.read_ahead_bytes > 0 && n >= 1 && n <= t->header.record_count) {
        if (n > t->marks_count && ++t->mark_questions == kMarkQuestions) read_marks(t);
        if (n <= t->marks_count) return t->marks[size_t(n - 1) / 8] >> (size_t(n - 1) % 8) & 1;
    }
    return tbl_is_deleted(t, n);
}

int tbl_is_deleted(TableHandle* t, int32_t n) {
    if (n < 1 || n > t->header.record_count) {
        set_error_code(kErrRecordRange);
        return 1;
    }
    if (n != t->loaded_record) {
        // A read that fails leaves code 11; the result is only looked at here.
        const int before = error_code();
        set_error_code(kNoError);
        tbl_read(t, n);
        const int failed = error_code();
        if (failed == kNoError) set_error_code(before);
        else {
            t->loaded_record = 0;   // the buffer holds no faithful record
            return 1;
        }
    }
    return !t->record.empty() && t->record[0] == '*' ? 1 : 0;
}

void tbl_close(TablePtr t) {
    if (!t) return;
    if (t->file >= 0) {
        const int before = error_code();
        set_error_code(kNoError);
        // Held records that end at the last record take the end mark along.
        const bool with_mark = (t->modified || t->header_dirty) && t->pending_count > 0 &&
                               int64_t{t->pending_first} + t->pending_count - 1 == t->header.record_count;
        const bool ended = write_pending(t.get(), with_mark) && with_mark;
        if (t->modified) {
            std::tm now = plat::local_time(plat::calendar_time());
            t->header.year = static_cast<uint8_t>(now.tm_year);
            t->header.month = static_cast<uint8_t>(now.tm_mon + 1);
            t->header.day = static_cast<uint8_t>(now.tm_mday);
            t->header_dirty = true;
        }
        if (t->header_dirty) {
            uint8_t raw[kTableHeaderSize];
            encode_header(t->header, raw);
            static const uint8_t end_mark = 0x1A;
            if (!plat::write_exact_at(t->file, raw, sizeof raw, 0).ok()) set_error_code(kErrShortWrite);
            int64_t end = int64_t{t->header.header_length} +
                          int64_t{t->header.record_count} * t->header.record_length;
            if (!ended && !plat::write_exact_at(t->file, &end_mark, 1, end).ok()) set_error_code(kErrShortWrite);
            t->header_dirty = false;
        }
        const bool failed = error_code() != kNoError;
        if (!failed) set_error_code(before);
        if (t->opened_kept && !failed) leave_table(t.get());
        plat::file_close(t->file);
        t->file = -1;
    }
}

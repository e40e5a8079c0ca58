// T_ISAM_FILE: a table with its indexes behind a packed field-value block.
//
// Record image (what follows the deletion mark in the table file), one slot
// after another with no separators, each exactly its length (1..250):
//   C, D   text, blank-padded             "abc       "
//   N      right-aligned decimal text     "       123", "   -1.50"
//   B      raw bytes (declared C)         00 01 20 20
// A field longer than 250 bytes becomes slots NAME1..NAMEk of 250 bytes and a
// rest. The field-value block holds the same slots in the same order; an N slot
// there is an 8-byte double (decimals > 0), a 4-byte integer (length >= 6) or a
// 2-byte integer (length <= 5), little-endian; C and D text is NUL-padded.
#include "engine/isam_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/str_helpers.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxSlotLength = 250;

bool is_text(char type) { return type == 'C' || type == 'D'; }

// Bytes an N slot takes in the field-value block.
size_t number_width(const FieldSpec& s) {
    if (s.decimals > 0) return 8;
    return s.length >= 6 ? 4 : 2;
}

size_t block_width(const FieldSpec& s) { return s.type == 'N' ? number_width(s) : s.length; }

size_t image_size(const std::vector<FieldSpec>& slots) {
    size_t n = 0;
    for (const auto& s : slots) n += s.length;
    return n;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number at the start of text, read as a number key reads it.
double text_to_double(const char* text) { return parse_number(text, std::strlen(text)); }

// The integer at the start of text, as a 32-bit long reads it (saturating).
int32_t text_to_int32(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) v = limit;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

// Puts text right-aligned into a field of width bytes. A value too wide for
// its field fills the field with '*', so that no wrong number is stored.
void put_right_aligned(uint8_t* field, size_t width, const char* text, size_t len) {
    if (len > width) {
        std::memset(field, '*', width);
        return;
    }
    std::memset(field, ' ', width - len);
    std::memcpy(field + (width - len), text, len);
}

void format_number(uint8_t* field, const FieldSpec& s, const uint8_t* value) {
    char text[400];   // longer forms cannot fit a field of at most 250 bytes anyway
    size_t len = 0;
    if (s.decimals > 0) {
        double v = le::get_double(value);
        // "%W.Df" without the locale: fixed notation, D decimals.
        auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, s.decimals);
        len = res.ec == std::errc() ? static_cast<size_t>(res.ptr - text) : sizeof text;
    } else if (s.length >= 6) {
        int n = std::snprintf(text, sizeof text, "%" PRId32, le::get32(value));
        len = static_cast<size_t>(n);
    } else {
        int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(le::get16(value))));
        len = static_cast<size_t>(n);
    }
    put_right_aligned(field, s.length, text, len);
}

// Runs an open (0 on success) with the object's cause set aside: when it
// fails, a fatal stop with the message what() gives, followed by the cause of
// the call that failed in it (when one did); when it works, the earlier cause
// is left as it was.
template <class Step, class What>
void open_or_stop(Step step, What what, plat::FileError& cause) {
    const plat::FileError earlier = cause;
    cause = plat::FileError{};
    if (step() != 0) plat::fatal_stop(plat::with_cause(what(), cause));
    cause = earlier;
}

// For the length of one operation of an object: the engine's code the
// operation stores becomes the object's; one that stores none leaves the
// engine's code as it was.
class KeptCode {
public:
    explicit KeptCode(int& code) : code_(code), earlier_(error_code()) { set_error_code(kNoError); }
    ~KeptCode() {
        if (const int c = error_code(); c != kNoError)
            code_ = c;
        else
            set_error_code(earlier_);
    }
    KeptCode(const KeptCode&) = delete;
    KeptCode& operator=(const KeptCode&) = delete;

private:
    int& code_;
    const int earlier_;
};

std::string join_path(const char* dir, const char* name) {
    std::string path = dir ? dir : "";
    path += name ? name : "";
    return path;
}

}  // namespace

T_ISAM_FILE::T_ISAM_FILE() = default;
T_ISAM_FILE::~T_ISAM_FILE() { Close(); }

void T_ISAM_FILE::Define(const char* table_file, const FieldDef* fields, const IndexDef* indexes, const char* dir) {
    set_skip_deleted(1);

    slots_.clear();
    for (const FieldDef* f = fields; f && f->name && f->name[0] != '\0'; ++f) {
        FieldSpec base;
        base.type = f->type;
        base.decimals = f->decimals;
        if (f->length <= 0) continue;   // a field without bytes has no slot
        if (f->length <= kMaxSlotLength) {
            FieldSpec s = base;
            std::snprintf(s.name, sizeof s.name, "%s", f->name);
            s.length = static_cast<uint8_t>(f->length);
            slots_.push_back(s);
            continue;
        }
        int parts = (f->length + kMaxSlotLength - 1) / kMaxSlotLength;
        for (int i = 1; i <= parts; ++i) {
            FieldSpec s = base;
            std::snprintf(s.name, sizeof s.name, "%s%d", f->name, i);
            s.length = static_cast<uint8_t>(i < parts ? kMaxSlotLength : f->length - kMaxSlotLength * (parts - 1));
            slots_.push_back(s);
        }
    }

    table_path_ = join_path(dir, table_file);

    indexes_.clear();
    for (const IndexDef* d = indexes; d && d->file && indexes_.size() < kMaxIndexes; ++d) {
        IndexEntry e;
        e.path = join_path(dir, d->file);
        e.expression = d->expression ? d->expression : "";
        e.unique = d->unique;
        indexes_.push_back(std::move(e));
    }
    open_ = false;
    indexes_attached_ = false;
    proven_.reset();
}

void T_ISAM_FILE::SetSalvage(bool on) {
    salvage_ = on;
    proven_.reset();
    for (auto& e : indexes_) e.check = Checked{};
}

std::vector<T_ISAM_FILE::IndexRepair> T_ISAM_FILE::IndexRepairs() const {
    std::vector<IndexRepair> out;
    for (const auto& e : indexes_)
        if (e.check.done && !e.check.sound) out.push_back(IndexRepair{e.path, e.check.why, e.check.hidden});
    return out;
}

void T_ISAM_FILE::CheckIndex(IndexEntry& e) {
    if (e.check.done || !open_) return;
    // The check leaves no code and no cause of its own: a failure of it is
    // found again, where it matters, when the index is used.
    const int earlier_code = error_code();
    const plat::FileError earlier_cause = session_->table->cause;
    const std::vector<int32_t> none;
    const std::vector<int32_t>& passed = proven_ ? proven_->passed : none;
    // One look at the index against the table; a table that cannot be read
    // whole tells nothing (sound, as the index is then used as it is).
    auto look = [&] {
        Checked c;
        c.done = true;
        // A sound index is found so without building it in memory; only one
        // that is not is built, to be read in the built order instead.
        if (IndexPtr ix = idx_open(e.path, true, io_)) {
            const bool sound = idx_sound_against_records(ix.get(), session_->table.get(), e.expression, passed);
            idx_close(std::move(ix));
            if (sound) return c;
        }
        auto built = std::make_shared<BuiltIndex>();
        if (!idx_build_in_memory(session_->table.get(), e.expression, *built)) return c;
        if (IndexPtr ix = idx_open(e.path, true, io_)) {
            IndexAgainstTable r = idx_check_against_table(ix.get(), *built, passed);
            idx_close(std::move(ix));
            c.sound = r.sound;
            c.why = std::move(r.why);
            c.hidden = std::move(r.hidden);
        } else {
            c.sound = false;
            c.why = plat::file_exists(plat::read_view_path(e.path)) ? "it cannot be read as an index" : "it is missing";
            for (int32_t r = 1; r <= built->records; ++r)
                if (!built->deleted[size_t(r - 1)] && !PassedOver(r)) c.hidden.push_back(r);
        }
        if (!c.sound) c.built = std::move(built);
        return c;
    };
    e.check = look();
    // Damage stays where it is; a read that failed or came back short once
    // does not. An index is replaced only when a second look finds the same.
    if (!e.check.sound) {
        const Checked again = look();
        if (again.sound || again.why != e.check.why || again.hidden != e.check.hidden) {
            e.check = Checked{};
            e.check.done = true;
        }
    }
    set_error_code(earlier_code);
    session_->table->cause = earlier_cause;
}

const BuiltIndex* T_ISAM_FILE::BuiltOrder(const char* expression) {
    if (!salvage_ || !read_only_ || !open_) return nullptr;
    const std::string wanted = expression ? expression : "";
    for (auto& e : indexes_) {
        if (e.expression != wanted) continue;
        CheckIndex(e);
        return e.check.sound ? nullptr : e.check.built.get();
    }
    return nullptr;
}

void T_ISAM_FILE::CheckOrder(const char* expression) {
    KeptCode kept(code_);
    if (!open_ && Open()) return;
    BuiltOrder(expression);
}

bool T_ISAM_FILE::PassedOver(int32_t r) const { return proven_ && proven_->passed_over(r); }

int32_t T_ISAM_FILE::CollectBuilt(const BuiltIndex& built, int32_t* out, const char* value, int32_t max) const {
    const std::string v = value ? value : "";
    if (max < 1) return 0;
    auto listed = [&](int32_t r) { return !(skip_deleted() && built.deleted[size_t(r - 1)]) && !PassedOver(r); };
    int32_t n = 0;
    if (built.key_kind == 1) {
        // A number key: the records whose value equals the value searched for.
        const double want = parse_number(v.data(), v.size());
        for (int32_t r : built.order)
            if ((v.empty() || le::get_double(built.key_of(r)) == want) && listed(r)) {
                out[n++] = r - 1;
                if (n == max) break;
            }
        return n;
    }
    if (v.size() > size_t(built.key_length)) return 0;
    auto below = [&](int32_t r, const std::string& key) { return std::memcmp(built.key_of(r), key.data(), key.size()) < 0; };
    for (auto it = std::lower_bound(built.order.begin(), built.order.end(), v, below);
         it != built.order.end() && std::memcmp(built.key_of(*it), v.data(), v.size()) == 0; ++it)
        if (listed(*it)) {
            out[n++] = *it - 1;
            if (n == max) break;
        }
    return n;
}

size_t T_ISAM_FILE::BlockSize() const {
    size_t n = 0;
    for (const auto& s : slots_) n += block_width(s);
    return n;
}

int T_ISAM_FILE::Create() {
    KeptCode kept(code_);
    Close();
    cause_ = plat::FileError{};
    // Binary slots are character fields as far as the table file knows.
    std::vector<FieldSpec> declared = slots_;
    for (auto& s : declared)
        if (s.type == 'B') s.type = 'C';

    plat::file_remove(table_path_);
    OpenFailure failure;
    session_ = db_create(table_path_, declared.data(), static_cast<int>(declared.size()), io_, &failure);
    if (!session_) {
        cause_ = failure.cause;
        return 1;
    }

    for (auto& e : indexes_) {
        // An index whose build failed is attached all the same but unusable:
        // then the table is not made either.
        int32_t h = 0;
        const bool failed = step_fails(
            [&] { h = db_create_index(session_.get(), e.path, e.expression, e.unique, std::nullopt, &failure); });
        e.handle = static_cast<int16_t>(h);
        if (h == 0 || failed) {
            TakeCauses();
            if (h == 0) cause_ = failure.cause;
            db_close(std::move(session_));
            for (auto& x : indexes_) x.handle = 0;
            return 1;
        }
    }
    open_ = true;
    indexes_attached_ = true;
    return 0;
}

int T_ISAM_FILE::Open() {
    if (open_) return 0;
    KeptCode kept(code_);
    const bool salvage = salvage_ && read_only_;
    cause_ = plat::FileError{};
    OpenFailure failure;
    session_ = db_open(table_path_, read_only_, io_, salvage, &failure);
    if (!session_) {
        cause_ = failure.cause;
        return 1;
    }
    open_ = true;
    if (salvage) {
        TableHandle* t = session_->table.get();
        if (!proven_) {
            std::vector<std::string> paths;
            for (const auto& e : indexes_) paths.push_back(e.path);
            proven_ = prove_records(t, slots_, paths);
        }
        if (proven_->header_wrong()) {
            // Read as the files prove it; what the handle knows is then not
            // the file's header, and is not kept past its close.
            t->header.record_count = proven_->count;
            t->opened_kept = false;
            db_place_bof(session_.get(), 1);
        }
    }
    return 0;
}

void T_ISAM_FILE::Close() {
    if (!open_) return;
    KeptCode kept(code_);
    TakeCauses();
    db_close(std::move(session_));
    for (auto& e : indexes_) e.handle = 0;
    open_ = false;
    indexes_attached_ = false;
}

int T_ISAM_FILE::AttachIndex(int i) {
    if (!open_ || i < 0 || static_cast<size_t>(i) >= indexes_.size()) return 1;
    IndexEntry& e = indexes_[static_cast<size_t>(i)];
    if (e.handle != 0) return 0;
    TakeCauses();
    OpenFailure failure;
    e.handle = static_cast<int16_t>(db_attach_index(session_.get(), e.path, read_only_, std::nullopt, &failure));
    if (e.handle == 0) {
        cause_ = failure.cause;
        failed_index_ = e.path;
        Close();
        return 1;
    }
    return 0;
}

std::string T_ISAM_FILE::IndexWithStrayEntries() const {
    if (session_)
        for (int32_t k = 1; k <= session_->index_count; ++k)
            if (const IndexHandle* ix = session_->indexes[size_t(k)].get(); ix && ix->stray_entries > 0) return ix->path;
    return "";
}

std::string T_ISAM_FILE::IndexFailure() const {
    if (session_)
        for (int32_t k = 1; k <= session_->index_count; ++k)
            if (const IndexHandle* ix = session_->indexes[size_t(k)].get(); ix && ix->failed_node != 0)
                return "node " + std::to_string(ix->failed_node) + " of " + ix->path;
    return failed_index_;
}

int T_ISAM_FILE::AttachIndexes() {
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (AttachIndex(static_cast<int>(i))) return 1;
    indexes_attached_ = true;
    return 0;
}

void T_ISAM_FILE::SelectIndex(const char* expression) {
    const std::string wanted = expression ? expression : "";
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (indexes_[i].expression != wanted) continue;
        if (AttachIndex(static_cast<int>(i))) return;   // the object is closed now
        db_select_index(session_.get(), indexes_[i].handle);
        return;
    }
    Fatal(("索引 \"" + wanted + "\" はテーブルファイル " + table_path_ + " に定義されていません。").c_str());
}

void T_ISAM_FILE::Fatal(const char* what) const { plat::fatal_stop(what); }

void T_ISAM_FILE::TakeCauses() {
    if (!session_) return;
    auto take = [this](plat::FileError& kept) {
        if (!kept.failed()) return;
        cause_ = kept;
        kept = plat::FileError{};
    };
    if (session_->table) take(session_->table->cause);
    for (int32_t k = 1; k <= session_->index_count; ++k)
        if (IndexHandle* ix = session_->indexes[size_t(k)].get()) take(ix->cause);
}



void T_ISAM_FILE::ReadRecord(int32_t n, void* block) {
    KeptCode kept(code_);
    if (!open_)
        open_or_stop([&] { return Open(); }, [&] { return "テーブルファイル " + table_path_ + " を開けません。"; }, cause_);
    TableHandle* t = session_->table.get();
    // The image as the definition lays it out; bytes the file's record does not
    // have stay zero.
    std::vector<uint8_t>& image = image_;
    image.assign(image_size(slots_), 0);
    const int64_t r = int64_t{n} + 1;
    if (r >= 1 && r <= t->header.record_count) {
        tbl_read(t, static_cast<int32_t>(r));
        size_t have = t->record.empty() ? 0 : t->record.size() - 1;
        std::memcpy(image.data(), t->record.data() + 1, std::min(have, image.size()));
    } else {
        set_error_code(kErrRecordRange);   // no such record: the block reads as an empty record
    }
    TakeCauses();
    UnpackRecord(static_cast<uint8_t*>(block), image.data());
}

std::vector<uint8_t> T_ISAM_FILE::RawRecord(int32_t n) {
    KeptCode kept(code_);
    if (!open_ && Open()) return {};
    TableHandle* t = session_->table.get();
    tbl_read(t, n);
    const bool read = error_code() == kNoError;
    TakeCauses();
    return read ? t->record : std::vector<uint8_t>();
}

void T_ISAM_FILE::UnpackRecord(uint8_t* block, const uint8_t* image) const {
    char text[kMaxSlotLength + 1];
    for (const auto& s : slots_) {
        const char* field = reinterpret_cast<const char*>(image);
        if (is_text(s.type)) {
            str_copy_max(text, field, s.length);
            str_trim_right(text);
            size_t len = std::strlen(text);
            std::memcpy(block, text, len);
            std::memset(block + len, 0, s.length - len);
        } else if (s.type == 'N') {
            str_copy_max(text, field, s.length);
            if (s.decimals > 0)
                le::put_double(block, text_to_double(text));
            else if (s.length >= 6)
                le::put32(block, text_to_int32(text));
            else
                le::put16(block, static_cast<uint16_t>(text_to_int32(text)));
        } else {
            std::memcpy(block, image, s.length);
        }
        image += s.length;
        block += block_width(s);
    }
}

void T_ISAM_FILE::WriteRecord(int32_t n, const void* block) {
    KeptCode kept(code_);
    if (!open_)
        open_or_stop([&] { return Open(); }, [&] { return "テーブルファイル " + table_path_ + " を開けません。"; }, cause_);
    if (!indexes_attached_)
        open_or_stop([&] { return AttachIndexes(); }, [&] { return "索引ファイル " + failed_index_ + " を開けません。"; },
                     cause_);
    TableHandle* t = session_->table.get();
    const size_t record_fields = t->record.empty() ? 0 : t->record.size() - 1;
    // Packed as the definition lays it out; a file whose records are longer
    // gets blanks behind, one whose records are shorter only what fits.
    std::vector<uint8_t>& image = image_;
    image.assign(std::max(image_size(slots_), record_fields), ' ');
    PackRecord(image.data(), static_cast<const uint8_t*>(block));

    if (n == -1) {
        db_append(session_.get(), image.data());
    } else if (const int64_t r = int64_t{n} + 1; r < 1 || r > t->header.record_count) {
        set_error_code(kErrRecordRange);   // not a record of the table: nothing is written
    } else {
        db_goto(session_.get(), static_cast<int32_t>(r));
        db_update(session_.get(), image.data());
    }
    TakeCauses();
}

void T_ISAM_FILE::PackRecord(uint8_t* image, const uint8_t* block) const {
    char text[kMaxSlotLength + 1];
    for (const auto& s : slots_) {
        if (is_text(s.type)) {
            size_t len = str_copy_max(text, reinterpret_cast<const char*>(block), s.length);
            // A text that fills the field and ends in a lead byte has the rest of
            // that character beyond the field: the lead byte is dropped.
            if (len == s.length && mb_char_class(text, len - 1) == 1) text[len - 1] = '\0';
            str_cut_bytes(text, s.length);
            str_pad(text, s.length);
            std::memcpy(image, text, s.length);
        } else if (s.type == 'N') {
            format_number(image, s, block);
        } else {
            std::memcpy(image, block, s.length);
        }
        image += s.length;
        block += block_width(s);
    }
}

int32_t T_ISAM_FILE::CollectOrder(int32_t* out, const char* expression, const char* value, int32_t max) {
    KeptCode kept(code_);
    if (!open_ && Open()) return 0;
    if (const BuiltIndex* built = BuiltOrder(expression)) return CollectBuilt(*built, out, value, max);
    SelectIndex(expression);
    if (!open_) return 0;   // the index could not be attached
    const char* v = value ? value : "";
    size_t len = std::strlen(v);
    if (len > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    const int32_t n = db_seek(session_.get(), out, v, static_cast<int32_t>(len), max);
    TakeCauses();
    return n;
}

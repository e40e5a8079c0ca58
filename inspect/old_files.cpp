#include "inspect/old_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "inspect/file_chunks.h"

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

namespace inspect {

using plat::sjis_to_utf8;

namespace {

// ---- The tables' layouts --------------------------------------------------

// A field as the set defines it: 'C' text, 'N' right-aligned decimal, 'B'
// binary (declared as text in the file).
struct Field {
    const char* name;
    char type;
    int length;
};

struct Layout {
    std::vector<Field> fields;
    int descriptors;   // field descriptors in the file: a 1000-byte field is declared as four

    int record_length() const {
        int n = 1;
        for (const Field& f : fields) n += f.length;
        return n;
    }
    // Where the field lies in a record (after the deletion mark); -1 when the layout has none.
    int offset(const char* name) const {
        int at = 1;
        for (const Field& f : fields) {
            if (std::strcmp(f.name, name) == 0) return at;
            at += f.length;
        }
        return -1;
    }
    int length(const char* name) const {
        for (const Field& f : fields)
            if (std::strcmp(f.name, name) == 0) return f.length;
        return 0;
    }
};

// The layout of the set's scrap table, from the fields the set is defined with
// (none of them is declared in pieces).
Layout layout_from(const FieldDef* defs) {
    Layout layout;
    for (const FieldDef* f = defs; f->name[0] != '\0'; ++f) layout.fields.push_back({f->name, f->type, f->length});
    layout.descriptors = static_cast<int>(layout.fields.size());
    return layout;
}

const Layout& layout_of(SetKind kind) {
    static const Layout layouts[] = {
        layout_from(known_set(SetKind::V3).fields), layout_from(known_set(SetKind::V4).fields),
        layout_from(known_set(SetKind::V5).fields), layout_from(known_set(SetKind::V6).fields),
        layout_from(known_set(SetKind::New).fields),
    };
    return layouts[static_cast<size_t>(kind)];
}

const Layout kStore = {{{"ID", 'C', 20}, {"SIZE", 'B', 4}, {"DATA", 'B', 1000}}, 6};

constexpr int64_t kBlockSize = 1006, kTextArea = 1000, kTextAt = 6;
constexpr uint8_t kEndMark = 26;
constexpr size_t kIdLength = 16, kPieceSize = 1000;

// ---- Index nodes ---------------------------------------------------------

// Marks the records lo..hi that a leaf node of the index file at path names
// (named[k - lo]): every node of the file is looked at, whether the tree
// reaches it or not. A missing or unreadable file names nothing.
void mark_named(const std::string& path, int64_t lo, int64_t hi, std::vector<bool>& named) {
    FileChunks file(path);
    const uint8_t* header = file.at(0, 512);
    if (!header) return;
    const int64_t key_length = le::get32(header + 12);
    const int64_t entry = ((key_length - 1) & ~int64_t{3}) + 12;
    if (key_length < 1 || entry > 508) return;
    const int64_t per_node = 508 / entry;
    const int64_t nodes = file.size() / 512;
    for (int64_t n = 1; n < nodes; ++n) {
        const uint8_t* node = file.at(n * 512, 512);
        if (!node) return;
        const int64_t c = le::get32(node);
        if (c < 0 || c > per_node || 8 + c * entry > 512) continue;
        bool leaf = true;
        for (int64_t i = 0; i <= c && leaf; ++i) leaf = le::get32u(node + 4 + i * entry) == 0;
        if (!leaf) continue;
        for (int64_t i = 0; i < c; ++i) {
            const int64_t record = le::get32(node + 8 + i * entry);
            if (record >= lo && record <= hi) named[static_cast<size_t>(record - lo)] = true;
        }
    }
}

// Right-aligned decimal text: blanks, then an optional '-' with digits after
// it, then digits only; all blanks is well-formed too.
bool decimal_text(const uint8_t* p, int n) {
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    if (i < n && p[i] == '-' && ++i == n) return false;
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

bool well_formed(const uint8_t* record, const Layout& layout) {
    if (record[0] != ' ' && record[0] != '*') return false;
    const uint8_t* p = record + 1;
    for (const Field& f : layout.fields) {
        if (f.type == 'C' && std::memchr(p, 0, static_cast<size_t>(f.length))) return false;
        if (f.type == 'N' && !decimal_text(p, f.length)) return false;
        p += f.length;
    }
    return true;
}

std::string records_text(int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// ---- A table, with the records past a stale header count that its files prove

class OldTable {
public:
    // Reads the table name in dir; "" or why it cannot be read. What is found
    // damaged goes into damage.
    std::string read(const std::string& dir, const std::string& name, const Layout& layout,
                     const std::vector<std::string>& index_names, std::vector<std::string>& damage);

    int32_t count() const { return count_; }   // the table is read as records 1..count
    // Record k's bytes, valid until the next call; zeros when a read fails
    // (failure() then says why).
    const uint8_t* record(int32_t k) const {
        const uint8_t* r = !file_ ? nullptr : file_->at(static_cast<int64_t>(header_length_) + int64_t{k - 1} * static_cast<int64_t>(record_length_),
                                     record_length_);
        if (r) return r;
        zeros_.assign(record_length_, 0);
        return zeros_.data();
    }
    bool past_count(int32_t k) const { return k > held_; }
    // Live: neither marked deleted nor passed over.
    bool live(int32_t k) const {
        return record(k)[0] != '*' && (k <= held_ || taken_[static_cast<size_t>(k - held_ - 1)]);
    }
    // "" or why a read of the table failed.
    std::string failure() const {
        return file_ && file_->failed() ? path_ + ": missing or not readable (" + plat::error_text(file_->cause()) + ")"
                                        : "";
    }

private:
    std::string path_;
    std::unique_ptr<FileChunks> file_;
    mutable std::vector<uint8_t> zeros_;
    size_t header_length_ = 0, record_length_ = 0;
    int32_t held_ = 0;    // records the header counts that the file holds: 1..held_
    int32_t count_ = 0;
    std::vector<bool> taken_;   // records held_+1 .. count_
};

std::string OldTable::read(const std::string& dir, const std::string& name, const Layout& layout,
                           const std::vector<std::string>& index_names, std::vector<std::string>& damage) {
    path_ = dir + name;
    file_ = std::make_unique<FileChunks>(path_);
    auto unreadable = [this] {
        const plat::FileError& e = file_->cause();
        return path_ + ": missing or not readable" + (e.failed() ? " (" + plat::error_text(e) + ")" : "");
    };
    if (!file_->opened() || file_->failed()) return unreadable();
    const int64_t size = file_->size();
    if (size < 36) return path_ + ": " + std::to_string(size) + " bytes, too short for a table's header";
    const uint8_t* header = file_->at(0, 36);
    if (!header) return unreadable();
    const int64_t header_count = le::get32(header + 4);
    const int64_t h = le::get32(header + 8), l = le::get32(header + 12);
    if (h != 32 * layout.descriptors + 33 || l != layout.record_length())
        return path_ + ": its header gives records of " + std::to_string(l) + " bytes from byte " +
               std::to_string(h) + " on; the set's table has records of " + std::to_string(layout.record_length()) +
               " bytes from byte " + std::to_string(32 * layout.descriptors + 33) + " on";
    header_length_ = static_cast<size_t>(h);
    record_length_ = static_cast<size_t>(l);
    const int64_t whole = std::min<int64_t>(size > h ? (size - h) / l : 0, INT32_MAX);
    held_ = static_cast<int32_t>(std::clamp<int64_t>(header_count, 0, whole));
    count_ = held_;
    if (header_count > whole) {
        damage.push_back(name + ": the header counts " + records_text(header_count) + ", the file holds only " +
                         std::to_string(whole) + " whole records: " + std::to_string(whole) + " read");
        return "";
    }
    if (header_count == whole) return "";
    if (held_ == whole) {   // a count below 0 and no whole record
        damage.push_back(name + ": the header counts " + records_text(header_count) + ", the file holds none");
        return "";
    }

    // Records past the count: which are well-formed, which an index names,
    // which run on to the end of the file.
    const int64_t first = held_ + 1, candidates = whole - held_;
    std::vector<bool> formed(static_cast<size_t>(candidates)), named(static_cast<size_t>(candidates));
    for (int64_t k = first; k <= whole; ++k)
        formed[static_cast<size_t>(k - first)] = well_formed(record(static_cast<int32_t>(k)), layout);
    for (const std::string& index : index_names) mark_named(dir + index, first, whole, named);
    const int64_t end = h + whole * l;
    int64_t tail_from = whole + 1;
    const uint8_t* last = size == end + 1 ? file_->at(size - 1, 1) : nullptr;
    if (size == end || (last && *last == 0x1A))
        while (tail_from > first && formed[static_cast<size_t>(tail_from - 1 - first)]) --tail_from;

    // Taken unless its fields are those of a live record taken already: the
    // live records by a digest of their fields, the fields themselves held
    // against each other when the digests agree.
    std::unordered_multimap<uint64_t, int32_t> fields;
    auto fields_of = [this](int32_t k) {
        return std::string(reinterpret_cast<const char*>(record(k)) + 1, record_length_ - 1);
    };
    auto digest_of = [](const std::string& f) { return Digester().add(f).digest().lo; };
    for (int32_t k = 1; k <= held_; ++k)
        if (record(k)[0] != '*') fields.emplace(digest_of(fields_of(k)), k);
    auto taken_already = [&](const std::string& f) {
        auto [from, to] = fields.equal_range(digest_of(f));
        for (auto i = from; i != to; ++i)
            if (fields_of(i->second) == f) return true;
        return false;
    };
    long taken = 0, copies = 0, malformed = 0, unproven = 0;
    taken_.assign(static_cast<size_t>(candidates), false);
    for (int64_t k = first; k <= whole; ++k) {
        const size_t i = static_cast<size_t>(k - first);
        const int32_t n = static_cast<int32_t>(k);
        if (!formed[i]) {
            ++malformed;
            continue;
        }
        if (!named[i] && k < tail_from) {
            ++unproven;
            continue;
        }
        const std::string f = fields_of(n);
        if (taken_already(f)) {
            ++copies;
        } else {
            taken_[i] = true;
            ++taken;
            count_ = n;
            if (record(n)[0] != '*') fields.emplace(digest_of(f), n);
        }
    }
    taken_.resize(static_cast<size_t>(count_ - held_));

    std::string line = name + ": the header counts " + records_text(header_count) + ", the file holds " +
                       std::to_string(whole) + " whole records: " + (taken ? std::to_string(taken) : "none") +
                       " of the " + std::to_string(candidates) + " past the count taken";
    std::vector<std::string> left;
    if (copies) left.push_back(std::to_string(copies) + " a second copy of a record taken already");
    if (malformed) left.push_back(std::to_string(malformed) + " not well-formed");
    if (unproven) left.push_back(std::to_string(unproven) + " named by no index and not running on to the end of the file");
    for (size_t i = 0; i < left.size(); ++i) line += (i == 0 ? "; not taken: " : ", ") + left[i];
    damage.push_back(line);
    return "";
}

// ---- Texts ----------------------------------------------------------------

struct TextRead {
    std::string text;
    TextDamage damage = TextDamage::None;
    std::string how;
};

// What damage leaves of the text read so far.
void damaged(TextRead& t, std::string how) {
    t.damage = t.text.empty() ? TextDamage::Lost : TextDamage::Cut;
    t.how = std::move(how);
}

// The block chains of a text file of versions 3 to 5, block by block.
class ChainFile {
public:
    ChainFile(const std::string& dir, const std::string& name) : name_(name), file_(dir + name) {
        if (file_.opened()) blocks_ = file_.size() / kBlockSize;
    }

    bool opened() const { return file_.opened(); }

    // The text whose chain starts at block first.
    TextRead read(int64_t first) {
        TextRead t;
        if (first == 0) return t;
        std::vector<uint8_t> block(static_cast<size_t>(kBlockSize));
        if (!opened()) {
            damaged(t, "its text file " + name_ + " is missing or not readable");
        } else if (first < 0 || first >= blocks_) {
            damaged(t, "its text chain starts at block " + std::to_string(first) + ", which " + name_ + " (" +
                           std::to_string(blocks_) + " blocks) does not hold");
        } else if (!read_block(first, block)) {
            damaged(t, "the first block " + std::to_string(first) + " of its text chain cannot be read");
        }
        if (t.damage != TextDamage::None || block[4] == 'D') return t;
        // The bytes up to the end mark, NULs included; the text is what comes
        // before the last NUL. A chain that ends without an end mark ends as if
        // a NUL and the end mark followed.
        std::string bytes;
        std::unordered_set<int64_t> seen = {first};
        for (;;) {
            const uint8_t* area = block.data() + kTextAt;
            const uint8_t* mark = static_cast<const uint8_t*>(std::memchr(area, kEndMark, kTextArea));
            if (mark) {
                bytes.append(reinterpret_cast<const char*>(area), static_cast<size_t>(mark - area));
                const size_t nul = bytes.rfind('\0');
                bytes.resize(nul == std::string::npos ? 0 : nul);
                break;
            }
            bytes.append(reinterpret_cast<const char*>(area), kTextArea);
            const int64_t next = le::get32u(block.data());
            std::string how;
            if (next == 0) break;
            if (next >= blocks_) how = "its text chain leads out of " + name_ + " at block " + std::to_string(next);
            else if (!seen.insert(next).second) how = "its text chain loops back to block " + std::to_string(next);
            else if (!read_block(next, block)) how = "block " + std::to_string(next) + " of its text chain cannot be read";
            if (!how.empty()) {
                t.text = without_nuls(bytes);
                damaged(t, how);
                return t;
            }
        }
        t.text = without_nuls(bytes);
        return t;
    }

private:
    static std::string without_nuls(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
        return s;
    }
    bool read_block(int64_t n, std::vector<uint8_t>& block) {
        const uint8_t* bytes = file_.at(n * kBlockSize, block.size());
        if (bytes) std::memcpy(block.data(), bytes, block.size());
        return bytes != nullptr;
    }

    std::string name_;
    FileChunks file_;
    int64_t blocks_ = 0;
};

// The pieces of the texts of a version-6 store table, found by a scan of its
// taken records. Each piece is kept as a digest of its text identifier, the
// bytes after it and its record number; the pieces of a text are read again
// when it is asked for, their identifiers held against it.
class StorePieces {
public:
    explicit StorePieces(const OldTable& store) : store_(store) {
        for (int32_t k = 1; k <= store.count(); ++k) {
            if (!store.live(k)) continue;
            const std::string_view id = id_of(k);
            if (id[0] == 'N') continue;
            pieces_.push_back({text_key(id.substr(0, kIdLength)), be32(id.substr(kIdLength)), k});
        }
        // In the order of their identifier bytes (the bytes after the text
        // identifier compared as a big-endian number are compared bytewise),
        // then of record number.
        std::sort(pieces_.begin(), pieces_.end());
    }

    TextRead read(const std::string& id) const {
        TextRead t;
        const uint64_t key = text_key(id);
        auto p = std::lower_bound(pieces_.begin(), pieces_.end(), Piece{key, 0, 0});
        std::string bytes, how;
        bool any = false;
        int64_t expected = 0;
        for (; p != pieces_.end() && p->text == key; ++p) {
            const std::string piece_id(id_of(p->record));
            if (piece_id.compare(0, kIdLength, id) != 0) continue;   // another text of the same digest
            any = true;
            const int64_t number = piece_number(piece_id);
            if (number != expected++) {
                if (how.empty()) how = "piece " + hex3(expected - 1) + " of its text is missing";
                break;
            }
            const uint8_t* r = store_.record(p->record);
            const int32_t size = le::get32(r + kStore.offset("SIZE"));
            if ((size < 1 || size > static_cast<int32_t>(kPieceSize)) && how.empty())
                how = "piece " + hex3(number) + " of its text gives its size as " + std::to_string(size);
            bytes.append(reinterpret_cast<const char*>(r + kStore.offset("DATA")),
                         static_cast<size_t>(std::clamp<int32_t>(size, 0, kPieceSize)));
        }
        if (!any) return t;   // no piece: an empty text
        const size_t nul = bytes.find('\0');
        if (nul == std::string::npos && how.empty()) how = "its text has no end: its last pieces are missing";
        t.text = bytes.substr(0, nul);
        if (!how.empty()) damaged(t, how);
        return t;
    }

private:
    struct Piece {
        uint64_t text;      // digest of the text identifier
        uint32_t after;     // the identifier's bytes after the text identifier
        int32_t record;
        auto operator<=>(const Piece&) const = default;
    };
    static uint64_t text_key(std::string_view id) { return Digester().add(id).digest().lo; }
    static uint32_t be32(std::string_view b) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | (i < b.size() ? static_cast<uint8_t>(b[i]) : 0u);
        return v;
    }
    std::string_view id_of(int32_t k) const {
        return std::string_view(reinterpret_cast<const char*>(store_.record(k)) + kStore.offset("ID"),
                                static_cast<size_t>(kStore.length("ID")));
    }
    // The piece number after the text identifier: at least three uppercase
    // hexadecimal digits, blank-padded; -1 when it is not one.
    static int64_t piece_number(std::string_view id) {
        std::string_view digits = id.substr(kIdLength);
        digits = digits.substr(0, digits.find_last_not_of(' ') + 1);
        if (digits.size() < 3) return -1;
        int64_t n = 0;
        for (char c : digits) {
            if (c >= '0' && c <= '9') n = n * 16 + (c - '0');
            else if (c >= 'A' && c <= 'F') n = n * 16 + (c - 'A' + 10);
            else return -1;
        }
        return n;
    }
    static std::string hex3(int64_t n) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        do {
            s.insert(s.begin(), digits[n % 16]);
            n /= 16;
        } while (n > 0);
        return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
    }

    const OldTable& store_;
    std::vector<Piece> pieces_;
};

// ---- Fields ---------------------------------------------------------------

// A text field as the set's readers take it: up to its first NUL, trailing
// blanks removed.
std::string text_field(const uint8_t* record, const Layout& layout, const char* name) {
    std::string s = scrap::slot_text(record + layout.offset(name), static_cast<size_t>(layout.length(name)));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A number field as the standard decimal conversion reads it: leading white
// space, a sign, digits up to the first other byte.
int64_t number_field(const uint8_t* record, const Layout& layout, const char* name) {
    const std::string s = scrap::slot_text(record + layout.offset(name), static_cast<size_t>(layout.length(name)));
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = std::min<int64_t>(n * 10 + (s[i] - '0'), INT64_MAX / 20);
    return negative ? -n : n;
}

OldRecord record_of(SetKind kind, const OldTable& table, int32_t k) {
    const Layout& layout = layout_of(kind);
    const uint8_t* r = table.record(k);
    OldRecord o;
    o.record = k;
    o.past_count = table.past_count(k);
    o.category_key.assign(reinterpret_cast<const char*>(r + 1), static_cast<size_t>(layout.length("KUBUN")));
    o.category = text_field(r, layout, "KUBUN");
    o.title_field = text_field(r, layout, "TITLE");
    o.title = o.title_field.substr(0, 50);
    o.folder = o.title == scrap::kFolderMarker;
    if (kind == SetKind::V5 || kind == SetKind::V6) {
        o.ctime = le::get32(r + layout.offset("CTIME"));
        o.utime = le::get32(r + layout.offset("UTIME"));
        const uint8_t* yobi = r + layout.offset("YOBI");
        const sets::YobiLayout& at = *known_set(kind).yobi;
        if (at.tag_mark < 0 || yobi[at.tag_mark] == '*') o.tag = scrap::slot_text(yobi + at.tag_start, at.tag_size);
        o.flag = yobi[at.flag_byte] == 1 ? 1 : 0;
        if (kind == SetKind::V6) {
            o.ctick = le::get32u(r + layout.offset("CMTIME"));
            o.text_id = text_field(r, layout, "TEXT_ID");
        }
    }
    return o;
}

void take_text(OldRecord& o, TextRead t) {
    o.text = std::move(t.text);
    o.text_damage = t.damage;
    o.text_how = std::move(t.how);
    o.text_lost = t.damage != TextDamage::None;
}

std::string damage_line(const std::string& file, const OldRecord& o) {
    return file + ": record " + std::to_string(o.record) + " (" + sjis_to_utf8(o.category) + " / " +
           (o.folder ? std::string("(folder)") : sjis_to_utf8(o.title)) + "): " + o.text_how +
           (o.text_damage == TextDamage::Cut ? "; its text is cut, " + std::to_string(o.text.size()) + " bytes kept"
                                              : "; its text is lost");
}

}  // namespace

struct OldSet::Files {
    SetKind kind;
    std::string table_name, text_name;
    OldTable table, store;
    std::unique_ptr<StorePieces> pieces;
    std::unique_ptr<ChainFile> chains;
};

OldSet::OldSet(SetKind kind, const std::string& dir) : files_(std::make_unique<Files>()) {
    if (kind == SetKind::New) {
        failure_ = "the new set is not an old set";
        return;
    }
    const sets::SetFiles& files = known_set(kind).files;
    Files& f = *files_;
    f.kind = kind;
    f.table_name = files.table;
    f.text_name = files.texts;
    failure_ = f.table.read(dir, files.table, layout_of(kind), {files.category_index, files.second_index}, damage_);
    if (!failure_.empty()) return;
    if (kind == SetKind::V6) {
        failure_ = f.store.read(dir, f.text_name, kStore, {files.store_index}, damage_);
        if (!failure_.empty()) return;
        f.pieces = std::make_unique<StorePieces>(f.store);
    } else {
        f.chains = std::make_unique<ChainFile>(dir, f.text_name);
    }
}

OldSet::~OldSet() = default;

int32_t OldSet::count() const { return failure_.empty() ? files_->table.count() : 0; }

bool OldSet::live(int32_t k) const { return files_->table.live(k); }

std::string OldSet::read_failure() const {
    std::string why = files_->table.failure();
    if (why.empty()) why = files_->store.failure();
    return why;
}

OldRecord OldSet::record(int32_t k, std::string* damage) {
    Files& f = *files_;
    if (!failure_.empty()) {
        OldRecord none;
        none.record = k;
        return none;
    }
    OldRecord o = record_of(f.kind, f.table, k);
    if (f.kind == SetKind::V6) {
        if (o.folder) return o;
        if (o.text_id.size() == kIdLength) {
            take_text(o, f.pieces->read(o.text_id));
            if (damage && o.text_damage != TextDamage::None) *damage = damage_line(f.text_name, o);
        } else {
            TextRead none;
            damaged(none, "its text identifier \"" + sjis_to_utf8(o.text_id) + "\" is not " +
                              std::to_string(kIdLength) + " characters long");
            take_text(o, std::move(none));
            if (damage) *damage = damage_line(f.table_name, o);
        }
    } else {
        take_text(o, f.chains->read(number_field(f.table.record(k), layout_of(f.kind), "TEXT")));
        // Without its text file the texts are counted, not named one by one.
        if (damage && o.text_damage != TextDamage::None && f.chains->opened()) *damage = damage_line(f.text_name, o);
    }
    return o;
}

std::string OldSet::each_record(const std::function<void(OldRecord&)>& each) {
    if (!failure_.empty()) return failure_;
    long lost_with_file = 0;
    for (int32_t k = 1; k <= count(); ++k) {
        if (!live(k)) continue;
        std::string line;
        OldRecord o = record(k, &line);
        if (!line.empty()) damage_.push_back(std::move(line));
        if (o.text_damage != TextDamage::None && files_->chains && !files_->chains->opened()) ++lost_with_file;
        if (o.past_count) ++taken_past_count_;
        each(o);
    }
    if (lost_with_file)
        damage_.push_back(files_->text_name + ": missing or not readable: the texts of " + records_text(lost_with_file) +
                          " are lost");
    return read_failure();
}

OldFiles read_old_files(SetKind kind, const std::string& dir) {
    OldFiles out;
    OldSet set(kind, dir);
    std::vector<OldRecord> records;
    out.failure = set.each_record([&records](OldRecord& o) { records.push_back(std::move(o)); });
    if (!out.failure.empty()) return out;
    out.damage = set.damage();
    out.taken_past_count = set.taken_past_count();
    std::stable_sort(records.begin(), records.end(),
                     [](const OldRecord& a, const OldRecord& b) { return a.category_key < b.category_key; });
    out.records = std::move(records);
    return out;
}

}  // namespace inspect

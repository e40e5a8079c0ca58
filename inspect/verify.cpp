#include "inspect/verify.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "engine/index_file.h"
#include "engine/isam_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "inspect/file_chunks.h"
#include "inspect/inspect.h"
#include "inspect/old_files.h"

namespace inspect {

using plat::sjis_to_utf8;

namespace {

constexpr char kMarker[] = "\t. . ... ....... <DIR>";
constexpr size_t kKubunBytes = 100, kTitleBytes = 50, kTitleFromTextBytes = 41, kTagBytes = 26;

// Shift_JIS lead bytes: 0x81-0x9F and 0xE0-0xFC; a lead byte and the byte
// after it are one character.
bool lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// At most n bytes of s, whole characters only: a character that would
// straddle byte n is left out.
std::string whole_chars(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t end = 0;
    while (end < n) {
        const size_t width = lead_byte(static_cast<unsigned char>(s[end])) && end + 1 < s.size() ? 2 : 1;
        if (end + width > n) break;
        end += width;
    }
    return s.substr(0, end);
}

std::string without_trailing_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string hex8(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 0xF];
    return s;
}

std::string quoted(const std::string& sjis) {
    std::string q = "\"";
    q += sjis_to_utf8(sjis);
    q += '"';
    return q;
}

// What the conversion rules make of one old record.
struct Expected {
    int32_t old_record = 0;          // from 1
    std::string old_category, old_title;
    // Where the record stands in the old set's category order: the category
    // field's bytes, then 0 for the folder record a version-3 run makes
    // before the first scrap of a category, 1 for the records themselves.
    std::string order_key;
    bool folder = false;
    bool made_folder = false;        // version 3: the folder record of the category, made by the run
    std::string category, title;     // as the new set gives them back (no trailing blanks)
    std::string text, tag;
    int flag = 1;
    bool times_kept = false;
    int32_t ctime = 0, utime = 0;
    bool tick_kept = false;
    uint32_t ctick = 0;
    TextDamage text_damage = TextDamage::None;   // the old text, as read from the damaged files
    std::string text_how;
};

// One live record of the new set, as the new version reads it.
struct Actual {
    int32_t record = 0;              // in the new table, from 1
    std::string category, title, text_id, tag;
    int flag = 0;
    int32_t ctime = 0, utime = 0;
    uint32_t ctick = 0;
    bool folder = false;
    bool listed_twice = false;
    bool earlier = false;            // a merged set: one of the records of the set before the merge
};

Expected expected_from(SetKind kind, const OldRecord& r, const std::string& category) {
    Expected e;
    e.old_record = r.record;
    e.old_category = r.category;
    e.old_title = r.title_field;
    e.order_key = r.category_key + '\1';
    const std::string taken = whole_chars(r.title_field, kTitleBytes);
    std::string title = taken;
    if (title.empty()) title = whole_chars(r.text.substr(0, r.text.find('\r')), kTitleFromTextBytes);
    if (title.empty()) title = "Null ";
    e.folder = title == kMarker;
    e.category = without_trailing_blanks(category.substr(0, kKubunBytes));
    e.title = without_trailing_blanks(whole_chars(title, kTitleBytes));
    if (!e.folder) {
        e.text = r.text;
        e.text_damage = r.text_damage;
        e.text_how = r.text_how;
    }
    switch (kind) {
        case SetKind::V3: e.tag = "Scribbleton V3"; e.flag = 1; break;
        case SetKind::V4: e.tag = "Scribbleton V4"; e.flag = 1; break;
        default: e.tag = r.tag; e.flag = r.flag; break;
    }
    e.tag = whole_chars(e.tag, kTagBytes);
    // Version 5 keeps the old times of every record, version 6 those of its
    // scraps (a folder record there is made anew); a creation time of 0 makes
    // all three new.
    const bool keeps = kind == SetKind::V5 || (kind == SetKind::V6 && taken != kMarker);
    if (keeps && r.ctime != 0) {
        e.times_kept = true;
        e.ctime = r.ctime;
        e.utime = r.utime;
        if (kind == SetKind::V6 && r.ctick != 0) {
            e.tick_kept = true;
            e.ctick = r.ctick;
        }
    }
    return e;
}

// The folder record the version-3 run makes before the first scrap of a category.
Expected folder_of_category(const OldRecord& r, const std::string& category) {
    Expected e;
    e.old_record = r.record;
    e.old_category = r.category;
    e.old_title = r.title_field;
    e.order_key = r.category_key + '\0';
    e.folder = true;
    e.made_folder = true;
    e.category = without_trailing_blanks(category.substr(0, kKubunBytes));
    e.title = kMarker;
    return e;
}

// The texts of the new set's store by their identifier.
struct Texts {
    std::map<std::string, std::string> by_id;
};

struct Comparison {
    const RunWindow* window = nullptr;
    const Texts* texts = nullptr;

    bool tick_in_window(uint32_t t) const {
        return !window || uint32_t(t - window->tick_from) <= uint32_t(window->tick_to - window->tick_from);
    }
    bool time_in_window(int32_t t) const { return !window || (t >= window->time_from && t <= window->time_to); }

    // What differs between the record e should be and a; empty when nothing.
    std::vector<std::string> differences(const Expected& e, const Actual& a) const {
        std::vector<std::string> d;
        if (a.category != e.category)
            d.push_back("category is " + quoted(a.category) + ", should be " + quoted(e.category));
        if (a.title != e.title)
            d.push_back((a.folder ? std::string("a folder record") : "title is " + quoted(a.title)) + ", should be " +
                        (e.folder ? std::string("a folder record") : quoted(e.title)));
        auto text = texts->by_id.find(a.text_id);
        if (e.folder) {
            if (text != texts->by_id.end()) d.push_back("a text is stored for this folder record");
        } else {
            if (a.tag != e.tag) d.push_back("tag is " + quoted(a.tag) + ", should be " + quoted(e.tag));
            if (a.flag != e.flag)
                d.push_back("flag is " + std::to_string(a.flag) + ", should be " + std::to_string(e.flag));
            if (text == texts->by_id.end()) {
                d.push_back("no text is stored under its identifier " + a.text_id + ", should be " +
                            std::to_string(e.text.size()) + " bytes");
            } else if (text->second != e.text) {
                const std::string& t = text->second;
                size_t at = 0;
                while (at < t.size() && at < e.text.size() && t[at] == e.text[at]) ++at;
                d.push_back("text is " + std::to_string(t.size()) + " bytes, should be " +
                            std::to_string(e.text.size()) + " (they part at byte " + std::to_string(at) + ")");
            }
        }
        if (e.times_kept) {
            if (a.ctime != e.ctime)
                d.push_back("creation time is " + std::to_string(a.ctime) + ", should be " + std::to_string(e.ctime));
            if (a.utime != e.utime)
                d.push_back("update time is " + std::to_string(a.utime) + ", should be " + std::to_string(e.utime));
        } else if (a.ctime == 0 || a.utime == 0 || a.utime > a.ctime || !time_in_window(a.ctime) ||
                   !time_in_window(a.utime)) {
            d.push_back("creation time " + std::to_string(a.ctime) + " and update time " + std::to_string(a.utime) +
                        " are not those of the conversion");
        }
        if (e.tick_kept) {
            if (a.ctick != e.ctick)
                d.push_back("creation tick is " + std::to_string(a.ctick) + ", should be " + std::to_string(e.ctick));
        } else if (a.ctick == 0 || !tick_in_window(a.ctick)) {
            d.push_back("creation tick " + std::to_string(a.ctick) + " is not one of the conversion");
        }
        const std::string id = hex8(static_cast<uint32_t>(a.ctime)) + hex8(a.ctick);
        if (a.text_id != id) d.push_back("text identifier is " + quoted(a.text_id) + ", should be " + id);
        return d;
    }
};

std::string who(const Expected& e) {
    return "old record " + std::to_string(e.old_record) + " (" + sjis_to_utf8(e.old_category) + " / " +
           (e.old_title == kMarker ? std::string("(folder)") : sjis_to_utf8(e.old_title)) + ")" +
           (e.made_folder ? ": the folder record of its category " + quoted(e.category) : "");
}

std::string who(const Actual& a) {
    return "new record " + std::to_string(a.record) + " (" + sjis_to_utf8(a.category) + " / " +
           (a.folder ? std::string("(folder)") : sjis_to_utf8(a.title)) + ")";
}

// The line of an old record whose text could not be read at all.
std::string lost_line(const Expected& e, size_t new_bytes) {
    return "its text could not be read from the old files (" + e.text_how + "): the note is lost, the new set holds " +
           std::to_string(new_bytes) + " bytes";
}

// Reads record number (from 0) of the new set's table as the new version reads it.
Actual read_actual(T_ISAM_FILE& table, int32_t number) {
    uint8_t block[newset::kBlockSize] = {};
    table.ReadRecord(number, block);
    Actual a;
    a.record = number + 1;
    a.category = scrap::slot_text(block + newset::kKubun, newset::kKubunSize);
    a.title = scrap::slot_text(block + newset::kTitle, newset::kTitleSize);
    a.text_id = scrap::slot_text(block + newset::kTextId, newset::kTextIdSize);
    a.ctime = le::get32(block + newset::kCtime);
    a.ctick = le::get32u(block + newset::kCmtime);
    a.utime = le::get32(block + newset::kUtime);
    // The tag ends with a NUL before the flag's byte; the flag as it lies.
    a.tag = scrap::slot_text(block + newset::kYobi, newset::kFlagByte);
    a.flag = block[newset::kYobi + newset::kFlagByte];
    a.folder = a.title == kMarker;
    return a;
}

// ---- Digests --------------------------------------------------------------
//
// The proof keeps of each record only a digest of what must match (the
// category, the title and, but for a folder record, the tag, the flag and the
// text), its times and tick, and a few marks; the records whose differences
// it names are read again, so that every line names the bytes themselves.
// Two records are taken to be the same only when their 128-bit digests agree
// (inspect/file_chunks.h): a difference hides behind equal digests only with
// a chance of 2^-128 a pair.

// The category and title of a record and, but for a folder record, its tag
// and flag.
Digest head_digest(const std::string& category, const std::string& title, bool folder, const std::string& tag,
                   int flag) {
    Digester d;
    d.add(category).add(title).add(folder ? 1 : 0);
    if (!folder) d.add(tag).add(static_cast<uint64_t>(flag));
    return d.digest();
}

// The head with the text (null: none, as for a folder record, or none stored).
Digest whole_digest(const Digest& head, const std::string* text) {
    Digester d;
    d.add(head.hi).add(head.lo);
    if (text) d.add(1).add(*text);
    else d.add(0);
    return d.digest();
}

Digest id_digest(std::string_view id) { return Digester().add(id).digest(); }

// note_key as a digest: its head (the category and title without trailing
// blanks) first, then the head with the text, so that a record waiting for
// its text keeps 16 bytes.
Digest note_head(const std::string& category, const std::string& title) {
    return Digester().add(without_trailing_blanks(category)).add(without_trailing_blanks(title)).digest();
}
Digest note_digest(const Digest& head, std::string_view text) {
    return Digester().add(head.hi).add(head.lo).add(text).digest();
}

// What the proof keeps of an expected record.
struct ExpectedDigest {
    Digest whole;
    int32_t old_record = 0;
    // While the old set is read: the id of its category field's bytes; then
    // its place in the old set's category order: the rank of those bytes
    // among the set's categories, twice, and 1 but for the folder record a
    // version-3 run makes before the first scrap of a category.
    uint32_t order = 0;
    int32_t ctime = 0, utime = 0;
    uint32_t ctick = 0;
    bool folder : 1 = false, made_folder : 1 = false, times_kept : 1 = false, tick_kept : 1 = false;
    bool damaged : 1 = false;   // its old text was cut or lost
    bool skipped : 1 = false;   // nothing to convert
};
static_assert(sizeof(ExpectedDigest) <= 40);

// What the proof keeps of a live record of the new set.
struct ActualDigest {
    Digest whole;            // of its head until its text is joined
    int32_t record = 0;      // in the new table, from 1
    int32_t ctime = 0, utime = 0;
    uint32_t ctick = 0;
    bool folder : 1 = false, listed_twice : 1 = false, earlier : 1 = false;
    bool has_text : 1 = false;   // a text is stored under its identifier
    bool id_made : 1 = false;    // its text identifier is the one its creation time and tick make
};
static_assert(sizeof(ActualDigest) <= 40);

// The text identifier a creation time and tick make, as a number whose order
// is that of the identifier's characters.
uint64_t id_number(int32_t ctime, uint32_t ctick) { return uint64_t(static_cast<uint32_t>(ctime)) << 32 | ctick; }

// The number of an identifier of 16 upper-case hexadecimal digits; false for any other.
bool id_number_of(std::string_view id, uint64_t& n) {
    if (id.size() != 16) return false;
    n = 0;
    for (char c : id) {
        if (c >= '0' && c <= '9') n = n << 4 | uint64_t(c - '0');
        else if (c >= 'A' && c <= 'F') n = n << 4 | uint64_t(c - 'A' + 10);
        else return false;
    }
    return true;
}

// The new set: its live records through its category index, in index order,
// as digests, and the records of its table that the index leaves out; the
// table stays open to read again the records a difference names.
struct NewSet {
    T_ISAM_FILE table;
    std::vector<ActualDigest> listed;
    std::vector<int32_t> unlisted;                  // record numbers, from 1
    std::map<uint32_t, std::string> other_ids;     // listed: identifiers not made of the record's times
    std::vector<Digest> notes;   // listed, for a merge: note_head, then note_digest once the text is joined

    std::string text_id(uint32_t i) const {
        if (auto o = other_ids.find(i); o != other_ids.end()) return o->second;
        return hex8(static_cast<uint32_t>(listed[i].ctime)) + hex8(listed[i].ctick);
    }
};

// "" or why the set cannot be read.
std::string read_new_set(const std::string& dir, bool merge, NewSet& set) {
    const sets::SetFiles& files = newset::kFiles;
    T_ISAM_FILE& table = set.table;
    table.SetReadOnly(true);
    if (scrap::define_table(table, files.table, newset::kFields, newset::kIndexes, scrap::kMustExist, dir) !=
        scrap::TableFound::Opens)
        return dir + files.table + ": the new set's table cannot be opened";
    const scrap::CategoryOrder order = scrap::list_in_category_order(table);
    // What the walk of the index kept for the next is room the digests need.
    idx_release_walk_memory();
    if (!order.listed) return dir + files.category_index + ": the new set's category index cannot be read";
    // Records listed already: those of the table by a mark each, any other number the index names aside.
    std::vector<bool> seen(static_cast<size_t>(std::max(order.header_count, 0)), false);
    std::set<int32_t> seen_beyond;
    auto listed_before = [&](int32_t number) {
        if (number < 0 || static_cast<size_t>(number) >= seen.size()) return !seen_beyond.insert(number).second;
        const bool before = seen[static_cast<size_t>(number)];
        seen[static_cast<size_t>(number)] = true;
        return before;
    };
    set.listed.reserve(order.records.size());
    if (merge) set.notes.reserve(order.records.size());
    for (const int32_t number : order.records) {
        const Actual a = read_actual(table, number);
        ActualDigest d;
        d.whole = head_digest(a.category, a.title, a.folder, a.tag, a.flag);
        d.record = a.record;
        d.ctime = a.ctime;
        d.utime = a.utime;
        d.ctick = a.ctick;
        d.folder = a.folder;
        d.listed_twice = listed_before(number);
        d.id_made = a.text_id == hex8(static_cast<uint32_t>(a.ctime)) + hex8(a.ctick);
        if (!d.id_made) set.other_ids.emplace(static_cast<uint32_t>(set.listed.size()), a.text_id);
        if (merge) set.notes.push_back(note_head(a.category, a.title));
        set.listed.push_back(d);
    }
    // Records of the table that the index does not list, deleted ones aside:
    // their deletion marks read through a few chunks of the file.
    if (TablePtr t = open_table_file(plat::read_view_path(dir + files.table), nullptr)) {
        const int32_t count = t->header.record_count;
        const int64_t from = t->header.header_length, length = t->header.record_length;
        tbl_close(std::move(t));
        FileChunks file(plat::read_view_path(dir + files.table));
        for (int32_t number = 1; number <= count; ++number) {
            const uint8_t* mark = file.at(from + (int64_t{number} - 1) * length, 1);
            const bool listed = static_cast<size_t>(number - 1) < seen.size() ? seen[static_cast<size_t>(number - 1)]
                                                                               : seen_beyond.count(number - 1) > 0;
            if (mark && *mark != '*' && !listed) set.unlisted.push_back(number);
        }
    }
    return "";
}

// The texts of the new set's store whose identifiers are in ids, as the
// proof reads them: the first text of an identifier.
Texts texts_named(const std::string& new_dir, const std::set<std::string>& ids) {
    Texts texts;
    if (ids.empty()) return texts;
    std::vector<std::string> ignored;
    each_store_text(new_dir + newset::kFiles.texts, ignored, [&](const StoreText& t) {
        if (ids.count(t.id)) texts.by_id.emplace(t.id, t.text);
    });
    return texts;
}

// The tree file a version-6 conversion writes: each distinct non-empty
// category once, in the order of the category index (keys are the
// blank-padded field, compared bytewise), each line ended by CR LF, as is
// every line feed inside a name.
std::string expected_tree(const std::set<std::string>& categories, const std::string* earlier_tree = nullptr) {
    std::map<std::string, std::string> by_key;
    for (const std::string& category : categories)
        if (!category.empty()) {
            std::string key = category;
            key.resize(kKubunBytes, ' ');
            by_key.emplace(key, category);
        }
    std::string tree;
    for (const auto& [key, name] : by_key) {
        std::string line;
        for (char c : name) {
            if (c == '\n') line += '\r';
            line += c;
        }
        line += "\r\n";
        // A merge keeps the lines of the tree file that was there and adds
        // the categories it does not list, the first on a line of its own.
        if (earlier_tree && (earlier_tree->rfind(line, 0) == 0 || earlier_tree->find("\r\n" + line) != std::string::npos))
            continue;
        tree += line;
    }
    if (!earlier_tree) return tree;
    if (!tree.empty() && !earlier_tree->empty() && earlier_tree->back() != '\n') tree = "\r\n" + tree;
    return *earlier_tree + tree;
}

bool read_file(const std::string& path, std::string& bytes) {
    const int fd = plat::file_open(path, plat::OpenMode::ReadOnly);
    if (fd < 0) return false;
    const int64_t size = plat::file_size(fd);
    bytes.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    const bool ok = size >= 0 && plat::read_exact_at(fd, bytes.data(), bytes.size(), 0).ok();
    plat::file_close(fd);
    return ok;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The positions in seq that belong to a longest run of it whose values
// (value_of each) do not decrease (not necessarily adjacent).
template <class ValueOf>
std::vector<bool> in_longest_nondecreasing(const std::vector<uint32_t>& seq, const ValueOf& value_of) {
    std::vector<uint32_t> tails, parent(seq.size(), UINT32_MAX);
    for (size_t i = 0; i < seq.size(); ++i) {
        size_t k = static_cast<size_t>(std::upper_bound(tails.begin(), tails.end(), value_of(seq[i]),
                                                        [&](uint32_t v, uint32_t at) { return v < value_of(seq[at]); }) -
                                       tails.begin());
        if (k > 0) parent[i] = tails[k - 1];
        if (k == tails.size()) tails.push_back(static_cast<uint32_t>(i));
        else tails[k] = static_cast<uint32_t>(i);
    }
    std::vector<bool> keep(seq.size(), false);
    for (uint32_t i = tails.empty() ? UINT32_MAX : tails.back(); i != UINT32_MAX; i = parent[i]) keep[i] = true;
    return keep;
}

// The first text of each identifier of a store, as digests of both, sorted.
using TextDigests = std::vector<std::pair<Digest, Digest>>;
const Digest* text_digest(const TextDigests& texts, const Digest& id) {
    auto t = std::lower_bound(texts.begin(), texts.end(), id,
                              [](const std::pair<Digest, Digest>& e, const Digest& v) { return e.first < v; });
    return t != texts.end() && t->first == id ? &t->second : nullptr;
}

// The records of the set before a merge (earlier_dir) held against the first
// records of the merged set, byte for byte, and its texts against the merged
// store's: what differs, one line each, into result; the identifiers of its
// texts that a creation time and tick can make into ids, as their numbers.
void hold_earlier_set(const std::string& earlier_dir, const std::string& new_dir, const TextDigests& texts,
                      VerifyResult& result, std::vector<uint64_t>& ids) {
    const std::string table = newset::kFiles.table;
    auto problem = [&result](const std::string& line) {
        result.lines.push_back(line);
        ++result.earlier_changed;
    };
    TablePtr earlier = open_table_file(plat::read_view_path(earlier_dir + table), nullptr);
    TablePtr merged = open_table_file(plat::read_view_path(new_dir + table), nullptr);
    if (!earlier || !merged) {
        problem("the set before the merge: " + earlier_dir + table + " cannot be held against " + new_dir + table);
        if (earlier) tbl_close(std::move(earlier));
        if (merged) tbl_close(std::move(merged));
        return;
    }
    const int32_t n = earlier->header.record_count;
    const size_t length = static_cast<size_t>(earlier->header.record_length);
    const int64_t from = earlier->header.header_length;
    const bool same_layout = merged->header.record_length == earlier->header.record_length &&
                             merged->header.header_length == earlier->header.header_length;
    const int32_t merged_count = merged->header.record_count;
    tbl_close(std::move(earlier));
    tbl_close(std::move(merged));
    result.earlier_records = n;
    FileChunks before(plat::read_view_path(earlier_dir + table)), after(plat::read_view_path(new_dir + table));
    if (!same_layout || merged_count < n || !before.opened() || !after.opened()) {
        problem("the set before the merge: the records of " + earlier_dir + table + " are not the first of the merged set");
        return;
    }
    for (int32_t r = 0; r < n; ++r) {
        const int64_t at = from + int64_t{r} * static_cast<int64_t>(length);
        const uint8_t* b = before.at(at, length);
        const uint8_t* a = after.at(at, length);
        if (!b || !a || std::memcmp(b, a, length) != 0)
            problem("new record " + std::to_string(r + 1) + ": not the record " + std::to_string(r + 1) +
                    " of the set before the merge, byte for byte");
    }
    std::vector<std::string> ignored;
    each_store_text(earlier_dir + newset::kFiles.texts, ignored, [&](const StoreText& t) {
        const Digest id = id_digest(t.id);
        if (uint64_t n = 0; id_number_of(t.id, n)) ids.push_back(n);
        const Digest* now = text_digest(texts, id);
        if (!now) problem("text store: the text " + t.id + " of the set before the merge is gone");
        else if (*now != Digester().add(t.text).digest())
            problem("text store: the text " + t.id + " of the set before the merge is changed");
    });
}

}  // namespace

std::string note_key(const std::string& category, const std::string& title, const std::string& text) {
    const std::string c = without_trailing_blanks(category), t = without_trailing_blanks(title);
    return std::to_string(c.size()) + ":" + c + std::to_string(t.size()) + ":" + t + text;
}

bool parse_backup_name(const std::string& name, std::string& stamp, int& number) {
    const std::string prefix = kBackupPrefix;
    if (name.rfind(prefix, 0) != 0) return false;
    stamp = name.substr(prefix.size(), 15);
    if (stamp.size() != 15 || stamp[8] != '-') return false;
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    const std::string rest = name.substr(prefix.size() + 15);
    number = 1;
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != '-') return false;
    for (size_t i = 1; i < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    number = std::stoi(rest.substr(1));
    return number >= 2;
}

std::string newest_backup(const std::string& dir) {
    std::pair<std::string, int> newest_order;
    std::string newest;
    for (const std::string& name : plat::folders_in(dir)) {
        std::pair<std::string, int> order;
        if (!parse_backup_name(name, order.first, order.second) ||
            !plat::file_exists(dir + name + plat::kPathSeparator + newset::kFiles.table))
            continue;
        if (newest.empty() || newest_order < order) {
            newest = name;
            newest_order = order;
        }
    }
    return newest.empty() ? "" : dir + newest + plat::kPathSeparator;
}

std::string merged_from(const std::string& dir) {
    const std::string backup = newest_backup(dir);
    if (backup.empty()) return "";
    const std::string table = newset::kFiles.table;
    TablePtr t = open_table_file(plat::read_view_path(backup + table), nullptr);
    if (!t) return "";
    const int32_t n = t->header.record_count;
    const int64_t end = int64_t{t->header.header_length} + int64_t{n} * t->header.record_length;
    const int64_t from = t->header.header_length;
    tbl_close(std::move(t));
    if (n <= 0) return "";
    FileChunks before(plat::read_view_path(backup + table)), after(plat::read_view_path(dir + table));
    if (!before.opened() || !after.opened() || before.size() < end || after.size() < end) return "";
    for (int64_t at = from; at < end;) {
        const size_t n_bytes = static_cast<size_t>(std::min<int64_t>(end - at, 32 * 1024));
        const uint8_t* b = before.at(at, n_bytes);
        const uint8_t* a = after.at(at, n_bytes);
        if (!b || !a || std::memcmp(b, a, n_bytes) != 0) return "";
        at += static_cast<int64_t>(n_bytes);
    }
    return backup;
}

std::string VerifyResult::last_line() const {
    std::string line = "verified: " + std::to_string(old_records - differing) + " of " + std::to_string(old_records) +
                       " scraps match the old set";
    if (!merged_from.empty())
        line += earlier_changed == 0 ? ", the " + std::to_string(earlier_records) +
                                           " records of the set before the merge unchanged"
                                     : ", " + std::to_string(earlier_changed) + " changes to the set before the merge";
    if (differing > 0) line += ", " + std::to_string(differing) + " differ";
    if (more > 0) line += ", " + std::to_string(more) + " more in the new set";
    if (file_problems > 0)
        line += ", " + std::to_string(file_problems) + " problem" + (file_problems == 1 ? "" : "s") +
                " in the new set's files";
    return line;
}


namespace {

constexpr uint32_t kNone = UINT32_MAX;

// What the proof keeps of what the rules make of an old record.
ExpectedDigest digest_of(const Expected& e) {
    ExpectedDigest d;
    d.whole = whole_digest(head_digest(e.category, e.title, e.folder, e.tag, e.flag), e.folder ? nullptr : &e.text);
    d.old_record = e.old_record;
    d.folder = e.folder;
    d.made_folder = e.made_folder;
    d.times_kept = e.times_kept;
    d.ctime = e.ctime;
    d.utime = e.utime;
    d.tick_kept = e.tick_kept;
    d.ctick = e.ctick;
    d.damaged = e.text_damage != TextDamage::None;
    return d;
}

// Whether a is all that e should be, but for what their digests stand for:
// compare.differences(e, a) is empty exactly when this holds and the digests
// agree.
bool rest_matches(const Comparison& compare, const ExpectedDigest& e, const ActualDigest& a) {
    if (e.folder && a.has_text) return false;
    if (e.times_kept) {
        if (a.ctime != e.ctime || a.utime != e.utime) return false;
    } else if (a.ctime == 0 || a.utime == 0 || a.utime > a.ctime || !compare.time_in_window(a.ctime) ||
               !compare.time_in_window(a.utime)) {
        return false;
    }
    if (e.tick_kept) {
        if (a.ctick != e.ctick) return false;
    } else if (a.ctick == 0 || !compare.tick_in_window(a.ctick)) {
        return false;
    }
    return a.id_made;
}

// The digest of a pair of strings, as the matching passes key records.
Digest pair_digest(const std::string& a, const std::string& b) { return Digester().add(a).add(b).digest(); }

VerifyResult verify(SetKind old_kind, const std::string& old_dir, const std::string& new_dir, const RunWindow* window,
                    const std::string& earlier_dir) {
    // Both sets' files are kept open, with what their handles knew, while the
    // proof reads them.
    plat::KeepingFiles keeping;
    // What the index walks of the run kept for the next is room the proof needs.
    idx_release_walk_memory();
    VerifyResult result;
    result.merged_from = earlier_dir;
    const bool merge = !earlier_dir.empty();

    // The old set straight from its files, a record at a time, and a digest of
    // what the rules make of each of its records. Its categories by a small
    // number each.
    std::vector<ExpectedDigest> expected;
    std::vector<std::string> category_keys, categories_of_keys;   // by number: the field's bytes, the category made of them
    std::set<std::string> categories;                              // of the expected records
    std::map<int32_t, std::pair<TextDamage, DamagedText>> damaged;  // by old record
    std::map<int32_t, std::string> lost_unconverted;   // by old record: the line of a note not converted whose text is lost
    std::vector<Digest> notes;                          // a merge: note_key's digest by old record
    {
        std::unordered_map<std::string, uint32_t> key_numbers;
        OldSet old(old_kind, old_dir);
        expected.reserve(static_cast<size_t>(old.records()));
        if (merge) notes.reserve(static_cast<size_t>(old.records()) + 1);
        result.failure = old.each_record([&](OldRecord& r) {
            ++result.old_records;
            std::string category = r.category;
            if (old_kind == SetKind::V3) std::replace(category.begin(), category.end(), ' ', '_');
            auto [key, added] = key_numbers.emplace(r.category_key, static_cast<uint32_t>(category_keys.size()));
            if (added) {
                category_keys.push_back(r.category_key);
                categories_of_keys.push_back(category);
            }
            const Expected e = expected_from(old_kind, r, category);
            ExpectedDigest d = digest_of(e);
            d.order = key->second;
            if (e.text_damage != TextDamage::None)
                damaged.emplace(r.record, std::make_pair(e.text_damage, DamagedText{r.record, r.category, r.title_field,
                                                                                    r.text.size(), r.text_how}));
            d.skipped = category.empty() && whole_chars(r.title_field, kTitleBytes).empty() && r.text.empty();
            if (d.skipped && e.text_damage == TextDamage::Lost)
                lost_unconverted.emplace(r.record, who(e) + ": " + lost_line(e, 0));
            if (!d.skipped) categories.insert(e.category);
            if (merge && !d.skipped) {
                if (notes.size() <= static_cast<size_t>(r.record)) notes.resize(static_cast<size_t>(r.record) + 1);
                notes[static_cast<size_t>(r.record)] = note_digest(note_head(e.category, e.title), e.folder ? "" : e.text);
            }
            expected.push_back(d);
        });
        if (!result.failure.empty()) return result;
        result.old_damage = old.damage();
        result.taken_past_count = old.taken_past_count();
    }
    // The old set's category order: by the category field's bytes, then by
    // record number; a version-3 run makes a folder record before the first
    // scrap of each category.
    std::vector<uint32_t> by_rank(category_keys.size());
    for (uint32_t n = 0; n < by_rank.size(); ++n) by_rank[n] = n;
    std::sort(by_rank.begin(), by_rank.end(),
              [&category_keys](uint32_t a, uint32_t b) { return category_keys[a] < category_keys[b]; });
    {
        std::vector<uint32_t> rank(by_rank.size());
        for (uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
        for (ExpectedDigest& d : expected) d.order = rank[d.order] * 2 + 1;
    }
    category_keys = {};
    auto in_order = [](const ExpectedDigest& a, const ExpectedDigest& b) {
        return a.order != b.order ? a.order < b.order : a.old_record < b.old_record;
    };
    std::sort(expected.begin(), expected.end(), in_order);
    auto category_of = [&](const ExpectedDigest& d) -> const std::string& { return categories_of_keys[by_rank[d.order / 2]]; };
    std::set<int32_t> differing;   // old record numbers
    {
        std::set<std::string> foldered;
        std::vector<ExpectedDigest> folders;
        for (const ExpectedDigest& d : expected) {
            if (old_kind == SetKind::V3 && foldered.insert(category_of(d)).second) {
                ExpectedDigest f;
                f.whole = whole_digest(head_digest(category_of(d), kMarker, true, "", 1), nullptr);
                f.old_record = d.old_record;
                f.order = d.order - 1;
                f.folder = f.made_folder = true;
                folders.push_back(f);
            }
            if (auto t = damaged.find(d.old_record); t != damaged.end())
                (t->second.first == TextDamage::Cut ? result.cut_texts : result.lost_texts).push_back(t->second.second);
            if (auto l = lost_unconverted.find(d.old_record); d.skipped && l != lost_unconverted.end()) {
                result.lines.push_back(l->second);
                differing.insert(d.old_record);
            }
        }
        expected.erase(std::remove_if(expected.begin(), expected.end(), [](const ExpectedDigest& d) { return d.skipped; }),
                       expected.end());
        if (!folders.empty()) {
            expected.insert(expected.end(), folders.begin(), folders.end());
            std::sort(expected.begin(), expected.end(), in_order);
        }
        for (const ExpectedDigest& f : folders) categories.insert(category_of(f));
    }
    expected.shrink_to_fit();

    // The old records named in a difference are read again.
    std::unique_ptr<OldSet> again;
    auto full_expected = [&](const ExpectedDigest& d) {
        if (!again) again = std::make_unique<OldSet>(old_kind, old_dir);
        const OldRecord r = again->record(d.old_record);
        std::string category = r.category;
        if (old_kind == SetKind::V3) std::replace(category.begin(), category.end(), ' ', '_');
        Expected e = d.made_folder ? folder_of_category(r, category) : expected_from(old_kind, r, category);
        e.tick_kept = d.tick_kept;   // a merge may have given it a new tick
        return e;
    };
    auto differ = [&result, &differing](const Expected& e, const std::string& what) {
        result.lines.push_back(who(e) + ": " + what);
        differing.insert(e.old_record);
    };

    // The new set as the new version reads it, its texts joined to its
    // records by their identifiers.
    NewSet fresh;
    result.failure = read_new_set(new_dir, merge, fresh);
    if (!result.failure.empty()) return result;
    std::vector<ActualDigest>& actual = fresh.listed;
    std::vector<std::tuple<std::string, size_t, size_t>> unnamed;   // texts no scrap names: identifier, bytes, place
    TextDigests new_texts;                                          // a merge: every text of the store
    std::vector<Digest>& actual_notes = fresh.notes;
    {
        auto number_of = [&actual](uint32_t i) { return id_number(actual[i].ctime, actual[i].ctick); };
        std::vector<uint32_t> by_number;                        // records by the number of their identifier
        std::map<std::string, std::vector<uint32_t>> by_other;  // the others by their identifier
        by_number.reserve(actual.size() - fresh.other_ids.size());
        if (merge) new_texts.reserve(actual.size());
        for (uint32_t i = 0; i < actual.size(); ++i)
            if (actual[i].id_made) by_number.push_back(i);
        for (const auto& [i, id] : fresh.other_ids) by_other[id].push_back(i);
        std::stable_sort(by_number.begin(), by_number.end(),
                         [&](uint32_t a, uint32_t b) { return number_of(a) < number_of(b); });
        std::vector<bool> joined(actual.size(), false);
        std::vector<std::string> store_problems;
        size_t place = 0;
        each_store_text(new_dir + newset::kFiles.texts, store_problems, [&](const StoreText& t) {
            bool named = false;
            auto join = [&](uint32_t i) {
                ActualDigest& a = actual[i];
                named = named || !a.folder;
                if (joined[i]) return;   // a text of the identifier came before: that one is the record's
                joined[i] = true;
                a.has_text = true;
                if (a.folder) return;
                a.whole = whole_digest(a.whole, &t.text);
                if (merge) actual_notes[i] = note_digest(actual_notes[i], t.text);
            };
            uint64_t n = 0;
            if (id_number_of(t.id, n))
                for (auto p = std::lower_bound(by_number.begin(), by_number.end(), n,
                                               [&](uint32_t i, uint64_t v) { return number_of(i) < v; });
                     p != by_number.end() && number_of(*p) == n; ++p)
                    join(*p);
            if (auto o = by_other.find(t.id); o != by_other.end())
                for (uint32_t i : o->second) join(i);
            if (!named) unnamed.emplace_back(t.id, t.text.size(), place);
            if (merge) new_texts.emplace_back(id_digest(t.id), Digester().add(t.text).digest());
            ++place;
        });
        for (uint32_t i = 0; i < actual.size(); ++i) {
            if (joined[i] && !actual[i].folder) continue;
            actual[i].whole = whole_digest(actual[i].whole, nullptr);
            if (merge) actual_notes[i] = note_digest(actual_notes[i], "");
        }
        for (const std::string& p : store_problems) result.lines.push_back("text store: " + p);
        result.file_problems += static_cast<long>(store_problems.size());
    }
    std::stable_sort(unnamed.begin(), unnamed.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    unnamed.erase(std::unique(unnamed.begin(), unnamed.end(),
                              [](const auto& a, const auto& b) { return std::get<0>(a) == std::get<0>(b); }),
                  unnamed.end());
    std::stable_sort(new_texts.begin(), new_texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    new_texts.erase(std::unique(new_texts.begin(), new_texts.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    new_texts.end());

    // The new set's records in table order.
    std::vector<uint32_t> by_table(actual.size());
    for (uint32_t i = 0; i < actual.size(); ++i) by_table[i] = i;
    std::stable_sort(by_table.begin(), by_table.end(),
                     [&actual](uint32_t a, uint32_t b) { return actual[a].record < actual[b].record; });

    // A merged set begins with the set before the merge, which stays as it
    // was; the old notes that set held already are its own records, the
    // others were appended after them. An old note whose text identifier an
    // earlier record holds was given a new tick.
    std::vector<bool> used(actual.size(), false), held_before(expected.size(), false);
    std::vector<uint32_t> match(expected.size(), kNone);
    if (merge) {
        std::vector<uint64_t> earlier_ids;   // the text identifiers the set before the merge holds, as numbers
        hold_earlier_set(earlier_dir, new_dir, new_texts, result, earlier_ids);
        new_texts = {};
        // Each note's copies, in table order.
        std::vector<std::pair<Digest, uint32_t>> earlier_notes;   // note, place in by_table
        const size_t earlier = static_cast<size_t>(std::clamp<long>(result.earlier_records, 0, static_cast<long>(by_table.size())));
        earlier_notes.reserve(earlier);
        earlier_ids.reserve(earlier_ids.size() + earlier);
        for (uint32_t j = 0; j < by_table.size(); ++j) {
            ActualDigest& a = actual[by_table[j]];
            if (a.record > result.earlier_records) continue;
            a.earlier = true;
            uint64_t n = 0;
            if (a.id_made) earlier_ids.push_back(id_number(a.ctime, a.ctick));
            else if (id_number_of(fresh.text_id(by_table[j]), n)) earlier_ids.push_back(n);
            if (!a.listed_twice) earlier_notes.emplace_back(actual_notes[by_table[j]], j);
        }
        actual_notes = {};
        std::sort(earlier_notes.begin(), earlier_notes.end());
        std::sort(earlier_ids.begin(), earlier_ids.end());
        std::vector<bool> taken(earlier_notes.size(), false);
        for (size_t k = 0; k < expected.size(); ++k) {
            ExpectedDigest& e = expected[k];
            const Digest note = e.made_folder ? note_digest(note_head(category_of(e), kMarker), "")
                                              : notes[static_cast<size_t>(e.old_record)];
            auto copy = std::lower_bound(earlier_notes.begin(), earlier_notes.end(), std::make_pair(note, 0u));
            while (copy != earlier_notes.end() && copy->first == note && taken[static_cast<size_t>(copy - earlier_notes.begin())])
                ++copy;
            if (copy != earlier_notes.end() && copy->first == note) {
                taken[static_cast<size_t>(copy - earlier_notes.begin())] = true;
                const uint32_t i = by_table[copy->second];
                used[i] = true;
                match[k] = i;
                held_before[k] = true;
            } else if (e.tick_kept &&
                       std::binary_search(earlier_ids.begin(), earlier_ids.end(), id_number(e.ctime, e.ctick))) {
                e.tick_kept = false;
            }
        }
        notes = {};
    }
    new_texts = {};
    actual_notes = {};

    // Each expected record is matched with a record of the new set: first one
    // of the same category and title that is all it should be, then one of
    // the same category and title, then of the same category and text, then
    // of the same title and text. Candidates are taken in table order. A
    // record that is all it should be has the same digest: those are the
    // first pass's candidates.
    const Comparison compare{window, nullptr};
    std::vector<bool> whole_match(expected.size(), false);
    auto open = [&](uint32_t i) { return !used[i] && !actual[i].listed_twice && !actual[i].earlier; };
    {
        std::vector<uint32_t> candidates;
        for (uint32_t i : by_table)
            if (open(i)) candidates.push_back(i);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&actual](uint32_t a, uint32_t b) { return actual[a].whole < actual[b].whole; });
        // A run of several candidates of one digest: its first not yet taken.
        std::unordered_map<size_t, size_t> first_open;
        for (size_t k = 0; k < expected.size(); ++k) {
            if (match[k] != kNone) continue;
            const ExpectedDigest& e = expected[k];
            auto lo = std::lower_bound(candidates.begin(), candidates.end(), e.whole,
                                       [&actual](uint32_t i, const Digest& v) { return actual[i].whole < v; });
            size_t from = static_cast<size_t>(lo - candidates.begin());
            size_t* open_from = nullptr;
            if (from + 1 < candidates.size() && actual[candidates[from + 1]].whole == e.whole) {
                open_from = &first_open.try_emplace(from, from).first->second;
                from = *open_from;
            }
            while (from < candidates.size() && actual[candidates[from]].whole == e.whole && used[candidates[from]]) ++from;
            if (open_from) *open_from = from;
            for (size_t c = from; c < candidates.size() && actual[candidates[c]].whole == e.whole; ++c) {
                const uint32_t i = candidates[c];
                if (used[i] || !rest_matches(compare, e, actual[i])) continue;
                used[i] = true;
                match[k] = i;
                whole_match[k] = true;
                break;
            }
        }
    }
    // The other passes, among the few left: both sides read again.
    std::vector<uint32_t> unmatched;
    for (uint32_t k = 0; k < expected.size(); ++k)
        if (match[k] == kNone) unmatched.push_back(k);
    std::vector<uint32_t> left;   // open records of the new set, in table order
    for (uint32_t i : by_table)
        if (open(i)) left.push_back(i);
    if (!unmatched.empty() && !left.empty()) {
        struct Keys {
            Digest category_title, category_text, title_text;
        };
        auto keys_of = [](const std::string& c, const std::string& t, const std::string& x) {
            return Keys{pair_digest(c, t), pair_digest(c, x), pair_digest(t, x)};
        };
        std::vector<Keys> expected_keys, left_keys;
        for (uint32_t k : unmatched) {
            const Expected e = full_expected(expected[k]);
            expected_keys.push_back(keys_of(e.category, e.title, e.text));
        }
        std::vector<Actual> left_records;
        std::map<std::string, std::vector<size_t>> left_by_id;
        for (size_t p = 0; p < left.size(); ++p) {
            left_records.push_back(read_actual(fresh.table, actual[left[p]].record - 1));
            left_keys.push_back(keys_of(left_records[p].category, left_records[p].title, ""));
            left_by_id[left_records[p].text_id].push_back(p);
        }
        std::vector<std::string> ignored;
        std::set<std::string> seen;
        each_store_text(new_dir + newset::kFiles.texts, ignored, [&](const StoreText& t) {
            auto named = left_by_id.find(t.id);
            if (named == left_by_id.end() || !seen.insert(t.id).second) return;
            for (size_t p : named->second) left_keys[p] = keys_of(left_records[p].category, left_records[p].title, t.text);
        });
        left_records.clear();
        auto pass = [&](Digest Keys::*key) {
            std::vector<std::pair<Digest, size_t>> candidates;
            for (size_t p = 0; p < left.size(); ++p)
                if (!used[left[p]]) candidates.emplace_back(left_keys[p].*key, p);
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t u = 0; u < unmatched.size(); ++u) {
                const uint32_t k = unmatched[u];
                if (match[k] != kNone) continue;
                const Digest& v = expected_keys[u].*key;
                auto c = std::lower_bound(candidates.begin(), candidates.end(), v,
                                          [](const auto& a, const Digest& b) { return a.first < b; });
                for (; c != candidates.end() && c->first == v; ++c) {
                    const uint32_t i = left[c->second];
                    if (used[i]) continue;
                    used[i] = true;
                    match[k] = i;
                    break;
                }
            }
        };
        pass(&Keys::category_title);
        pass(&Keys::category_text);
        pass(&Keys::title_text);
    }

    // The matched records stand in the new table in the old set's category
    // order; records of one category may come in any order among themselves.
    // The records that break it are out of place.
    // (A record of the new set is matched once: the expected records in the
    // order of their records' numbers are in table order.)
    by_table = {};
    std::vector<uint32_t> order_of;   // the expected records matched, in the table order of their records
    for (uint32_t k = 0; k < expected.size(); ++k)
        if (match[k] != kNone && !held_before[k]) order_of.push_back(k);
    std::sort(order_of.begin(), order_of.end(),
              [&](uint32_t a, uint32_t b) { return actual[match[a]].record < actual[match[b]].record; });
    const std::vector<bool> stands_in_order =
        in_longest_nondecreasing(order_of, [&expected](uint32_t k) { return expected[k].order; });

    // New ticks follow each other in the order the records were appended.
    std::vector<bool> tick_out_of_step(expected.size(), false);
    const ActualDigest* previous = nullptr;
    for (const uint32_t k : order_of) {
        if (expected[k].tick_kept) continue;
        const ActualDigest& a = actual[match[k]];
        if (previous && uint32_t(a.ctick - previous->ctick) - 1u >= 0x7FFFFFFFu) tick_out_of_step[k] = true;
        previous = &a;
    }

    // The records whose lines need them read again, with their texts.
    auto needs_lines = [&](uint32_t k) {
        return match[k] != kNone && !held_before[k] && !(whole_match[k] && !expected[k].damaged && !tick_out_of_step[k]);
    };
    std::map<uint32_t, Actual> again_new;
    std::set<std::string> ids;
    for (uint32_t k = 0; k < expected.size(); ++k)
        if (needs_lines(k)) {
            Actual a = read_actual(fresh.table, actual[match[k]].record - 1);
            ids.insert(a.text_id);
            again_new.emplace(match[k], std::move(a));
        }
    const Texts texts = texts_named(new_dir, ids);
    const Comparison with_texts{window, &texts};
    for (uint32_t k = 0; k < expected.size(); ++k) {
        if (match[k] == kNone) {
            differ(full_expected(expected[k]), "missing from the new set");
            continue;
        }
        if (!needs_lines(k)) continue;
        const Expected e = full_expected(expected[k]);
        const Actual& a = again_new.at(match[k]);
        const std::string at = " (new record " + std::to_string(a.record) + ")";
        for (const std::string& d : with_texts.differences(e, a)) differ(e, d + at);
        if (e.text_damage == TextDamage::Cut)
            differ(e, "its text is cut at damage in the old files (" + e.text_how + "): " +
                          std::to_string(e.text.size()) + " bytes kept" + at);
        if (e.text_damage == TextDamage::Lost) {
            auto text = texts.by_id.find(a.text_id);
            differ(e, lost_line(e, text == texts.by_id.end() ? 0 : text->second.size()) + at);
        }
        if (tick_out_of_step[k])
            differ(e, "creation tick " + std::to_string(a.ctick) + " of new record " + std::to_string(a.record) +
                          " does not follow the tick of the record before it");
    }
    for (size_t j = 0; j < order_of.size(); ++j)
        if (!stands_in_order[j])
            differ(full_expected(expected[order_of[j]]),
                   "stands at new record " + std::to_string(actual[match[order_of[j]]].record) +
                       ", out of the old set's order");

    // What the new set holds besides: a record that is all an old record
    // should be, which another record took, is a second copy of it.
    std::vector<uint32_t> besides;
    for (uint32_t i = 0; i < actual.size(); ++i)
        if (!used[i] && !actual[i].earlier) besides.push_back(i);
    std::vector<int32_t> copy_of(besides.size(), 0);
    {
        std::vector<std::pair<Digest, size_t>> wanted;
        for (size_t p = 0; p < besides.size(); ++p)
            if (!actual[besides[p]].listed_twice) wanted.emplace_back(actual[besides[p]].whole, p);
        std::sort(wanted.begin(), wanted.end());
        for (size_t k = 0; k < expected.size() && !wanted.empty(); ++k) {
            if (match[k] == kNone) continue;
            auto w = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(expected[k].whole, size_t{0}));
            for (; w != wanted.end() && w->first == expected[k].whole; ++w)
                if (copy_of[w->second] == 0 && rest_matches(compare, expected[k], actual[besides[w->second]]))
                    copy_of[w->second] = expected[k].old_record;
        }
    }
    for (size_t p = 0; p < besides.size(); ++p) {
        const Actual a = read_actual(fresh.table, actual[besides[p]].record - 1);
        std::string what = "not in the old set";
        if (actual[besides[p]].listed_twice) what = std::string("listed twice by the category index ") + newset::kFiles.category_index;
        else if (copy_of[p] != 0) what = "a second copy of old record " + std::to_string(copy_of[p]);
        result.lines.push_back(who(a) + ": " + what);
        ++result.more;
    }
    for (const int32_t number : fresh.unlisted) {
        if (number <= result.earlier_records && merge) continue;   // as the set before the merge had it
        result.lines.push_back(who(read_actual(fresh.table, number - 1)) + ": not in the category index " +
                               newset::kFiles.category_index + ", so the new version never shows it");
        ++result.more;
    }
    for (const auto& [id, bytes, place] : unnamed) {
        result.lines.push_back("text store: the text " + id + " (" + std::to_string(bytes) +
                               " bytes) belongs to no scrap of the new set");
        ++result.more;
    }
    fresh.table.Close();

    // A version-6 conversion lists the categories in the tree file.
    if (old_kind == SetKind::V6) {
        const std::string tree_file = newset::kFiles.tree;
        const std::string path = plat::read_view_path(new_dir + tree_file);
        std::string tree, earlier_tree;   // a merge's tree file was made when the set before it had none
        if (merge) read_file(plat::read_view_path(earlier_dir + tree_file), earlier_tree);
        const std::string should = expected_tree(categories, merge ? &earlier_tree : nullptr);
        if (!read_file(path, tree)) {
            result.lines.push_back("tree file " + tree_file + ": missing or not readable");
            ++result.file_problems;
        } else if (tree != should) {
            const std::vector<std::string> is = lines_of(tree), want = lines_of(should);
            size_t at = 0;
            while (at < is.size() && at < want.size() && is[at] == want[at]) ++at;
            std::string what = "tree file " + tree_file + ": lists " + std::to_string(is.size()) +
                               " categories, should list " + std::to_string(want.size());
            if (at < is.size() || at < want.size())
                what += "; line " + std::to_string(at + 1) + " is " +
                        (at < is.size() ? quoted(is[at]) : std::string("missing")) + ", should be " +
                        (at < want.size() ? quoted(want[at]) : std::string("missing"));
            else
                what += "; its lines do not end in CR LF";
            result.lines.push_back(what);
            ++result.file_problems;
        }
    }
    // The old set read anew for the lines must have been read as before.
    if (again && !again->failure().empty()) result.failure = again->failure();
    result.differing = static_cast<long>(differing.size());
    return result;
}

}  // namespace

VerifyResult verify_sets(SetKind old_kind, const std::string& old_dir, const std::string& new_dir,
                         const RunWindow* window) {
    return verify(old_kind, old_dir, new_dir, window, "");
}

VerifyResult verify_merged(SetKind old_kind, const std::string& old_dir, const std::string& new_dir,
                           const std::string& earlier_dir, const RunWindow* window) {
    return verify(old_kind, old_dir, new_dir, window, earlier_dir);
}

}  // namespace inspect

#include "inspect/verify.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "engine/isam_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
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

std::string quoted(const std::string& sjis) { return "\"" + sjis_to_utf8(sjis) + "\""; }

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

// The new set's live records through its category index, in index order,
// and the live records of its table that the index leaves out. "" or why
// the set cannot be read.
std::string read_new_set(const std::string& dir, std::vector<Actual>& listed, std::vector<Actual>& unlisted) {
    const sets::SetFiles& files = newset::kFiles;
    T_ISAM_FILE table;
    table.SetReadOnly(true);
    if (scrap::define_table(table, files.table, newset::kFields, newset::kIndexes, scrap::kMustExist, dir) !=
        scrap::TableFound::Opens)
        return dir + files.table + ": the new set's table cannot be opened";
    const scrap::CategoryOrder order = scrap::list_in_category_order(table);
    if (!order.listed) return dir + files.category_index + ": the new set's category index cannot be read";
    auto read = [&table](int32_t number) {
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
    };
    std::set<int32_t> seen;
    for (const int32_t number : order.records) {
        Actual a = read(number);
        a.listed_twice = !seen.insert(number).second;
        listed.push_back(std::move(a));
    }
    // Records of the table that the index does not list, deleted ones aside.
    if (TablePtr t = open_table_file(plat::read_view_path(dir + files.table), nullptr)) {
        for (int32_t number = 1; number <= t->header.record_count; ++number) {
            tbl_read(t.get(), number);
            if (t->loaded_record == number && t->record[0] != '*' && !seen.count(number - 1))
                unlisted.push_back(read(number - 1));
        }
        tbl_close(std::move(t));
    }
    table.Close();
    return "";
}

// The tree file a version-6 conversion writes: each distinct non-empty
// category once, in the order of the category index (keys are the
// blank-padded field, compared bytewise), each line ended by CR LF, as is
// every line feed inside a name.
std::string expected_tree(const std::vector<Expected>& expected, const std::string* earlier_tree = nullptr) {
    std::map<std::string, std::string> by_key;
    for (const Expected& e : expected)
        if (!e.category.empty()) {
            std::string key = e.category;
            key.resize(kKubunBytes, ' ');
            by_key.emplace(key, e.category);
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

// The positions in seq that belong to a longest non-decreasing run of it
// (not necessarily adjacent).
std::vector<bool> in_longest_nondecreasing(const std::vector<std::string>& seq) {
    std::vector<size_t> tails, parent(seq.size(), SIZE_MAX);
    for (size_t i = 0; i < seq.size(); ++i) {
        size_t k = static_cast<size_t>(std::upper_bound(tails.begin(), tails.end(), seq[i],
                                                        [&seq](const std::string& v, size_t at) { return v < seq[at]; }) -
                                       tails.begin());
        if (k > 0) parent[i] = tails[k - 1];
        if (k == tails.size()) tails.push_back(i);
        else tails[k] = i;
    }
    std::vector<bool> keep(seq.size(), false);
    for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = parent[i]) keep[i] = true;
    return keep;
}

// The records of the set before a merge (earlier_dir) held against the first
// records of the merged set, byte for byte, and its texts against the merged
// store's: what differs, one line each, into result; the identifiers of its
// texts into ids.
void hold_earlier_set(const std::string& earlier_dir, const std::string& new_dir, const Texts& texts,
                      VerifyResult& result, std::set<std::string>& ids) {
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
    std::string before, after;
    if (!same_layout || merged_count < n || !read_file(plat::read_view_path(earlier_dir + table), before) ||
        !read_file(plat::read_view_path(new_dir + table), after)) {
        problem("the set before the merge: the records of " + earlier_dir + table + " are not the first of the merged set");
        return;
    }
    for (int32_t r = 0; r < n; ++r) {
        const size_t at = static_cast<size_t>(from) + static_cast<size_t>(r) * length;
        if (before.size() < at + length || after.size() < at + length || before.compare(at, length, after, at, length) != 0)
            problem("new record " + std::to_string(r + 1) + ": not the record " + std::to_string(r + 1) +
                    " of the set before the merge, byte for byte");
    }
    std::vector<std::string> ignored;
    for (const StoreText& t : store_texts(earlier_dir + newset::kFiles.texts, ignored)) {
        ids.insert(t.id);
        auto now = texts.by_id.find(t.id);
        if (now == texts.by_id.end()) problem("text store: the text " + t.id + " of the set before the merge is gone");
        else if (now->second != t.text)
            problem("text store: the text " + t.id + " of the set before the merge is changed");
    }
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
    std::string before, after;
    TablePtr t = open_table_file(plat::read_view_path(backup + table), nullptr);
    if (!t) return "";
    const int32_t n = t->header.record_count;
    const size_t end = static_cast<size_t>(t->header.header_length) + static_cast<size_t>(n) * static_cast<size_t>(t->header.record_length);
    const size_t from = static_cast<size_t>(t->header.header_length);
    tbl_close(std::move(t));
    if (n <= 0 || !read_file(plat::read_view_path(backup + table), before) ||
        !read_file(plat::read_view_path(dir + table), after) || before.size() < end || after.size() < end)
        return "";
    return before.compare(from, end - from, after, from, end - from) == 0 ? backup : "";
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

VerifyResult verify(SetKind old_kind, const std::string& old_dir, const std::string& new_dir, const RunWindow* window,
                    const std::string& earlier_dir) {
    // Both sets' files are kept open, with what their handles knew, while the
    // proof reads them.
    plat::KeepingFiles keeping;
    VerifyResult result;
    result.merged_from = earlier_dir;

    // The old set straight from its files, and what the rules make of each
    // of its records.
    OldFiles old = read_old_files(old_kind, old_dir);
    result.failure = old.failure;
    if (!result.failure.empty()) return result;
    result.old_damage = std::move(old.damage);
    result.taken_past_count = old.taken_past_count;
    result.old_records = static_cast<long>(old.records.size());
    std::set<int32_t> differing;   // old record numbers
    auto differ = [&result, &differing](const Expected& e, const std::string& what) {
        result.lines.push_back(who(e) + ": " + what);
        differing.insert(e.old_record);
    };
    std::vector<Expected> expected;
    std::set<std::string> foldered;
    for (const OldRecord& r : old.records) {
        std::string category = r.category;
        if (old_kind == SetKind::V3) {
            std::replace(category.begin(), category.end(), ' ', '_');
            if (foldered.insert(category).second) expected.push_back(folder_of_category(r, category));
        }
        Expected e = expected_from(old_kind, r, category);
        if (e.text_damage != TextDamage::None)
            (e.text_damage == TextDamage::Cut ? result.cut_texts : result.lost_texts)
                .push_back({r.record, r.category, r.title_field, r.text.size(), r.text_how});
        const std::string taken = whole_chars(r.title_field, kTitleBytes);
        if (category.empty() && taken.empty() && r.text.empty()) {   // nothing to convert
            if (e.text_damage == TextDamage::Lost) differ(e, lost_line(e, 0));
            continue;
        }
        expected.push_back(std::move(e));
    }

    // The new set as the new version reads it.
    std::vector<Actual> actual, unlisted;
    result.failure = read_new_set(new_dir, actual, unlisted);
    if (!result.failure.empty()) return result;
    std::vector<std::string> store_problems;
    Texts texts;
    for (StoreText& t : store_texts(new_dir + newset::kFiles.texts, store_problems))
        texts.by_id.emplace(t.id, std::move(t.text));
    for (const std::string& p : store_problems) result.lines.push_back("text store: " + p);
    result.file_problems += static_cast<long>(store_problems.size());

    // The new set's records in table order.
    std::vector<size_t> by_table(actual.size());
    for (size_t i = 0; i < actual.size(); ++i) by_table[i] = i;
    std::stable_sort(by_table.begin(), by_table.end(),
                     [&actual](size_t a, size_t b) { return actual[a].record < actual[b].record; });

    // A merged set begins with the set before the merge, which stays as it
    // was; the old notes that set held already are its own records, the
    // others were appended after them. An old note whose text identifier an
    // earlier record holds was given a new tick.
    std::vector<bool> used(actual.size(), false);
    std::vector<size_t> match(expected.size(), SIZE_MAX);
    std::vector<bool> held_before(expected.size(), false);
    auto text_of = [&texts](const Actual& a) {
        auto t = texts.by_id.find(a.text_id);
        return t == texts.by_id.end() ? std::string() : t->second;
    };
    if (!earlier_dir.empty()) {
        std::set<std::string> earlier_ids;
        hold_earlier_set(earlier_dir, new_dir, texts, result, earlier_ids);
        // Each note's copies, the first in the table last.
        std::map<std::string, std::vector<size_t>> earlier_notes;
        for (size_t j = actual.size(); j-- > 0;) {
            const size_t i = by_table[j];
            Actual& a = actual[i];
            if (a.record > result.earlier_records) continue;
            a.earlier = true;
            earlier_ids.insert(a.text_id);
            if (!a.listed_twice) earlier_notes[note_key(a.category, a.title, a.folder ? "" : text_of(a))].push_back(i);
        }
        for (size_t k = 0; k < expected.size(); ++k) {
            Expected& e = expected[k];
            auto held = earlier_notes.find(note_key(e.category, e.title, e.folder ? "" : e.text));
            if (held != earlier_notes.end() && !held->second.empty()) {
                std::vector<size_t>& copies = held->second;
                used[copies.back()] = true;
                match[k] = copies.back();
                held_before[k] = true;
                copies.pop_back();
            } else if (e.tick_kept && earlier_ids.count(hex8(static_cast<uint32_t>(e.ctime)) + hex8(e.ctick))) {
                e.tick_kept = false;
            }
        }
    }

    // Each expected record is matched with a record of the new set: first one
    // of the same category and title that is all it should be, then one of
    // the same category and title, then of the same category and text, then
    // of the same title and text. Candidates are taken in table order.
    // Each expected record is matched with a record of the new set: first one
    // of the same category and title that is all it should be, then one of
    // the same category and title, then of the same category and text, then
    // of the same title and text. Candidates are taken in table order.
    const Comparison compare{window, &texts};
    using Key = std::function<std::string(const std::string& category, const std::string& title,
                                          const std::string& text)>;
    auto pass = [&](const Key& key, bool whole) {
        std::map<std::string, std::vector<size_t>> candidates;
        for (size_t i : by_table)
            if (!used[i] && !actual[i].listed_twice && !actual[i].earlier)
                candidates[key(actual[i].category, actual[i].title, text_of(actual[i]))].push_back(i);
        for (size_t k = 0; k < expected.size(); ++k) {
            if (match[k] != SIZE_MAX) continue;
            const Expected& e = expected[k];
            auto c = candidates.find(key(e.category, e.title, e.text));
            if (c == candidates.end()) continue;
            for (size_t i : c->second) {
                if (used[i] || (whole && !compare.differences(e, actual[i]).empty())) continue;
                used[i] = true;
                match[k] = i;
                break;
            }
        }
    };
    auto joined = [](const std::string& a, const std::string& b) {
        return std::to_string(a.size()) + ":" + a + b;
    };
    pass([&](const std::string& c, const std::string& t, const std::string&) { return joined(c, t); }, true);
    pass([&](const std::string& c, const std::string& t, const std::string&) { return joined(c, t); }, false);
    pass([&](const std::string& c, const std::string&, const std::string& x) { return joined(c, x); }, false);
    pass([&](const std::string&, const std::string& t, const std::string& x) { return joined(t, x); }, false);

    // The matched records stand in the new table in the old set's category
    // order; records of one category may come in any order among themselves.
    // The records that break it are out of place.
    std::map<size_t, size_t> expected_of;   // actual -> expected
    for (size_t k = 0; k < expected.size(); ++k)
        if (match[k] != SIZE_MAX && !held_before[k]) expected_of[match[k]] = k;
    std::vector<std::string> order;
    std::vector<size_t> order_of;   // expected
    for (size_t i : by_table)
        if (auto k = expected_of.find(i); k != expected_of.end()) {
            order.push_back(expected[k->second].order_key);
            order_of.push_back(k->second);
        }
    const std::vector<bool> in_order = in_longest_nondecreasing(order);

    // New ticks follow each other in the order the records were appended.
    std::set<size_t> tick_out_of_step;
    const Actual* previous = nullptr;
    for (size_t i : by_table) {
        auto k = expected_of.find(i);
        if (k == expected_of.end() || expected[k->second].tick_kept) continue;
        if (previous && uint32_t(actual[i].ctick - previous->ctick) - 1u >= 0x7FFFFFFFu) tick_out_of_step.insert(i);
        previous = &actual[i];
    }

    for (size_t k = 0; k < expected.size(); ++k) {
        const Expected& e = expected[k];
        if (match[k] == SIZE_MAX) {
            differ(e, "missing from the new set");
            continue;
        }
        if (held_before[k]) continue;   // the set before the merge held it: its record is as it was
        const Actual& a = actual[match[k]];
        const std::string at = " (new record " + std::to_string(a.record) + ")";
        for (const std::string& d : compare.differences(e, a)) differ(e, d + at);
        if (e.text_damage == TextDamage::Cut)
            differ(e, "its text is cut at damage in the old files (" + e.text_how + "): " +
                          std::to_string(e.text.size()) + " bytes kept" + at);
        if (e.text_damage == TextDamage::Lost) {
            auto text = texts.by_id.find(a.text_id);
            differ(e, lost_line(e, text == texts.by_id.end() ? 0 : text->second.size()) + at);
        }
        if (tick_out_of_step.count(match[k]))
            differ(e, "creation tick " + std::to_string(a.ctick) + " of new record " + std::to_string(a.record) +
                          " does not follow the tick of the record before it");
    }
    for (size_t j = 0; j < order.size(); ++j)
        if (!in_order[j])
            differ(expected[order_of[j]], "stands at new record " + std::to_string(actual[match[order_of[j]]].record) +
                                             ", out of the old set's order");

    // What the new set holds besides.
    for (size_t i = 0; i < actual.size(); ++i) {
        if (used[i] || actual[i].earlier) continue;
        const Actual& a = actual[i];
        std::string what = "not in the old set";
        if (a.listed_twice) {
            what = std::string("listed twice by the category index ") + newset::kFiles.category_index;
        } else {
            for (size_t k = 0; k < expected.size(); ++k)
                if (match[k] != SIZE_MAX && expected[k].category == a.category && expected[k].title == a.title &&
                    compare.differences(expected[k], a).empty()) {
                    what = "a second copy of old record " + std::to_string(expected[k].old_record);
                    break;
                }
        }
        result.lines.push_back(who(a) + ": " + what);
        ++result.more;
    }
    for (const Actual& a : unlisted) {
        if (a.record <= result.earlier_records && !earlier_dir.empty()) continue;   // as the set before the merge had it
        result.lines.push_back(who(a) + ": not in the category index " + newset::kFiles.category_index +
                               ", so the new version never shows it");
        ++result.more;
    }
    std::set<std::string> named;
    for (const Actual& a : actual)
        if (!a.folder) named.insert(a.text_id);
    for (const auto& [id, text] : texts.by_id)
        if (!named.count(id)) {
            result.lines.push_back("text store: the text " + id + " (" + std::to_string(text.size()) +
                                   " bytes) belongs to no scrap of the new set");
            ++result.more;
        }

    // A version-6 conversion lists the categories in the tree file.
    if (old_kind == SetKind::V6) {
        const std::string tree_file = newset::kFiles.tree;
        const std::string path = plat::read_view_path(new_dir + tree_file);
        std::string tree, earlier_tree;   // a merge's tree file was made when the set before it had none
        if (!earlier_dir.empty()) read_file(plat::read_view_path(earlier_dir + tree_file), earlier_tree);
        const std::string should = expected_tree(expected, earlier_dir.empty() ? nullptr : &earlier_tree);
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

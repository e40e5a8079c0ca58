/*
 * Makes sets of scraps from a seed, writes them with the sample writers and then spoils one thing
 * in the files: an index removed, outdated or misdirected, a count changed, a link bent into a
 * loop. write_damaged does this to the scraps of sound_scraps and notes in a Laid which file it
 * touched and which records are hidden or cut. From the same scraps and Laid, expected_notes makes
 * the notes to look for, and new_set_notes reads those of a new set; both sort, so the lists
 * compare directly. File names are appended to dir, which must end in its separator.
 */
#include "support/damaged_sets.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"
#include "support/temp_dir.h"
#include "inspect/scrap_reading.h"

namespace damaged {

namespace {

using Bytes = std::vector<uint8_t>;
using samples::Scrap;

// Shift_JIS: 仕事, 日記, 買い物, 旅行, 会議, メモ, 表示 (a trail byte that is a
// backslash), 旅行の計画 (10 bytes, the most a version-3 category holds).
const char* const kCategories[] = {
    "\x8E\x64\x8E\x96", "\x93\xFA\x8B\x4C", "\x94\x83\x82\xA2\x95\xA8", "\x97\xB7\x8D\x73",
    "\x89\xEF\x8B\x63", "\x83\x81\x83\x82", "\x95\x5C\x8E\xA6", "\x97\xB7\x8D\x73\x82\xCC\x8C\x76\x89\xE6",
};
// 議事録, 牛乳と卵を買う, 京都で紅葉を見る, 会議の議事録, 表示.
const char* const kWords[] = {
    "\x8B\x63\x8E\x96\x98\x5E",
    "\x8B\x8D\x93\xFB\x82\xC6\x97\x91\x82\xF0\x94\x83\x82\xA4",
    "\x8B\x9E\x93\x73\x82\xC5\x8D\x67\x97\x74\x82\xF0\x8C\xA9\x82\xE9",
    "\x89\xEF\x8B\x63\x82\xCC\x8B\x63\x8E\x96\x98\x5E",
    "\x95\x5C\x8E\xA6",
};
// The counts follow the arrays, so a string added to either changes the draws and with them the
// sets made from a given seed.
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr size_t kCategoryCount = sizeof kCategories / sizeof kCategories[0];

// Records at the end of a set that are always live scraps, so that a damage
// hiding the last records hides notes.
constexpr int kLiveTail = 10;

// A small generator whose numbers are the same on every platform.
struct Random {
    // Must not be 0, since shifts and exclusive-ors would then give 0 for ever. The constructor's
    // sum cannot wrap for a 32-bit seed, so it is at least the constant added.
    uint64_t state;
    explicit Random(unsigned seed) : state(seed * 2654435761ULL + 88172645463325252ULL) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    // n must not be 0.
    size_t below(size_t n) { return next() % n; }
};

// Adds whole numbered lines until length is reached, so the text may run past it by part of a
// line. A length of 0 gives an empty text and draws no number.
std::string text_of(Random& r, size_t length) {
    std::string t;
    for (int line = 1; t.size() < length; ++line) {
        t += std::to_string(line) + ". " + kWords[r.below(kWordCount)];
        if (r.below(3) == 0) t += " (ASCII " + std::to_string(r.next()) + ")";
        t += "\r\n";
    }
    return t;
}

// Text lengths: mostly under a block, some of two or three blocks, a few of
// five; one in twenty empty.
size_t text_length(Random& r) {
    // Of the 20 values, 0 gives an empty text, 1 to 12 give 20 to 899 bytes, 13 to 17 give 1000 to
    // 2999, and 18 and 19 give 3000 to 4999. text_of treats these as lower bounds.
    const size_t kind = r.below(20);
    if (kind == 0) return 0;
    if (kind <= 12) return 20 + r.below(880);
    if (kind <= 17) return 1000 + r.below(2000);
    return 3000 + r.below(2000);
}

// Marks records 5, 42, 79 and so on, counted from 0, but none of the last kLiveTail: with n = 50
// only record 5, as 42 is not below 40.
bool deleted_at(int i, int n) { return i % 37 == 5 && i < n - kLiveTail; }

size_t header_length(const Bytes& b) { return static_cast<size_t>(testsupport::le32(b, 8)); }
size_t record_length(const Bytes& b) { return static_cast<size_t>(testsupport::le32(b, 12)); }

// Changes only the record count in the table's header, at byte 4; the records and the file's
// length stay, so count and contents disagree afterwards.
void add_to_count(const std::string& path, int by) {
    Bytes b = testsupport::read_bytes(path);
    le::put32(&b[4], testsupport::le32(b, 4) + by);
    testsupport::write_bytes(path, b);
}

// Writes the set of scraps, keeping the named files of a set of only its
// first records: indexes that lack the last ones, as a crash between the
// table's write and the indexes' leaves them.
int write_with_files_of_first(int version, const std::string& dir, const std::vector<Scrap>& scraps, size_t first,
                              const std::vector<std::string>& kept) {
    // The short set is written first and its files held in memory, because the full set is then
    // written to the same names. first must not exceed the number of scraps.
    const std::vector<Scrap> front(scraps.begin(), scraps.begin() + static_cast<std::ptrdiff_t>(first));
    if (write_set(version, dir, front) != 0) return 1;
    std::vector<Bytes> saved;
    for (const auto& name : kept) saved.push_back(testsupport::read_bytes(dir + name));
    if (write_set(version, dir, scraps) != 0) return 1;
    for (size_t i = 0; i < kept.size(); ++i) testsupport::write_bytes(dir + kept[i], saved[i]);
    return 0;
}

// Gives record numbers from 0: of 40 scraps with k = 3, records 37, 38 and 39 unless deleted. k
// must not exceed the number of scraps, or the start index would wrap.
std::vector<int32_t> live_among_last(const std::vector<Scrap>& scraps, int k) {
    std::vector<int32_t> out;
    for (size_t i = scraps.size() - static_cast<size_t>(k); i < scraps.size(); ++i)
        if (!scraps[i].deleted) out.push_back(static_cast<int32_t>(i));
    return out;
}

// The record (from 0) whose text each piece of the store belongs to, by the
// store's record (from 1); -1 for a piece of no record.
std::map<int32_t, int32_t> piece_owners(const std::string& dir, const std::vector<Scrap>& scraps) {
    std::map<std::string, int32_t> by_id;
    for (size_t i = 0; i < scraps.size(); ++i) {
        Scrap s = scraps[i];
        // The identifier is built from the times, so they are completed first, on a copy because
        // the caller's scraps stay as they are.
        samples::complete_times(s, i);
        by_id[scrap::text_identifier(s.ctime, s.ctick)] = static_cast<int32_t>(i);
    }
    const Bytes b = testsupport::read_bytes(dir + "scribl6.tx");
    const size_t h = header_length(b), l = record_length(b);
    std::map<int32_t, int32_t> owners;
    // Store record k takes the l bytes from h + (k - 1) * l, with the identifier from its second
    // byte on. The file's length sets the limit, not the header's count, so the keys run from 1 to
    // the map's size without a gap.
    for (int32_t k = 1; h + static_cast<size_t>(k) * l <= b.size(); ++k) {
        const std::string id(reinterpret_cast<const char*>(&b[h + static_cast<size_t>(k - 1) * l + 1]), 16);
        auto it = by_id.find(id);
        owners[k] = it == by_id.end() ? -1 : it->second;
    }
    return owners;
}

// A loop in the chain of the first live record whose text takes three blocks
// or more: its second block links back to its first.
int lay_chain_loop(int version, const std::string& dir, const std::vector<Scrap>& scraps, Laid& laid) {
    const SetFiles f = files_of(version);
    const size_t text_field = version == 3 ? 61 : 153;
    constexpr size_t kBlock = 1006;
    for (size_t i = 0; i < scraps.size(); ++i) {
        // More than 2000 bytes are needed so that the cut to 2000 in expected_notes really
        // shortens the text; resize would pad a shorter one.
        if (scraps[i].deleted || scraps[i].text.size() <= 2000) continue;
        const Bytes table = testsupport::read_bytes(dir + f.table);
        const size_t at = header_length(table) + i * record_length(table) + text_field;
        // The table holds the number of the text's first block as decimal digits in a
        // ten-character field.
        const int32_t first = std::stoi(std::string(reinterpret_cast<const char*>(&table[at]), 10));
        Bytes text = testsupport::read_bytes(dir + f.text);
        // A block begins with the number of the next one, and block n starts at n * kBlock. A 0
        // here means there is no second block to bend back.
        const size_t second = static_cast<size_t>(testsupport::le32(text, static_cast<size_t>(first) * kBlock));
        if (second == 0) return 1;
        le::put32(&text[second * kBlock], first);
        testsupport::write_bytes(dir + f.text, text);
        laid.file = f.text;
        laid.cut_record = static_cast<int32_t>(i);
        // The bytes of the first two blocks can still be read before the chain returns to its
        // start.
        laid.cut_bytes = 2000;
        return 0;
    }
    return 1;
}

// Changes the last character of the text identifier in the key of an entry
// of a leaf of the store's index that names the only piece of a text and is
// not the leaf's last entry: the tree stays in order (only the key held
// against its record shows the damage), the piece is under another identifier.
int lay_store_key_byte(const std::string& dir, const std::vector<Scrap>& scraps, Laid& laid) {
    const std::string path = dir + "scribl6.itx";
    Bytes b = testsupport::read_bytes(path);
    const Bytes store = testsupport::read_bytes(dir + "scribl6.tx");
    const size_t sh = header_length(store), sl = record_length(store);
    const int32_t key_length = testsupport::le32(b, 12);
    const size_t e = static_cast<size_t>(idx_entry_size(key_length));
    const std::map<int32_t, int32_t> owners = piece_owners(dir, scraps);
    // Starts at 1 because block 0 of the index file is its header, from which the key length was
    // read above.
    for (size_t node = 1; (node + 1) * kIndexNodeSize <= b.size(); ++node) {
        const size_t base = node * kIndexNodeSize;
        const int32_t count = testsupport::le32(b, base + kNodeCount);
        // Fewer than two entries leave none that is not the last; a count above what a node can
        // hold is no usable node.
        if (count < 2 || count > idx_keys_per_node(key_length)) continue;
        if (testsupport::le32(b, base + kNodeChild) != 0) continue;   // an inner node
        for (size_t i = 0; i + 1 < static_cast<size_t>(count); ++i) {
            const int32_t record = testsupport::le32(b, base + kNodeRecord + i * e);
            // Store records count from 1. Past the record's first byte and the 16 characters of
            // the identifier stand the three digits of the piece number, and 000 is the first
            // piece.
            const size_t piece = sh + static_cast<size_t>(record - 1) * sl + 1 + 16;
            if (record < 1 || piece + 3 > store.size() || std::string(&store[piece], &store[piece + 3]) != "000")
                continue;
            // The text's only piece: the next entry is another text's, so the
            // changed key stays below it and the tree in order.
            const uint8_t* key = &b[base + kNodeKey + i * e];
            if (std::equal(key, key + 16, key + e)) continue;
            uint8_t& c = b[base + kNodeKey + i * e + 15];
            // The character stays an upper-case hex digit: 4 becomes 5, 9 becomes A, and F, which
            // has no successor, steps back to E.
            c = c == 'F' ? 'E' : c == '9' ? 'A' : static_cast<uint8_t>(c + 1);
            testsupport::write_bytes(path, b);
            laid.file = "scribl6.itx";
            laid.hidden = {owners.at(record)};
            return 0;
        }
    }
    // No leaf had a fitting entry; the index file is unchanged.
    return 1;
}

}  // namespace

// Takes in all four fields, so that sorting puts equal collections of notes in the same sequence
// whatever the order of their records.
bool Note::operator<(const Note& o) const {
    return std::tie(category, title, text, folder) < std::tie(o.category, o.title, o.text, o.folder);
}

// The same arguments give the same scraps, because all choices come from one generator in a fixed
// order; a draw added or moved changes what follows it. The number in the title keeps the scraps
// of a set apart even when category and text agree.
std::vector<Scrap> sound_scraps(int version, int n, unsigned seed) {
    Random r(seed);
    std::vector<Scrap> out;
    for (int i = 0; i < n; ++i) {
        Scrap s;
        s.category = kCategories[r.below(kCategoryCount)];
        s.title = std::string(kWords[r.below(kWordCount)]) + " #" + std::to_string(i + 1);
        s.text = text_of(r, text_length(r));
        s.tag = "tag " + std::to_string(r.below(100));
        s.flag = static_cast<uint8_t>(r.below(2));
        s.deleted = deleted_at(i, n);
        // A record in the tail must have text, so that hiding it loses a text and not just a
        // title.
        if (i >= n - kLiveTail && s.text.empty()) s.text = text_of(r, 100);
        out.push_back(std::move(s));
    }
    // Texts of five and of three blocks, early in the set.
    if (n > 8) {
        // Neither record is ever marked deleted, so a set of more than 8 scraps has texts long
        // enough for lay_chain_loop.
        out[3].text = text_of(r, 4500);
        out[7].text = text_of(r, 2600);
    }
    // With more than 20 scraps, both 10 and n / 2 lie before the live tail. They may be the same
    // record, as with n = 21.
    if (version == 6 && n > kLiveTail * 2) {
        for (int i : {10, n / 2}) {
            out[static_cast<size_t>(i)].title = scrap::kFolderMarker;
            out[static_cast<size_t>(i)].text.clear();
            // n / 2 can fall on a deleted record: n = 84 gives 42, which deleted_at marks.
            out[static_cast<size_t>(i)].deleted = false;
        }
    }
    return out;
}

int write_set(int version, const std::string& dir, const std::vector<Scrap>& scraps) {
    return version == 6 ? samples::write_v6(dir, scraps) : samples::write_legacy(version, dir, scraps);
}

// The names are irregular: version 3 uses scribble, version 4 scribl without a number, later ones
// scribl with their number. store_index is empty except for version 6.
SetFiles files_of(int version) {
    const std::string stem = version == 3 ? "scribble" : version == 4 ? "scribl" : "scribl" + std::to_string(version);
    return {stem + ".dat", stem + ".ix0", stem + ".ix1", stem + ".tx", version == 6 ? stem + ".itx" : ""};
}

// A new kind has to be entered here by hand, as well as in kind_name and write_damaged; applies
// lets it through for each version unless it gets a case there.
const std::vector<Kind>& all_kinds() {
    static const std::vector<Kind> kinds = {
        Kind::IndexMissesLast,      Kind::IndexMissing,    Kind::IndexRootPastEnd,     Kind::CountLowered,
        Kind::CountLoweredIndexMisses, Kind::StoreIndexMissing, Kind::StoreIndexMissesLast, Kind::StoreKeyByte,
        Kind::ChainLoop,            Kind::StoreCountRaised, Kind::StoreCountLowered,
    };
    return kinds;
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::IndexMissesLast: return "IndexMissesLast";
        case Kind::IndexMissing: return "IndexMissing";
        case Kind::IndexRootPastEnd: return "IndexRootPastEnd";
        case Kind::CountLowered: return "CountLowered";
        case Kind::CountLoweredIndexMisses: return "CountLoweredIndexMisses";
        case Kind::StoreIndexMissing: return "StoreIndexMissing";
        case Kind::StoreIndexMissesLast: return "StoreIndexMissesLast";
        case Kind::StoreKeyByte: return "StoreKeyByte";
        case Kind::ChainLoop: return "ChainLoop";
        case Kind::StoreCountRaised: return "StoreCountRaised";
        case Kind::StoreCountLowered: return "StoreCountLowered";
    }
    return "?";
}

bool applies(Kind kind, int version) {
    switch (kind) {
        case Kind::StoreIndexMissing:
        case Kind::StoreIndexMissesLast:
        case Kind::StoreKeyByte:
        case Kind::StoreCountRaised:
        case Kind::StoreCountLowered: return version == 6;
        case Kind::ChainLoop: return version != 6;
        default: return true;
    }
}

// Returns 0 when the damage is laid and nonzero when it does not apply, count is out of range or a
// step fails. By then the set may already have been written, so a failed call can leave files in
// dir.
int write_damaged(int version, const std::string& dir, const std::vector<Scrap>& scraps, Kind kind, int count,
                  Laid& laid) {
    laid = Laid();
    // count stays within the live tail, so with scraps from sound_scraps each table record hidden
    // by count is a live one. It is also below the number of scraps, so the shorter set keeps at
    // least one record.
    if (!applies(kind, version) || count < 0 || count > kLiveTail || static_cast<size_t>(count) >= scraps.size())
        return 1;
    const SetFiles f = files_of(version);
    const size_t front = scraps.size() - static_cast<size_t>(count);
    if (kind == Kind::IndexMissesLast || kind == Kind::CountLoweredIndexMisses || kind == Kind::StoreIndexMissesLast) {
        // IndexMissesLast makes only the first index outdated, and the second still knows the last
        // records. CountLoweredIndexMisses takes both, so that they agree with the lowered count.
        std::vector<std::string> kept = {f.ix0};
        if (kind == Kind::CountLoweredIndexMisses) kept.push_back(f.ix1);
        // Replaces the list instead of adding to it: here the table's own indexes stay complete.
        if (kind == Kind::StoreIndexMissesLast) kept = {f.store_index};
        if (write_with_files_of_first(version, dir, scraps, front, kept) != 0) return 1;
    } else if (write_set(version, dir, scraps) != 0) {
        return 1;
    }
    switch (kind) {
        case Kind::IndexMissesLast:
        case Kind::StoreIndexMissesLast:
            laid.file = kind == Kind::IndexMissesLast ? f.ix0 : f.store_index;
            laid.hidden = live_among_last(scraps, count);
            return 0;
        case Kind::IndexMissing:
        case Kind::StoreIndexMissing:
            laid.file = kind == Kind::IndexMissing ? f.ix0 : f.store_index;
            return plat::file_remove(dir + laid.file);
        case Kind::IndexRootPastEnd: {
            Bytes b = testsupport::read_bytes(dir + f.ix0);
            // The header's first field is the number of the root node. A file of 5 blocks has the
            // numbers 0 to 4 and gets root 7.
            le::put32(&b[0], static_cast<int32_t>(b.size() / kIndexNodeSize) + 2);
            testsupport::write_bytes(dir + f.ix0, b);
            laid.file = f.ix0;
            return 0;
        }
        case Kind::CountLowered:
        case Kind::CountLoweredIndexMisses:
            add_to_count(dir + f.table, -count);
            laid.file = f.table;
            laid.hidden = live_among_last(scraps, count);
            return 0;
        case Kind::StoreKeyByte: return lay_store_key_byte(dir, scraps, laid);
        case Kind::ChainLoop: return lay_chain_loop(version, dir, scraps, laid);
        case Kind::StoreCountRaised:
            // The header now claims more records than were written; no text is lost, so hidden
            // stays empty.
            add_to_count(dir + f.text, count);
            laid.file = f.text;
            return 0;
        case Kind::StoreCountLowered: {
            const std::map<int32_t, int32_t> owners = piece_owners(dir, scraps);
            const int32_t pieces = static_cast<int32_t>(owners.size());
            // A set, because several of the hidden pieces may belong to one text, which is to be
            // listed once.
            std::set<int32_t> hidden;
            // Goes by place in the store: of 50 pieces with count 3, pieces 48, 49 and 50. The
            // store must hold at least count pieces, or at() throws.
            for (int32_t k = pieces - count + 1; k <= pieces; ++k)
                if (owners.at(k) >= 0) hidden.insert(owners.at(k));
            add_to_count(dir + f.text, -count);
            laid.file = f.text;
            laid.hidden.assign(hidden.begin(), hidden.end());
            return 0;
        }
    }
    return 1;
}

// laid may be null for an undamaged set. Only its cut is applied here: notes of records listed in
// hidden remain in the result, and a caller that expects them missing has to take them out.
std::vector<Note> expected_notes(int version, const std::vector<Scrap>& scraps, const Laid* laid) {
    std::vector<Note> notes;
    std::set<std::string> categories;
    for (size_t i = 0; i < scraps.size(); ++i) {
        const Scrap& s = scraps[i];
        if (s.deleted) continue;
        Note n{s.category, s.title, s.text, s.title == scrap::kFolderMarker};
        // Done before the category is collected, so that the folder note bears the same name as
        // its scraps. No double-byte character is split, since a Shift_JIS trail byte is never a
        // blank.
        if (version == 3) std::replace(n.category.begin(), n.category.end(), ' ', '_');
        if (n.folder) n.text.clear();
        if (laid && laid->cut_record == static_cast<int32_t>(i)) n.text.resize(laid->cut_bytes);
        categories.insert(n.category);
        notes.push_back(std::move(n));
    }
    // Version 3 has no folder records: the conversion makes one for each category.
    if (version == 3)
        for (const auto& c : categories) notes.push_back({c, scrap::kFolderMarker, "", true});
    std::sort(notes.begin(), notes.end());
    return notes;
}

// The reader's message goes into problem, and the notes handed over by the callback are returned
// whatever it says, so a caller has to look at both.
std::vector<Note> new_set_notes(const std::string& dir, std::string& problem) {
    std::vector<Note> notes;
    problem = inspect::read_set(inspect::SetKind::New, dir, [&](const inspect::SetRecord& r) {
        notes.push_back({r.category, r.title, r.text, r.folder});
    });
    std::sort(notes.begin(), notes.end());
    return notes;
}

}  // namespace damaged

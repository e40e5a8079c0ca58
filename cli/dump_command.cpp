// scrapset dump: prints a table, an index, a block text file or a text store.
#include <cstdio>
#include <cstring>
#include <map>

#include "blockfile/text_file.h"
#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "cli/commands.h"
#include "inspect/inspect.h"
#include "cli/options.h"
#include "inspect/report.h"
#include "inspect/scrap_tables.h"

namespace cli {

namespace {

// Turns one file into a tree of inspect::Value and prints that tree as JSON or for people.
// dump_command sets the read view, then tries the formats in a fixed order: table, index, block
// text file. An open table goes on to the builder for a known scrap set, for a text store or for
// any other table. The builders for scrap tables, stores and indexes put the problems they are
// given into the tree, so a damaged file can still be shown as far as it was read.
struct DumpOptions {
    bool json = false;
    bool raw = false;     // raw values beside the decoded ones
    bool texts = false;   // the texts of a scrap table's records
};

// Only blanks at the end go. For "AB  " the last other character is at 1, so the erase starts at
// 2. For a string of blanks alone the search gives npos, which wraps to 0 when 1 is added, and the
// string becomes empty.
std::string trim_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Takes the field from the record last read into t, so tbl_read must come first. The binary test
// stands before the others because such bytes are neither digits nor text. The blanks are trimmed
// while the text is still Shift-JIS, which is sound because a blank is never the second byte of a
// character there.
inspect::Value field_value(const TableHandle* t, const FieldDescriptor& f) {
    std::string bytes = inspect::field_bytes(t, f);
    if (inspect::is_binary_field(f)) return inspect::Value::str(inspect::hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (f.type == 'N') return inspect::Value::num(parse_number(bytes.data(), bytes.size()));
    return inspect::Value::str(plat::sjis_to_utf8(trim_blanks(bytes)));
}

void add_header(inspect::Value& v, const std::string& path, TableHandle* t) {
    v.add("file", path);
    v.add("kind", "table");
    inspect::Value& h = v.add("header", inspect::Value::object());
    h.add("version", t->header.version);
    char date[32];
    // The header holds the year as a distance from 1900: 124 prints as 2024.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + t->header.year, t->header.month, t->header.day);
    h.add("last_change", std::string(date));
    h.add("record_count", t->header.record_count);
    h.add("header_length", t->header.header_length);
    h.add("record_length", t->header.record_length);
    inspect::Value& fields = v.add("fields", inspect::Value::array());
    for (const auto& f : t->fields) {
        inspect::Value& fv = fields.push(inspect::Value::object());
        // strnlen stops at the array's end, so a name that fills the whole array needs no NUL
        // after it.
        fv.add("name", plat::sjis_to_utf8(std::string(f.name, strnlen(f.name, sizeof f.name))));
        fv.add("type", std::string(1, f.type));
        fv.add("length", f.length);
        fv.add("decimals", f.decimals);
        fv.add("offset", f.location);
    }
}

// Any table: every field as it lies in the record.
inspect::Value table_value(const std::string& path, TableHandle* t) {
    inspect::Value v;
    add_header(v, path, t);
    inspect::Value& records = v.add("records", inspect::Value::array());
    // Record numbers start at 1 and run up to and including record_count. tbl_read fills
    // t->record, which both the deletion mark and field_value read. Deleted records are listed
    // too, with their mark shown.
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t, n);
        inspect::Value& r = records.push(inspect::Value::object());
        r.add("number", n);
        r.add("deleted", inspect::Value::boolean(t->record[0] == '*'));
        for (const auto& f : t->fields)
            r.add(std::string(f.name, strnlen(f.name, sizeof f.name)), field_value(t, f));
    }
    return v;
}

// The whole text of a chain as the readers of versions 3 to 5 take it: its
// pieces joined without their NULs; empty when the chain does not open.
std::string chain_text(T_TEXT_FILE& file, int32_t first) {
    std::string text, piece;
    if (file.OpenChain(first, T_TEXT_FILE::kReading) != 0) return text;
    while (file.ReadText(piece) == 0) text += piece;
    // The caller uses one T_TEXT_FILE for all records, so each chain that opened is closed before
    // the next one is opened.
    file.CloseChain();
    return text;
}

// A time field: local time for people; ISO 8601 in JSON, where the raw number
// always stands beside it.
void add_time(inspect::Value& r, const char* name, int32_t t, const DumpOptions& options) {
    r.add(name, inspect::local_time_text(t, options.json));
    if (options.json || options.raw) r.add(std::string(name) + "_raw", inspect::Value::integer_value(t));
}

// The scrap table of a known set: its fields decoded as the set lays them out.
inspect::Value scrap_table_value(const std::string& path, TableHandle* t, const inspect::KnownSet& set, const DumpOptions& options) {
    inspect::Value v;
    add_header(v, path, t);
    v.add("set", set.name);
    std::vector<std::string> problems;
    // The texts, when asked for: the block text file or the store beside the table.
    T_TEXT_FILE chains;
    // Only one of the two sources is used: the map for a set with a store, chains for the others.
    // Both are made ready before the loop, so the store is read once and not once for each record.
    std::map<std::string, std::string> store;
    if (options.texts) {
        std::string text_path = inspect::with_extension(path, "tx");
        if (inspect::has_store(set.kind)) {
            // The key is the identifier as it lies in the store, not yet UTF-8, because the
            // records are looked up by their own undecoded text_id. If an identifier came twice,
            // the later text would replace the earlier one.
            for (auto& st : inspect::store_texts(text_path, problems)) store[st.id] = std::move(st.text);
        } else if (!plat::file_exists(plat::read_view_path(text_path))) {
            // A missing text file does not end the dump: the records are still listed, and the
            // reason goes into problems.
            problems.push_back(text_path + ": no such file; texts are left empty");
        } else {
            chains.Setup(text_path, inspect::kOldTextSize);
        }
    }
    inspect::Value& records = v.add("records", inspect::Value::array());
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t, n);
        inspect::ScrapFields s = inspect::decode_scrap(t, set.kind);
        inspect::Value& r = records.push(inspect::Value::object());
        r.add("number", n);
        r.add("deleted", inspect::Value::boolean(t->record[0] == '*'));
        r.add("KUBUN", plat::sjis_to_utf8(s.category));
        r.add("TITLE", s.folder ? inspect::Value::word("(folder)") : inspect::Value::str(plat::sjis_to_utf8(s.title)));
        // JSON readers get the folder mark as a field of its own and need not judge by the title.
        if (options.json) r.add("folder", inspect::Value::boolean(s.folder));
        if (inspect::has_store(set.kind)) r.add("TEXT_ID", plat::sjis_to_utf8(s.text_id));
        else r.add("TEXT", s.chain);
        if (inspect::has_times(set.kind)) {
            add_time(r, "CTIME", s.ctime, options);
            // CMTIME is added only for a set that has both times and a store, and it is shown as
            // the plain number, not as a time.
            if (inspect::has_store(set.kind)) r.add("CMTIME", inspect::Value::integer_value(s.ctick));
            add_time(r, "UTIME", s.utime, options);
        }
        // A folder record's spare area means nothing: the new set repeats the record before.
        if (inspect::has_yobi(set.kind) && !s.folder) {
            r.add("tag", plat::sjis_to_utf8(s.tag));
            r.add("flag", s.flag);
        }
        // Unlike tag and flag, the raw bytes are shown for folder records too.
        if (inspect::has_yobi(set.kind) && options.raw)
            r.add("YOBI", inspect::hex(reinterpret_cast<const uint8_t*>(s.yobi.data()), s.yobi.size()));
        if (options.texts && !s.folder) {
            std::string text;
            if (inspect::has_store(set.kind)) {
                // An identifier that the store does not hold leaves the text empty; nothing is
                // added to problems for it here.
                auto it = store.find(s.text_id);
                if (it != store.end()) text = it->second;
            } else if (chains.TextSize() > 0) {
                text = chain_text(chains, s.chain);
            }
            r.add("text", plat::sjis_to_utf8(text));
        }
    }
    // The list is there whenever texts were asked for, even if empty, and is left out otherwise.
    if (options.texts) {
        inspect::Value& pv = v.add("problems", inspect::Value::array());
        for (const auto& p : problems) pv.push(inspect::Value::str(p));
    }
    return v;
}

// A text store: its texts by identifier, the pieces joined in order; with
// raw, every piece record too.
inspect::Value store_value(const std::string& path, const DumpOptions& options) {
    std::vector<std::string> problems;
    int64_t free_records = 0;
    auto texts = inspect::store_texts(path, problems, &free_records);
    inspect::Value v;
    v.add("file", path);
    v.add("kind", "text store");
    inspect::Value& tv = v.add("texts", inspect::Value::array());
    for (const auto& t : texts) {
        inspect::Value& item = tv.push(inspect::Value::object());
        item.add("id", plat::sjis_to_utf8(t.id));
        item.add("pieces", t.pieces);
        // Counts the bytes before conversion, so it can differ from the length of the text printed
        // below: one kanji of two bytes in Shift-JIS counts as 2 but takes three bytes in UTF-8.
        item.add("bytes", static_cast<int64_t>(t.text.size()));
        item.add("text", plat::sjis_to_utf8(t.text));
    }
    v.add("free_records", free_records);
    if (options.raw) {
        // The pieces are read in a second pass over the same file. What that pass reports is
        // dropped; the problems printed below are those from store_texts.
        std::vector<std::string> ignored;
        inspect::Value& pv = v.add("piece_records", inspect::Value::array());
        for (const auto& p : inspect::store_pieces(path, ignored)) {
            inspect::Value& item = pv.push(inspect::Value::object());
            item.add("record", p.record);
            item.add("id", plat::sjis_to_utf8(p.id));
            item.add("size", p.size);
        }
    }
    inspect::Value& pv = v.add("problems", inspect::Value::array());
    for (const auto& p : problems) pv.push(inspect::Value::str(p));
    return v;
}

inspect::Value index_value(const std::string& path, IndexHandle* index) {
    const IndexHeader& h = index->header;
    inspect::Value v;
    v.add("file", path);
    v.add("kind", "index");
    inspect::Value& hv = v.add("header", inspect::Value::object());
    hv.add("root_node", h.root_node);
    hv.add("next_free_node", h.next_free_node);
    hv.add("key_length", h.key_length);
    hv.add("keys_per_node", h.keys_per_node);
    hv.add("key_kind", h.key_kind == 1 ? "number" : "bytes");
    hv.add("entry_size", h.entry_size);
    hv.add("unique", inspect::Value::boolean(h.unique != 0));
    hv.add("expression", plat::sjis_to_utf8(idx_expression(h)));
    std::vector<IndexEntry> entries;
    // One walk of the tree both collects the entries and returns the problems, so the entries
    // shown are those the check gathered.
    auto problems = idx_check_tree(index, &entries);
    inspect::Value& ev = v.add("entries", inspect::Value::array());
    for (const auto& e : entries) {
        inspect::Value& item = ev.push(inspect::Value::object());
        item.add("record", e.record);
        // A number key needs 8 bytes to be read as a double. A shorter one falls to the branch
        // below and is shown as text.
        if (h.key_kind == 1 && e.key.size() >= 8) item.add("key", inspect::Value::num(le::get_double(e.key.data())));
        else item.add("key", plat::sjis_to_utf8(trim_blanks(std::string(e.key.begin(), e.key.end()))));
    }
    inspect::Value& pv = v.add("problems", inspect::Value::array());
    for (const auto& p : problems) pv.push(inspect::Value::str(p));
    return v;
}

inspect::Value block_text_value(const std::string& path, const inspect::BlockTextFile& file) {
    inspect::Value v;
    v.add("file", path);
    v.add("kind", "block text file");
    v.add("block_size", inspect::kOldTextSize + 6);
    v.add("blocks", file.block_count());
    inspect::Chain free_chain = file.walk(file.free_head());
    inspect::Value& fv = v.add("free_chain", inspect::Value::array());
    for (int32_t b : free_chain.blocks) fv.push(inspect::Value::integer_value(b));
    if (!free_chain.problem.empty()) v.add("free_chain_problem", free_chain.problem);

    // A chain starts at a block that no other block links to.
    std::vector<bool> linked(static_cast<size_t>(file.block_count()), false);
    // The unsigned comparison lets only links to existing blocks index the vector. With 5 blocks,
    // a link of 3 marks block 3, while a link of 5 or more is passed over. Block 0 is never listed
    // as a chain, but its link counts here as well.
    for (int32_t n = 0; n < file.block_count(); ++n)
        if (file.link(n) < static_cast<uint32_t>(file.block_count())) linked[file.link(n)] = true;
    inspect::Value& chains = v.add("chains", inspect::Value::array());
    for (int32_t n = 1; n < file.block_count(); ++n) {
        // Blocks marked '*' are not listed as chains, even when nothing links to them.
        if (linked[static_cast<size_t>(n)] || file.mark(n) == '*') continue;
        inspect::Chain c = file.walk(n);
        inspect::Value& cv = chains.push(inspect::Value::object());
        cv.add("first_block", n);
        cv.add("mark", std::string(1, static_cast<char>(file.mark(n))));
        inspect::Value& bv = cv.add("blocks", inspect::Value::array());
        for (int32_t b : c.blocks) bv.push(inspect::Value::integer_value(b));
        auto pieces = file.pieces(c);
        // An empty last piece is dropped, but a single empty piece stays: "a", "b", "" becomes
        // "a", "b", while a chain with only "" still shows one piece.
        if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
        inspect::Value& pv = cv.add("pieces", inspect::Value::array());
        for (const auto& p : pieces) pv.push(inspect::Value::str(plat::sjis_to_utf8(p)));
        if (!c.problem.empty()) cv.add("problem", c.problem);
    }
    return v;
}

}  // namespace

int dump_command(const Args& args) {
    std::string file;
    DumpOptions options;
    const std::string problem = read_arguments(
        args, {{"--json", "", set_flag(options.json)}, {"--raw", "", set_flag(options.raw)},
               {"--texts", "", set_flag(options.texts)}},
        one_operand(file, "more than one file given"));
    if (!problem.empty()) return usage_error("dump", problem);
    if (file.empty()) return usage_error("dump", "the file is missing");
    file = plat::full_path(file);
    // Passes the folder with its last separator: "/a/b.x" gives "/a/". The view has to be set
    // before the check below, because read_view_path depends on it.
    read_through_view(file.substr(0, file.find_last_of(std::string(1, plat::kPathSeparator) + "/") + 1));
    if (!plat::file_exists(plat::read_view_path(file))) {
        std::fprintf(stderr, "scrapset dump: %s: no such file\n", file.c_str());
        return kFailure;
    }

    inspect::Value v;
    if (TablePtr t = inspect::open_table_file(file, nullptr)) {
        // Counts as a store only when the itx file is beside the table too. This is settled while
        // the table is open, since the test needs its handle.
        bool store = inspect::is_store_table(t.get()) && plat::file_exists(plat::read_view_path(inspect::with_extension(file, "itx")));
        if (const inspect::KnownSet* set = inspect::scrap_table_kind(t.get(), file)) v = scrap_table_value(file, t.get(), *set, options);
        else if (!store) v = table_value(file, t.get());
        tbl_close(std::move(t));
        // store_value works from the path, so the table is closed first. When store is true, its
        // result is the one printed.
        if (store) v = store_value(file, options);
    } else if (IndexPtr index = idx_open(file, true)) {
        v = index_value(file, index.get());
        idx_close(std::move(index));
    } else if (inspect::BlockTextFile blocks(file); blocks.ok() && blocks.looks_like_text_blocks()) {
        v = block_text_value(file, blocks);
    } else {
        std::fprintf(stderr,
                     "scrapset dump: %s is none of the formats: not a table, an index, a block text file or a text "
                     "store\n",
                     file.c_str());
        return kFailure;
    }
    if (options.json) inspect::print_json(stdout, v);
    else inspect::print_human(stdout, v);
    return kOk;
}

}  // namespace cli

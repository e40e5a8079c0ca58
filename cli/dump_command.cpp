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

struct DumpOptions {
    bool json = false;
    bool raw = false;     // raw values beside the decoded ones
    bool texts = false;   // the texts of a scrap table's records
};

std::string trim_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

Value field_value(const TableHandle* t, const FieldDescriptor& f) {
    std::string bytes = field_bytes(t, f);
    if (is_binary_field(f)) return Value::str(hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (f.type == 'N') return Value::num(parse_number(bytes.data(), bytes.size()));
    return Value::str(sjis_to_utf8(trim_blanks(bytes)));
}

void add_header(Value& v, const std::string& path, TableHandle* t) {
    v.add("file", path);
    v.add("kind", "table");
    Value& h = v.add("header", Value::object());
    h.add("version", t->header.version);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + t->header.year, t->header.month, t->header.day);
    h.add("last_change", std::string(date));
    h.add("record_count", t->header.record_count);
    h.add("header_length", t->header.header_length);
    h.add("record_length", t->header.record_length);
    Value& fields = v.add("fields", Value::array());
    for (const auto& f : t->fields) {
        Value& fv = fields.push(Value::object());
        fv.add("name", sjis_to_utf8(std::string(f.name, strnlen(f.name, sizeof f.name))));
        fv.add("type", std::string(1, f.type));
        fv.add("length", f.length);
        fv.add("decimals", f.decimals);
        fv.add("offset", f.location);
    }
}

// Any table: every field as it lies in the record.
Value table_value(const std::string& path, TableHandle* t) {
    Value v;
    add_header(v, path, t);
    Value& records = v.add("records", Value::array());
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t, n);
        Value& r = records.push(Value::object());
        r.add("number", n);
        r.add("deleted", Value::boolean(t->record[0] == '*'));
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
    file.CloseChain();
    return text;
}

// A time field: local time for people; ISO 8601 in JSON, where the raw number
// always stands beside it.
void add_time(Value& r, const char* name, int32_t t, const DumpOptions& options) {
    r.add(name, local_time_text(t, options.json));
    if (options.json || options.raw) r.add(std::string(name) + "_raw", Value::integer_value(t));
}

// The scrap table of a known set: its fields decoded as the set lays them out.
Value scrap_table_value(const std::string& path, TableHandle* t, const KnownSet& set, const DumpOptions& options) {
    Value v;
    add_header(v, path, t);
    v.add("set", set.name);
    std::vector<std::string> problems;
    // The texts, when asked for: the block text file or the store beside the table.
    T_TEXT_FILE chains;
    std::map<std::string, std::string> store;
    if (options.texts) {
        std::string text_path = with_extension(path, "tx");
        if (has_store(set.kind)) {
            for (auto& st : store_texts(text_path, problems)) store[st.id] = std::move(st.text);
        } else if (!plat::file_exists(plat::read_view_path(text_path))) {
            problems.push_back(text_path + ": no such file; texts are left empty");
        } else {
            chains.Setup(text_path, kOldTextSize);
        }
    }
    Value& records = v.add("records", Value::array());
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        tbl_read(t, n);
        ScrapFields s = decode_scrap(t, set.kind);
        Value& r = records.push(Value::object());
        r.add("number", n);
        r.add("deleted", Value::boolean(t->record[0] == '*'));
        r.add("KUBUN", sjis_to_utf8(s.category));
        r.add("TITLE", s.folder ? Value::word("(folder)") : Value::str(sjis_to_utf8(s.title)));
        if (options.json) r.add("folder", Value::boolean(s.folder));
        if (has_store(set.kind)) r.add("TEXT_ID", sjis_to_utf8(s.text_id));
        else r.add("TEXT", s.chain);
        if (has_times(set.kind)) {
            add_time(r, "CTIME", s.ctime, options);
            if (has_store(set.kind)) r.add("CMTIME", Value::integer_value(s.ctick));
            add_time(r, "UTIME", s.utime, options);
        }
        // A folder record's spare area means nothing: the new set repeats the record before.
        if (has_yobi(set.kind) && !s.folder) {
            r.add("tag", sjis_to_utf8(s.tag));
            r.add("flag", s.flag);
        }
        if (has_yobi(set.kind) && options.raw)
            r.add("YOBI", hex(reinterpret_cast<const uint8_t*>(s.yobi.data()), s.yobi.size()));
        if (options.texts && !s.folder) {
            std::string text;
            if (has_store(set.kind)) {
                auto it = store.find(s.text_id);
                if (it != store.end()) text = it->second;
            } else if (chains.TextSize() > 0) {
                text = chain_text(chains, s.chain);
            }
            r.add("text", sjis_to_utf8(text));
        }
    }
    if (options.texts) {
        Value& pv = v.add("problems", Value::array());
        for (const auto& p : problems) pv.push(Value::str(p));
    }
    return v;
}

// A text store: its texts by identifier, the pieces joined in order; with
// raw, every piece record too.
Value store_value(const std::string& path, const DumpOptions& options) {
    std::vector<std::string> problems;
    int64_t free_records = 0;
    auto texts = store_texts(path, problems, &free_records);
    Value v;
    v.add("file", path);
    v.add("kind", "text store");
    Value& tv = v.add("texts", Value::array());
    for (const auto& t : texts) {
        Value& item = tv.push(Value::object());
        item.add("id", sjis_to_utf8(t.id));
        item.add("pieces", t.pieces);
        item.add("bytes", static_cast<int64_t>(t.text.size()));
        item.add("text", sjis_to_utf8(t.text));
    }
    v.add("free_records", free_records);
    if (options.raw) {
        std::vector<std::string> ignored;
        Value& pv = v.add("piece_records", Value::array());
        for (const auto& p : store_pieces(path, ignored)) {
            Value& item = pv.push(Value::object());
            item.add("record", p.record);
            item.add("id", sjis_to_utf8(p.id));
            item.add("size", p.size);
        }
    }
    Value& pv = v.add("problems", Value::array());
    for (const auto& p : problems) pv.push(Value::str(p));
    return v;
}

Value index_value(const std::string& path, IndexHandle* index) {
    const IndexHeader& h = index->header;
    Value v;
    v.add("file", path);
    v.add("kind", "index");
    Value& hv = v.add("header", Value::object());
    hv.add("root_node", h.root_node);
    hv.add("next_free_node", h.next_free_node);
    hv.add("key_length", h.key_length);
    hv.add("keys_per_node", h.keys_per_node);
    hv.add("key_kind", h.key_kind == 1 ? "number" : "bytes");
    hv.add("entry_size", h.entry_size);
    hv.add("unique", Value::boolean(h.unique != 0));
    hv.add("expression", sjis_to_utf8(idx_expression(h)));
    std::vector<IndexEntry> entries;
    auto problems = idx_check_tree(index, &entries);
    Value& ev = v.add("entries", Value::array());
    for (const auto& e : entries) {
        Value& item = ev.push(Value::object());
        item.add("record", e.record);
        if (h.key_kind == 1 && e.key.size() >= 8) item.add("key", Value::num(le::get_double(e.key.data())));
        else item.add("key", sjis_to_utf8(trim_blanks(std::string(e.key.begin(), e.key.end()))));
    }
    Value& pv = v.add("problems", Value::array());
    for (const auto& p : problems) pv.push(Value::str(p));
    return v;
}

Value block_text_value(const std::string& path, const BlockTextFile& file) {
    Value v;
    v.add("file", path);
    v.add("kind", "block text file");
    v.add("block_size", kOldTextSize + 6);
    v.add("blocks", file.block_count());
    Chain free_chain = file.walk(file.free_head());
    Value& fv = v.add("free_chain", Value::array());
    for (int32_t b : free_chain.blocks) fv.push(Value::integer_value(b));
    if (!free_chain.problem.empty()) v.add("free_chain_problem", free_chain.problem);

    // A chain starts at a block that no other block links to.
    std::vector<bool> linked(static_cast<size_t>(file.block_count()), false);
    for (int32_t n = 0; n < file.block_count(); ++n)
        if (file.link(n) < static_cast<uint32_t>(file.block_count())) linked[file.link(n)] = true;
    Value& chains = v.add("chains", Value::array());
    for (int32_t n = 1; n < file.block_count(); ++n) {
        if (linked[static_cast<size_t>(n)] || file.mark(n) == '*') continue;
        Chain c = file.walk(n);
        Value& cv = chains.push(Value::object());
        cv.add("first_block", n);
        cv.add("mark", std::string(1, static_cast<char>(file.mark(n))));
        Value& bv = cv.add("blocks", Value::array());
        for (int32_t b : c.blocks) bv.push(Value::integer_value(b));
        auto pieces = file.pieces(c);
        if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
        Value& pv = cv.add("pieces", Value::array());
        for (const auto& p : pieces) pv.push(Value::str(sjis_to_utf8(p)));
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
    read_through_view(file.substr(0, file.find_last_of(std::string(1, plat::kPathSeparator) + "/") + 1));
    if (!plat::file_exists(plat::read_view_path(file))) {
        std::fprintf(stderr, "scrapset dump: %s: no such file\n", file.c_str());
        return kFailure;
    }

    Value v;
    if (TablePtr t = open_table(file, nullptr)) {
        bool store = is_store_table(t.get()) && plat::file_exists(plat::read_view_path(with_extension(file, "itx")));
        if (const KnownSet* set = scrap_table_kind(t.get(), file)) v = scrap_table_value(file, t.get(), *set, options);
        else if (!store) v = table_value(file, t.get());
        tbl_close(std::move(t));
        if (store) v = store_value(file, options);
    } else if (IndexPtr index = idx_open(file, true)) {
        v = index_value(file, index.get());
        idx_close(std::move(index));
    } else if (BlockTextFile blocks(file); blocks.ok()) {
        v = block_text_value(file, blocks);
    } else {
        std::fprintf(stderr, "scrapset dump: %s is not a table, index or block text file\n", file.c_str());
        return kFailure;
    }
    if (options.json) print_json(stdout, v);
    else print_human(stdout, v);
    return kOk;
}

}  // namespace cli

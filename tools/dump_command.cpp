// scrapset dump: prints a table, an index, a block text file or a text store.
#include <cstdio>
#include <cstring>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/inspect.h"
#include "tools/report.h"

namespace cli {

namespace {

// Cuts the spaces at the end only. For a string that is empty or all spaces, find_last_not_of
// gives npos, and npos + 1 wraps to 0, so everything is erased.
std::string trim_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Takes the value from the record last read into the handle, so tbl_read must come first. The
// binary test comes before the type, so such a field is shown as hex whatever its type letter.
// Text is trimmed before conversion: a space byte is never the second half of a Shift-JIS
// character.
Value field_value(const TableHandle* t, const FieldDescriptor& f) {
    std::string bytes = field_bytes(t, f);
    if (is_binary_field(f)) return Value::str(hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (f.type == 'N') return Value::num(parse_number(bytes.data(), bytes.size()));
    return Value::str(sjis_to_utf8(trim_blanks(bytes)));
}

Value table_value(const std::string& path, TableHandle* t) {
    Value v;
    v.add("file", path);
    v.add("kind", "table");
    Value& h = v.add("header", Value::object());
    h.add("version", t->header.version);
    char date[32];
    // The header counts years from 1900: a stored 99, 12, 31 gives 1999-12-31, and a stored year
    // of 124 gives 2024.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + t->header.year, t->header.month, t->header.day);
    h.add("last_change", std::string(date));
    h.add("record_count", t->header.record_count);
    h.add("header_length", t->header.header_length);
    h.add("record_length", t->header.record_length);
    Value& fields = v.add("fields", Value::array());
    for (const auto& f : t->fields) {
        Value& fv = fields.push(Value::object());
        // strnlen stops at the end of the array, so a name that fills it without a closing NUL is
        // still read within bounds.
        fv.add("name", sjis_to_utf8(std::string(f.name, strnlen(f.name, sizeof f.name))));
        fv.add("type", std::string(1, f.type));
        fv.add("length", f.length);
        fv.add("decimals", f.decimals);
        fv.add("offset", f.location);
    }
    Value& records = v.add("records", Value::array());
    // Records are numbered from 1. Deleted ones, with '*' in the record's first byte, are listed
    // with their fields too and only flagged.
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

// A text store: its texts by identifier, the pieces joined in order.
Value store_value(const std::string& path) {
    std::vector<std::string> problems;
    auto pieces = store_pieces(path, problems);
    Value v;
    v.add("file", path);
    v.add("kind", "text store");
    Value& texts = v.add("texts", Value::array());
    int64_t free_records = 0;
    // The loop header does not advance i: the free-record branch steps over one record, and the
    // joining loop takes at least one piece, since the first always matches its own identifier.
    for (size_t i = 0; i < pieces.size();) {
        if (!pieces[i].id.empty() && pieces[i].id[0] == 'N') {
            ++free_records;
            ++i;
            continue;
        }
        // Pieces belong together when the first 16 bytes of their identifiers agree and they
        // follow one another. Identifiers A, A, B give two texts, of 2 pieces and 1; an A after
        // the B would start a third.
        std::string id = pieces[i].id.substr(0, 16), text;
        int64_t count = 0;
        // The stored size is held to 0 to 1000 before the cast: -5 adds nothing instead of
        // becoming a huge length, and 1500 counts as 1000. append also stops at the end of the
        // data.
        for (; i < pieces.size() && pieces[i].id.substr(0, 16) == id; ++i, ++count)
            text.append(pieces[i].data, 0, static_cast<size_t>(std::clamp(pieces[i].size, 0, 1000)));
        // The cut is made on the joined text, so a NUL in an early piece drops the later ones as
        // well. "pieces" still counts them, while "bytes" is the Shift-JIS length after the cut.
        size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        Value& tv = texts.push(Value::object());
        tv.add("id", sjis_to_utf8(id));
        tv.add("pieces", count);
        tv.add("bytes", static_cast<int64_t>(text.size()));
        tv.add("text", sjis_to_utf8(text));
    }
    v.add("free_records", free_records);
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
    // One call both checks the tree and collects its entries, so the listing and the problems come
    // from the same pass.
    auto problems = idx_check_tree(index, &entries);
    Value& ev = v.add("entries", Value::array());
    for (const auto& e : entries) {
        Value& item = ev.push(Value::object());
        item.add("record", e.record);
        // A number key is read as an 8-byte double. A shorter one falls through to the text form,
        // so nothing is read past its end.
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
    // Block 0 is included, so a block it links to does not count as a start. The unsigned
    // comparison keeps links beyond the last block from indexing the vector. With 1 linking to 3
    // and 3 linking out of range, 3 is marked and 1 starts a chain.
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
        // Drops an empty last piece, but keeps a sole empty one, so that an empty text still shows
        // one piece.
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
    bool json = false;
    for (const auto& a : args) {
        // The option may stand before or after the file. A lone "-" is taken as a file name, not
        // as an option.
        if (a == "--json") json = true;
        else if (a.size() > 1 && a[0] == '-') return usage_error("dump", "unknown option " + a);
        else if (file.empty()) file = a;
        else return usage_error("dump", "more than one file given");
    }
    if (file.empty()) return usage_error("dump", "the file is missing");
    if (!plat::file_exists(file)) {
        std::fprintf(stderr, "scrapset dump: %s: no such file\n", file.c_str());
        return kFailure;
    }

    Value v;
    // The kind is found by trying: table first, then index, then block text file, each only when
    // the one before did not open.
    if (TablePtr t = open_table(file, nullptr)) {
        // A table laid out as a store is shown as texts only when its .itx file lies beside it;
        // otherwise it is listed record by record like any other table.
        bool store = is_store_table(t.get()) && plat::file_exists(with_extension(file, "itx"));
        // table_value reads through the open handle, so it must run before the close. store_value
        // works from the path alone and runs once the handle is closed.
        v = store ? Value{} : table_value(file, t.get());
        tbl_close(std::move(t));
        if (store) v = store_value(file);
    } else if (IndexPtr index = idx_open(file)) {
        v = index_value(file, index.get());
        idx_close(std::move(index));
    } else if (BlockTextFile blocks(file); blocks.ok()) {
        v = block_text_value(file, blocks);
    } else {
        std::fprintf(stderr, "scrapset dump: %s is not a table, index or block text file\n", file.c_str());
        return kFailure;
    }
    if (json) print_json(stdout, v);
    else print_human(stdout, v);
    // Problems found in the data are part of the printed value and do not change the exit status.
    return kOk;
}

}  // namespace cli

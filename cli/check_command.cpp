// scrapset check: finds every scrap set in a directory and checks its files.
#include <cstdio>
#include <map>
#include <set>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "inspect/inspect.h"
#include "cli/options.h"
#include "inspect/report.h"

namespace cli {

namespace {

class Checker {
public:
    // Prints each problem as it is found unless quiet (for --json).
    Checker(std::string dir, bool quiet) : dir_(std::move(dir)), quiet_(quiet) {}

    void check_set(const sets::ScrapSet& set);
    int problems() const { return static_cast<int>(lines_.size()); }
    // "FILE: what" for each problem, in the order found.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    void problem(const std::string& file, const std::string& what) { found(file + ": " + what); }
    void found(const std::string& line) {
        if (!quiet_) std::printf("%s\n", line.c_str());
        lines_.push_back(line);
    }
    void check_index(TableHandle* t, const std::string& path);
    void check_chains(TableHandle* t, const std::string& path);
    void check_store_texts(TableHandle* t, const std::string& store_path);

    std::string dir_;
    bool quiet_ = false;
    std::vector<std::string> lines_;
};

void Checker::check_set(const sets::ScrapSet& set) {
    const std::string table_path = dir_ + set.files.table;
    std::string why;
    TablePtr t = inspect::open_table_file(table_path, &why);
    if (!t) {
        problem(table_path, why);
        return;
    }
    for (const char* index : {set.files.category_index, set.files.second_index}) check_index(t.get(), dir_ + index);
    if (sets::has_store(set.kind)) check_store_texts(t.get(), dir_ + set.files.texts);
    else check_chains(t.get(), dir_ + set.files.texts);
    tbl_close(std::move(t));
}

// Every record once in the index, under the key its fields make, in key order.
void Checker::check_index(TableHandle* t, const std::string& path) {
    std::string why;
    IndexPtr index = inspect::open_index(path, why);
    if (!index) {
        problem(path, why);
        return;
    }
    std::vector<IndexEntry> entries;
    for (const auto& p : idx_check_tree(index.get(), &entries)) problem(path, p);
    std::map<int32_t, int> seen;
    std::vector<uint8_t> key(static_cast<size_t>(index->header.key_length) + 8);
    for (const auto& e : entries) {
        if (e.record < 1 || e.record > t->header.record_count) {
            problem(path, "entry for record " + std::to_string(e.record) + ", which the table does not have");
            continue;
        }
        if (++seen[e.record] == 2) problem(path, "record " + std::to_string(e.record) + " is listed more than once");
        tbl_read(t, e.record);
        if (make_key(t, index->header, key.data()) &&
            !std::equal(e.key.begin(), e.key.end(), key.begin()))
            problem(path, "the entry of record " + std::to_string(e.record) + " does not hold the record's key");
    }
    for (int32_t n = 1; n <= t->header.record_count; ++n)
        if (!seen.count(n) && !tbl_is_deleted(t, n)) problem(path, "record " + std::to_string(n) + " is missing");
    idx_close(std::move(index));
}

// Every live record's text chain starts at a text block and ends inside the file.
void Checker::check_chains(TableHandle* t, const std::string& path) {
    inspect::BlockTextFile file(path);
    if (!file.ok()) {
        problem(path, inspect::and_cause("cannot be read as a block text file", file.cause()));
        return;
    }
    const FieldDescriptor* text = inspect::field_named(t, "TEXT");
    if (!text) {
        problem(t->path, "has no TEXT field");
        return;
    }
    inspect::Chain free_chain = file.walk(file.free_head());
    if (!free_chain.problem.empty()) problem(path, "the free chain " + free_chain.problem);
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        if (tbl_is_deleted(t, n)) continue;
        int32_t first = static_cast<int32_t>(parse_number(inspect::field_bytes(t, *text).data(), text->length));
        if (first == 0) continue;
        std::string who = "text of record " + std::to_string(n) + " (block " + std::to_string(first) + ")";
        if (first < 0 || first >= file.block_count()) {
            problem(path, who + " lies outside the file");
            continue;
        }
        if (file.mark(first) != 'T') problem(path, who + " does not start at a text block");
        inspect::Chain c = file.walk(first);
        if (!c.problem.empty()) problem(path, who + " " + c.problem);
    }
}

// Every live scrap record's text is in the store, its pieces numbered without a
// gap, full but for the last, which ends the text.
void Checker::check_store_texts(TableHandle* t, const std::string& store_path) {
    std::vector<std::string> store_problems;
    auto pieces = inspect::store_pieces(store_path, store_problems);
    for (const auto& p : store_problems) found(p);
    std::map<std::string, std::vector<const inspect::StorePiece*>> texts;
    for (const auto& p : pieces)
        if (!p.id.empty() && p.id[0] != store::kFreeMark) texts[p.id.substr(0, store::kTextIdLength)].push_back(&p);
    for (const auto& [id, list] : texts) {
        for (size_t i = 0; i < list.size(); ++i) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "%03zX", i);
            const inspect::StorePiece& p = *list[i];
            bool last = i + 1 == list.size();
            if (p.id != id + suffix) problem(store_path, "text " + id + ": piece " + p.id + " where " + id + suffix + " belongs");
            const auto piece = static_cast<int32_t>(store::kPieceSize);
            if (p.size < 1 || p.size > piece || (!last && p.size != piece))
                problem(store_path, "text " + id + ": piece " + p.id + " has SIZE " + std::to_string(p.size));
            if (last && p.size >= 1 && p.size <= piece && p.data[static_cast<size_t>(p.size) - 1] != '\0')
                problem(store_path, "text " + id + ": the last piece does not end the text");
        }
    }
    const FieldDescriptor* id_field = inspect::field_named(t, "TEXT_ID");
    const FieldDescriptor* title = inspect::field_named(t, "TITLE");
    if (!id_field || !title) {
        problem(t->path, "has no TEXT_ID or TITLE field");
        return;
    }
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        if (tbl_is_deleted(t, n)) continue;
        std::string id = inspect::field_bytes(t, *id_field);
        id.erase(id.find_last_not_of(' ') + 1);
        if (inspect::field_bytes(t, *title).rfind("\t. . ... ....... <DIR>", 0) == 0) continue;  // a folder has no text
        if (id.size() != store::kTextIdLength) problem(t->path, "record " + std::to_string(n) + " has the text identifier \"" + id + "\"");
        else if (!texts.count(id)) problem(store_path, "the text " + id + " of record " + std::to_string(n) + " is missing");
    }
}

// What a conversion of an old table will read that its header or its index
// would hide: the table read as the conversion reads it (records past a
// stale count, its category index held against it), one line each.
void recovery_of(T_ISAM_FILE& table, const char* expression, std::vector<std::string>& lines, long* records = nullptr) {
    table.CheckOrder(expression);
    if (const ProvenRecords* p = table.Proven(); p && records) *records = p->count;
    const std::string name = plat::file_name_of(table.TablePath());
    if (const ProvenRecords* p = table.Proven(); p && p->header_wrong()) {
        std::string line = name + ": the header counts " + std::to_string(p->header_count) + " records, the file holds " +
                           std::to_string(p->whole_records) + " whole; a conversion reads records 1.." +
                           std::to_string(p->count);
        if (!p->taken.empty()) line += ", " + std::to_string(p->taken.size()) + " of them past the header's count";
        if (!p->passed.empty())
            line += " and passes over " + std::to_string(p->passed.size()) + " past the count that the files do not prove";
        lines.push_back(line);
    }
    for (const T_ISAM_FILE::IndexRepair& r : table.IndexRepairs())
        lines.push_back(plat::file_name_of(r.path) + " is not used (" + r.why +
                        "): a conversion reads the table in the order of an index built from it; " +
                        std::to_string(r.hidden.size()) + (std::string(expression) == "ID" ? " pieces" : " records") +
                        " that the index does not name once under their key reach the new set");
    table.Close();
}

}  // namespace

std::vector<std::string> recovery_of_set(const sets::ScrapSet& set, const std::string& dir, long* records) {
    std::vector<std::string> lines;
    if (set.kind == sets::SetKind::New) return lines;
    T_ISAM_FILE table;
    table.SetReadOnly(true);
    table.SetSalvage(true);
    if (scrap::define_table(table, set.files.table, set.fields, set.indexes, scrap::kMustExist, dir) ==
        scrap::TableFound::Opens)
        recovery_of(table, "KUBUN", lines, records);
    if (set.store_index != nullptr) {
        T_ISAM_FILE texts;
        texts.SetSalvage(true);
        if (store::open_store(texts, set.files.texts, set.store_index, scrap::kMustExist, dir.c_str()) == 0)
            recovery_of(texts, "ID", lines);
    }
    return lines;
}

int check_command(const Args& args) {
    std::string dir;
    bool json = false;
    const std::string problem =
        read_arguments(args, {{"--json", "", set_flag(json)}}, one_operand(dir, text(Text::MoreThanOneDir)));
    if (!problem.empty()) return usage_error("check", problem);
    if (dir.empty()) return usage_error("check", text(Text::DirMissing));
    std::string abs = absolute_dir(dir);
    if (no_such_folder("check", abs)) return kFailure;
    read_through_view(abs);
    Checker checker(abs, json);
    int sets = 0;
    inspect::Value report;
    report.add("folder", abs);
    inspect::Value& set_list = report.add("sets", inspect::Value::array());
    for (const sets::ScrapSet& set : sets::known_sets()) {
        if (!plat::file_exists(plat::read_view_path(abs + set.files.table))) continue;
        ++sets;
        const int before = checker.problems();
        checker.check_set(set);
        const std::vector<std::string> recovery = recovery_of_set(set, abs);
        if (json) {
            inspect::Value& sv = set_list.push(inspect::Value::object());
            sv.add("set", std::string(set.name));
            sv.add("files", std::string(set.stem) + ".*");
            inspect::Value& pv = sv.add("problems", inspect::Value::array());
            for (size_t k = static_cast<size_t>(before); k < checker.lines().size(); ++k)
                pv.push(inspect::Value::str(checker.lines()[k]));
            inspect::Value& rv = sv.add("conversion_reads", inspect::Value::array());
            for (const std::string& line : recovery) rv.push(inspect::Value::str(line));
            continue;
        }
        std::printf("%s (%s.*): %s\n", set.name, set.stem,
                    checker.problems() == before ? "ok" : (std::to_string(checker.problems() - before) + " problems").c_str());
        if (!recovery.empty()) std::printf("  what a conversion reads all the same:\n");
        for (const std::string& line : recovery) std::printf("    %s\n", line.c_str());
    }
    if (json) {
        report.add("sets_checked", sets);
        report.add("problems", checker.problems());
        inspect::print_json(stdout, report);
    } else {
        std::printf(text(Text::SetsChecked), sets, abs.c_str(), checker.problems());
    }
    if (sets == 0) {
        std::fprintf(stderr, "scrapset check: no scrap set in %s\n", abs.c_str());
        return kFailure;
    }
    return checker.problems() == 0 ? kOk : kFailure;
}

}  // namespace cli

// scrapset check: finds every scrap set in a directory and checks its files.
#include <algorithm>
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

// Finds damage in the scrap sets of a directory and tells it as text lines or as one JSON report.
// check_command goes through the known sets; for each one whose table exists, a Checker opens the
// table, holds both indexes against its records and looks up the records' texts, either as block
// chains or as pieces in a store. Problems gather in one list across sets, so the command takes
// the count before a set to tell which lines are that set's. recovery_of_set lists what a
// conversion would still read; those lines are not problems and leave the exit code alone.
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
    // The line is kept even when quiet, because the JSON report and the exit code are made from
    // the list.
    void found(const std::string& line) {
        if (!quiet_) std::printf("%s\n", line.c_str());
        lines_.push_back(line);
    }
    void check_index(TableHandle* t, const std::string& path);
    void check_chains(TableHandle* t, const std::string& path);
    void check_store_texts(TableHandle* t, const std::string& store_path);

    // File names are appended to this directly, so it must already end in a separator.
    std::string dir_;
    bool quiet_ = false;
    // Grows only and is never cleared between sets; check_command uses an earlier size as the
    // index of a set's first line.
    std::vector<std::string> lines_;
};

// The table comes first because the other checks read its records. When it cannot be opened, that
// is the one problem told for the set and its indexes and texts are not looked at.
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
// The entries are held against the table as the tree's walk hands them on;
// their problems follow the tree's own.
void Checker::check_index(TableHandle* t, const std::string& path) {
    std::string why;
    IndexPtr index = inspect::open_index(path, why);
    if (!index) {
        problem(path, why);
        return;
    }
    // A negative count in a damaged header becomes 0, so the size of seen stays sane and any entry
    // is then told as naming a record the table lacks.
    const int32_t count = std::max(t->header.record_count, 0);
    // Indexed by record number; slot 0 stays unused because records start at 1.
    std::vector<uint8_t> seen(static_cast<size_t>(count) + 1, 0);   // how often each record is named, at most 2
    std::vector<uint8_t> key(static_cast<size_t>(index->header.key_length) + 8);
    const size_t key_length = static_cast<size_t>(std::max(index->header.key_length, 0));
    std::vector<std::string> entry_problems;
    const std::vector<std::string> tree_problems =
        idx_check_tree(index.get(), [&](int32_t record, const uint8_t* entry_key) {
            // Must come before seen is indexed and the record is read, since the number comes from
            // the index file and may be anything.
            if (record < 1 || record > count) {
                entry_problems.push_back("entry for record " + std::to_string(record) + ", which the table does not have");
                return;
            }
            uint8_t& named = seen[static_cast<size_t>(record)];
            // The count stops at 2, so a record named three times goes 0, 1, 2 and is told once,
            // at the second entry.
            if (named < 2 && ++named == 2) entry_problems.push_back("record " + std::to_string(record) + " is listed more than once");
            tbl_read(t, record);
            // make_key gets no record number, so the record has to be read into the handle first.
            // When it returns false the keys are not compared and nothing is told.
            if (make_key(t, index->header, key.data()) && !std::equal(entry_key, entry_key + key_length, key.begin()))
                entry_problems.push_back("the entry of record " + std::to_string(record) + " does not hold the record's key");
        });
    for (const auto& p : tree_problems) problem(path, p);
    for (const auto& p : entry_problems) problem(path, p);
    // Runs after the walk, when seen is complete. A slot still 0 is a problem for a live record
    // only; a deleted one may be absent from the index.
    for (int32_t n = 1; n <= count; ++n)
        if (!seen[static_cast<size_t>(n)] && !tbl_is_deleted(t, n)) problem(path, "record " + std::to_string(n) + " is missing");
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
    // Walked once, apart from the records' chains, so damage in the free chain is told even when
    // each text is whole.
    inspect::Chain free_chain = file.walk(file.free_head());
    if (!free_chain.problem.empty()) problem(path, "the free chain " + free_chain.problem);
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        if (tbl_is_deleted(t, n)) continue;
        // The TEXT field holds the number of the chain's first block in written form; 0 means the
        // record has no text.
        int32_t first = static_cast<int32_t>(parse_number(inspect::field_bytes(t, *text).data(), text->length));
        if (first == 0) continue;
        std::string who = "text of record " + std::to_string(n) + " (block " + std::to_string(first) + ")";
        // With 12 blocks the valid numbers end at 11, so 12 is already outside. The range is
        // tested before mark and walk are given the number.
        if (first < 0 || first >= file.block_count()) {
            problem(path, who + " lies outside the file");
            continue;
        }
        // A wrong mark does not end the check: the chain is still walked, so one record can give
        // two problems.
        if (file.mark(first) != 'T') problem(path, who + " does not start at a text block");
        inspect::Chain c = file.walk(first);
        if (!c.problem.empty()) problem(path, who + " " + c.problem);
    }
}

// Every live scrap record's text is in the store, its pieces numbered without a
// gap, full but for the last, which ends the text.
void Checker::check_store_texts(TableHandle* t, const std::string& store_path) {
    // What the check needs of a piece: its identifier, its size and whether
    // the last of its bytes that its size counts is a NUL.
    struct Piece {
        std::string id;
        int32_t size = 0;
        // Stays false when the size is out of range.
        bool ends = false;
    };
    auto piece_of = [](const inspect::StorePiece& p) {
        const auto full = static_cast<int32_t>(store::kPieceSize);
        // The size is tested before it is used as an index: size 5 looks at data[4], while 0 or a
        // size above kPieceSize reads nothing.
        return Piece{p.id, p.size, p.size >= 1 && p.size <= full && p.data[static_cast<size_t>(p.size) - 1] == '\0'};
    };
    std::vector<std::string> lines;   // the pieces' problems, as found
    // Judges one text from its pieces in index order: the place in the list gives the number each
    // piece should have. A gap therefore shifts what follows: with pieces 000, 002, 003 both 002
    // and 003 are told, as 001 and 002 were due there.
    auto check_text = [&](const std::string& id, const std::vector<Piece>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            char suffix[24];
            // At least three upper-case hexadecimal digits: place 10 gives 00A, 255 gives 0FF, and
            // 4096 widens to 1000.
            std::snprintf(suffix, sizeof suffix, "%03zX", i);
            const Piece& p = list[i];
            bool last = i + 1 == list.size();
            if (p.id != id + suffix)
                lines.push_back(store_path + ": text " + id + ": piece " + p.id + " where " + id + suffix + " belongs");
            const auto piece = static_cast<int32_t>(store::kPieceSize);
            // Only the last piece may be shorter than kPieceSize; a short one earlier would leave
            // a hole in the text.
            if (p.size < 1 || p.size > piece || (!last && p.size != piece))
                lines.push_back(store_path + ": text " + id + ": piece " + p.id + " has SIZE " + std::to_string(p.size));
            // The size is tested again so that a last piece with a bad SIZE is told once, not also
            // as lacking its end.
            if (last && p.size >= 1 && p.size <= piece && !p.ends)
                lines.push_back(store_path + ": text " + id + ": the last piece does not end the text");
        }
    };
    // The texts' identifiers: those of 16 hexadecimal digits as numbers, the others as they are.
    std::vector<uint64_t> numbered;
    std::set<std::string> named;
    // Turns an identifier into a number, four bits per digit, so 16 digits just fill the 64 bits:
    // a final 1F adds 1 * 16 + 15 = 31. Lower-case letters are refused, as they would otherwise
    // match an identifier spelled differently. On false, n has no meaning.
    auto number_of = [](const std::string& id, uint64_t& n) {
        n = 0;
        bool digits = id.size() == store::kTextIdLength;
        for (size_t i = 0; digits && i < id.size(); ++i) {
            const char c = id[i];
            digits = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
            n = n << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        return digits;
    };
    auto add_id = [&](const std::string& id) {
        uint64_t n = 0;
        if (number_of(id, n)) numbered.push_back(n);
        else named.insert(id);
    };
    // Uses a binary search, so it may be called only after numbered has been sorted, with no
    // add_id afterwards.
    auto has_id = [&](const std::string& id) {
        uint64_t n = 0;
        return number_of(id, n) ? std::binary_search(numbered.begin(), numbered.end(), n) : named.count(id) > 0;
    };
    // The texts in identifier order, each with its pieces in the order of the
    // index. An index in key order hands each text's pieces on together, in
    // identifier order: they are checked a text at a time. Otherwise (a
    // damaged index) the pieces are gathered by text first.
    std::vector<std::string> store_problems;
    std::string id, last_id;
    std::vector<Piece> list;
    bool in_order = true, any = false;
    inspect::each_store_piece(store_path, store_problems, [&](const inspect::StorePiece& p) {
        // Once the order is broken the rest of this walk is ignored. Free pieces and those without
        // an identifier belong to no text.
        if (!in_order || p.id.empty() || p.id[0] == store::kFreeMark) return;
        const std::string text = p.id.substr(0, store::kTextIdLength);
        if (!any || text != id) {
            // The text differs from the current one here, so this means it sorts before it. With
            // texts A, B, A the second A stops the pass; otherwise A would be checked as two
            // broken halves.
            if (any && text <= id) {
                in_order = false;
                return;
            }
            if (any) check_text(id, list);
            any = true;
            id = text;
            list.clear();
            add_id(id);
        }
        list.push_back(piece_of(p));
    });
    // A text is checked when the next one begins, so the last one has to be checked here.
    if (any && in_order) check_text(id, list);
    if (!in_order) {
        // The second walk meets the same pieces and store problems again; keeping the first pass's
        // results would tell them twice.
        lines.clear();
        numbered.clear();
        named.clear();
        store_problems.clear();
        // Gathers scattered pieces under their text but keeps their index order within it, so
        // check_text still sees pieces that are out of place.
        std::map<std::string, std::vector<Piece>> texts;
        inspect::each_store_piece(store_path, store_problems, [&](const inspect::StorePiece& p) {
            if (!p.id.empty() && p.id[0] != store::kFreeMark) texts[p.id.substr(0, store::kTextIdLength)].push_back(piece_of(p));
        });
        for (const auto& [text, pieces] : texts) {
            check_text(text, pieces);
            add_id(text);
        }
    }
    // has_id needs the sorted order, and the identifiers are complete only now.
    std::sort(numbered.begin(), numbered.end());
    for (const auto& p : store_problems) found(p);
    for (const auto& line : lines) found(line);
    const FieldDescriptor* id_field = inspect::field_named(t, "TEXT_ID");
    const FieldDescriptor* title = inspect::field_named(t, "TITLE");
    if (!id_field || !title) {
        problem(t->path, "has no TEXT_ID or TITLE field");
        return;
    }
    for (int32_t n = 1; n <= t->header.record_count; ++n) {
        if (tbl_is_deleted(t, n)) continue;
        std::string record_id = inspect::field_bytes(t, *id_field);
        // For a field of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // the whole string is erased.
        record_id.erase(record_id.find_last_not_of(' ') + 1);
        // rfind from position 0 tests the start of the title only. It comes before the identifier
        // tests, so a folder's TEXT_ID is not judged.
        if (inspect::field_bytes(t, *title).rfind("\t. . ... ....... <DIR>", 0) == 0) continue;  // a folder has no text
        // An identifier of the wrong length is a fault of the table and is told against it,
        // without a search in the store.
        if (record_id.size() != store::kTextIdLength)
            problem(t->path, "record " + std::to_string(n) + " has the text identifier \"" + record_id + "\"");
        else if (!has_id(record_id))
            problem(store_path, "the text " + record_id + " of record " + std::to_string(n) + " is missing");
    }
}

// What a conversion of an old table will read that its header or its index
// would hide: the table read as the conversion reads it (records past a
// stale count, its category index held against it), one line each.
void recovery_of(T_ISAM_FILE& table, const char* expression, std::vector<std::string>& lines, long* records = nullptr) {
    table.CheckOrder(expression);
    // Without proven records the caller's number is left as it was.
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
    // One line per index set aside; the expression "ID" marks the text store, whose entries are
    // pieces, not records.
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
    // Sets of the new kind give no lines, and records is left untouched.
    if (set.kind == sets::SetKind::New) return lines;
    T_ISAM_FILE table;
    table.SetReadOnly(true);
    table.SetSalvage(true);
    if (scrap::define_table(table, set.files.table, set.fields, set.indexes, scrap::kMustExist, dir) ==
        scrap::TableFound::Opens)
        recovery_of(table, "KUBUN", lines, records);
    // A set without a store index has no store to look into. The store is tried even when the
    // table did not open.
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
    // With --json the checker is quiet, so its lines do not mix with the report on standard
    // output.
    Checker checker(abs, json);
    int sets = 0;
    inspect::Value report;
    report.add("folder", abs);
    inspect::Value& set_list = report.add("sets", inspect::Value::array());
    for (const sets::ScrapSet& set : sets::known_sets()) {
        // The table file alone decides whether a set is present; a set that has lost its table is
        // passed over, not told as a problem.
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
        // The message is itself the printf format, so its wording must take a number, a string and
        // a number, in this order.
        std::printf(text(Text::SetsChecked), sets, abs.c_str(), checker.problems());
    }
    // Finding no set counts as failure, even with no problems. The message goes to standard error,
    // so JSON output stays whole.
    if (sets == 0) {
        std::fprintf(stderr, "scrapset check: no scrap set in %s\n", abs.c_str());
        return kFailure;
    }
    return checker.problems() == 0 ? kOk : kFailure;
}

}  // namespace cli

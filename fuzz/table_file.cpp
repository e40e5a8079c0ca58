// Fuzz target: a table file opened and every record read, raw and through
// T_ISAM_FILE with one of the system's schemas (chosen by the version byte at
// offset 0, which opening does not check); then an index built over it by its
// first fields. Neither may change the file; a built index must hold
// every record and pass the tree checker.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/index_build.h"
#include "engine/index_check.h"
#include "engine/isam_file.h"
#include "engine/table_file.h"
#include "engine/table_session.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/v6_reader.h"
#include "support.h"

using namespace fuzzsupport;

namespace {

const FieldDef kFields3[] = {{"KUBUN", 'C', 10, 0}, {"TITLE", 'C', 50, 0}, {"TEXT", 'N', 10, 0}, {"", 0, 0, 0}};
const FieldDef kFields5[] = {{"KUBUN", 'C', 100, 0}, {"TITLE", 'C', 52, 0}, {"TEXT", 'N', 10, 0},
                             {"CTIME", 'B', 4, 0},   {"UTIME", 'B', 4, 0},  {"YOBI", 'B', 100, 0},
                             {"", 0, 0, 0}};
// Numbers of every width and with decimals, so that every conversion is read.
const FieldDef kNumbers[] = {{"A", 'N', 5, 0}, {"B", 'N', 12, 0}, {"C", 'N', 20, 4}, {"D", 'D', 8, 0},
                             {"E", 'X', 3, 0}, {"", 0, 0, 0}};
const IndexDef kNoIndex[] = {{nullptr, nullptr, 0}};

const FieldDef* schema(uint8_t version) {
    switch (version % 5) {
        case 0: return kFields3;
        case 1: return kFields5;
        case 2: return v6::kFields;
        case 3: return store::kFields;
        default: return kNumbers;
    }
}

// The records a reader visits: all that the file can hold, and a few that the
// header promises beyond it (short reads), never billions of them.
int32_t records_to_visit(const TableHandle& t, size_t file_size) {
    const int64_t L = t.header.record_length;
    const int64_t held = L > 0 && int64_t(file_size) > t.header.header_length
                             ? (int64_t(file_size) - t.header.header_length) / L
                             : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(t.header.record_count, 0, held + 3));
}

void read_raw(const std::string& path, size_t size) {
    TablePtr t = tbl_open(path);
    if (!t) return;
    const int32_t last = records_to_visit(*t, size);
    for (int32_t n = -1; n <= last + 1; ++n) {
        tbl_read(t.get(), n);
        tbl_is_deleted(t.get(), n);
    }
    for (const auto& f : t->fields) find_field(t.get(), std::string(f.name, strnlen(f.name, sizeof f.name)));
    tbl_close(std::move(t));
}

void read_through_isam(const std::string& dir, uint8_t version, size_t size) {
    T_ISAM_FILE f;
    f.Define("t.dat", schema(version), kNoIndex, dir.c_str());
    if (f.Open() != 0) return;
    std::vector<uint8_t> block(f.BlockSize() + 1);
    const int32_t last = records_to_visit(*f.Session()->table, size);
    for (int32_t n = -1; n <= last; ++n) f.ReadRecord(n, block.data());
    f.Close();
}

// An index over the first one or two fields, built and checked.
void build_index(const std::string& dir, uint8_t selector) {
    SessionPtr s = db_open(dir + "t.dat");
    if (!s) return;
    const auto& fields = s->table->fields;
    if (fields.empty()) {
        db_close(std::move(s));
        return;
    }
    auto name = [&](size_t i) { return std::string(fields[i].name, strnlen(fields[i].name, sizeof fields[i].name)); };
    std::string expr = name(0);
    if ((selector & 1) && fields.size() > 1) expr += "+" + name(1);
    set_error_code(0);
    int32_t k = db_create_index(s.get(), dir + "t.ix0", expr, selector & 2 ? 1 : 0);
    if (k != 0 && error_code() == 0) {
        IndexHandle* ix = s->indexes[static_cast<size_t>(k)].get();
        std::vector<IndexEntry> entries;
        auto problems = idx_check_tree(ix, &entries);
        if (!problems.empty()) finding("built index: " + problems.front());
        if (!ix->header.unique && entries.size() != size_t(s->table->header.record_count))
            finding("built index holds " + std::to_string(entries.size()) + " entries for " +
                    std::to_string(s->table->header.record_count) + " records");
        int32_t out[16];
        db_seek(s.get(), out, "", 0, 16);
    }
    db_close(std::move(s));
    for (const char* temp : {"t.$$1", "t.$$2"})
        if (file_present(dir + temp)) finding(std::string("temporary file left: ") + temp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    install_environment();
    clear_scratch();
    const std::string& dir = scratch_dir();
    const std::string path = dir + "t.dat";
    write_file(path, data, size);
    const uint8_t version = size > 0 ? data[0] : 0;

    read_raw(path, size);
    read_through_isam(dir, version, size);
    build_index(dir, size > 1 ? data[1] : 0);
    const std::vector<uint8_t> after = read_file(path);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        finding("reading or indexing changed the table file");
    return 0;
}

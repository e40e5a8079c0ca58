// The table engine beside SQLite, on the same records in the same run.
//
// Records have the new scrap set's schema: KUBUN C100, TITLE C52, TEXT_ID C20,
// CTIME, CMTIME, UTIME B4, YOBI B100 (285 bytes on disk with the deletion
// mark), with byte-string indexes on KUBUN and TEXT_ID. SQLite holds the same
// values in a table with two secondary indexes (text columns without the
// blank padding, the times as integers, YOBI as a 100-byte blob). Neither side
// syncs to disk: the engine never does, and SQLite runs with synchronous=OFF.
//
//   append  N records through db_append into a table made with its two
//           indexes, closed at the end | CREATE TABLE, two CREATE INDEX, N
//           INSERTs in one transaction
//   list    every record in KUBUN order: db_open, db_attach_index, db_seek,
//           tbl_read of each record, db_close | SELECT every column ORDER BY
//           kubun, each column read
//   keys    the record numbers alone in KUBUN order (db_seek, which reads each
//           record's deletion mark) | SELECT rowid ORDER BY kubun
//   build   idx_build of one index over the table of N records | CREATE INDEX
//           on a table without indexes
//
// N = 10,000, 100,000 and 1,000,000. At the end the program prints each
// operation's median time on both sides and the engine's time divided by
// SQLite's.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/index_build.h"
#include "engine/table_file.h"
#include "engine/table_session.h"
#include "platform/byte_order.h"

namespace {

constexpr int kRecordFields = 284;   // record length less the deletion mark

// One record, as both sides store it.
struct Record {
    std::string kubun, title, text_id;
    int32_t ctime = 0;
    uint32_t cmtime = 0;
    int32_t utime = 0;
    uint8_t yobi[100] = {};
    uint8_t image[kRecordFields] = {};   // the engine's field bytes
};

const FieldSpec* new_set_fields() {
    static FieldSpec fields[7];
    static bool made = false;
    if (!made) {
        const struct {
            const char* name;
            uint8_t length;
        } list[] = {{"KUBUN", 100}, {"TITLE", 52}, {"TEXT_ID", 20}, {"CTIME", 4},
                    {"CMTIME", 4},  {"UTIME", 4},  {"YOBI", 100}};
        for (int i = 0; i < 7; ++i) {
            std::snprintf(fields[i].name, sizeof fields[i].name, "%s", list[i].name);
            fields[i].type = 'C';
            fields[i].length = list[i].length;
        }
        made = true;
    }
    return fields;
}

// Deterministic pseudo-random numbers (the same records in every run).
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

void put_padded(uint8_t* at, size_t width, const std::string& s) {
    std::memset(at, ' ', width);
    std::memcpy(at, s.data(), std::min(width, s.size()));
}

// n records in a random category order, with text identifiers in an order of
// their own, as a conversion appends them.
std::vector<Record> make_records(int n) {
    // Shift_JIS: 仕事 (work), 日記 (diary), 買い物 (shopping), 旅行 (travel).
    const std::string stems[] = {"\x8E\x64\x8E\x96", "\x93\xFA\x8B\x4C", "\x94\x83\x82\xA2\x95\xA8",
                                 "\x97\xB7\x8D\x73", "Projects", "Recipes", "Reading list", "Clips"};
    std::vector<std::string> categories;
    for (int i = 0; i < 64; ++i) categories.push_back(stems[i % 8] + " " + std::to_string(i / 8 + 1));
    Lcg rng{12345};
    std::vector<Record> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Record& r = out[static_cast<size_t>(i)];
        r.kubun = categories[rng.next() % categories.size()];
        r.title = "Note " + std::to_string(i) + " \x82\xCC\x83\x81\x83\x82";   // の メモ
        r.ctime = 1015200000 + static_cast<int32_t>(rng.next() % 300000000u);
        r.cmtime = 100000u + static_cast<uint32_t>(i) * 17u;
        r.utime = r.ctime + 60;
        char id[17];
        std::snprintf(id, sizeof id, "%08X%08X", static_cast<unsigned>(r.ctime), static_cast<unsigned>(r.cmtime));
        r.text_id = id;
        std::memcpy(r.yobi, "Scribbleton", 11);
        r.yobi[28] = 1;
        uint8_t* img = r.image;
        put_padded(img, 100, r.kubun);
        put_padded(img + 100, 52, r.title);
        put_padded(img + 152, 20, r.text_id);
        le::put32(img + 172, r.ctime);
        le::put32(img + 176, r.cmtime);
        le::put32(img + 180, r.utime);
        std::memcpy(img + 184, r.yobi, 100);
    }
    return out;
}

const std::vector<Record>& records(int n) {
    static std::map<int, std::vector<Record>> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, make_records(n)).first;
    return it->second;
}

// ---- Engine side ----------------------------------------------------------------

void engine_write_table(const std::string& dir, const std::vector<Record>& recs, bool with_indexes) {
    SessionPtr s = db_create(dir + "scrap.dat", new_set_fields(), 7);
    if (!s) {
        std::fprintf(stderr, "cannot create %sscrap.dat\n", dir.c_str());
        std::exit(2);
    }
    if (with_indexes) {
        db_create_index(s.get(), dir + "scrap.ix0", "KUBUN", 0);
        db_create_index(s.get(), dir + "scrap.ix1", "TEXT_ID", 0);
    }
    for (const Record& r : recs) db_append(s.get(), r.image);
    db_close(std::move(s));
}

// ---- SQLite side ----------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    std::exit(2);
}

sqlite3* sqlite_open(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "pragma");
    return db;
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

void sqlite_write_table(const std::string& path, const std::vector<Record>& recs, bool with_indexes) {
    sqlite3* db = sqlite_open(path);
    exec(db,
         "CREATE TABLE scrap(kubun TEXT, title TEXT, text_id TEXT, ctime INTEGER, cmtime INTEGER,"
         " utime INTEGER, yobi BLOB)");
    if (with_indexes) {
        exec(db, "CREATE INDEX scrap_kubun ON scrap(kubun)");
        exec(db, "CREATE INDEX scrap_text_id ON scrap(text_id)");
    }
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO scrap VALUES(?,?,?,?,?,?,?)", -1, &st, nullptr), db, "prepare");
    for (const Record& r : recs) {
        sqlite3_bind_text(st, 1, r.kubun.data(), static_cast<int>(r.kubun.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, r.title.data(), static_cast<int>(r.title.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, r.text_id.data(), static_cast<int>(r.text_id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, r.ctime);
        sqlite3_bind_int64(st, 5, r.cmtime);
        sqlite3_bind_int64(st, 6, r.utime);
        sqlite3_bind_blob(st, 7, r.yobi, sizeof r.yobi, SQLITE_STATIC);
        check(sqlite3_step(st), db, "insert");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// ---- Data sets shared by the read-side benchmarks ---------------------------------

// A directory per N holding the engine's table with both indexes, the same
// table without indexes (for the builds), and the two SQLite databases.
struct DataSet {
    bench::WorkDir dir;
    std::string engine_dir, plain_dir, sqlite_indexed, sqlite_plain;
    explicit DataSet(int n) : dir("engine-data-" + std::to_string(n)) {
        const auto& recs = records(n);
        engine_dir = dir.path() + "indexed/";
        plain_dir = dir.path() + "plain/";
        std::filesystem::create_directories(engine_dir);
        std::filesystem::create_directories(plain_dir);
        engine_write_table(engine_dir, recs, true);
        engine_write_table(plain_dir, recs, false);
        sqlite_indexed = dir.file("indexed.db");
        sqlite_plain = dir.file("plain.db");
        sqlite_write_table(sqlite_indexed, recs, true);
        sqlite_write_table(sqlite_plain, recs, false);
    }
};

const DataSet& data_set(int n) {
    static std::map<int, std::unique_ptr<DataSet>> sets;
    auto& s = sets[n];
    if (!s) s = std::make_unique<DataSet>(n);
    return *s;
}

// ---- Benchmarks -------------------------------------------------------------------

void BM_append_engine(benchmark::State& state) {
    const auto& recs = records(static_cast<int>(state.range(0)));
    bench::WorkDir dir("append-engine");
    for (auto _ : state) {
        state.PauseTiming();
        dir.clear();
        state.ResumeTiming();
        engine_write_table(dir.path(), recs, true);
    }
}

void BM_append_sqlite(benchmark::State& state) {
    const auto& recs = records(static_cast<int>(state.range(0)));
    bench::WorkDir dir("append-sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        dir.clear();
        state.ResumeTiming();
        sqlite_write_table(dir.file("scrap.db"), recs, true);
    }
}

void BM_list_engine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    set_skip_deleted(1);   // as every table of the program has it
    std::vector<int32_t> numbers(static_cast<size_t>(n));
    uint8_t block[kRecordFields];
    int64_t listed = 0;
    for (auto _ : state) {
        SessionPtr s = db_open(ds.engine_dir + "scrap.dat");
        db_attach_index(s.get(), ds.engine_dir + "scrap.ix0");
        const int32_t got = db_seek(s.get(), numbers.data(), "", 0, n);
        TableHandle* t = s->table.get();
        for (int32_t i = 0; i < got; ++i) {
            tbl_read(t, numbers[static_cast<size_t>(i)] + 1);
            std::memcpy(block, t->record.data() + 1, sizeof block);
            benchmark::DoNotOptimize(block);
        }
        db_close(std::move(s));
        listed = got;
    }
    if (listed != n) state.SkipWithError("the engine listed a wrong number of records");
}

void BM_list_sqlite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    uint8_t block[kRecordFields];
    int64_t listed = 0;
    for (auto _ : state) {
        sqlite3* db = sqlite_open(ds.sqlite_indexed);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "SELECT kubun, title, text_id, ctime, cmtime, utime, yobi FROM scrap ORDER BY kubun",
                                 -1, &st, nullptr),
              db, "prepare");
        listed = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            size_t at = 0;
            for (int c : {0, 1, 2}) {
                const void* p = sqlite3_column_text(st, c);
                const size_t len = static_cast<size_t>(sqlite3_column_bytes(st, c));
                std::memcpy(block + at, p, std::min<size_t>(len, 100));
                at += 60;
            }
            for (int c : {3, 4, 5}) le::put32(block + 180, static_cast<int32_t>(sqlite3_column_int64(st, c)));
            std::memcpy(block + 184, sqlite3_column_blob(st, 6), 100);
            benchmark::DoNotOptimize(block);
            ++listed;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    if (listed != n) state.SkipWithError("SQLite listed a wrong number of records");
}

void BM_keys_engine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    set_skip_deleted(1);
    std::vector<int32_t> numbers(static_cast<size_t>(n));
    for (auto _ : state) {
        SessionPtr s = db_open(ds.engine_dir + "scrap.dat");
        db_attach_index(s.get(), ds.engine_dir + "scrap.ix0");
        benchmark::DoNotOptimize(db_seek(s.get(), numbers.data(), "", 0, n));
        db_close(std::move(s));
    }
}

void BM_keys_sqlite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    std::vector<int64_t> numbers(static_cast<size_t>(n));
    for (auto _ : state) {
        sqlite3* db = sqlite_open(ds.sqlite_indexed);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT rowid FROM scrap ORDER BY kubun", -1, &st, nullptr), db, "prepare");
        size_t i = 0;
        while (sqlite3_step(st) == SQLITE_ROW && i < numbers.size()) numbers[i++] = sqlite3_column_int64(st, 0);
        benchmark::DoNotOptimize(numbers.data());
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

const char* const kBuildColumns[] = {"KUBUN", "TEXT_ID"};

void BM_build_engine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    const char* column = kBuildColumns[state.range(1)];
    const std::string index = ds.plain_dir + "built.ix0";
    for (auto _ : state) {
        SessionPtr s = db_open(ds.plain_dir + "scrap.dat");
        db_create_index(s.get(), index, column, 0);
        db_close(std::move(s));
        state.PauseTiming();
        std::filesystem::remove(index);
        state.ResumeTiming();
    }
    if (error_code() != 0) state.SkipWithError(("engine error code " + std::to_string(error_code())).c_str());
}

void BM_build_sqlite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const DataSet& ds = data_set(n);
    const std::string column = state.range(1) == 0 ? "kubun" : "text_id";
    const std::string create = "CREATE INDEX built ON scrap(" + column + ")";
    for (auto _ : state) {
        sqlite3* db = sqlite_open(ds.sqlite_plain);
        exec(db, create.c_str());
        sqlite3_close(db);
        state.PauseTiming();
        db = sqlite_open(ds.sqlite_plain);
        exec(db, "DROP INDEX built");
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

const std::vector<int64_t> kSizes = {10000, 100000, 1000000};
// From this N on, a benchmark repeats kLargeRepetitions times unless the
// command line sets the repetitions: one repetition of all the operations at
// N = 1,000,000 takes minutes on two cores.
constexpr int64_t kLargeN = 1000000;
constexpr int kLargeRepetitions = 3;

// Registers a benchmark once for the sizes below kLargeN and once, as a family
// of its own (repetitions are set per family), for the sizes from it on.
// `args` gives the argument lists of one size.
template <class Fn>
void register_sizes(const char* name, Fn fn, const std::vector<std::vector<int64_t>>& args_of_size,
                    int large_repetitions) {
    for (bool large : {false, true}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        for (int64_t n : kSizes) {
            if ((n >= kLargeN) != large) continue;
            for (std::vector<int64_t> a : args_of_size) {
                a.insert(a.begin(), n);
                b->Args(a);
            }
        }
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
        if (large && large_repetitions > 0) b->Repetitions(large_repetitions);
    }
}

void register_all(int large_repetitions) {
    const std::vector<std::vector<int64_t>> size_only = {{}};
    register_sizes("append/engine", BM_append_engine, size_only, large_repetitions);
    register_sizes("append/sqlite", BM_append_sqlite, size_only, large_repetitions);
    register_sizes("list/engine", BM_list_engine, size_only, large_repetitions);
    register_sizes("list/sqlite", BM_list_sqlite, size_only, large_repetitions);
    register_sizes("keys/engine", BM_keys_engine, size_only, large_repetitions);
    register_sizes("keys/sqlite", BM_keys_sqlite, size_only, large_repetitions);
    register_sizes("build/engine", BM_build_engine, {{0}, {1}}, large_repetitions);
    register_sizes("build/sqlite", BM_build_sqlite, {{0}, {1}}, large_repetitions);
}

// The operations of the table: label, benchmark name, arguments after N, and
// the name the figures file gives them.
struct Operation {
    const char* label;
    const char* benchmark;
    const char* args;
    const char* key;
};
const Operation kOperations[] = {
    {"(1) append, two indexes", "append", "", "append"},
    {"(2) list records in KUBUN order", "list", "", "list"},
    {"    record numbers only", "keys", "", "keys"},
    {"(3) build index on KUBUN (100 B)", "build", "/0", "build_kubun"},
    {"    build index on TEXT_ID (20 B)", "build", "/1", "build_text_id"},
};

// Calls visit for every operation and N that ran on both sides, in table order.
template <class Visit>
void for_each_pair(const bench::Collector& c, Visit visit) {
    for (const Operation& op : kOperations)
        for (int64_t n : kSizes) {
            const std::string args = std::to_string(n) + op.args;
            const bench::Figure* e = c.find(std::string(op.benchmark) + "/engine/" + args);
            const bench::Figure* s = c.find(std::string(op.benchmark) + "/sqlite/" + args);
            if (e && s) visit(op, n, *e, *s);
        }
}

void print_table(const bench::Collector& c) {
    std::printf("\nEngine beside SQLite: wall-clock and CPU time (user + system), median of the repetitions\n(%s)\n\n",
                bench::machine_line().c_str());
    bench::Table table({"operation", "N", "engine", "SQLite", "engine / SQLite", "CPU: engine", "CPU: SQLite",
                        "CPU ratio"});
    for_each_pair(c, [&](const Operation& op, int64_t n, const bench::Figure& e, const bench::Figure& s) {
        table.add({op.label, std::to_string(n), bench::format_time(e.seconds), bench::format_time(s.seconds),
                   bench::format_fixed(e.seconds / s.seconds, 2), bench::format_time(e.cpu_seconds),
                   bench::format_time(s.cpu_seconds), bench::format_fixed(e.cpu_seconds / s.cpu_seconds, 2)});
    });
    table.print();
}

// The figures of the table as comma-separated values, one line per operation
// and N that ran on both sides, after a comment line naming the machine:
//   operation,n,engine_s,sqlite_s,engine_cpu_s,sqlite_cpu_s,repetitions
// (median seconds per operation; repetitions of the engine's side).
bool write_figures(const bench::Collector& c, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "# %s\noperation,n,engine_s,sqlite_s,engine_cpu_s,sqlite_cpu_s,repetitions\n",
                 bench::machine_line().c_str());
    for_each_pair(c, [&](const Operation& op, int64_t n, const bench::Figure& e, const bench::Figure& s) {
        std::fprintf(f, "%s,%lld,%.9g,%.9g,%.9g,%.9g,%d\n", op.key, static_cast<long long>(n), e.seconds, s.seconds,
                     e.cpu_seconds, s.cpu_seconds, e.repetitions);
    });
    return std::fclose(f) == 0;
}

}  // namespace

// Besides Google Benchmark's flags: --figures=FILE writes the table's figures
// to FILE as comma-separated values (see write_figures).
int main(int argc, char** argv) {
    const std::string figures = bench::take_option(argc, argv, "--figures");
    register_all(bench::option_given(argc, argv, "--benchmark_repetitions") ? 0 : kLargeRepetitions);
    bench::Collector collector;
    bench::run_benchmarks(argc, argv, 5, collector);
    print_table(collector);
    if (!figures.empty() && !write_figures(collector, figures)) {
        std::fprintf(stderr, "cannot write %s\n", figures.c_str());
        return 2;
    }
    return 0;
}

// The conversion runs' own cost beside the tick waits that bound them.
//
// Each version's run converts an old sample set of 20,000 records
// ($SCRAP_BENCH_RECORDS to change it) in a scratch directory that stands in for
// the program's directory:
//
//   work/vN   the run without its proof, with a tick source that moves on
//             every reading, so every tick wait ends at once and the time is
//             the run's work alone; reported per record and as a share of the
//             wait bound
//   tick/vN   the same run with the system's tick count, over a set of 3,000
//             records, or of the sets' size when that is smaller
//             ($SCRAP_BENCH_TICK_RECORDS to change it): its time divided by the
//             tick changes it must wait for, and its CPU time (user and
//             system, of the benchmark's thread) as a share of the wait bound
//   shipped/vN  the conversion as shipped: the same real-tick run with the
//             proof at its end (as scrapset convert and the window run it);
//             the same two figures
//   peak/vN   the run (moving ticks) in a child process of its own, with its
//             proof and without it: its peak resident set size (VmHWM)
//   memory/N  the same for the version-6 run over sets of N = 3,000, 25,000
//             and 200,000 records ($SCRAP_BENCH_MEMORY_RECORDS, a list): what
//             a run holds as its set grows
//   check/vN  what a run adds to hold the old set's files against each other
//             before it trusts them (the table's records past its header's
//             count, its category index and, version 6, the store's index
//             against their tables): the old set opened as a run opens it and
//             both indexes checked, on the sound sample set
//   proof/vN  what the end of a run adds to prove its new set: the new set
//             that a run (moving ticks) made from the sample set held against
//             it, as the run does it after converting (the runs above include
//             it)
//   flush/N   what the end of a run adds to make its new set durable: the
//             new set of an N-record version-6 run (N = 20 and 20,000), its
//             files just written anew (not yet on the device), flushed with
//             the files and folder as the run does it
//
// Tick changes a run must wait for (1 ms each): every appended record waits for
// one inside SaveRecord. Version 6 waits for one more before each save, and
// version 5 for one more between taking the creation tick and saving: two per
// record. Versions 3 and 4 wait after each scrap record for a tick after the
// one they read before the save, which the save's own wait has already passed:
// one per record, folder records of version 3 included.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "runs/run_report.h"
#include "bench/bench_common.h"
#include "engine/table_file.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"

extern char** environ;

namespace {

constexpr double kTickSeconds = 1e-3;
constexpr int kVersions[] = {3, 4, 5, 6};

int record_count() {
    const char* env = std::getenv("SCRAP_BENCH_RECORDS");
    int n = env && *env ? std::atoi(env) : 20000;
    return n > 0 ? n : 20000;
}

// The size of the sets of the real-tick runs, which take 1 or 2 ms a record:
// 3,000 records, at most the other sets' size.
int tick_record_count() {
    const char* env = std::getenv("SCRAP_BENCH_TICK_RECORDS");
    const int n = env && *env ? std::atoi(env) : 0;
    return n > 0 ? n : std::min(3000, record_count());
}

// The sizes of the version-6 sets whose runs' peak memory is measured.
std::vector<int> memory_record_counts() {
    const char* env = std::getenv("SCRAP_BENCH_MEMORY_RECORDS");
    std::vector<int> sizes;
    for (const char* p = env && *env ? env : "3000,25000,200000"; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        if (n > 0) sizes.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

class NullSink : public RunSink {
public:
    std::string status;
    void set_status(const std::string& text) override { status = text; }
    void set_enabled(RunButton, bool) override {}
    void progress(long, long) override {}
};

// Deterministic pseudo-random numbers (the same set in every run).
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// A text of about len bytes: Shift_JIS lines of a few words each.
std::string make_text(Lcg& rng, size_t len) {
    // 京都で紅葉を見る (see the autumn leaves in Kyoto), 会議の議事録 (minutes).
    const std::string words[] = {"\x8B\x9E\x93\x73\x82\xC5\x8D\x67\x97\x74\x82\xF0\x8C\xA9\x82\xE9",
                                 "\x89\xEF\x8B\x63\x82\xCC\x8B\x63\x8E\x96\x98\x5E", "clipboard", "scrap",
                                 "note", "2002-03-04", "\x95\x5C\x8E\xA6"};
    std::string t;
    while (t.size() < len) {
        for (int w = 0; w < 6; ++w) t += words[rng.next() % 7] + " ";
        t += "\r\n";
    }
    t.resize(len);
    // Never end on a lone lead byte.
    while (!t.empty() && static_cast<uint8_t>(t.back()) >= 0x81) t.pop_back();
    return t;
}

// The sample set of a version: n records over 40 categories (at most 10 bytes,
// as version 3 allows), texts of 50 to 12,000 bytes (most under 1,000, about a
// quarter of 1 to 3 pieces, a few longer), one record in 500 marked deleted;
// version 6 has a folder record at the head of each category.
std::vector<samples::Scrap> make_set(int version, int n) {
    // 仕事 (work), 日記 (diary), 買い物 (shopping), 旅行 (travel), and plain names.
    const std::string stems[] = {"\x8E\x64\x8E\x96", "\x93\xFA\x8B\x4C", "\x94\x83\x82\xA2\x95\xA8",
                                 "\x97\xB7\x8D\x73", "memo", "work", "web", "mail"};
    std::vector<std::string> categories;
    for (int i = 0; i < 40; ++i) categories.push_back(stems[i % 8] + " " + std::to_string(i / 8 + 1));
    Lcg rng{static_cast<uint64_t>(1000 + version)};
    std::vector<samples::Scrap> set;
    set.reserve(static_cast<size_t>(n));
    if (version == 6)
        for (const auto& c : categories) {
            if (set.size() >= static_cast<size_t>(n)) break;
            samples::Scrap folder;
            folder.category = c;
            folder.title = scrap::kFolderMarker;
            set.push_back(folder);
        }
    const std::string tag = "Scribbleton V" + std::to_string(version);
    while (set.size() < static_cast<size_t>(n)) {
        samples::Scrap s;
        const size_t i = set.size();
        s.category = categories[rng.next() % categories.size()];
        s.title = "Note " + std::to_string(i);
        const uint32_t kind = rng.next() % 100;
        size_t len = kind < 72 ? 50 + rng.next() % 900 : kind < 97 ? 1000 + rng.next() % 2000 : 3000 + rng.next() % 9000;
        s.text = make_text(rng, len);
        s.tag = tag;
        s.flag = static_cast<uint8_t>(rng.next() % 2);
        s.deleted = i % 500 == 250;
        set.push_back(s);
    }
    return set;
}

struct SampleSet {
    std::unique_ptr<bench::WorkDir> dir;
    int records = 0;          // records the set holds
    int converted = 0;        // records the run appends to the new set
    int64_t tick_waits = 0;   // tick changes the run must wait for
};

// Writes the sample set of a version into dir; exits when it cannot.
std::vector<samples::Scrap> write_sample(int version, int n, const std::string& dir) {
    std::vector<samples::Scrap> set = make_set(version, n);
    const int failed = version == 6 ? samples::write_v6(dir, set) : samples::write_legacy(version, dir, set);
    if (failed) {
        std::fprintf(stderr, "cannot write the version-%d sample set into %s\n", version, dir.c_str());
        std::exit(2);
    }
    return set;
}

SampleSet write_set(int version, int n) {
    SampleSet s;
    s.dir = std::make_unique<bench::WorkDir>("v" + std::to_string(version));
    const std::vector<samples::Scrap> set = write_sample(version, n, s.dir->path());
    s.records = n;
    std::set<std::string> folders;
    for (const auto& r : set) {
        if (r.deleted) continue;
        ++s.converted;
        if (version == 3) {
            std::string c = r.category;
            for (char& ch : c)
                if (ch == ' ') ch = '_';
            if (folders.insert(c).second) ++s.converted;   // its folder record
        }
    }
    s.tick_waits = int64_t{s.converted} * (version >= 5 ? 2 : 1);
    return s;
}

// The sample set of a version with n records (default: the sets' size),
// written once.
const SampleSet& sample_set(int version, int n = record_count()) {
    static std::map<std::pair<int, int>, SampleSet> sets;
    auto it = sets.find({version, n});
    if (it == sets.end()) it = sets.emplace(std::make_pair(version, n), write_set(version, n)).first;
    return it->second;
}

void run_version(int version, RunSink& sink, const std::string& dir, bool merge = false) {
    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    run[version - 3](sink, runs::RunFolders{dir, "", merge});
}

// Records of the new set the last run wrote.
int32_t new_records(const std::string& dir) {
    TablePtr t = tbl_open(dir + newset::kFiles.table);
    int32_t n = t ? t->header.record_count : -1;
    tbl_close(std::move(t));
    return n;
}

uint32_t g_tick = 1000;

void use_moving_ticks() {
    plat::set_tick_source([] { return ++g_tick; });
}

// How a benchmark runs the conversion.
enum RunKind {
    kWork = 0,      // moving ticks, without the proof: the run's own work
    kRealTick = 1,  // the system's ticks, without the proof
    kShipped = 2,   // the system's ticks with the proof: as shipped
};

void BM_run(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const auto kind = static_cast<RunKind>(state.range(1));
    const SampleSet& set = kind == kWork ? sample_set(version) : sample_set(version, tick_record_count());
    if (kind == kWork)
        use_moving_ticks();
    else
        plat::set_tick_source(nullptr);
    runs::set_verify_after_run(kind == kShipped);
    NullSink sink;
    for (auto _ : state) run_version(version, sink, set.dir->path());
    runs::set_verify_after_run(true);
    plat::set_tick_source(nullptr);
    const int32_t written = new_records(set.dir->path());
    if (sink.status != runs::kDone || written != set.converted) {
        state.SkipWithError(("the run ended with \"" + sink.status + "\" and " + std::to_string(written) +
                             " records, not " + std::to_string(set.converted))
                                .c_str());
        return;
    }
    state.counters["records"] = set.converted;
    state.counters["tick_waits"] = static_cast<double>(set.tick_waits);
}

void BM_check(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const SampleSet& set = sample_set(version);
    const char* dir = set.dir->path().c_str();
    size_t repaired = 0;
    for (auto _ : state) {
        T_ISAM_FILE* table = nullptr;
        switch (version) {
            case 3: OldSet3.OpenSet(dir); table = &Table3; break;
            case 4: OldSet4.OpenSet(dir); table = &Table4; break;
            case 5: OldSet5.OpenSet(scrap::kMustExist, dir); table = &Table5; break;
            default: OldSet6.OpenSet(scrap::kMustExist, dir); table = &Table6; break;
        }
        table->CheckOrder("KUBUN");
        repaired = table->IndexRepairs().size();
        table->Close();
        if (version == 6) {
            Store6.CheckOrder("ID");
            repaired += Store6.IndexRepairs().size();
            Store6.Close();
        }
    }
    if (repaired != 0) {
        state.SkipWithError("a sound set's index was not trusted");
        return;
    }
    state.counters["records"] = set.converted;
    state.counters["tick_waits"] = static_cast<double>(set.tick_waits);
}

void BM_proof(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const SampleSet& set = sample_set(version);
    use_moving_ticks();
    NullSink sink;
    runs::set_verify_after_run(false);
    run_version(version, sink, set.dir->path());
    runs::set_verify_after_run(true);
    plat::set_tick_source(nullptr);
    const inspect::SetKind kind[] = {inspect::SetKind::V3, inspect::SetKind::V4, inspect::SetKind::V5, inspect::SetKind::V6};
    inspect::VerifyResult proof;
    for (auto _ : state) proof = inspect::verify_sets(kind[version - 3], set.dir->path(), set.dir->path());
    if (sink.status != runs::kDone || !proof.matches()) {
        state.SkipWithError(("the proof says: " + proof.last_line()).c_str());
        return;
    }
    state.counters["records"] = set.converted;
    state.counters["tick_waits"] = static_cast<double>(set.tick_waits);
}

// The new set of a version-6 run over n records, converted once.
const bench::WorkDir& converted_set(int n) {
    static std::map<int, std::unique_ptr<bench::WorkDir>> sets;
    auto& dir = sets[n];
    if (!dir) {
        dir = std::make_unique<bench::WorkDir>("flush" + std::to_string(n));
        write_sample(6, n, dir->path());
        use_moving_ticks();
        NullSink sink;
        run_from6(sink, runs::RunFolders{dir->path(), ""});
        plat::set_tick_source(nullptr);
        if (sink.status != runs::kDone) {
            std::fprintf(stderr, "the %d-record run for the flush ended with \"%s\"\n", n, sink.status.c_str());
            std::exit(2);
        }
    }
    return *dir;
}

void BM_flush(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::WorkDir& from = converted_set(n);
    bench::WorkDir to("flushed" + std::to_string(n));
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The files written anew, as the run leaves them before its end.
        to.clear();
        bytes = 0;
        for (const char* name : runs::kNewSetFiles) {
            FILE* in = std::fopen(from.file(name).c_str(), "rb");
            if (!in) continue;
            FILE* out = std::fopen(to.file(name).c_str(), "wb");
            char buf[65536];
            for (size_t got; (got = std::fread(buf, 1, sizeof buf, in)) > 0;) {
                std::fwrite(buf, 1, got, out);
                bytes += static_cast<int64_t>(got);
            }
            std::fclose(in);
            std::fclose(out);
        }
        state.ResumeTiming();
        std::string failed;
        plat::FileError cause;
        if (!runs::make_durable(to.path(), failed, cause)) {
            state.SkipWithError(("cannot flush " + failed).c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The staged set's end: the staged files flushed, then published over an
// earlier new set of the same size (plan, backup folder, moves aside and in,
// each step journaled and flushed, the staging folder removed). Against
// flush/N, what the staging adds to a run's end.
void BM_publish(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::WorkDir& from = converted_set(n);
    bench::WorkDir to("published" + std::to_string(n));
    auto copy_set = [&](const std::string& dir) {
        for (const char* name : runs::kNewSetFiles)
            if (std::filesystem::exists(from.file(name)))
                std::filesystem::copy_file(from.file(name), dir + name);
    };
    for (auto _ : state) {
        state.PauseTiming();
        to.clear();
        copy_set(to.path());
        std::filesystem::create_directory(to.file(runs::kStagingFolder));
        copy_set(runs::staging_dir(to.path()));
        state.ResumeTiming();
        std::string failed;
        plat::FileError cause;
        if (!runs::make_durable(runs::staging_dir(to.path()), failed, cause) || !runs::publish_staged(to.path()).ok) {
            state.SkipWithError("the staged set was not published");
            return;
        }
    }
}

// Runs the conversion of the set in dir in a child process of its own and
// returns the child's peak resident set size in bytes, or -1. The child
// reports its own high-water mark (VmHWM of /proc/self/status), which counts
// nothing of this process: the rusage of a child spawned with a shared address
// space would count this process's pages too.
double child_peak_bytes(int version, const std::string& dir, bool verify) {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return -1;
    self[len] = '\0';
    int out[2];
    if (pipe(out) != 0) return -1;
    std::string flag = "--peak-run=" + std::to_string(version);
    std::string where = dir;
    std::string no_verify = "--no-verify";
    char* args[] = {self, flag.data(), where.data(), verify ? nullptr : no_verify.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text.c_str()) * 1024.0;
}

// Peak resident set size of this process in kB (VmHWM), or -1.
long own_peak_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// Arguments: version, records (0: the sets' size). The run with its proof,
// the run without it (the proof left out as scrapset convert --no-verify
// does) and the bare process.
void BM_peak(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const int n = state.range(1) > 0 ? static_cast<int>(state.range(1)) : record_count();
    const SampleSet& set = sample_set(version, n);
    double peak = -1, own = -1, idle = -1;
    for (auto _ : state) {
        peak = child_peak_bytes(version, set.dir->path(), true);
        own = child_peak_bytes(version, set.dir->path(), false);
        idle = child_peak_bytes(0, set.dir->path(), true);
    }
    if (peak < 0 || own < 0 || idle < 0) {
        state.SkipWithError("the child run failed");
        return;
    }
    state.counters["records"] = set.converted;
    state.counters["peak_bytes"] = peak;
    state.counters["own_bytes"] = own;
    state.counters["idle_bytes"] = idle;
}

// How a child run converts: with moving ticks (the run's own work) or the
// system's, with the proof at its end (as shipped) or without it (as
// scrapset convert --no-verify).
struct ChildRun {
    bool real_ticks = false;
    bool verify = true;
    bool merge = false;   // merges into the new set already in the folder
};

// The child of BM_peak: converts the set in dir (version 0: only starts and
// ends) and prints its peak resident set size in kB, then the CPU time (user
// and system) and the wall-clock time of the run in seconds.
int peak_child(int version, const char* dir, const ChildRun& how) {
    int status = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (version != 0) {
        if (how.real_ticks) plat::set_tick_source(nullptr);
        else use_moving_ticks();
        runs::set_verify_after_run(how.verify);
        NullSink sink;
        run_version(version, sink, dir, how.merge);
        status = sink.status == runs::kDone ? 0 : 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    std::printf("%ld %.6f %.6f\n", own_peak_kb(), cpu, wall);
    return status;
}

void register_all() {
    for (int v : kVersions) {
        benchmark::RegisterBenchmark(("work/v" + std::to_string(v)).c_str(), BM_run)
            ->Args({v, kWork})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int v : kVersions) {
        benchmark::RegisterBenchmark(("tick/v" + std::to_string(v)).c_str(), BM_run)
            ->Args({v, kRealTick})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("shipped/v" + std::to_string(v)).c_str(), BM_run)
            ->Args({v, kShipped})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int v : kVersions) {
        benchmark::RegisterBenchmark(("check/v" + std::to_string(v)).c_str(), BM_check)
            ->Args({v})
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int v : kVersions) {
        benchmark::RegisterBenchmark(("proof/v" + std::to_string(v)).c_str(), BM_proof)
            ->Args({v})
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int n : {20, 20000}) {
        benchmark::RegisterBenchmark(("flush/" + std::to_string(n)).c_str(), BM_flush)
            ->Args({n})
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int n : {20, 20000}) {
        benchmark::RegisterBenchmark(("publish/" + std::to_string(n)).c_str(), BM_publish)
            ->Args({n})
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int v : kVersions) {
        benchmark::RegisterBenchmark(("peak/v" + std::to_string(v)).c_str(), BM_peak)
            ->Args({v, 0})
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int n : memory_record_counts()) {
        benchmark::RegisterBenchmark(("memory/" + std::to_string(n)).c_str(), BM_peak)
            ->Args({6, n})
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// A share of the wait bound as a percentage, with the lowest and highest of
// the repetitions when there were several.
std::string share_with_spread(double median, double low, double high, int repetitions) {
    std::string text = bench::format_fixed(100.0 * median, 2) + " %";
    if (repetitions > 1)
        text += " (" + bench::format_fixed(100.0 * low, 2) + " to " + bench::format_fixed(100.0 * high, 2) + ")";
    return text;
}

const bench::Figure* run_figure(const bench::Collector& c, const char* kind, int version, RunKind how) {
    return c.find(std::string(kind) + "/v" + std::to_string(version) + "/" + std::to_string(version) + "/" +
                  std::to_string(how));
}

void print_table(const bench::Collector& c) {
    std::printf(
        "\nConversion runs over %d-record sample sets; work = the run without its proof, moving ticks;\n"
        "real ticks = the same run with the system's tick count over %d-record sets, without its proof and\n"
        "as shipped (with the proof); CPU = user + system time; median of the repetitions (lowest to\n"
        "highest); the wait bound is 1 ms per tick change\n(%s)\n\n",
        record_count(), tick_record_count(), bench::machine_line().c_str());
    bench::Table table({"version", "records written", "tick waits", "wait bound per record", "work per record",
                        "work / bound", "CPU per record", "CPU / bound", "real ticks: time per tick change",
                        "real ticks: CPU / bound", "as shipped: time per tick change", "as shipped: CPU / bound"});
    for (int v : kVersions) {
        const bench::Figure* work = run_figure(c, "work", v, kWork);
        const bench::Figure* tick = run_figure(c, "tick", v, kRealTick);
        const bench::Figure* shipped = run_figure(c, "shipped", v, kShipped);
        std::vector<std::string> row(12, "-");
        row[0] = std::to_string(v);
        const bench::Figure* any = work ? work : tick ? tick : shipped;
        if (any) {
            const double records = any->counters.at("records");
            const double waits = any->counters.at("tick_waits");
            row[1] = bench::format_fixed(records, 0);
            row[2] = bench::format_fixed(waits, 0);
            row[3] = bench::format_time(waits * kTickSeconds / records);
        }
        if (work) {
            const double records = work->counters.at("records"), bound = work->counters.at("tick_waits") * kTickSeconds;
            row[4] = bench::format_time(work->seconds / records);
            row[5] = bench::format_fixed(100.0 * work->seconds / bound, 2) + " %";
            row[6] = bench::format_time(work->cpu_seconds / records);
            row[7] = bench::format_fixed(100.0 * work->cpu_seconds / bound, 2) + " %";
        }
        for (const auto& [f, at] : {std::pair{tick, 8}, std::pair{shipped, 10}}) {
            if (!f) continue;
            const double waits = f->counters.at("tick_waits"), bound = waits * kTickSeconds;
            row[static_cast<size_t>(at)] = bench::format_time(f->seconds / waits);
            row[static_cast<size_t>(at) + 1] =
                share_with_spread(f->cpu_seconds / bound, f->cpu_low / bound, f->cpu_high / bound, f->repetitions);
        }
        table.add(row);
    }
    table.print();

    std::printf("\nPeak memory (VmHWM) of a run with moving ticks in a process of its own, with its proof and\n"
                "without it; the bare process beside them\n\n");
    bench::Table memory({"version", "records", "peak with the proof", "peak without the proof", "bare process"});
    auto add_memory = [&](const std::string& version, const bench::Figure* f) {
        if (!f) return;
        auto mb = [&](const char* counter) { return bench::format_fixed(f->counters.at(counter) / 1048576.0, 1) + " MB"; };
        memory.add({version, bench::format_fixed(f->counters.at("records"), 0), mb("peak_bytes"), mb("own_bytes"),
                    mb("idle_bytes")});
    };
    for (int v : kVersions) add_memory(std::to_string(v), c.find("peak/v" + std::to_string(v) + "/" + std::to_string(v) + "/0"));
    for (int n : memory_record_counts()) add_memory("6", c.find("memory/" + std::to_string(n) + "/6/" + std::to_string(n)));
    memory.print();

    std::printf("\nHolding the old set's files against each other before a run trusts them (sound sets);\n"
                "wall-clock time per run, median of the repetitions\n\n");
    bench::Table check({"version", "check per run", "per record", "share of the wait bound"});
    for (int v : kVersions) {
        const bench::Figure* f = c.find("check/v" + std::to_string(v) + "/" + std::to_string(v));
        if (!f) continue;
        const double records = f->counters.at("records"), waits = f->counters.at("tick_waits");
        check.add({std::to_string(v), bench::format_time(f->seconds), bench::format_time(f->seconds / records),
                   bench::format_fixed(100.0 * f->seconds / (waits * kTickSeconds), 3) + " %"});
    }
    check.print();

    std::printf("\nProving the new set against the old one at the end of a run; wall-clock time per run,\n"
                "median of the repetitions\n\n");
    bench::Table proof({"version", "proof per run", "per record", "share of the wait bound"});
    for (int v : kVersions) {
        const bench::Figure* f = c.find("proof/v" + std::to_string(v) + "/" + std::to_string(v));
        if (!f) continue;
        const double records = f->counters.at("records"), waits = f->counters.at("tick_waits");
        proof.add({std::to_string(v), bench::format_time(f->seconds), bench::format_time(f->seconds / records),
                   bench::format_fixed(100.0 * f->seconds / (waits * kTickSeconds), 3) + " %"});
    }
    proof.print();

    std::printf("\nFlushing the new set at the end of a run (its files and folder), files just written;\n"
                "wall-clock time, median of the repetitions\n\n");
    bench::Table flush({"records", "new set", "flush per run"});
    for (int n : {20, 20000}) {
        const bench::Figure* f = c.find("flush/" + std::to_string(n) + "/" + std::to_string(n));
        if (!f) continue;
        flush.add({std::to_string(n), bench::format_fixed(f->counters.at("bytes") / 1048576.0, 2) + " MB",
                   bench::format_time(f->seconds)});
    }
    flush.print();
}

// The table's figures as comma-separated values, one line per version, after a
// comment line naming the machine:
//   version,set_records,records_written,tick_waits,work_s,work_cpu_s,
//   cpu_per_bound,tick_s,tick_per_wait_s,peak_bytes,idle_bytes,
//   tick_set_records,tick_cpu_per_bound,tick_cpu_low,tick_cpu_high,
//   shipped_per_wait_s,shipped_cpu_per_bound,shipped_cpu_low,shipped_cpu_high,
//   own_peak_bytes
// (median seconds of the whole run; cpu_per_bound is the CPU time per record
// divided by the wait bound per record, _low and _high the lowest and highest
// of the repetitions; peak_bytes is the run with its proof, own_peak_bytes
// without; a field is empty when its benchmark did not run); then one line per
// size of the memory sets:
//   memory,records,peak_bytes,own_peak_bytes,idle_bytes
bool write_figures(const bench::Collector& c, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "# %s\nversion,set_records,records_written,tick_waits,work_s,work_cpu_s,cpu_per_bound,tick_s,"
                 "tick_per_wait_s,peak_bytes,idle_bytes,tick_set_records,tick_cpu_per_bound,tick_cpu_low,"
                 "tick_cpu_high,shipped_per_wait_s,shipped_cpu_per_bound,shipped_cpu_low,shipped_cpu_high,"
                 "own_peak_bytes\n",
                 bench::machine_line().c_str());
    auto num = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        return std::string(buf);
    };
    auto put = [f](const std::vector<std::string>& field) {
        std::string line;
        for (size_t i = 0; i < field.size(); ++i) line += (i ? "," : "") + field[i];
        std::fprintf(f, "%s\n", line.c_str());
    };
    for (int v : kVersions) {
        const bench::Figure* work = run_figure(c, "work", v, kWork);
        const bench::Figure* tick = run_figure(c, "tick", v, kRealTick);
        const bench::Figure* shipped = run_figure(c, "shipped", v, kShipped);
        const bench::Figure* peak = c.find("peak/v" + std::to_string(v) + "/" + std::to_string(v) + "/0");
        std::vector<std::string> field(20);
        field[0] = std::to_string(v);
        field[1] = std::to_string(record_count());
        field[11] = std::to_string(tick_record_count());
        if (work) {
            const double waits = work->counters.at("tick_waits");
            field[2] = num(work->counters.at("records"));
            field[3] = num(waits);
            field[4] = num(work->seconds);
            field[5] = num(work->cpu_seconds);
            field[6] = num(work->cpu_seconds / (waits * kTickSeconds));
        }
        if (tick) {
            const double waits = tick->counters.at("tick_waits"), bound = waits * kTickSeconds;
            field[7] = num(tick->seconds);
            field[8] = num(tick->seconds / waits);
            field[12] = num(tick->cpu_seconds / bound);
            field[13] = num(tick->cpu_low / bound);
            field[14] = num(tick->cpu_high / bound);
        }
        if (shipped) {
            const double waits = shipped->counters.at("tick_waits"), bound = waits * kTickSeconds;
            field[15] = num(shipped->seconds / waits);
            field[16] = num(shipped->cpu_seconds / bound);
            field[17] = num(shipped->cpu_low / bound);
            field[18] = num(shipped->cpu_high / bound);
        }
        if (peak) {
            field[9] = num(peak->counters.at("peak_bytes"));
            field[10] = num(peak->counters.at("idle_bytes"));
            field[19] = num(peak->counters.at("own_bytes"));
        }
        put(field);
    }
    for (int n : memory_record_counts()) {
        const bench::Figure* m = c.find("memory/" + std::to_string(n) + "/6/" + std::to_string(n));
        if (!m) continue;
        put({"memory", std::to_string(n), num(m->counters.at("peak_bytes")), num(m->counters.at("own_bytes")),
             num(m->counters.at("idle_bytes"))});
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Helpers for profiling a run by hand (see docs/performance.md):
    //   --write-set=V DIR   writes the version-V sample set into DIR
    //   --peak-run=V DIR    converts it with moving ticks, prints the peak RSS in kB,
    //                       the run's CPU and wall-clock seconds; after DIR,
    //                       --real-ticks takes the system's tick count,
    //                       --no-verify leaves the proof out and --merge
    //                       merges into the new set already in DIR
    if (argc >= 3 && std::strncmp(argv[1], "--peak-run=", 11) == 0) {
        ChildRun how;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--real-ticks") == 0) how.real_ticks = true;
            else if (std::strcmp(argv[i], "--no-verify") == 0) how.verify = false;
            else if (std::strcmp(argv[i], "--merge") == 0) how.merge = true;
            else return 2;
        }
        return peak_child(std::atoi(argv[1] + 11), argv[2], how);
    }
    if (argc == 3 && std::strncmp(argv[1], "--write-set=", 12) == 0) {
        write_sample(std::atoi(argv[1] + 12), record_count(), scrap::set_directory(argv[2]));
        return 0;
    }
    // --figures=FILE writes the table's figures to FILE (see write_figures).
    const std::string figures = bench::take_option(argc, argv, "--figures");
    register_all();
    bench::Collector collector;
    bench::run_benchmarks(argc, argv, 3, collector);
    print_table(collector);
    if (!figures.empty() && !write_figures(collector, figures)) {
        std::fprintf(stderr, "cannot write %s\n", figures.c_str());
        return 2;
    }
    return 0;
}

/*
 * Carries a benchmark program from its scratch data to its closing table. run_benchmarks completes
 * the command line and hands the collector to Google Benchmark, which calls ReportRuns as results
 * come in; samples gather there by name, and find later reduces them to medians, cached until that
 * name gets new samples. A program's own options have to be taken out with take_option first,
 * because run_benchmarks exits with status 2 on arguments the library does not recognise.
 */
#include "bench/bench_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

WorkDir::WorkDir(const std::string& tag) {
    const char* base = std::getenv("SCRAP_BENCH_DIR");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    // mkdtemp overwrites the six X's in place, so the pattern is a writable string and holds the
    // directory's real name afterwards.
    std::string pattern = (root / ("scrap-bench-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch directory under %s\n", root.c_str());
        std::exit(2);
    }
    path_ = pattern + "/";
}

WorkDir::~WorkDir() {
    std::error_code ec;
    // File system errors go to ec, since an exception leaving a destructor would end the program.
    fs::remove_all(path_, ec);
}

void WorkDir::clear() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_, ec)) fs::remove_all(e.path(), ec);
}

namespace {

// Takes a copy because it sorts: {4, 1, 3, 2} becomes {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

Collector::Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void Collector::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
        // The library's aggregates (mean, median and so on) arrive here too and would count as
        // extra samples; zero iterations would divide by zero below.
        if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
        // Built without suffixes such as "/iterations:5": "flush/20" registered with argument 20
        // is kept as "flush/20/20", the name find expects.
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
        Samples& s = samples_[name];
        s.seconds.push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
        s.cpu_seconds.push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
        for (const auto& [key, counter] : r.counters) s.counters[key].push_back(counter.value);
        // The cached medians are now stale; erasing them also invalidates a pointer that find
        // returned earlier for this name.
        figures_.erase(name);
    }
}

const Figure* Collector::find(const std::string& name) const {
    auto f = figures_.find(name);
    if (f != figures_.end()) return &f->second;
    auto s = samples_.find(name);
    if (s == samples_.end()) return nullptr;
    Figure fig;
    fig.seconds = median(s->second.seconds);
    fig.cpu_seconds = median(s->second.cpu_seconds);
    // Neither vector is empty, as ReportRuns adds to both whenever it creates an entry, so the
    // iterators can be dereferenced.
    const auto [slow, shigh] = std::minmax_element(s->second.seconds.begin(), s->second.seconds.end());
    const auto [clow, chigh] = std::minmax_element(s->second.cpu_seconds.begin(), s->second.cpu_seconds.end());
    fig.seconds_low = *slow;
    fig.seconds_high = *shigh;
    fig.cpu_low = *clow;
    fig.cpu_high = *chigh;
    fig.repetitions = static_cast<int>(s->second.seconds.size());
    for (const auto& [key, values] : s->second.counters) fig.counters[key] = median(values);
    // Map nodes do not move, so the pointer survives later lookups of other names.
    return &figures_.emplace(name, fig).first->second;
}

bool option_given(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0) return true;
    return false;
}

std::string take_option(int& argc, char** argv, const std::string& name) {
    const std::string prefix = name + "=";
    std::string value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // Compacts argv in place: kept never passes i, so no unread argument is overwritten. When
        // the option is repeated, the last value wins.
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0)
            value = a.substr(prefix.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

void run_benchmarks(int argc, char** argv, int repetitions, Collector& collector) {
    std::vector<std::string> args(argv, argv + argc);
    auto given = [&](const std::string& flag) { return option_given(argc, argv, flag); };
    if (!given("--benchmark_repetitions")) args.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back("--benchmark_enable_random_interleaving=true");
    // These pointers lead into the strings of args, which must not grow or change from here on.
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, argp.data());
    // Initialize has removed the flags it knows and lowered n; whatever remains besides the
    // program name is an error.
    if (benchmark::ReportUnrecognizedArguments(n, argp.data())) std::exit(2);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
}

std::string machine_line() {
    // Stays when /proc/cpuinfo cannot be read or has no "model name" line.
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) cpu = line.substr(line.find_first_not_of(" \t", colon + 1));
            break;
        }
    }
    char date[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return "nproc " + std::to_string(std::thread::hardware_concurrency()) + ", " + cpu + ", " + date;
}

void Table::print() const {
    std::vector<size_t> width;
    for (const auto& row : rows_)
        for (size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    auto line = [&](const std::vector<std::string>& row) {
        std::string out = "|";
        for (size_t i = 0; i < width.size(); ++i) {
            std::string cell = i < row.size() ? row[i] : "";
            // The padding cannot go negative, because width holds the longest cell of each column
            // over all rows.
            out += " " + cell + std::string(width[i] - cell.size(), ' ') + " |";
        }
        std::printf("%s\n", out.c_str());
    };
    // The constructor stores the heading as the first row, so front() exists even when no row was
    // added.
    line(rows_.front());
    std::string rule = "|";
    // Two more dashes cover the spaces around a cell: a width of 5 gives 7.
    for (size_t w : width) rule += std::string(w + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (size_t i = 1; i < rows_.size(); ++i) line(rows_[i]);
    std::fflush(stdout);
}

std::string format_fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Picks the largest unit that gives at least 1: 0.0123 becomes "12.30 ms"; anything under a
// microsecond, zero included, is shown in whole nanoseconds.
std::string format_time(double seconds) {
    if (seconds >= 1) return format_fixed(seconds, 2) + " s";
    if (seconds >= 1e-3) return format_fixed(seconds * 1e3, 2) + " ms";
    if (seconds >= 1e-6) return format_fixed(seconds * 1e6, 1) + " us";
    return format_fixed(seconds * 1e9, 0) + " ns";
}

}  // namespace bench

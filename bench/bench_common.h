// What the benchmark programs share: a scratch directory on disk, a reporter
// that keeps every repetition's time so that a program can print its own table
// of ratios at the end, and the description of the machine the figures come from.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A fresh directory (ending with '/') under $SCRAP_BENCH_DIR, else under the
// system's temporary directory; removed with its contents on destruction.
class WorkDir {
public:
    explicit WorkDir(const std::string& tag);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }
    // Removes every file in the directory, keeping the directory.
    void clear() const;

private:
    std::string path_;
};

// Seconds of wall-clock time and of CPU time (user and system, of the
// benchmark's thread) per iteration and the user counters of one benchmark,
// each the median over its repetitions.
struct Figure {
    double seconds = 0;
    double cpu_seconds = 0;
    // The lowest and highest of the repetitions.
    double seconds_low = 0, seconds_high = 0;
    double cpu_low = 0, cpu_high = 0;
    int repetitions = 0;
    std::map<std::string, double> counters;
};

// Console output as usual, and every iteration run kept by name
// ("<registered name>/<args>").
class Collector : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal (a reporter of one's own does not follow
    // --benchmark_color).
    Collector();
    void ReportRuns(const std::vector<Run>& runs) override;
    // The median figure of a benchmark; null when it did not run (filtered
    // out, or failed).
    const Figure* find(const std::string& name) const;

private:
    struct Samples {
        std::vector<double> seconds;
        std::vector<double> cpu_seconds;
        std::map<std::string, std::vector<double>> counters;
    };
    std::map<std::string, Samples> samples_;
    mutable std::map<std::string, Figure> figures_;
};

// Runs the registered benchmarks with the given command line (Google
// Benchmark's flags). Unless the command line says otherwise, every benchmark
// is repeated `repetitions` times with the repetitions of all benchmarks
// interleaved in random order, so that a slow spell of the shared machine
// falls on both sides of a ratio alike.
void run_benchmarks(int argc, char** argv, int repetitions, Collector& collector);

// Whether the command line gives a flag (an argument that starts with it).
bool option_given(int argc, char** argv, const std::string& flag);

// Takes "--name=VALUE" out of the command line (argc shrinks) and returns
// VALUE; empty when the option is not there.
std::string take_option(int& argc, char** argv, const std::string& name);

// "nproc 2, <CPU model>, <date>" for the tables' heading.
std::string machine_line();

// A plain text table with aligned columns.
class Table {
public:
    explicit Table(std::vector<std::string> heading) : rows_{std::move(heading)} {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// Formats a duration in seconds with a readable unit ("12.3 ms", "45.6 us").
std::string format_time(double seconds);
// Formats a number with the given count of decimals.
std::string format_fixed(double value, int decimals);

}  // namespace bench

// The tick waits with the system's own tick count, on every platform (no
// benchmark library needed, so the Windows build has it too):
//
//   waits     1,000 waits for a new tick, as the runs wait: ms per change
//   run/vN    each version's conversion of a set of 500 records
//             ($SCRAP_BENCH_RECORDS to change it) with the real tick: its time
//             divided by the tick changes it must wait for, beside the same
//             run with a tick that moves on every reading (its own work)
//
// The bound is 1 ms per change. Tick changes a run must wait for: one per
// appended record, two for versions 5 and 6 (see bench_conversion.cpp), and
// the folder records of version 3.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runs/conversion_runs.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class QuietSink : public RunSink {
public:
    std::string status;
    void set_status(const std::string& text) override { status = text; }
    void set_enabled(RunButton, bool) override {}
    void progress(long, long) override {}
};

void run_version(int version, RunSink& sink, const std::string& dir) {
    const ConversionRun run[] = {run_from3, run_from4, run_from5, run_from6};
    run[version - 3](sink, runs::RunFolders{dir, ""});
}

std::string temp_folder(int version) {
    const char* base = std::getenv("SCRAP_BENCH_DIR");
    std::string dir = base ? base : (std::getenv("TEMP") ? std::getenv("TEMP") : "/tmp");
    if (dir.back() != '/' && dir.back() != plat::kPathSeparator) dir += plat::kPathSeparator;
    dir += "scrap-ticks-v" + std::to_string(version) + "-" + std::to_string(plat::tick_count());
    plat::make_directory(dir);
    return dir + plat::kPathSeparator;
}

}  // namespace

int main() {
    const char* records_env = std::getenv("SCRAP_BENCH_RECORDS");
    const int n = records_env ? std::atoi(records_env) : 500;

    const int waits = 1000;
    auto start = Clock::now();
    for (int i = 0; i < waits; ++i) scrap::wait_for_new_tick();
    const double wait_ms = ms_since(start);
    std::printf("waits     %d tick changes in %.0f ms: %.3f ms per change\n", waits, wait_ms, wait_ms / waits);

    for (int version : {3, 4, 5, 6}) {
        std::vector<samples::Scrap> set(static_cast<size_t>(n));
        std::set<std::string> categories;
        for (int i = 0; i < n; ++i) {
            set[static_cast<size_t>(i)].category = "cat" + std::to_string(i % 20);
            set[static_cast<size_t>(i)].title = "Note " + std::to_string(i);
            set[static_cast<size_t>(i)].text = std::string(200 + i % 700, static_cast<char>('a' + i % 26));
            categories.insert(set[static_cast<size_t>(i)].category);
        }
        const std::string dir = temp_folder(version);
        if ((version == 6 ? samples::write_v6(dir, set) : samples::write_legacy(version, dir, set)) != 0) {
            std::fprintf(stderr, "cannot write the version-%d set into %s\n", version, dir.c_str());
            return 2;
        }
        const int appended = n + (version == 3 ? static_cast<int>(categories.size()) : 0);
        const long tick_waits = static_cast<long>(appended) * (version >= 5 ? 2 : 1);

        uint32_t moving = 1000;
        plat::set_tick_source([&] { return ++moving; });
        QuietSink work_sink;
        start = Clock::now();
        run_version(version, work_sink, dir);
        const double work_ms = ms_since(start);

        plat::set_tick_source(nullptr);
        QuietSink sink;
        start = Clock::now();
        run_version(version, sink, dir);
        const double real_ms = ms_since(start);
        std::printf("run/v%d    %d records, %ld tick changes: %.0f ms with the real tick, %.3f ms per change "
                    "(the run's own work %.0f ms) [%s]\n",
                    version, n, tick_waits, real_ms, real_ms / static_cast<double>(tick_waits), work_ms,
                    sink.status == runs::kDone && work_sink.status == runs::kDone ? "done" : sink.status.c_str());
        for (const sets::ScrapSet& set : sets::known_sets())
            if (set.kind != sets::SetKind::New)
                for (const char* f : sets::files_of(set.kind)) plat::file_remove(dir + f);
        for (const char* f : runs::kNewSetFiles) plat::file_remove(dir + f);
        plat::remove_directory(dir);
    }
    return 0;
}

// A trial of the conversion on old sets with one random damage each: does a
// run ever lose a note, and does it ever say all went well when it did?
//
// For each version a sound set of 3,000 records is written; then, T times,
// a copy of it gets one damage that leaves every note in the table and text
// files (so a conversion that reads around it loses nothing):
//
//   index byte      a random byte of the table's index files changed
//   store index     version 6: a random byte of the text store's index changed
//   index header    a random byte of an index file's header node changed
//   count lowered   the header count of the table (version 6: or of the text
//                   store) lowered by a random amount
//   index cut       an index file cut at a random length
//
// and `scrapset convert` runs on it in a child process with a time limit. A
// run LOST a note when a note of the sound set is missing from the new set or
// has another text there; it MISLED when it lost a note and yet ended with
// status 0 or its proof said every scrap matched. Crashes (a signal, or a
// status the tool never gives) and hangs are counted too.
//
//   salvage_trial [--trials T] [--records N] [--jobs J] [--seed S]
//                 [--versions 3456] [--scrapset PATH]
//
// T defaults to 300 per version, N to 3,000, J to the number of processors;
// the tool is the one built beside the program. Each run waits for the tick
// of every record (a few seconds for 3,000), so runs go J at a time. Build
// with -DSCRAP_BENCH=ON, target salvage_trial; the exit status is 1 when a
// run misled, crashed or hung.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "support/child_process.h"
#include "support/damaged_sets.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Damage { IndexByte, IndexHeader, CountLowered, IndexCut, StoreIndexByte };
const char* const kDamageNames[] = {"index byte", "index header", "count lowered", "index cut", "store index"};

struct Options {
    int trials = 300;
    int records = 3000;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    unsigned seed = 1;
    std::string versions = "3456";
    std::string scrapset = SCRAPSET_EXE;
    int seconds = 600;   // a run of 3,000 records takes seconds: the limit only tells a hang
};

struct Tally {
    long runs = 0, lost = 0, misled = 0, crashed = 0, hung = 0;
    std::vector<std::string> examples;   // what went wrong in the first few that went wrong
};

// A generator whose numbers are the same on every platform.
struct Random {
    uint64_t state;
    // Every bit of the seed stirred into every bit of the state (splitmix64).
    explicit Random(uint64_t seed) {
        uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state = (z ^ (z >> 31)) | 1;
    }
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Lays damage d into the copy in dir; says what was done.
std::string lay(int version, const std::string& dir, Damage d, Random& r) {
    const damaged::SetFiles f = damaged::files_of(version);
    std::vector<std::string> indexes = {f.ix0, f.ix1};
    if (version == 6) indexes.push_back(f.store_index);
    if (d == CountLowered) {
        const std::string table = version == 6 && r.below(2) == 1 ? f.text : f.table;
        Bytes b = testsupport::read_bytes(dir + table);
        const int32_t count = le::get32(&b[4]);
        const int32_t by = 1 + static_cast<int32_t>(r.below(static_cast<size_t>(std::max(count, 1))));
        le::put32(&b[4], count - by);
        testsupport::write_bytes(dir + table, b);
        return table + ": count " + std::to_string(count) + " lowered by " + std::to_string(by);
    }
    const std::string file = d == StoreIndexByte ? f.store_index
                             : d == IndexByte    ? indexes[r.below(2)]
                                                 : indexes[r.below(indexes.size())];
    Bytes b = testsupport::read_bytes(dir + file);
    if (d == IndexCut) {
        const size_t length = r.below(b.size());
        b.resize(length);
        testsupport::write_bytes(dir + file, b);
        return file + ": cut at " + std::to_string(length) + " bytes";
    }
    const size_t at = r.below(d == IndexHeader ? std::min<size_t>(512, b.size()) : b.size());
    const uint8_t was = b[at];
    b[at] = static_cast<uint8_t>(was ^ (1 + r.below(255)));
    testsupport::write_bytes(dir + file, b);
    return file + ": byte " + std::to_string(at) + " " + std::to_string(was) + " -> " + std::to_string(b[at]);
}

// The platform layer keeps what it knows of files in the process: the work
// on files here (the copy, its damage, reading the new set) goes one trial at
// a time; only the runs go side by side.
std::mutex g_files;

struct Trial {
    std::string what;
    bool lost = false, misled = false, crashed = false, hung = false;
    std::string detail;
};

Trial run_trial(const Options& o, int version, const std::string& sound_dir, const std::vector<damaged::Note>& want,
                Damage d, uint64_t seed) {
    Trial t;
    Random r(seed);
    std::unique_lock<std::mutex> lock(g_files);
    auto dir = std::make_unique<testsupport::TempDir>();
    for (const auto& e : std::filesystem::directory_iterator(sound_dir))
        std::filesystem::copy_file(e.path(), dir->file(e.path().filename().string()));
    t.what = lay(version, dir->path(), d, r);
    lock.unlock();
    const testsupport::ProgramResult p = testsupport::run_program(
        "timeout", {std::to_string(o.seconds), o.scrapset, "convert", dir->path(), "--from", std::to_string(version)},
        true, {"LANG=C", "LC_ALL=C"});
    lock.lock();
    if (p.status == 124) {
        t.hung = true;
        return t;
    }
    // The tool exits 0, 1 (a failure or a note lost), 2 or 3; anything else is a crash.
    if (p.status < 0 || p.status > 3) {
        t.crashed = true;
        t.detail = "status " + std::to_string(p.status);
        return t;
    }
    std::string problem;
    const std::vector<damaged::Note> got = damaged::new_set_notes(dir->path(), problem);
    std::vector<damaged::Note> missing;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    t.lost = !missing.empty();
    if (!t.lost) return t;
    t.detail = std::to_string(missing.size()) + " notes lost" + (problem.empty() ? "" : " (" + problem + ")");
    // The proof's last line: "verified: X of Y scraps match the old set", with what differs after it.
    bool said_match = false;
    for (size_t at = p.out.find("verified: "); at != std::string::npos; at = p.out.find("verified: ", at + 1)) {
        const std::string line = p.out.substr(at, p.out.find('\n', at) - at);
        const std::string matched = line.substr(10, line.find(' ', 10) - 10);
        said_match = line == "verified: " + matched + " of " + matched + " scraps match the old set";
    }
    t.misled = p.status == 0 || said_match;
    if (t.misled) t.detail += ", status " + std::to_string(p.status) + (said_match ? ", proof said all match" : "");
    return t;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--trials" && has_value) o.trials = std::atoi(argv[++i]);
        else if (a == "--records" && has_value) o.records = std::atoi(argv[++i]);
        else if (a == "--jobs" && has_value) o.jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--seed" && has_value) o.seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--versions" && has_value) o.versions = argv[++i];
        else if (a == "--scrapset" && has_value) o.scrapset = argv[++i];
        else return false;
    }
    return o.trials > 0 && o.records > 20;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: salvage_trial [--trials T] [--records N] [--jobs J] [--seed S] [--versions 3456] "
                     "[--scrapset PATH]\n");
        return 2;
    }
    std::map<std::pair<int, int>, Tally> tallies;
    for (char vc : o.versions) {
        const int version = vc - '0';
        if (version < 3 || version > 6) continue;
        testsupport::TempDir sound;
        const std::vector<samples::Scrap> scraps = damaged::sound_scraps(version, o.records, o.seed);
        if (damaged::write_set(version, sound.path(), scraps) != 0) {
            std::fprintf(stderr, "version %d: the sound set could not be written\n", version);
            return 1;
        }
        const std::vector<damaged::Note> want = damaged::expected_notes(version, scraps);
        std::atomic<int> next{0};
        std::mutex tally_lock;
        auto worker = [&] {
            for (int i; (i = next++) < o.trials;) {
                const uint64_t seed = (uint64_t{o.seed} << 32) ^ (uint64_t(version) << 24) ^ uint64_t(i);
                const Damage d = static_cast<Damage>(Random(seed ^ 0xD00D).below(version == 6 ? 5 : 4));
                const Trial t = run_trial(o, version, sound.path(), want, d, seed);
                std::lock_guard<std::mutex> lock(tally_lock);
                Tally& tally = tallies[{version, d}];
                ++tally.runs;
                tally.lost += t.lost;
                tally.misled += t.misled;
                tally.crashed += t.crashed;
                tally.hung += t.hung;
                if ((t.lost || t.crashed || t.hung) && tally.examples.size() < 3)
                    tally.examples.push_back("trial " + std::to_string(i) + ": " + t.what + ": " +
                                             (t.hung ? std::string("hung") : t.detail));
            }
        };
        std::vector<std::thread> pool;
        for (unsigned j = 0; j < o.jobs; ++j) pool.emplace_back(worker);
        for (auto& th : pool) th.join();
        std::fprintf(stderr, "version %d: %d trials done\n", version, o.trials);
    }

    std::printf("%-8s %-14s %6s %6s %7s %8s %5s\n", "version", "damage", "runs", "lost", "misled", "crashed", "hung");
    Tally total;
    for (const auto& [key, t] : tallies) {
        std::printf("%-8d %-14s %6ld %6ld %7ld %8ld %5ld\n", key.first, kDamageNames[key.second], t.runs, t.lost,
                    t.misled, t.crashed, t.hung);
        total.runs += t.runs;
        total.lost += t.lost;
        total.misled += t.misled;
        total.crashed += t.crashed;
        total.hung += t.hung;
    }
    std::printf("%-8s %-14s %6ld %6ld %7ld %8ld %5ld\n", "all", "", total.runs, total.lost, total.misled,
                total.crashed, total.hung);
    for (const auto& [key, t] : tallies)
        for (const auto& e : t.examples)
            std::printf("  version %d, %s: %s\n", key.first, kDamageNames[key.second], e.c_str());
    return total.misled + total.crashed + total.hung == 0 ? 0 : 1;
}

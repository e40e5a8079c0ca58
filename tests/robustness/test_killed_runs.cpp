// Killed runs: a conversion run of each version, on the buffered and on the
// plain path, killed (SIGKILL: nothing closed, nothing flushed) at each
// reading of its tick count in turn, from the first reading of the clean run
// to its last. The runs read the tick while they save a record, so a kill
// lands in the middle of the conversion. After each kill:
//   - the old files are as they were;
//   - `scrapset check` finds nothing wrong with the new set, or only with the
//     record that was being written: the last record of the new table, named
//     by its number or by its text identifier (a folder where the new table
//     was not made yet is fine too; the tree file is written at the end only
//     and check does not look for it);
//   - a new run in the same folder ends "変換終了" with the clean run's new
//     set, and has moved the killed run's files into a backup folder.
// Kills need signals: Linux only.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "engine/table_file.h"
#include "robustness/old_sets.h"
#include "scrapsets/sample_sets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace robustness {
namespace {

const std::vector<std::string> kNewSet = {"scribl7.dat", "scribl7.ix0", "scribl7.ix1",
                                          "scribl7.tx",  "scribl7.itx", "scribl7.tre"};

std::string text_of(size_t bytes, const std::string& word) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += word + " " + std::to_string(i) + "\r\n";
    return text;
}

// Eight records in four categories, four of them in one (the new set's KUBUN
// index splits its nodes), texts of one and of several blocks or pieces, one
// record deleted.
int write_kill_set(const Version& v, const std::string& dir) {
    struct Row {
        const char* category;
        const char* title;
        std::string text;
        bool deleted;
    };
    const Row rows[] = {
        {"a", "one", "short text", false},
        {"b", "two", text_of(2500, "two"), false},
        {"a", "three", "three", false},
        {"c", "four", text_of(1200, "four"), false},
        {"a", "five", "five", false},
        {"b", "gone", "a deleted record", true},
        {"d", "six", text_of(2100, "six"), false},
        {"a", "seven", "seven", false},
    };
    std::vector<samples::Scrap> scraps;
    for (const Row& r : rows) {
        samples::Scrap s;
        s.category = r.category;
        s.title = r.title;
        s.text = r.text;
        s.tag = "tag";
        s.deleted = r.deleted;
        scraps.push_back(s);
    }
    return v.number == 6 ? samples::write_v6(dir, scraps) : samples::write_legacy(v.number, dir, scraps);
}

// What a kill left, as check sees it.
struct Leftover {
    enum Kind { NoNewTable, Clean, LastRecord } kind = Clean;
    int32_t last = 0;                  // records in the new table
    std::string last_text_id;          // the text identifier of its last record
    std::vector<std::string> foreign;  // problem lines about anything else
    std::string output;                // what check printed
};

// The record count of the table and the text identifier of its last record.
bool read_last_record(const std::string& table_path, int32_t& count, std::string& text_id) {
    TablePtr t = tbl_open(table_path, true);
    if (!t) return false;
    count = t->header.record_count;
    if (count > 0) {
        tbl_read(t.get(), count);
        for (const FieldDescriptor& f : t->fields)
            if (std::string(f.name) == "TEXT_ID")
                text_id.assign(reinterpret_cast<const char*>(t->record.data() + f.location), f.length);
        text_id.erase(std::min(text_id.find('\0'), text_id.size()));
        text_id.erase(text_id.find_last_not_of(' ') + 1);
    }
    tbl_close(std::move(t));
    return true;
}

// The record numbers a problem line names ("record N").
std::vector<long> named_records(const std::string& line) {
    std::vector<long> out;
    for (size_t at = line.find("record "); at != std::string::npos; at = line.find("record ", at + 1)) {
        const size_t digits = at + 7;
        size_t end = digits;
        while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || (end == digits && line[end] == '-')))
            ++end;
        if (end > digits && line[end - 1] != '-') out.push_back(std::stol(line.substr(digits, end - digits)));
    }
    return out;
}

// Runs check on dir and sorts its problem lines: those of the new set must
// concern its last record, those of the old set (stem) must not be there.
Leftover look_at(const std::string& dir, const std::string& old_stem) {
    Leftover l;
    const std::string table = dir + "scribl7.dat";
    if (!std::filesystem::exists(testsupport::fs_path(table))) {
        l.kind = Leftover::NoNewTable;
    } else if (!read_last_record(table, l.last, l.last_text_id)) {
        l.foreign.push_back(table + " does not open as a table");
    }
    const testsupport::ProgramResult r = testsupport::run_program(SCRAPSET_EXE, {"check", dir}, true);
    l.output = r.out;
    std::istringstream lines(r.out);
    int new_set_problems = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string file = line.substr(0, colon);
        const std::string name = file.substr(file.find_last_of('/') + 1);
        if (name.rfind(old_stem + ".", 0) == 0) {
            l.foreign.push_back(line);
            continue;
        }
        if (name.rfind("scribl7.", 0) != 0) continue;   // the summary lines
        ++new_set_problems;
        // Lines of the table and its indexes name the table's records; lines
        // of the text store name the text (and, some, the table's record too).
        const bool store = name == "scribl7.tx" || name == "scribl7.itx";
        const std::vector<long> records = named_records(line);
        bool ours = true;
        for (long n : records) ours = ours && n == l.last && l.last > 0;
        if (store) ours = ours && !l.last_text_id.empty() && line.find(l.last_text_id) != std::string::npos;
        else ours = ours && !records.empty();
        if (!ours) l.foreign.push_back(line);
    }
    if (r.status != 0 && new_set_problems == 0 && l.foreign.empty())
        l.foreign.push_back("check ended with status " + std::to_string(r.status) + " naming no problem");
    if (l.kind != Leftover::NoNewTable) l.kind = new_set_problems == 0 ? Leftover::Clean : Leftover::LastRecord;
    return l;
}

// The backup folders in dir.
std::vector<std::string> backup_folders(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(testsupport::fs_path(dir)))
        if (e.is_directory() && e.path().filename().string().rfind("scribl7-backup-", 0) == 0)
            out.push_back(testsupport::utf8_path(e.path()) + "/");
    return out;
}

struct KillCase {
    int version;
    IoPath path;
    std::string name() const { return "V" + std::to_string(version) + "_" + io_path_name(path); }
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) { return out << c.name(); }

class KilledRuns : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRuns, AtEveryTickReading) {
    const Version& v = versions()[size_t(GetParam().version - 3)];
    const IoPath path = GetParam().path;
    const std::string old_stem = v.files[0].substr(0, v.files[0].find('.'));
    testsupport::TempDir original;
    ASSERT_EQ(write_kill_set(v, original.path()), 0);
    const Fingerprints old = fingerprints(original.path(), v.files);
    ASSERT_EQ(old.size(), v.files.size());

    // The clean run: how often it reads the tick, and the new set every run
    // after a kill must give.
    testsupport::TempDir clean;
    copy_files(original.path(), clean.path());
    const ChildOutcome base = run_in_child(v, clean.path(), {}, path);
    ASSERT_EQ(undefined_ending(base), "");
    ASSERT_EQ(base.status, runs::kDone);
    ASSERT_GT(base.tick_readings, 0);
    const Fingerprints converted = fingerprints(clean.path(), kNewSet);
    ASSERT_EQ(converted.size(), kNewSet.size() - (v.number == 6 ? 0 : 1));   // the tree file is version 6's alone
    const Leftover clean_check = look_at(clean.path(), old_stem);
    ASSERT_EQ(clean_check.kind, Leftover::Clean) << clean_check.output;
    ASSERT_TRUE(clean_check.foreign.empty()) << clean_check.output;

    int no_table = 0, clean_sets = 0, last_record = 0;
    for (long k = 1; k <= base.tick_readings; ++k) {
        const std::string where = "version " + std::to_string(v.number) + ", " + io_path_name(path) +
                                  " path, killed at tick reading " + std::to_string(k) + " of " +
                                  std::to_string(base.tick_readings);
        SCOPED_TRACE(where);
        testsupport::TempDir dir;
        copy_files(original.path(), dir.path());
        const ChildOutcome killed = run_killed_in_child(v, dir.path(), path, k);
        ASSERT_TRUE(killed.signalled && killed.signal == SIGKILL) << "not killed: " << undefined_ending(killed);
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";

        const Leftover left = look_at(dir.path(), old_stem);
        EXPECT_TRUE(left.foreign.empty()) << "check names more than the record being written (record "
                                          << left.last << ", text " << left.last_text_id << "):\n"
                                          << left.output;
        (left.kind == Leftover::NoNewTable ? no_table : left.kind == Leftover::Clean ? clean_sets : last_record)++;

        // Nothing the killed run left stops the next one, which keeps the
        // killed run's files.
        const Fingerprints left_files = fingerprints(dir.path(), kNewSet);
        const ChildOutcome again = run_in_child(v, dir.path(), {}, path);
        EXPECT_EQ(undefined_ending(again), "");
        EXPECT_EQ(again.status, runs::kDone) << again.output;
        EXPECT_EQ(fingerprints(dir.path(), kNewSet), converted) << "the run after the kill wrote another new set";
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";
        const std::vector<std::string> backups = backup_folders(dir.path());
        if (left_files.empty()) {
            EXPECT_TRUE(backups.empty());
        } else {
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(fingerprints(backups[0], kNewSet), left_files) << "the killed run's files were not kept";
        }
    }
    std::printf("[ kills    ] version %d, %s path: %ld kills, %d before the new table, %d clean, "
                "%d with a problem of the record being written\n",
                v.number, io_path_name(path), base.tick_readings, no_table, clean_sets, last_record);
}

std::vector<KillCase> kill_cases() {
    std::vector<KillCase> cases;
    for (IoPath path : {IoPath::Buffered, IoPath::Plain})
        for (int v : {3, 4, 5, 6}) cases.push_back({v, path});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, KilledRuns, ::testing::ValuesIn(kill_cases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace robustness

#endif

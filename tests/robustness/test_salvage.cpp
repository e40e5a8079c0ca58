// Damaged old sets converted through the real runs: every note of the sound
// set arrives exactly once with its text (a text whose chain loops, with what
// lies before the loop), the run says what it took from damaged parts, the
// old files stay as they were, and the proof after the run agrees. The same
// sets read the trusting way (old indexes and counts as they lie) lose notes,
// and the proof names them. A sound set converts byte for byte as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "runs/conversion_runs.h"
#include "robustness/old_sets.h"
#include "support/damaged_sets.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "inspect/verify.h"

namespace robustness {
namespace {

using damaged::Kind;
using damaged::Note;

constexpr int kRecords = 300;
constexpr int kHidden = 7;        // records (or store records) a damage hides
constexpr std::time_t kNow = 1300000000;
constexpr uint32_t kFirstTick = 70000;

// One conversion run in-process in dir: a tick that moves on every reading, a
// fixed calendar time, the engine's path as given. Every table is closed after.
struct Converted {
    testsupport::RecordingSink sink;
    RunOutcome outcome;
    inspect::RunWindow window;
};

Converted convert(int version, const std::string& dir, IoPath path, bool trust = false) {
    static uint32_t tick;
    tick = kFirstTick;
    plat::set_tick_source([] { return ++tick; });
    plat::set_calendar_source([] { return kNow; });
    set_io_options_of_all_tables(path == IoPath::Plain ? IoOptions::plain() : IoOptions::buffered());
    runs::set_trust_old_indexes(trust);
    // A folder record takes the spare bytes that the new set's record image
    // holds from the record before; each run starts from the image of a
    // program that has just started.
    std::fill(std::begin(NewSet.Image), std::end(NewSet.Image), uint8_t{0});
    Converted r;
    r.outcome = versions()[static_cast<size_t>(version - 3)].run(r.sink, {dir});
    runs::set_trust_old_indexes(false);
    close_all_tables();
    r.window = {kNow, kNow, kFirstTick, tick};
    plat::set_tick_source(nullptr);
    plat::set_calendar_source(nullptr);
    set_io_options_of_all_tables(IoOptions::buffered());
    return r;
}

inspect::VerifyResult verify(int version, const std::string& dir, const Converted& run) {
    return inspect::verify_sets(static_cast<inspect::SetKind>(version - 3), dir, dir, &run.window);
}

// The records (from 0) that the outcome names in a list, with their old
// category and title checked against the set.
std::vector<int32_t> records_named(const std::vector<LostText>& list, const std::vector<samples::Scrap>& scraps) {
    std::vector<int32_t> out;
    for (const LostText& l : list) {
        out.push_back(l.record);
        if (l.record < 0 || static_cast<size_t>(l.record) >= scraps.size()) {
            ADD_FAILURE() << "record " << l.record << " is not in the old table";
            continue;
        }
        EXPECT_EQ(l.category, scraps[static_cast<size_t>(l.record)].category) << "record " << l.record;
        EXPECT_EQ(l.title, scraps[static_cast<size_t>(l.record)].title) << "record " << l.record;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The notes of want that got does not hold as they are (a multiset difference).
std::vector<Note> missing(const std::vector<Note>& want, const std::vector<Note>& got) {
    std::vector<Note> out;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(out));
    return out;
}

// The old record (from 1) of a scrap note: its title ends in "#" and that number.
int old_record_of(const Note& n) {
    const size_t at = n.title.rfind(" #");
    return at == std::string::npos ? 0 : std::stoi(n.title.substr(at + 2));
}

bool names_record(const inspect::VerifyResult& v, int record) {
    const std::string who = "old record " + std::to_string(record) + " (";
    return std::any_of(v.lines.begin(), v.lines.end(), [&](const std::string& l) { return l.find(who) != l.npos; });
}

std::string first_difference(const std::string& a, const std::string& b) {
    const auto x = testsupport::read_bytes(a), y = testsupport::read_bytes(b);
    size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    return " at byte " + std::to_string(i) + " of " + std::to_string(x.size()) + "/" + std::to_string(y.size());
}

struct Case {
    int version;
    Kind kind;
    IoPath path;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(damaged::kind_name(info.param.kind)) + "_V" + std::to_string(info.param.version) + "_" +
           io_path_name(info.param.path);
}

std::vector<Case> cases(std::vector<IoPath> paths) {
    std::vector<Case> out;
    for (Kind kind : damaged::all_kinds())
        for (int version : {3, 4, 5, 6})
            for (IoPath path : paths)
                if (damaged::applies(kind, version)) out.push_back({version, kind, path});
    return out;
}

class Salvage : public ::testing::TestWithParam<Case> {
protected:
    void lay() {
        scraps = damaged::sound_scraps(c.version, kRecords);
        ASSERT_EQ(damaged::write_damaged(c.version, dir.path(), scraps, c.kind, kHidden, laid), 0);
        old = fingerprints(dir.path(), versions()[static_cast<size_t>(c.version - 3)].files);
    }
    const Case c = GetParam();
    testsupport::TempDir dir;
    std::vector<samples::Scrap> scraps;
    damaged::Laid laid;
    Fingerprints old;
};

TEST_P(Salvage, EveryNoteArrivesOnceAndTheProofAgrees) {
    ASSERT_NO_FATAL_FAILURE(lay());
    const Converted run = convert(c.version, dir.path(), c.path);
    const RunOutcome& o = run.outcome;
    EXPECT_EQ(fingerprints(dir.path(), versions()[static_cast<size_t>(c.version - 3)].files), old)
        << "old files changed";

    std::string problem;
    const std::vector<Note> got = damaged::new_set_notes(dir.path(), problem);
    ASSERT_EQ(problem, "");
    const std::vector<Note> want = damaged::expected_notes(c.version, scraps, &laid);
    EXPECT_EQ(got.size(), want.size());
    for (const Note& n : missing(want, got))
        ADD_FAILURE() << "not in the new set as it should be: old record " << old_record_of(n);
    for (const Note& n : missing(got, want))
        ADD_FAILURE() << "in the new set, no old note accounts for it: from old record " << old_record_of(n);

    EXPECT_TRUE(o.lost.empty());
    // The old table as its files prove it: every record, the deleted ones too.
    EXPECT_EQ(o.old_records, kRecords);
    EXPECT_EQ(o.old_deleted,
              std::count_if(scraps.begin(), scraps.end(), [](const samples::Scrap& s) { return s.deleted; }));
    const inspect::VerifyResult v = verify(c.version, dir.path(), run);
    EXPECT_EQ(v.failure, "");
    if (c.kind == Kind::ChainLoop) {
        EXPECT_EQ(o.result, RunResult::Incomplete);
        EXPECT_EQ(run.sink.status, runs::kConvertFailed);
        ASSERT_EQ(o.cut.size(), 1u);
        EXPECT_EQ(records_named(o.cut, scraps), std::vector<int32_t>{laid.cut_record});
        EXPECT_EQ(o.cut[0].bytes, laid.cut_bytes);
        // The proof sees the one text that could not be read whole, cut where
        // the run cut it, and nothing else.
        EXPECT_EQ(v.differing, 1);
        EXPECT_EQ(v.more, 0);
        const std::string who = "old record " + std::to_string(laid.cut_record + 1) + " (";
        const auto line = std::find_if(v.lines.begin(), v.lines.end(),
                                       [&](const std::string& l) { return l.find(who) != l.npos; });
        ASSERT_NE(line, v.lines.end()) << v.last_line();
        EXPECT_NE(line->find(std::to_string(laid.cut_bytes) + " bytes kept"), line->npos) << *line;
        EXPECT_EQ(line->find("should be"), line->npos) << *line;
    } else {
        EXPECT_EQ(o.result, RunResult::Done);
        EXPECT_EQ(run.sink.status, runs::kDone);
        EXPECT_TRUE(o.cut.empty());
        // The damaged file is named with what the run read instead.
        EXPECT_TRUE(std::any_of(o.repairs.begin(), o.repairs.end(),
                                [&](const std::string& r) { return r.find(laid.file) != r.npos; }))
            << "the run does not say what it read instead of " << laid.file;
        EXPECT_TRUE(v.matches()) << v.last_line() << (v.lines.empty() ? "" : "\n" + v.lines[0]);
    }
    // A damage that hid some notes: the run names just those as recovered.
    if (!laid.hidden.empty()) {
        EXPECT_EQ(records_named(o.recovered, scraps), laid.hidden);
    }
    EXPECT_EQ(o.old_passed, 0);
    // The run's own proof says what the proof here says, and a run with news
    // leaves its report beside the new set.
    ASSERT_TRUE(o.proof.has_value());
    EXPECT_EQ(o.proof->last_line(), v.last_line());
    if (!o.recovered.empty() || !o.cut.empty()) {
        EXPECT_NE(o.report, "");
        EXPECT_TRUE(plat::file_exists(o.report)) << o.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Salvage, ::testing::ValuesIn(cases({IoPath::Plain, IoPath::Buffered})), case_name);

// The proof's own test: the run that trusts the damaged indexes and counts
// loses notes, and the proof after it fails, naming each lost one.
class TrustingRun : public Salvage {};

TEST_P(TrustingRun, LosesNotesThatTheProofNames) {
    ASSERT_NO_FATAL_FAILURE(lay());
    const Converted run = convert(c.version, dir.path(), c.path, true);
    EXPECT_EQ(fingerprints(dir.path(), versions()[static_cast<size_t>(c.version - 3)].files), old);

    std::string problem;
    const std::vector<Note> got = damaged::new_set_notes(dir.path(), problem);
    const std::vector<Note> lost = missing(damaged::expected_notes(c.version, scraps), got);
    ASSERT_FALSE(lost.empty()) << "a trusting run lost nothing: the damage shows nothing";

    const inspect::VerifyResult v = verify(c.version, dir.path(), run);
    EXPECT_FALSE(v.matches()) << v.last_line();
    if (run.outcome.proof) {
        EXPECT_FALSE(run.outcome.proof->matches()) << "the run's own proof";
    }
    // With no new set there is nothing to name notes in; else each lost scrap is named.
    if (v.failure.empty()) {
        EXPECT_GE(v.differing, 1);
        for (const Note& n : lost) {
            if (n.folder) continue;
            EXPECT_TRUE(names_record(v, old_record_of(n))) << "old record " << old_record_of(n);
        }
    }
}

std::vector<Case> hiding_cases() {
    std::vector<Case> out;
    for (const Case& c : cases({IoPath::Buffered}))
        if (c.kind != Kind::ChainLoop) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrustingRun, ::testing::ValuesIn(hiding_cases()), case_name);

// A sound set: the run that checks the old files makes the same bytes as the
// one that trusts them, says nothing was damaged, and the proof agrees.
class SoundSet : public ::testing::TestWithParam<int> {};

TEST_P(SoundSet, ConvertsByteForByteAsBefore) {
    const int version = GetParam();
    const std::vector<samples::Scrap> scraps = damaged::sound_scraps(version, kRecords);
    testsupport::TempDir checked, trusted;
    ASSERT_EQ(damaged::write_set(version, checked.path(), scraps), 0);
    copy_files(checked.path(), trusted.path());

    const Converted run = convert(version, checked.path(), IoPath::Buffered);
    const Converted before = convert(version, trusted.path(), IoPath::Buffered, true);
    const RunOutcome& o = run.outcome;
    EXPECT_EQ(run.sink.status, runs::kDone);
    EXPECT_TRUE(o.recovered.empty());
    EXPECT_TRUE(o.repairs.empty());
    EXPECT_TRUE(o.cut.empty());
    EXPECT_TRUE(o.lost.empty());
    EXPECT_EQ(o.report, "");
    ASSERT_TRUE(o.proof.has_value());
    EXPECT_TRUE(o.proof->matches()) << o.proof->last_line();
    EXPECT_EQ(before.window.tick_to, run.window.tick_to) << "the runs read the tick a different number of times";
    for (const char* name : runs::kNewSetFiles) {
        const bool there = plat::file_exists(checked.file(name));
        EXPECT_EQ(there, plat::file_exists(trusted.file(name))) << name;
        if (there) {
            EXPECT_TRUE(testsupport::read_bytes(checked.file(name)) == testsupport::read_bytes(trusted.file(name)))
                << name << " differs" << first_difference(checked.file(name), trusted.file(name));
        }
    }
    std::string problem;
    EXPECT_EQ(damaged::new_set_notes(checked.path(), problem), damaged::expected_notes(version, scraps));
    EXPECT_EQ(problem, "");
    const inspect::VerifyResult v = verify(version, checked.path(), run);
    EXPECT_TRUE(v.matches()) << v.last_line();
}

INSTANTIATE_TEST_SUITE_P(Versions, SoundSet, ::testing::Values(3, 4, 5, 6));

}  // namespace
}  // namespace robustness

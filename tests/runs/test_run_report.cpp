// The end of a run besides converting: the proof of the new set against the
// old one, the report beside the new set when something is to be said, and
// the one message that says it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runs/conversion_runs.h"
#include "app/form_layout.h"
#include "runs/run_report.h"
#include "scrapsets/sample_sets.h"
#include "support/new_set_files.h"
#include "support/no_proof.h"
#include "support/recording_sink.h"
#include "support/run_env.h"
#include "support/scrap_of.h"
#include "support/temp_dir.h"

using testsupport::RecordingSink;
using testsupport::RunEnv;
using testsupport::scrap_of;

namespace {

// 2023-11-14 22:13:20 UTC; the report's name and date come from the local time.
constexpr std::time_t kNow = 1700000000;

// "日記" and "会議メモ" in Shift_JIS.
const std::string kDiary = "\x93\xFA\x8B\x4C";
const std::string kMemo = "\x89\xEF\x8B\x63\x83\x81\x83\x82";

std::string stamp() {
    const std::tm t = plat::local_time(kNow);
    char s[32];
    std::snprintf(s, sizeof s, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return s;
}

std::string file_text(const std::string& path) {
    const std::vector<uint8_t> b = testsupport::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// The names in dir that begin with prefix.
std::vector<std::string> files_named(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

class RunReport : public ::testing::Test {
protected:
    RunReport() {
        plat::set_calendar_source([] { return kNow; });
        plat::set_message_box_handler([this](const std::string& text, const std::string& caption) {
            shown.push_back({text, caption});
        });
    }
    ~RunReport() override {
        plat::set_calendar_source(nullptr);
        plat::set_message_box_handler(nullptr);
        close_all_tables();
    }
    // A run's outcome as the salvage of a damaged version-5 set leaves it:
    // one note recovered, one text cut, one lost, the proof finding one
    // difference, an earlier new set moved aside.
    RunOutcome damaged_outcome() const {
        RunOutcome o;
        o.result = RunResult::Incomplete;
        o.new_set_dir = env.dir.path();
        o.old_records = 12;
        o.old_deleted = 2;
        o.recovered = {{4, kDiary, kMemo, "索引に載っていませんでした", 0}};
        o.cut = {{6, kDiary, "cut", "", 120}};
        o.lost = {{7, "k", "lost", "", 0}, {9, "k", "", "", 0}};
        o.repairs = {"scribl5.ix0: 壊れていたため、テーブルから並べました"};
        o.backup = env.dir.path() + "scribl7-backup-20231114-221320";
        inspect::VerifyResult proof;
        proof.old_records = 10;
        proof.differing = 1;
        proof.lines = {"record 8: the text differs"};
        proof.old_damage = {"scribl5.ix0: missing"};
        o.proof = proof;
        return o;
    }

    struct Shown {
        std::string text, caption;
    };
    RunEnv env;
    RecordingSink sink;
    RunOutcome outcome;
    std::vector<Shown> shown;
};

TEST_F(RunReport, ReportIsJapaneseUtf8WithBomAndCrLf) {
    const RunOutcome o = damaged_outcome();
    const std::string text = runs::report_text(o, plat::local_time(kNow));
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "a byte order mark first";
    // Every line ends with CR LF, and no CR or LF stands alone.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "at " << i;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "at " << i;
        }
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::string lines[] = {
             "変換したノート: 10 件",
             "旧データの壊れた部分から取り出したノート: 1 件",
             "本文が途中で切れたノート: 1 件",
             "本文を読めなかったノート: 2 件",
             "変換後の照合で見つかった違い: 1 件",
             "  scribl5.ix0: 壊れていたため、テーブルから並べました",
             "  分類「日記」 題名「会議メモ」: 壊れた部分から欠けずに取り出しました（索引に載っていませんでした）",
             "  分類「日記」 題名「cut」: 本文が途中で切れています（120 バイトを残しました）",
             "  分類「k」 題名「lost」: 本文を読めませんでした（本文は空です）",
             "  分類「k」 題名なし: 本文を読めませんでした（本文は空です）",
             "  record 8: the text differs",
             "  scribl5.ix0: missing",
             "以前の新しいデータの移動先: " + o.backup,
    };
    for (const std::string& line : lines)
        EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << text;
}

TEST_F(RunReport, ReportIsWrittenBesideTheNewSetUnderItsOwnName) {
    RunOutcome o = damaged_outcome();
    runs::write_report(o);
    const std::string first = env.dir.file("scribl7-report-" + stamp() + ".txt");
    EXPECT_EQ(o.report, first);
    EXPECT_EQ(o.report_error, "");
    EXPECT_EQ(file_text(first), runs::report_text(o, plat::local_time(kNow)));
    // A second run in the same second keeps the first report.
    RunOutcome again = damaged_outcome();
    again.lost.clear();
    runs::write_report(again);
    EXPECT_EQ(again.report, env.dir.file("scribl7-report-" + stamp() + "-2.txt"));
    EXPECT_EQ(file_text(first), runs::report_text(o, plat::local_time(kNow)));
    EXPECT_NE(file_text(again.report), file_text(first));
}

// Each kind of news alone makes a report and a message; an outcome with none
// of them makes neither.
TEST_F(RunReport, OnlyARunWithNewsHasAReportAndAMessage) {
    struct Case {
        const char* what;
        void (*change)(RunOutcome&);
        bool news;
    };
    const Case cases[] = {
        {"all well", [](RunOutcome&) {}, false},
        {"all well, no proof", [](RunOutcome& o) { o.proof.reset(); }, false},
        {"a note recovered", [](RunOutcome& o) { o.recovered.push_back({1, "k", "t", "", 0}); }, true},
        {"a damaged file read otherwise", [](RunOutcome& o) { o.repairs.push_back("scribl5.ix0"); }, true},
        {"a text cut", [](RunOutcome& o) { o.cut.push_back({1, "k", "t", "", 3}); }, true},
        {"a text lost", [](RunOutcome& o) { o.lost.push_back({1, "k", "t", "", 0}); }, true},
        {"the proof found a difference", [](RunOutcome& o) { o.proof->more = 1; }, true},
        {"the proof could not read the sets", [](RunOutcome& o) { o.proof->failure = "no table"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        RunOutcome o;
        o.new_set_dir = dir.path();
        o.proof = inspect::VerifyResult{};
        o.proof->old_records = 3;
        c.change(o);
        runs::write_report(o);
        EXPECT_EQ(!o.report.empty(), c.news);
        EXPECT_EQ(files_named(dir.path(), "scribl7-report-").size(), c.news ? 1u : 0u);
        EXPECT_EQ(runs::news_message(o).empty(), !c.news);
    }
}

TEST_F(RunReport, MessageSaysWhatHappenedInPlainJapanese) {
    RunOutcome o;
    o.new_set_dir = env.dir.path();
    o.recovered = {{1, "k", "a", "", 0}, {2, "k", "b", "", 0}};
    o.proof = inspect::VerifyResult{};
    o.report = env.dir.file("scribl7-report-x.txt");
    EXPECT_EQ(runs::news_message(o),
              "旧データの壊れた部分から 2 件のノートを取り出しました（どれも欠けずに変換しました）。\n"
              "変換後の照合では、旧データとの違いは見つかりませんでした。\n"
              "詳しくは次のファイルをご覧ください: " + o.report);

    const RunOutcome d = damaged_outcome();
    EXPECT_EQ(runs::news_message(d),
              "旧データの壊れた部分から 1 件のノートを取り出しました。\n"
              "本文が途中で切れたノートが 1 件あります。\n"
              "本文を読めなかったノートが 2 件あります（本文は空です）。\n"
              "変換後の照合で、旧データとの違いが 1 件見つかりました。");
}

// A run that converts proves its new set within its own times and ticks;
// a run with nothing to say leaves no report and shows no message.
TEST_F(RunReport, ARunIsProvenAndSaysNothingWhenAllIsWell) {
    ASSERT_EQ(samples::write_legacy(5, env.dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "")}),
              0);
    outcome = run_from5(sink, {env.dir.path()});
    EXPECT_EQ(sink.status, runs::kDone);
    ASSERT_TRUE(outcome.proof.has_value());
    EXPECT_TRUE(outcome.proof->matches()) << outcome.proof->last_line();
    EXPECT_EQ(outcome.proof->old_records, 2);
    EXPECT_EQ(outcome.report, "");
    EXPECT_TRUE(files_named(env.dir.path(), "scribl7-report-").empty());
    EXPECT_TRUE(shown.empty());

    // Turned off, the run is not proven.
    sink = RecordingSink();
    {
        testsupport::NoProof off;
        outcome = run_from5(sink, {env.dir.path()});
    }
    EXPECT_EQ(sink.status, runs::kDone);
    EXPECT_FALSE(outcome.proof.has_value());
}

// A run whose texts could not be read: one message says the run is
// incomplete and what became of the notes, with the report's path; a report
// that cannot be written is said in that message and the new set stays.
TEST_F(RunReport, ARunWithLostTextsWritesItsReportAndShowsOneMessage) {
    for (bool report_blocked : {false, true}) {
        SCOPED_TRACE(report_blocked ? "the report's name is taken by a folder" : "the report is written");
        testsupport::TempDir dir;
        ASSERT_EQ(samples::write_legacy(5, dir.path(), {scrap_of("k", "one", "text"), scrap_of("m", "two", "x")}),
                  0);
        ASSERT_EQ(plat::file_remove(dir.file("scribl5.tx")), 0);
        const std::string report = dir.file("scribl7-report-" + stamp() + ".txt");
        if (report_blocked) std::filesystem::create_directory(report);
        sink = RecordingSink();
        shown.clear();
        outcome = run_from5(sink, {dir.path()});

        EXPECT_EQ(sink.status, runs::kConvertFailed);
        EXPECT_EQ(outcome.lost.size(), 2u);
        EXPECT_TRUE(outcome.proof.has_value());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "警告");
        EXPECT_EQ(shown[0].text.rfind(runs::kConvertFailed, 0), 0u) << shown[0].text;
        EXPECT_NE(shown[0].text.find("本文を読めなかったノートが 2 件あります"), std::string::npos) << shown[0].text;
        EXPECT_EQ(testsupport::new_records(dir.path()).size(), 2u) << "the new set stays";
        if (!report_blocked) {
            EXPECT_EQ(outcome.report, report);
            EXPECT_NE(shown[0].text.find("詳しくは次のファイルをご覧ください: " + report), std::string::npos);
            const std::string text = file_text(report);
            EXPECT_NE(text.find("本文を読めなかったノート: 2 件\r\n"), std::string::npos) << text;
            EXPECT_NE(text.find("分類「k」 題名「one」: 本文を読めませんでした"), std::string::npos) << text;
        } else {
            EXPECT_EQ(outcome.report, "");
            EXPECT_NE(outcome.report_error.find(report), std::string::npos) << outcome.report_error;
            EXPECT_NE(shown[0].text.find("報告のファイルを書き込めませんでした: " + report), std::string::npos)
                << shown[0].text;
        }
    }
}

// Notes recovered and brought over whole are news, not a warning: the
// message has the window's caption; anything lost, cut or differing warns,
// and the notes did not all come over whole.
TEST_F(RunReport, RecoveredNotesAloneAreNewsNotAWarning) {
    struct Case {
        const char* what;
        void (*change)(RunOutcome&);
        bool warns;
    };
    const Case cases[] = {
        {"recovered, all whole", [](RunOutcome&) {}, false},
        {"recovered, proof not run", [](RunOutcome& o) { o.proof.reset(); }, false},
        {"and a text cut", [](RunOutcome& o) { o.cut.push_back({1, "k", "t", "", 3}); }, true},
        {"and a text lost", [](RunOutcome& o) { o.lost.push_back({1, "k", "t", "", 0}); }, true},
        {"and the proof differs", [](RunOutcome& o) { o.proof->differing = 1; }, true},
        {"and the proof could not read", [](RunOutcome& o) { o.proof->failure = "x"; }, true},
        {"and no report", [](RunOutcome& o) { o.report_error = "x"; }, true},
        {"and records past the count not proven", [](RunOutcome& o) { o.old_passed = 2; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOutcome o;
        o.recovered = {{1, "k", "a", "", 0}};
        o.proof = inspect::VerifyResult{};
        c.change(o);
        EXPECT_EQ(runs::news_caption(o), c.warns ? std::string("警告") : std::string(form::kCaption));
        // scrapset convert's exit status stands on the same answer (a report
        // that cannot be written loses no note).
        EXPECT_EQ(runs::came_over_whole(o), !c.warns || o.report_error == "x");
    }
}

}  // namespace

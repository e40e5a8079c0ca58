// What a run does at its end besides converting: the proof (the new set held
// against the old one it was made from), the report beside the new set when
// the old set was damaged or something did not come over whole, and the one
// message that tells the person so.
#pragma once

#include <ctime>
#include <string>

#include "runs/conversion_runs.h"

namespace runs {

// The proof after every run that converted (on unless turned off:
// scrapset convert --no-verify).
void set_verify_after_run(bool on);
bool verify_after_run();

// A run's start (its Run made, before convert_all): the run's times and
// ticks from here to its end are the window its new times must lie in.
void begin_run(Run& run);

// The run's end, while the folder's lock is held and the old set is seen
// through the read view: a run that converted (Done or Incomplete) is
// proven against the old set it read (run.outcome.proof), and when it has
// news the report is written (outcome.report, or outcome.report_error).
// Returns the run's news for its one message, "" when all is well.
std::string finish_run(Run& run);

// Notes came from damaged parts of the old set, a text was cut or lost, or
// the proof found a difference (or could not read the sets).
bool has_news(const RunOutcome& outcome);

// The differences the proof found, 0 without a proof.
long proof_differences(const RunOutcome& outcome);

// The report of a run with news: UTF-8 with a byte order mark, CR LF line
// ends, in Japanese; made at local time `when`.
std::string report_text(const RunOutcome& outcome, const std::tm& when);

// Writes the report of a run with news beside its new set, as
// scribl7-report-YYYYMMDD-HHMMSS.txt (the local time now), flushed to the
// device: its path into outcome.report, or what failed into
// outcome.report_error. Nothing is written for a run without news.
void write_report(RunOutcome& outcome);

// The run's news in plain Japanese for its one message box, "" when there
// is none: how many notes came from damaged parts of the old set, how many
// texts were cut or lost, what the proof found, and where the report is.
std::string news_message(const RunOutcome& outcome);

// Every note of the old set reached the new set whole, those taken from
// damaged parts too: no text cut or lost, and the proof, when it ran, found
// the sets alike.
bool came_over_whole(const RunOutcome& outcome);

// The caption of that message: the window's own when notes came over whole
// (recovered ones too), "警告" when a text was cut or lost, the proof found a
// difference or the report could not be written.
std::string news_caption(const RunOutcome& outcome);

}  // namespace runs

// SPDX-License-Identifier: GPL-3.0-or-later
// What a list of a batch's sources shows of each: waiting, converting and how far, or how it
// ended with what the conversion changed. Moved by the runner's events, as the job view is; no
// toolkit, so the window draws it and a test reads it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_events.h"

namespace jobs {

struct QueueRow {
    enum class State { waiting, converting, converted, skipped, failed, stopped };
    State state = State::waiting;
    std::optional<double> fraction;  // while converting, once known
    // Of a converted source: what the conversion changed ("tone-mapped to SDR"), then its warnings.
    std::vector<std::string> notes;
    std::string cause;             // why it failed or was skipped, in words
    std::filesystem::path log;     // a failed source's own log; empty when it has none
    std::filesystem::path output;  // the file made, the earlier one, or the part kept
    bool operator==(const QueueRow&) const = default;
};

class QueueView {
public:
    // A new batch: every row waits.
    void started(size_t source_count);
    void stage_changed(size_t index, Stage stage);
    void said(size_t index, const Said& said);
    void progress(size_t index, const Progress& progress);
    void source_ended(size_t index, const SourceOutcome& outcome);
    // Rows still waiting when the batch ended never started: a stop.
    void batch_ended();

    const std::vector<QueueRow>& rows() const { return rows_; }

private:
    QueueRow* row(size_t index);

    std::vector<QueueRow> rows_;
};

// The row of a source skipped, by this batch or as the next one would.
QueueRow skipped_row(const Skipped& skipped);

// The row's state in words: "waiting", "converting 42 %", "converted · tone-mapped to SDR",
// "skipped: converted before as clip.mov", "failed: <cause>", "stopped".
std::string row_state_text(const QueueRow& row);

// A warning in a few words, for a list: "may be damaged".
std::string warning_brief(const Warning& warning);

}  // namespace jobs

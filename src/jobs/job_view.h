// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of its jobs, as plain state: the status line, the progress bar and the
// two buttons, moved by the runner's events. The window draws this state and shows the boxes
// and notifications it hands out; it never reads anything back from its widgets.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_events.h"
#include "jobs/outcome_text.h"

namespace jobs {

enum class BarMode { determinate, indeterminate };

struct BarState {
    BarMode mode = BarMode::determinate;
    bool animating = false;
    double value = 0;
    std::string text;  // the figures drawn on the bar; empty draws none
    bool operator==(const BarState&) const = default;
};

struct ViewState {
    std::string status = "Ready";
    BarState bar;
    bool convert_enabled = true;
    bool cancel_enabled = false;
    bool operator==(const ViewState&) const = default;
};

// How a batch ended for the window: the notification first, then the box; a stop has neither.
struct Ending {
    std::optional<Notification> notification;
    std::optional<Box> box;
};

// One bar for the whole batch, weighted by each source's media time; a download shows its own.
class JobView {
public:
    explicit JobView(progress::Clock clock = progress::steady_seconds);
    const ViewState& state() const { return state_; }

    // Convert pressed with inputs that passed: the window's running state.
    void started(std::vector<sources::Source> sources, std::filesystem::path output_dir);
    // A source's media time: from its analysis, or known before the batch started.
    void source_measured(size_t index, double seconds);
    // Cancel pressed: the buttons come back at once; the batch ends in its own time.
    void cancel_requested();

    void batch_waiting();
    void stage_changed(size_t index, Stage stage, bool measurable);
    void progress(size_t index, const Progress& progress);
    void source_ended(size_t index, const SourceOutcome& outcome);
    // The status and bar of the outcome; the box and notification are the window's to show,
    // after which close() gives the window back.
    Ending batch_ended(const Summary& summary);
    void close();

private:
    void leave_download();
    void show_batch();

    progress::Clock clock_;
    progress::BatchFigures batch_{0};
    ViewState state_;
    std::vector<sources::Source> sources_;
    std::filesystem::path output_dir_;
    bool cancelled_ = false;
    bool failed_ = false;
    bool download_figures_shown_ = false;
    Stage stage_ = Stage::analysing;
};

}  // namespace jobs

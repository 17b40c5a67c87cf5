// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_view.h"

#include "jobs/said_text.h"

namespace jobs {

void JobView::started(size_t source_count, std::filesystem::path output_dir) {
    source_count_ = source_count;
    output_dir_ = std::move(output_dir);
    cancelled_ = failed_ = download_figures_shown_ = false;
    state_.convert_enabled = false;
    state_.cancel_enabled = true;
    state_.status = "Starting...";
}

void JobView::cancel_requested() {
    cancelled_ = true;
    state_.status = "Cancellation requested...";
    state_.convert_enabled = true;
    state_.cancel_enabled = false;
    // The speed and time left of an encode that is being stopped mean nothing any more.
    state_.bar.text.clear();
}

void JobView::batch_waiting() { state_.status = "Waiting for the previous job to stop..."; }

namespace {

// Sweeping, or still and determinate.
void set_sweeping(BarState& bar, bool sweeping) {
    bar.animating = sweeping;
    bar.mode = sweeping ? BarMode::indeterminate : BarMode::determinate;
}

}  // namespace

void JobView::stage_changed(size_t index, Stage stage, bool measurable) {
    BarState& bar = state_.bar;
    const Stage previous = stage_;
    stage_ = stage;
    switch (stage) {
        case Stage::downloading:
            state_.status = counted("Downloading video...", index, source_count_);
            set_sweeping(bar, true);
            bar.text.clear();
            download_figures_shown_ = false;
            break;
        case Stage::analysing:
            if (previous == Stage::downloading) leave_download();
            state_.status = counted("Converting video...", index, source_count_);
            break;
        case Stage::converting:
            // An earlier source of a batch, without a duration, may have left the bar sweeping.
            set_sweeping(bar, !measurable);
            if (measurable) bar.value = 0;
            break;
        case Stage::verifying: bar.text.clear(); break;
    }
}

// The download's figures end with it; the conversion starts from an empty bar.
void JobView::leave_download() {
    set_sweeping(state_.bar, false);
    if (!download_figures_shown_) return;
    state_.bar.value = 0;
    state_.bar.text.clear();
}

void JobView::progress(size_t, const Progress& progress) {
    BarState& bar = state_.bar;
    if (stage_ == Stage::downloading && progress.fraction && !download_figures_shown_) {
        set_sweeping(bar, false);
        download_figures_shown_ = true;
    }
    // Only the job's success fills the bar; a late reading must not empty it.
    if (bar.value >= 1.0) return;
    if (progress.fraction) bar.value = *progress.fraction;
    bar.text = cancelled_ ? std::string() : progress::describe(progress);
}

void JobView::source_ended(size_t, const SourceOutcome& outcome) {
    state_.bar.text.clear();
    if (std::holds_alternative<Failed>(outcome)) failed_ = true;
}

Ending JobView::batch_ended(const Summary& summary) {
    if (summary.stop_requested || cancelled_) {
        cancelled_ = true;
        state_.status = "Conversion cancelled.";
        return {};
    }
    auto report = report_batch(summary, output_dir_);
    if (!report) {
        cancelled_ = true;
        state_.status = "Conversion cancelled.";
        return {};
    }
    state_.status = report->status;
    if (report->succeeded)
        state_.bar.value = 1.0;
    else
        failed_ = true;
    return {report->notification, report->box};
}

void JobView::close() {
    BarState& bar = state_.bar;
    bar.text.clear();
    state_.convert_enabled = true;
    state_.cancel_enabled = false;
    // A bar left sweeping would stay frozen mid-sweep instead of showing the end.
    set_sweeping(bar, false);
    bar.value = failed_ || cancelled_ ? 0.0 : 1.0;
}

}  // namespace jobs

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_view.h"

#include "jobs/said_text.h"

namespace jobs {

JobView::JobView(progress::Clock clock) : clock_(std::move(clock)) {}

void JobView::started(std::vector<sources::Source> sources, std::filesystem::path output_dir) {
    sources_ = std::move(sources);
    batch_ = progress::BatchFigures(sources_.size());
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

void JobView::source_measured(size_t index, double seconds) { batch_.measured(index, seconds); }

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
    if (index < sources_.size() && (stage == Stage::downloading || stage == Stage::analysing))
        state_.status = running_status(stage, sources_[index], index, sources_.size());
    switch (stage) {
        case Stage::downloading:
            set_sweeping(bar, true);
            bar.text.clear();
            download_figures_shown_ = false;
            break;
        case Stage::analysing:
            if (previous == Stage::downloading) leave_download();
            break;
        case Stage::converting:
            batch_.encoding(index, clock_());
            // An earlier source of a batch, without a duration, may have left the bar sweeping.
            set_sweeping(bar, !measurable);
            if (measurable) bar.value = batch_.figures().fraction.value_or(0.0);
            break;
        case Stage::verifying: bar.text.clear(); break;
    }
}

// The download's figures end with it; the bar shows the batch's again.
void JobView::leave_download() {
    set_sweeping(state_.bar, false);
    if (!download_figures_shown_) return;
    state_.bar.value = batch_.figures().fraction.value_or(0.0);
    state_.bar.text.clear();
}

void JobView::progress(size_t index, const Progress& progress) {
    BarState& bar = state_.bar;
    const bool download = stage_ == Stage::downloading && !progress.media_seconds;
    if (download && progress.fraction && !download_figures_shown_) {
        set_sweeping(bar, false);
        download_figures_shown_ = true;
    }
    // Only the job's success fills the bar; a late reading must not empty it.
    if (bar.value >= 1.0) return;
    if (download) {
        if (progress.fraction) bar.value = *progress.fraction;
        bar.text = cancelled_ ? std::string() : progress::describe(progress);
        return;
    }
    batch_.advanced(index, clock_(), progress);
    show_batch();
}

void JobView::show_batch() {
    const Progress figures = batch_.figures();
    if (figures.fraction) state_.bar.value = *figures.fraction;
    state_.bar.text = cancelled_ ? std::string() : progress::describe(figures);
}

void JobView::source_ended(size_t index, const SourceOutcome& outcome) {
    // A stopped batch's bar stays where the stop found it.
    if (!std::holds_alternative<Stopped>(outcome)) {
        batch_.ended(index, std::holds_alternative<Converted>(outcome), clock_());
        if (state_.bar.value < 1.0)
            if (auto fraction = batch_.figures().fraction) state_.bar.value = *fraction;
    }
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

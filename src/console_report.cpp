/*
 * Turns a batch's events into console text. Status events update the running lines under one
 * mutex; a terminal gets the whole set redrawn, other output gets a plain line per new status. The
 * end of the batch clears the lines and stores the summary before the report is printed.
 */
#include "console_report.h"

#include "console.h"
#include "outcome_text.h"

namespace jobs {

ConsoleReport::ConsoleReport(std::vector<sources::Source> sources, std::filesystem::path output_dir,
                             bool terminal)
    : sources_(std::move(sources)), output_dir_(std::move(output_dir)), terminal_(terminal) {}

std::string ConsoleReport::counted(const std::string& status, size_t index) const {
    // A lone source gets no count; with three, index 0 reads "(1 of 3)".
    if (sources_.size() < 2) return status;
    return status + " (" + std::to_string(index + 1) + " of " + std::to_string(sources_.size()) + ")";
}

void ConsoleReport::redraw() {
    std::vector<std::string> lines;
    // The map is ordered by index, so lines keep the sources' order whichever started first.
    for (const auto& [index, line] : running_)
        lines.push_back(line.figures.empty() ? line.status : line.status + " " + line.figures);
    console::set_status_lines(lines);
}

void ConsoleReport::show_status(size_t index, const std::string& status) {
    std::lock_guard lock(mutex_);
    Line& line = running_[index];
    // Analysing and converting share one text, so moving between them neither prints a second line
    // nor wipes the figures.
    if (line.status == status) return;
    line.status = status;
    line.figures.clear();
    if (terminal_)
        redraw();
    else
        console::out(status);
}

// Borrows the line of source 0, whose first shown stage then replaces the text.
void ConsoleReport::batch_waiting() { show_status(0, "Waiting for the previous job to stop..."); }

void ConsoleReport::stage_changed(size_t index, Stage stage, bool) {
    switch (stage) {
        case Stage::downloading: show_status(index, counted("Downloading video...", index)); break;
        case Stage::analysing:
        case Stage::converting: show_status(index, counted("Converting video...", index)); break;
        // The previous status stays up during verification.
        case Stage::verifying: break;
    }
}

void ConsoleReport::progress(size_t index, const Progress& progress) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    running_[index].figures = progress::describe(progress);
    redraw();
}

void ConsoleReport::source_ended(size_t index, const SourceOutcome& outcome) {
    std::lock_guard lock(mutex_);
    // Erased before the redraw, so the finished source's status is gone when its result is
    // printed.
    running_.erase(index);
    if (terminal_) redraw();
    console::out(sources_[index].name() + ": " + outcome_line(outcome));
}

void ConsoleReport::batch_ended(const Summary& summary) {
    std::lock_guard lock(mutex_);
    running_.clear();
    if (terminal_) redraw();
    summary_ = summary;
    auto report = report_batch(summary, output_dir_);
    if (!report) {
        console::out("Conversion cancelled.");
        return;
    }
    console::out(report->status);
    if (report->succeeded)
        console::out(report->box.message);
    else
        console::err(report->box.message);
}

// Empty until batch_ended has stored the summary; the caller gets a copy made under the lock.
std::optional<Summary> ConsoleReport::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace jobs

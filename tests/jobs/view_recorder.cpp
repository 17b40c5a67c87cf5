// SPDX-License-Identifier: GPL-3.0-or-later
#include "view_recorder.h"

#include <sstream>

namespace test_support {

namespace {

// The stream's default format keeps six significant digits and drops trailing zeros, so 0.5 is
// recorded as "bar:0.5" and 1.0 as "bar:1". Expected lines must be spelled that way.
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

// The lock covers both the change and the comparison after it, so the lines of one event stay
// together even when several threads report at once. The change is called exactly once.
template <typename Change>
void ViewRecorder::apply(Change change) {
    std::lock_guard lock(mutex_);
    change(view_);
    record_changes();
}

// Compares the view's state with the last one recorded and writes a line for each field that
// differs, in a fixed order: buttons, status, bar mode, animation, value, text. An event that
// changes none of them leaves no line.
void ViewRecorder::record_changes() {
    const jobs::ViewState& now = view_.state();
    if (now.convert_enabled != shown_.convert_enabled)
        lines_.push_back(now.convert_enabled ? "convert:on" : "convert:off");
    if (now.cancel_enabled != shown_.cancel_enabled)
        lines_.push_back(now.cancel_enabled ? "cancel:on" : "cancel:off");
    if (now.status != shown_.status) lines_.push_back("status:" + now.status);
    if (now.bar.mode != shown_.bar.mode)
        lines_.push_back(now.bar.mode == jobs::BarMode::determinate ? "mode:determinate"
                                                                    : "mode:indeterminate");
    if (now.bar.animating != shown_.bar.animating)
        lines_.push_back(now.bar.animating ? "anim:start" : "anim:stop");
    // The line holds the rounded text, while bar_values_ keeps the full double for numeric checks.
    if (now.bar.value != shown_.bar.value) {
        lines_.push_back("bar:" + number(now.bar.value));
        bar_values_.push_back(now.bar.value);
    }
    if (now.bar.text != shown_.bar.text) lines_.push_back("text:" + now.bar.text);
    // The next comparison starts from here; without it the same differences would be recorded
    // again at the next event.
    shown_ = now;
}

void ViewRecorder::started(std::vector<sources::Source> sources, const std::string& output_dir) {
    // Moving out of the captured parameter works because apply runs the lambda once, before this
    // call returns.
    apply([&](jobs::JobView& view) { view.started(std::move(sources), output_dir); });
}
void ViewRecorder::cancel_requested() {
    apply([](jobs::JobView& view) { view.cancel_requested(); });
}
void ViewRecorder::batch_waiting() {
    apply([](jobs::JobView& view) { view.batch_waiting(); });
}
void ViewRecorder::stage_changed(size_t index, jobs::Stage stage, bool measurable) {
    apply([&](jobs::JobView& view) { view.stage_changed(index, stage, measurable); });
}
void ViewRecorder::source_measured(size_t index, double seconds) {
    apply([&](jobs::JobView& view) { view.source_measured(index, seconds); });
}
void ViewRecorder::progress(size_t index, const jobs::Progress& progress) {
    apply([&](jobs::JobView& view) { view.progress(index, progress); });
}
void ViewRecorder::source_ended(size_t index, const jobs::SourceOutcome& outcome) {
    apply([&](jobs::JobView& view) { view.source_ended(index, outcome); });
}

// Does not go through apply: the notification and the box are no part of the view's state, and
// their lines must stand between two rounds of record_changes.
void ViewRecorder::batch_ended(const jobs::Summary& summary) {
    std::lock_guard lock(mutex_);
    auto ending = view_.batch_ended(summary);
    // As the window does: the notification, what the outcome shows, the box, then the close.
    if (ending.notification)
        lines_.push_back("notify:" + ending.notification->summary + "|" + ending.notification->body);
    record_changes();
    if (ending.box) {
        const auto& box = *ending.box;
        if (box.kind == jobs::Box::Kind::success)
            lines_.push_back("success:" + box.title + "|" + box.message + "|" + box.folder.string());
        else
            lines_.push_back("error:" + box.title + "|" + box.message);
    }
    view_.close();
    record_changes();
    // Set last and under the same lock, so a caller that sees ended() turn true finds the closing
    // lines already in lines().
    summary_ = summary;
}

std::vector<std::string> ViewRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}
std::vector<double> ViewRecorder::bar_values() const {
    std::lock_guard lock(mutex_);
    return bar_values_;
}
std::string ViewRecorder::bar_text() const {
    std::lock_guard lock(mutex_);
    return view_.state().bar.text;
}
jobs::ViewState ViewRecorder::state() const {
    std::lock_guard lock(mutex_);
    return view_.state();
}
bool ViewRecorder::ended() const {
    std::lock_guard lock(mutex_);
    return summary_.has_value();
}
std::optional<jobs::Summary> ViewRecorder::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

std::vector<std::string> without_texts(std::vector<std::string> lines) {
    std::erase_if(lines, [](const auto& line) { return line.starts_with("text:"); });
    return lines;
}

std::vector<std::string> texts_of(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    // An emptied bar text is kept as an empty string, so a caller can check that the texts end
    // with the bar cleared.
    for (const auto& line : lines)
        if (line.starts_with("text:")) texts.push_back(line.substr(5));
    return texts;
}

}  // namespace test_support

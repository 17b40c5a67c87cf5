// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/text.h"

namespace progress {

namespace {

const std::string SEPARATOR = " · ";
// Seconds of encoding before the speed is measured, and over which it is.
constexpr double MEASURE_SECONDS = 3.0;
constexpr double MEASURE_WINDOW = 4.0;

// Whole percents, rounded down; the small allowance keeps 0.29 from reading 28.
int whole_percent(double fraction) { return static_cast<int>(std::floor(fraction * 100.0 + 1e-6)); }

std::optional<long long> parse_whole_number(std::string_view raw) {
    std::string number = text::strip(raw);
    if (number.starts_with('+')) number.erase(0, 1);
    if (number.empty() || number[0] == '+') return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Microseconds as seconds; nothing for "N/A" and for the huge negative time ffmpeg writes
// before the first frame.
std::optional<double> microseconds_value(std::string_view text) {
    auto value = parse_whole_number(text);
    if (!value || *value < 0) return std::nullopt;
    return static_cast<double>(*value) / 1'000'000.0;
}

// "1.81x" and "   2x" as numbers; nothing for "N/A" and for the "0x" of the first blocks.
std::optional<double> speed_value(std::string_view text) {
    std::string number = text::strip(text);
    if (!number.ends_with('x')) return std::nullopt;
    number.pop_back();
    auto speed = text::parse_number(number);
    if (!speed || *speed <= 0) return std::nullopt;
    return speed;
}

}  // namespace

std::optional<ProgressReading> ProgressParser::feed(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "out_time_us") {
        has_out_time_us_ = true;
        out_time_us_ = microseconds_value(value);
    } else if (key == "out_time_ms") {
        out_time_ms_ = microseconds_value(value);  // microseconds too, despite its name
    } else if (key == "speed") {
        speed_ = speed_value(value);
    } else if (key == "progress") {
        const std::string state = text::strip(value);
        if (state != "continue" && state != "end") return std::nullopt;
        // The key whose name matches its unit wins whenever it is there, even as "N/A".
        ProgressReading reading{has_out_time_us_ ? out_time_us_ : out_time_ms_, speed_, state == "end"};
        *this = ProgressParser{};
        return reading;
    }
    return std::nullopt;
}

std::optional<double> progress_fraction(std::optional<double> seconds, std::optional<double> duration) {
    if (!seconds || !duration || *duration <= 0) return std::nullopt;
    return std::clamp(*seconds / *duration, 0.0, 1.0);
}

std::string percent_text(double fraction) { return std::to_string(whole_percent(fraction)) + " %"; }

std::string speed_text(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, speed < 0.1 ? "%.2fx" : "%.1fx", speed);
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : SEPARATOR) + part;
    return text;
}

std::string clock_text(double seconds) {
    const long total = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total % 3600 / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The speed is measured over encoding time only: the pauses between a batch's encodes (the
// next source's analysis, the check of the last one's output) are counted apart, as a mean per
// encode still to start, so a batch of short clips is not taken for a slow encode. It is what
// the last MEASURE_WINDOW seconds of encoding show, not a smoothing with a long tail, so a fast
// or slow start has left the figure within seconds.
BatchFigures::BatchFigures(size_t count) : sources_(count) {}

void BatchFigures::measured(size_t index, double seconds) {
    if (index >= sources_.size() || !(seconds > 0)) return;
    sources_[index].duration = seconds;
    settle();
}

// Wall time since the last event goes to encoding if anything was encoding through it, else
// to the pauses between encodes; none counts before the first encode.
void BatchFigures::pass_time(double now) {
    if (last_event_ && now > *last_event_ && !points_.empty()) {
        const bool encoding =
            std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.encoding; });
        (encoding ? encoding_time_ : pause_time_) += now - *last_event_;
    }
    if (!last_event_ || now > *last_event_) last_event_ = now;
}

void BatchFigures::note_point() {
    points_.emplace_back(encoding_time_, made_);
    while (points_.front().first < encoding_time_ - MEASURE_WINDOW) points_.pop_front();
}

void BatchFigures::encoding(size_t index, double now) {
    if (index >= sources_.size() || sources_[index].started) return;
    pass_time(now);
    Source& source = sources_[index];
    source.started = source.encoding = true;
    if (points_.empty())
        note_point();  // the batch's first encode: measuring starts
    else
        ++pauses_;
}

void BatchFigures::advanced(size_t index, double now, const Progress& progress) {
    if (index >= sources_.size() || sources_[index].ended) return;
    if (!sources_[index].started) encoding(index, now);
    pass_time(now);
    Source& source = sources_[index];
    if (progress.speed) source.speed = progress.speed;
    if (!progress.media_seconds) return;
    double reached = *progress.media_seconds;
    if (source.duration) reached = std::min(reached, *source.duration);
    // A reading that went back is odd and left out; one that stands still is a stall.
    if (reached < source.done) return;
    made_ += reached - source.done;
    source.done = reached;
    note_point();
    settle();
}

void BatchFigures::ended(size_t index, bool converted, double now) {
    if (index >= sources_.size() || sources_[index].ended) return;
    pass_time(now);
    Source& source = sources_[index];
    if (converted && source.duration && source.started) {
        made_ += *source.duration - source.done;
        source.done = *source.duration;
    }
    source.ended = true;
    source.encoding = false;
    source.speed.reset();
    if (!points_.empty()) note_point();
    settle();
}

// The median of the slopes between every two points of the window (Theil and Sen's): a
// reading that lagged, or several that came at once, is one point among many and moves it
// little, where a mean over the window would take it in whole.
std::optional<double> BatchFigures::measured_speed() const {
    if (encoding_time_ < MEASURE_SECONDS) return std::nullopt;
    std::vector<double> slopes;
    for (size_t i = 0; i < points_.size(); ++i)
        for (size_t j = i + 1; j < points_.size(); ++j)
            if (points_[j].first - points_[i].first > 1e-3)
                slopes.push_back((points_[j].second - points_[i].second) /
                                 (points_[j].first - points_[i].first));
    if (slopes.empty()) return std::nullopt;
    const auto middle = slopes.begin() + static_cast<long>(slopes.size() / 2);
    std::nth_element(slopes.begin(), middle, slopes.end());
    if (!(*middle > 0)) return std::nullopt;
    return *middle;
}

// A source not yet measured weighs the mean of those measured; all weigh alike while none is.
double BatchFigures::weight(const Source& source) const {
    if (source.duration) return *source.duration;
    double sum = 0;
    size_t count = 0;
    for (const auto& s : sources_)
        if (s.duration) {
            sum += *s.duration;
            ++count;
        }
    return count ? sum / static_cast<double>(count) : 1.0;
}

bool BatchFigures::whole_known() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const Source& s) { return s.duration || s.ended; });
}

// The bar never goes back, though a duration measured late may make the batch longer.
void BatchFigures::settle() {
    if (!whole_known()) return;
    double total = 0, passed = 0;
    for (const auto& source : sources_) {
        const double weight = this->weight(source);
        total += weight;
        if (source.ended)
            passed += weight;
        else if (source.duration)
            passed += std::min(source.done, *source.duration);
    }
    if (total > 0)
        furthest_ = std::max(furthest_.value_or(0.0), std::min(passed / total, MOST_BEFORE_THE_END));
}

Progress BatchFigures::figures() const {
    Progress figures{furthest_};
    if (auto speed = measured_speed()) {
        figures.speed = speed;
        if (!whole_known()) return figures;
        double media_left = 0;
        size_t to_start = 0;
        for (const auto& source : sources_) {
            if (source.ended) continue;
            media_left += std::max(weight(source) - source.done, 0.0);
            if (!source.started) ++to_start;
        }
        const double pause = pauses_ ? pause_time_ / static_cast<double>(pauses_) : 0.0;
        figures.seconds_left = media_left / *speed + static_cast<double>(to_start) * pause;
        return figures;
    }
    double sum = 0;
    bool any = false;
    for (const auto& source : sources_)
        if (source.encoding && source.speed) {
            sum += *source.speed;
            any = true;
        }
    if (any) figures.speed = sum;
    return figures;
}

EncodeFigures::EncodeFigures(std::optional<double> duration) {
    if (duration && *duration > 0) {
        duration_ = duration;
        figures_.measured(0, *duration);
    }
    figures_.encoding(0, 0.0);
}

Progress EncodeFigures::update(double elapsed, const ProgressReading& reading) {
    if (auto fraction = progress_fraction(reading.seconds, duration_))
        fraction_ = std::max(fraction_.value_or(0.0), std::min(*fraction, MOST_BEFORE_THE_END));
    figures_.advanced(0, elapsed, {.speed = reading.speed, .media_seconds = reading.seconds});
    // What follows the end is the job's outcome: the bar keeps its value and loses its figures.
    if (reading.ended) return {.media_seconds = reading.seconds};
    Progress progress{fraction_, reading.speed};
    progress.media_seconds = reading.seconds;
    if (fraction_) progress.seconds_left = figures_.figures().seconds_left;
    return progress;
}

std::optional<Progress> DownloadFigures::update(double percent) {
    if (!(percent >= 0)) return std::nullopt;
    const int whole = whole_percent(std::min(percent, 100.0) / 100.0);
    // Lower than before within one file: an estimated size that grew, so the bar stays.
    if (file_percent_ && whole < *file_percent_ && *file_percent_ < 100) return std::nullopt;
    file_percent_ = whole;
    const Progress progress{std::min(whole / 100.0, MOST_BEFORE_THE_END)};
    if (progress == shown_) return std::nullopt;
    shown_ = progress;
    return progress;
}

std::string describe(const Progress& progress) {
    std::vector<std::string> parts;
    if (progress.fraction) parts.push_back(percent_text(*progress.fraction));
    if (progress.speed) parts.push_back(speed_text(*progress.speed));
    if (progress.fraction && progress.seconds_left)
        parts.push_back("about " + clock_text(std::max(*progress.seconds_left, 1.0)) + " left");
    return joined(parts);
}

}  // namespace progress

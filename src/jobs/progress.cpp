// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/progress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/text.h"

namespace progress {

namespace {

const std::string SEPARATOR = " · ";
// Seconds of wall time after which half of a step's weight in the smoothed rate is gone.
constexpr double RATE_HALF_LIFE = 2.0;
// The time left shows once this share is done or this many seconds have passed.
constexpr double STABLE_SHARE = 0.02;
constexpr double STABLE_SECONDS = 3.0;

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

// The time left is what remains of the output over the rate at which output time grows per
// second of wall time. Each interval between readings gives a rate; the median of the last
// three is taken, so one odd reading counts for nothing, and smoothed exponentially over wall
// time (half of a step's weight gone in RATE_HALF_LIFE), so the estimate glides to a new speed
// instead of jumping.
void TimeLeft::add(double elapsed, double output_seconds) {
    if (!last_elapsed_) {
        last_elapsed_ = elapsed;
        last_output_ = output_seconds;
        return;
    }
    const double wall = elapsed - *last_elapsed_;
    if (wall <= 0 || output_seconds <= last_output_) return;
    std::rotate(recent_.rbegin(), recent_.rbegin() + 1, recent_.rend());
    recent_[0] = (output_seconds - last_output_) / wall;
    recent_count_ = std::min(recent_count_ + 1, recent_.size());
    std::array<double, 3> sorted = recent_;
    std::sort(sorted.begin(), sorted.begin() + static_cast<long>(recent_count_));
    const double median = sorted[(recent_count_ - 1) / 2];
    const double weight = 1.0 - std::exp2(-wall / RATE_HALF_LIFE);
    rate_ = rate_ ? *rate_ + weight * (median - *rate_) : median;
    last_elapsed_ = elapsed;
    last_output_ = output_seconds;
}

std::optional<double> TimeLeft::seconds(double elapsed) const {
    if (!rate_ || duration_ <= 0) return std::nullopt;
    const bool stable = last_output_ / duration_ > STABLE_SHARE || elapsed >= STABLE_SECONDS;
    if (!stable) return std::nullopt;
    return std::max(duration_ - last_output_, 0.0) / *rate_;
}

EncodeFigures::EncodeFigures(std::optional<double> duration) {
    if (duration && *duration > 0) {
        duration_ = duration;
        time_left_.emplace(*duration);
    }
}

Progress EncodeFigures::update(double elapsed, const ProgressReading& reading) {
    if (auto fraction = progress_fraction(reading.seconds, duration_)) {
        fraction_ = std::max(fraction_.value_or(0.0), std::min(*fraction, MOST_BEFORE_THE_END));
        time_left_->add(elapsed, *reading.seconds);
    }
    // What follows the end is the job's outcome: the bar keeps its value and loses its figures.
    if (reading.ended) return {};
    Progress progress{fraction_, reading.speed};
    if (fraction_) progress.seconds_left = time_left_->seconds(elapsed);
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

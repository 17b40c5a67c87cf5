// SPDX-License-Identifier: GPL-3.0-or-later
// The figures on the progress bar: how full it is and the text drawn on it, worked out from
// ffmpeg's progress readings or yt-dlp's percentages. No toolkit here, so a terminal can show
// the same figures as the window.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace progress {

// What one block of ffmpeg's progress output says; each part is empty where the block gives no
// usable value ("N/A", a speed of 0x, the negative output time of the first blocks).
struct ProgressReading {
    std::optional<double> seconds;  // output time, from out_time_us (else out_time_ms)
    std::optional<double> speed;    // times real time
    bool ended = false;             // the block ends in "progress=end"
    bool operator==(const ProgressReading&) const = default;
};

// Reads ffmpeg's "-progress pipe:1" output, fed line by line: blocks of "key=value" lines, each
// ended by a "progress=continue" or "progress=end" line.
class ProgressParser {
public:
    // A reading at the line that ends a block; nothing for every other line.
    std::optional<ProgressReading> feed(std::string_view line);

private:
    bool has_out_time_us_ = false;
    std::optional<double> out_time_us_;
    std::optional<double> out_time_ms_;
    std::optional<double> speed_;
};

// How far one source is: each part is empty while it is unknown.
struct Progress {
    std::optional<double> fraction = std::nullopt;      // 0..1; nothing: the bar keeps its value
    std::optional<double> speed = std::nullopt;         // times real time, while encoding
    std::optional<double> seconds_left = std::nullopt;  // wall time, once stable
    bool operator==(const Progress&) const = default;
};

// The figures drawn for it: "42 % · 1.8x · about 1:20 left", each part left out while unknown,
// and the time left only with the percentage.
std::string describe(const Progress& progress);

// Only the job's own end, once it has ended well, fills the bar.
inline constexpr double MOST_BEFORE_THE_END = 0.99;

// Where the bar goes for that many seconds of a file of that duration: nothing without a
// reading or a positive duration, else the fraction clamped to 0..1.
std::optional<double> progress_fraction(std::optional<double> seconds, std::optional<double> duration);

// "42 %": whole percents, rounded down, so 100 % only ever means done.
std::string percent_text(double fraction);
// "1.8x"; below 0.1x two decimals, so a slow encode does not read "0.0x".
std::string speed_text(double speed);
// "1:20", or "1:02:03" from an hour on; whole seconds.
std::string clock_text(double seconds);
// The parts of one line of figures with " · " between them: "42 % · 1.8x".
std::string joined(const std::vector<std::string>& parts);

// Seconds of wall time an encode has left.
class TimeLeft {
public:
    explicit TimeLeft(double duration) : duration_(duration) {}
    // A reading of `output_seconds` at `elapsed` seconds since the encode started; readings
    // that do not move forward are left out.
    void add(double elapsed, double output_seconds);
    // Nothing until the reading is stable: more than 2 % done or 3 s since the start, and a
    // rate known.
    std::optional<double> seconds(double elapsed) const;

private:
    double duration_;
    std::optional<double> last_elapsed_;
    double last_output_ = 0;
    std::array<double, 3> recent_{};  // the rates of the latest intervals, newest first
    size_t recent_count_ = 0;
    std::optional<double> rate_;  // output seconds per wall second, smoothed
};

// The progress of one encode from ffmpeg's progress readings: the fraction, ffmpeg's speed and,
// once stable, the time left, each left out while it is unknown. The fraction never goes back
// and stays below full; after "progress=end" nothing is left to show, since what follows is the
// job's outcome.
class EncodeFigures {
public:
    // Without a positive duration there is no fraction and no time left, only the speed.
    explicit EncodeFigures(std::optional<double> duration);
    Progress update(double elapsed, const ProgressReading& reading);

private:
    std::optional<double> duration_;
    std::optional<double> fraction_;  // the furthest so far
    std::optional<TimeLeft> time_left_;
};

// The progress of a download from yt-dlp's percentages, in whole percents. Never back while one file
// downloads; once a file has reached 100 %, a lower percentage is the next file (yt-dlp fetches
// video and audio one after the other). Below full, as for an encode.
class DownloadFigures {
public:
    // The new progress, or nothing when it has not changed.
    std::optional<Progress> update(double percent);

private:
    std::optional<int> file_percent_;  // whole percents of the current file
    std::optional<Progress> shown_;
};

}  // namespace progress

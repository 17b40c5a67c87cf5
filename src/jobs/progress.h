// SPDX-License-Identifier: GPL-3.0-or-later
// The figures on the progress bar: how full it is and the text drawn on it, worked out from
// ffmpeg's progress readings or yt-dlp's percentages. No toolkit here, so a terminal can show
// the same figures as the window.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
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
    std::optional<double> fraction = std::nullopt;       // 0..1; nothing: the bar keeps its value
    std::optional<double> speed = std::nullopt;          // times real time, while encoding
    std::optional<double> seconds_left = std::nullopt;   // wall time, once stable
    std::optional<double> media_seconds = std::nullopt;  // an encode's output time reached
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

// Seconds on a steady clock: the batch figures take the time of each event from one.
using Clock = std::function<double()>;
double steady_seconds();

// A batch's figures from its events, each with the time it came (seconds on a steady clock):
// how far the batch is by media time, how fast it goes and what it has left. A source counts
// by its duration, a source not yet measured as the mean of those measured (all alike while
// none is), and one that ended, however, as passed: what failed or was skipped leaves the work
// still to do. No clock of its own, so a test feeds it times.
class BatchFigures {
public:
    explicit BatchFigures(size_t count);
    // Its duration, from its analysis or known before; only a positive one counts.
    void measured(size_t index, double seconds);
    // Its encode has started: from now it counts in the encoding time.
    void encoding(size_t index, double now);
    // A reading of its encode: the output time reached and ffmpeg's speed.
    void advanced(size_t index, double now, const Progress& progress);
    // Done with; a source that was converted has made the whole of its media time.
    void ended(size_t index, bool converted, double now);

    // The fraction (never back, below full) once anything is known of the whole; the speed,
    // ffmpeg's own until a few seconds are measured, then the media seconds made per second of
    // encoding; and then the time left: the media time left at that speed, and the mean pause
    // between two encodes for each encode still to start.
    Progress figures() const;

private:
    struct Source {
        std::optional<double> duration;
        double done = 0;  // media seconds
        std::optional<double> speed;
        bool started = false;
        bool encoding = false;
        bool ended = false;
    };
    void pass_time(double now);
    void note_point();
    std::optional<double> measured_speed() const;
    double weight(const Source& source) const;
    bool whole_known() const;
    void settle();

    std::vector<Source> sources_;
    std::optional<double> last_event_;
    double encoding_time_ = 0;  // wall seconds in which something encoded
    double pause_time_ = 0;     // wall seconds between encodes
    size_t pauses_ = 0;         // encodes started after another's
    double made_ = 0;           // media seconds made while measured
    // (encoding time, media made) at each event of the last few seconds of encoding, oldest first.
    std::deque<std::pair<double, double>> points_;
    std::optional<double> furthest_;  // the fraction shown
};

// The progress of one encode from ffmpeg's progress readings: the fraction, ffmpeg's speed and,
// once stable, the time left, each left out while it is unknown, with the output time reached.
// The fraction never goes back and stays below full; after "progress=end" only the output time
// is left, since what the bar shows next is the job's outcome.
class EncodeFigures {
public:
    // Without a positive duration there is no fraction and no time left, only the speed.
    explicit EncodeFigures(std::optional<double> duration);
    // `elapsed`: seconds since the encode started.
    Progress update(double elapsed, const ProgressReading& reading);

private:
    std::optional<double> duration_;
    std::optional<double> fraction_;  // the furthest so far
    BatchFigures figures_{1};         // for its time left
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

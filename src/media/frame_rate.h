// SPDX-License-Identifier: GPL-3.0-or-later
// The output frame rate of a conversion: a variable or odd source gets a standard constant rate,
// which editors such as DaVinci Resolve expect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/media_info.h"

namespace frame_rate {

struct Rate {
    std::string r_frame_rate_text;  // as ffprobe gives it, "30000/1001"; empty when it gave none
    double r_frame_rate = 0;        // 0 when ffprobe gave none or "0/0"
    double median_duration = 0;     // seconds from one frame to the next
    bool is_variable = false;
    std::optional<std::string> output_rate;  // for ffmpeg's -r; nothing keeps the command as it is
};

// The spacing of frames, from their presentation times in any order.
struct Timing {
    double median_duration = 0;
    // More than 2 % of the durations are more than 25 % away from the median.
    bool is_variable = false;
};

// Frames per second from ffprobe's "30000/1001" or a plain number; 0 for anything else, "0/0"
// included.
double parse_fraction(const std::string& text);

// Nothing for fewer than two times, or when the median duration is not positive.
std::optional<Timing> timing(std::vector<double> pts_times);

// ffmpeg's -r for the output ("30000/1001", "25", "17"), or nothing when the source is constant
// at a standard rate, or when there is no rate to go by.
std::optional<std::string> output_rate(double r_frame_rate, double median_duration, bool variable);

// The rate of the main video, from its packet times in the first 60 seconds, as media::probe
// reads them. Nothing without a main video, or when it has fewer than two timed packets.
std::optional<Rate> rate_of(const media::MediaInfo& info);

// What the frames really do, in frames per second with at most two decimals: "29.97", "25".
std::string frames_per_second(const Rate& rate);

// The console line for a written rate: "Variable frame rate: writing 30000/1001 constant." or
// "Non-standard frame rate 29.88: writing 30000/1001."; empty when nothing is written.
std::string describe(const Rate& rate);

}  // namespace frame_rate

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/frame_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/paths.h"
#include "base/text.h"

namespace frame_rate {

namespace {

// Decides which constant rate, if any, ffmpeg is told to write. rate_of parses the declared
// fraction and has timing reduce the packet times to a median spacing and a variable flag;
// output_rate then weighs the three. The declared rate is matched against the table tightly and
// the measured one loosely. frames_per_second and describe only put a finished Rate into words.
struct Standard {
    double num;
    double den;
    const char* text;
    double fps() const { return num / den; }
};

const Standard STANDARD_RATES[] = {
    {24000, 1001, "24000/1001"},
    {24, 1, "24"},
    {25, 1, "25"},
    {30000, 1001, "30000/1001"},
    {30, 1, "30"},
    {48, 1, "48"},
    {50, 1, "50"},
    {60000, 1001, "60000/1001"},
    {60, 1, "60"},
    {120, 1, "120"},
};

// 24000/1001 and 24 are 0.0999 % apart, so a rate may be near both: the nearer one wins.
const Standard* nearest_standard(double fps, double tolerance) {
    if (!std::isfinite(fps) || fps <= 0) return nullptr;
    const Standard* best = nullptr;
    double best_off = tolerance;
    for (const auto& s : STANDARD_RATES) {
        double off = std::abs(fps - s.fps()) / s.fps();
        // Narrowing best_off at each match leaves the closest rate: 23.99 is 0.058 % from
        // 24000/1001 but 0.042 % from 24, so 24 wins.
        if (off <= best_off) {
            best = &s;
            best_off = off;
        }
    }
    return best;
}

const double SAME_RATE = 0.001;  // covers rounded fractions such as 2997/100
const double SNAP_RATE = 0.02;   // the median comes from timestamps rounded to the timescale
const double OFF_DURATION = 0.25;
const double OFF_SHARE = 0.02;

// Two decimals are always printed, so stripping zeros stops at the point: 120 goes "120.00",
// "120.", "120" and keeps its own zero.
std::string trimmed_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

double parse_fraction(const std::string& text) {
    auto slash = text.find('/');
    // Without a slash, find gives npos and substr takes the whole text, so a plain "25" is parsed
    // here too.
    auto num = text::parse_number(text.substr(0, slash));
    if (!num) return 0;
    if (slash == std::string::npos) return std::isfinite(*num) && *num > 0 ? *num : 0;
    auto den = text::parse_number(text.substr(slash + 1));
    if (!den || *den == 0) return 0;
    double value = *num / *den;
    return std::isfinite(value) && value > 0 ? value : 0;
}

std::optional<Timing> timing(std::vector<double> pts_times) {
    if (pts_times.size() < 2) return std::nullopt;
    // Packets arrive in decoding order, which B-frames make differ from presentation order;
    // unsorted, some differences would be negative.
    std::sort(pts_times.begin(), pts_times.end());
    std::vector<double> durations;
    durations.reserve(pts_times.size() - 1);
    for (size_t i = 1; i < pts_times.size(); ++i) durations.push_back(pts_times[i] - pts_times[i - 1]);
    std::vector<double> ordered = durations;
    auto middle = ordered.begin() + static_cast<std::ptrdiff_t>(ordered.size() / 2);
    std::nth_element(ordered.begin(), middle, ordered.end());
    double median = *middle;
    // nth_element leaves nothing larger before the middle, so the largest there is the other
    // central value: of 1, 2, 3, 4 the middle is 3, and the median (3 + 2) / 2 = 2.5.
    if (ordered.size() % 2 == 0) median = (median + *std::max_element(ordered.begin(), middle)) / 2;
    // Zero when most frames share a time; the negated test also turns away NaN.
    if (!(median > 0)) return std::nullopt;
    auto off = std::count_if(durations.begin(), durations.end(),
                             [&](double d) { return std::abs(d - median) > OFF_DURATION * median; });
    // Strictly more than the share: of 100 durations, 2 off still count as constant, 3 as
    // variable.
    return Timing{median, static_cast<double>(off) > OFF_SHARE * static_cast<double>(durations.size())};
}

std::optional<std::string> output_rate(double r_frame_rate, double median_duration, bool variable) {
    const Standard* declared = nearest_standard(r_frame_rate, SAME_RATE);
    if (declared) {
        if (!variable) return std::nullopt;
        // Uneven spacing makes the median a poorer guide than a standard declared rate, which is
        // therefore kept.
        return declared->text;
    }
    if (!std::isfinite(median_duration) || median_duration <= 0) return std::nullopt;
    const double measured = 1 / median_duration;
    // A median of 0.033 s measures 30.3, about 1 % from 30, and gives "30".
    if (const Standard* snapped = nearest_standard(measured, SNAP_RATE)) return snapped->text;
    // A median of 0.06 s gives 16.67, near no standard rate, so "17"; one frame every 3 s would
    // round to 0 and is raised to 1.
    return std::to_string(std::max(1L, std::lround(measured)));
}

std::optional<Rate> rate_of(const media::MediaInfo& info) {
    const media::VideoStream* stream = info.main_video();
    if (!stream) return std::nullopt;
    auto spacing = timing(info.main_video_packet_times);
    if (!spacing) return std::nullopt;

    Rate rate;
    rate.r_frame_rate_text = stream->r_frame_rate;
    rate.r_frame_rate = parse_fraction(rate.r_frame_rate_text);
    rate.median_duration = spacing->median_duration;
    rate.is_variable = spacing->is_variable;
    rate.output_rate = output_rate(rate.r_frame_rate, rate.median_duration, rate.is_variable);
    return rate;
}

std::string frames_per_second(const Rate& rate) {
    // ffprobe's r_frame_rate is only a guess at a fitting fraction.
    return trimmed_number(rate.median_duration > 0 ? 1 / rate.median_duration : rate.r_frame_rate);
}

std::string describe(const Rate& rate) {
    if (!rate.output_rate) return {};
    if (rate.is_variable) return "Variable frame rate: writing " + *rate.output_rate + " constant.";
    return "Non-standard frame rate " + frames_per_second(rate) + ": writing " + *rate.output_rate + ".";
}

}  // namespace frame_rate

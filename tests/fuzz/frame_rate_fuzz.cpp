// SPDX-License-Identifier: GPL-3.0-or-later
// Rate texts as ffprobe gives them ("30000/1001") and packet times into the rate written.
// The input: the rate on its first line, one packet time on each line after it.
#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_check.h"
#include "media/frame_rate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = text::split_lines(fuzz::as_text(data, size));
    if (lines.empty()) return 0;
    const double declared = frame_rate::parse_fraction(lines.front());
    FUZZ_CHECK(std::isfinite(declared) && declared >= 0);

    std::vector<double> times;
    for (size_t i = 1; i < lines.size(); ++i)
        if (auto seconds = text::parse_number(lines[i])) times.push_back(*seconds);
    const auto spacing = frame_rate::timing(times);
    if (!spacing) return 0;
    FUZZ_CHECK(spacing->median_duration > 0);

    frame_rate::Rate rate{lines.front(), declared, spacing->median_duration, spacing->is_variable, {}};
    rate.output_rate = frame_rate::output_rate(declared, spacing->median_duration, spacing->is_variable);
    if (rate.output_rate) FUZZ_CHECK(frame_rate::parse_fraction(*rate.output_rate) > 0);
    FUZZ_CHECK(frame_rate::describe(rate).empty() == !rate.output_rate);
    return 0;
}

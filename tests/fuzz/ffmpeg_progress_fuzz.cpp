// SPDX-License-Identifier: GPL-3.0-or-later
// ffmpeg's "-progress pipe:1" output, line by line, into readings and the figures on the bar.
#include <cmath>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "jobs/progress.h"

namespace {

// Any duration would do; a short one makes the bar reach its end within a few blocks.
constexpr double DURATION = 10.0;

void check_reading(const progress::ProgressReading& reading) {
    if (reading.seconds) FUZZ_CHECK(std::isfinite(*reading.seconds) && *reading.seconds >= 0);
    if (reading.speed) FUZZ_CHECK(std::isfinite(*reading.speed) && *reading.speed > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    progress::ProgressParser parser;
    progress::EncodeFigures figures(DURATION);
    double shown = 0;
    double elapsed = 0;
    for (const auto& line : text::split_lines(fuzz::as_text(data, size))) {
        elapsed += 0.5;
        const auto reading = parser.feed(line);
        if (!reading) continue;
        check_reading(*reading);
        const progress::Progress figure = figures.update(elapsed, *reading);
        if (figure.fraction) {
            // Never back, never full before the job's own end.
            FUZZ_CHECK(*figure.fraction >= shown && *figure.fraction <= progress::MOST_BEFORE_THE_END);
            shown = *figure.fraction;
        }
        if (figure.seconds_left) FUZZ_CHECK(std::isfinite(*figure.seconds_left) && *figure.seconds_left >= 0);
        const std::string described = progress::describe(figure);
        FUZZ_CHECK(text::is_valid_utf8(described));
        if (reading->ended) FUZZ_CHECK(described.empty());
    }
    return 0;
}

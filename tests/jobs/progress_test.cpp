// SPDX-License-Identifier: GPL-3.0-or-later
// ffmpeg's progress output read line by line, and the bar's figures from readings fed with
// explicit times: no sleeping, no clocks.
#include "jobs/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"

using progress::Progress;

// What a bar shows of a progress: how full, and its text.
struct Figures {
    std::optional<double> fraction;
    std::string text;
    bool operator==(const Figures&) const = default;
};
Figures shown(const Progress& progress) { return {progress.fraction, progress::describe(progress)}; }
std::optional<Figures> shown(const std::optional<Progress>& progress) {
    if (!progress) return std::nullopt;
    return shown(*progress);
}
using progress::ProgressReading;

namespace {

// A block as ffmpeg 5.1 writes it every half second.
std::string progress_block(const std::string& out_time_us, const std::string& speed,
                           const std::string& end = "continue") {
    return "frame=12\nfps=25.00\nstream_0_0_q=1.0\nbitrate=46000.0kbits/s\ntotal_size=9000000\n"
           "out_time_us=" +
           out_time_us + "\nout_time_ms=" + out_time_us + "\nout_time=00:00:00.000000\n" +
           "dup_frames=0\ndrop_frames=0\nspeed=" + speed + "\nprogress=" + end + "\n";
}

// The output fed line by line as a reader of the pipe splits it at each line feed (a CR of a
// CR LF stays for the parser to cope with); the last reading it gave, if any.
std::optional<ProgressReading> last_reading(const std::string& output) {
    progress::ProgressParser parser;
    std::optional<ProgressReading> last;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (auto reading = parser.feed(std::string_view(output).substr(start, end - start))) last = reading;
        start = end + 1;
    }
    return last;
}

TEST(ProgressParser, GivesAReadingPerBlockAndLeavesOutValuesThatSayNothing) {
    using R = ProgressReading;
    const std::string earlier = progress_block("1000000", "1.5x");
    struct Case {
        std::string why;
        std::string output;
        std::optional<R> expected;
    };
    const Case cases[] = {
        {"a whole block", progress_block("2500000", "1.81x"), R{2.5, 1.81, false}},
        {"the newest of several", earlier + progress_block("2500000", "2x"), R{2.5, 2.0, false}},
        {"the last block of ffmpeg's run", earlier + progress_block("4000000", "0.996x", "end"),
         R{4.0, 0.996, true}},
        {"speed padded as ffmpeg pads it", progress_block("2500000", "   3x"), R{2.5, 3.0, false}},
        {"N/A at the start", progress_block("N/A", "N/A"), R{}},
        {"a speed of 0x at the start", progress_block("0", "   0x"), R{0.0, std::nullopt, false}},
        {"the huge negative time before the first frame", progress_block("-9223372036854775807", "N/A"), R{}},
        {"the next block unfinished", earlier + "frame=40\nfps=25.00\nout_time_us=99000000\nsp",
         R{1.0, 1.5, false}},
        {"a block ended by neither continue nor end", earlier + "out_time_us=99000000\nprogress=e",
         R{1.0, 1.5, false}},
        {"out_time_ms alone (microseconds too)", "out_time_ms=2500000\nspeed=1x\nprogress=continue\n",
         R{2.5, 1.0, false}},
        {"out_time_us wins, N/A included", "out_time_us=N/A\nout_time_ms=2500000\nprogress=continue\n", R{}},
        {"line ends of CR LF", "out_time_us=2500000\r\nspeed=1x\r\nprogress=end\r\n", R{2.5, 1.0, true}},
        {"no block ended yet", "frame=1\nout_time_us=2500000\nspeed=1x\n", std::nullopt},
        {"no output", "", std::nullopt},
        {"not text", "out_time_us=25\xff\nprogress=continue\n", R{}},
        // Each block stands alone: what an earlier one said does not carry over.
        {"a block without time or speed after one with both", earlier + "frame=13\nprogress=continue\n", R{}},
        {"out_time_us in an earlier block only",
         "out_time_us=N/A\nprogress=continue\nout_time_ms=2000000\nprogress=continue\n",
         R{2.0, std::nullopt, false}},
        {"lines that are no key and value",
         earlier + std::string(10000, '#') + "\n" + progress_block("2500000", "2x"), R{2.5, 2.0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto reading = last_reading(c.output);
        ASSERT_EQ(reading.has_value(), c.expected.has_value());
        if (!reading) continue;
        EXPECT_EQ(reading->seconds, c.expected->seconds);
        EXPECT_EQ(reading->speed, c.expected->speed);
        EXPECT_EQ(reading->ended, c.expected->ended);
    }
}

// One reading per block, at its last line, never at another.
TEST(ProgressParser, ReadsOnlyAtTheLineThatEndsABlock) {
    progress::ProgressParser parser;
    std::vector<size_t> reading_lines;
    const auto lines =
        text::split_lines(progress_block("1000000", "1x") + progress_block("2000000", "2x", "end"));
    for (size_t i = 0; i < lines.size(); ++i)
        if (parser.feed(lines[i])) reading_lines.push_back(i);
    EXPECT_EQ(reading_lines, (std::vector<size_t>{11, 23}));
}

TEST(ProgressText, FormatsPercentSpeedAndClock) {
    const std::pair<double, std::string> percents[] = {
        {0.0, "0 %"}, {0.29, "29 %"}, {0.425, "42 %"}, {0.999, "99 %"}, {1.0, "100 %"}};
    for (const auto& [fraction, text] : percents) EXPECT_EQ(progress::percent_text(fraction), text);
    const std::pair<double, std::string> speeds[] = {
        {1.81, "1.8x"}, {12.34, "12.3x"}, {0.1, "0.1x"}, {0.0176, "0.02x"}};
    for (const auto& [speed, text] : speeds) EXPECT_EQ(progress::speed_text(speed), text);
    const std::pair<double, std::string> clocks[] = {
        {0, "0:00"},       {59.4, "0:59"},    {59.6, "1:00"},      {80, "1:20"},
        {3599.4, "59:59"}, {3723, "1:02:03"}, {36000, "10:00:00"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : clocks) EXPECT_EQ(progress::clock_text(seconds), text);
}

struct Step {
    double elapsed;
    ProgressReading reading;
    Figures expected;
};

// An encode of 100 s at a steady rate of one output second per wall second, one second behind
// the wall clock, with the odd values of its first blocks.
TEST(EncodeFigures, ShowsEachFigureOnceItIsKnownAndNeverGoesBack) {
    const std::vector<Step> steps = {
        {0.5, {}, {std::nullopt, ""}},                                       // N/A
        {1.0, {std::nullopt, std::nullopt, false}, {std::nullopt, ""}},      // negative time
        {1.5, {0.5, std::nullopt, false}, {0.005, "0 %"}},                   // speed 0x
        {2.0, {1.0, 0.5, false}, {0.01, "1 % · 0.5x"}},                      // rate known, not stable
        {3.0, {2.0, 0.67, false}, {0.02, "2 % · 0.7x · about 1:38 left"}},   // 3 s: stable
        {3.5, {1.0, std::nullopt, false}, {0.02, "2 % · about 1:38 left"}},  // back: ignored
        {4.0, {3.0, 0.76, false}, {0.03, "3 % · 0.8x · about 1:37 left"}},
        {5.0, {99.95, 1.2, false}, {0.99, "99 % · 1.2x · about 0:01 left"}},  // never full
        {5.5, {100.0, 1.2, true}, {std::nullopt, ""}},  // progress=end: the bar stays where it is
    };
    progress::EncodeFigures figures(100.0);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.elapsed);
        EXPECT_EQ(shown(figures.update(s.elapsed, s.reading)), s.expected);
    }
}

TEST(EncodeFigures, WithoutADurationShowsTheSpeedAlone) {
    for (std::optional<double> duration : {std::optional<double>{}, std::optional<double>{0.0}}) {
        progress::EncodeFigures figures(duration);
        EXPECT_EQ(shown(figures.update(5.0, {4.0, 1.8, false})), (Figures{std::nullopt, "1.8x"}));
        EXPECT_EQ(shown(figures.update(6.0, {5.0, std::nullopt, false})), (Figures{std::nullopt, ""}));
    }
}

// One source of `duration` media seconds whose encode started at 0 s.
progress::BatchFigures one_encode(double duration) {
    progress::BatchFigures figures(1);
    figures.measured(0, duration);
    figures.encoding(0, 0.0);
    return figures;
}

void read_at(progress::BatchFigures& figures, double at, double output_seconds) {
    figures.advanced(0, at, {.media_seconds = output_seconds});
}

// Readings at a steady rate, every half second from `from` to `to`, on the line output = rate *
// elapsed + offset.
void feed_line(progress::BatchFigures& figures, double from, double to, double rate, double offset = 0) {
    for (double t = from; t <= to + 1e-9; t += 0.5) read_at(figures, t, rate * t + offset);
}

// After 30 s at one output second per wall second, readings bunched as a busy pipe delivers
// them, or one that hardly moved before the next catches up: the estimate stays put.
TEST(BatchFigures, BunchedOrLaggingReadingsDoNotMoveTheEstimate) {
    struct Case {
        std::string why;
        std::vector<std::pair<double, double>> odd;  // (wall, output) after the steady line
    };
    const Case cases[] = {
        {"two readings at once", {{30.5, 30.5}, {30.501, 30.5}, {31.0, 31.0}}},
        {"two late, then one on time at once", {{31.4, 30.5}, {31.401, 31.0}, {31.5, 31.5}}},
        {"hardly moved, then caught up", {{30.5, 30.05}, {31.0, 31.0}}},
    };
    const double duration = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto figures = one_encode(duration);
        feed_line(figures, 0.5, 30.0, 1.0);
        ASSERT_NEAR(*figures.figures().seconds_left, 170.0, 1e-6);
        double worst = 0;
        for (const auto& [at, output] : c.odd) {
            read_at(figures, at, output);
            // Against what is truly left at the steady rate, once caught up.
            if (output >= at)
                worst = std::max(worst, std::abs(*figures.figures().seconds_left / (duration - at) - 1));
        }
        for (double t = c.odd.back().first + 0.5; t <= 40.0; t += 0.5) {
            read_at(figures, t, t);
            worst = std::max(worst, std::abs(*figures.figures().seconds_left / (duration - t) - 1));
        }
        EXPECT_LT(worst, 0.02);
    }
}

struct SpeedChange {
    std::string why;
    double before, after;  // output seconds per wall second
    double at;             // wall seconds
};

// However it started, the estimate is within 10 % of the truth 8 s after the speed changed for
// good.
TEST(BatchFigures, FollowsARealChangeOfSpeedWithinSeconds) {
    const SpeedChange cases[] = {
        {"half the speed after 30 s", 1.0, 0.5, 30.0},
        {"twice the speed after 30 s", 1.0, 2.0, 30.0},
        {"a crawl for 3 s, as under load, then 0.7x", 0.004, 0.7, 3.0},
        {"a jump of ten seconds ahead, then on from there", 1.0, 1.0, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const double duration = 200;
        auto figures = one_encode(duration);
        feed_line(figures, 0.5, c.at, c.before);
        const double jump = c.why.starts_with("a jump") ? 10.0 : 0.0;
        const double reached = c.before * c.at + jump;
        feed_line(figures, c.at + 0.5, c.at + 8.0, c.after, reached - c.after * c.at);
        const double output = reached + c.after * 8.0;
        const double truth = (duration - output) / c.after;
        EXPECT_NEAR(*figures.figures().seconds_left, truth, 0.1 * truth);
    }
}

TEST(DownloadFigures, FollowsWholePercentsOfEachFileAndStaysBelowFull) {
    struct Case {
        double percent;
        std::optional<Figures> expected;  // nothing: no change to show
    };
    const Case cases[] = {
        {1.5, Figures{0.01, "1 %"}},    {1.9, std::nullopt},    // the same whole percent
        {42.3, Figures{0.42, "42 %"}},  {41.0, std::nullopt},   // an estimated size that grew: never back
        {99.6, Figures{0.99, "99 %"}},  {100.0, std::nullopt},  // full is for the job's end
        {3.0, Figures{0.03, "3 %"}},  // after 100 %: the next file (audio after video)
        {100.0, Figures{0.99, "99 %"}},
    };
    progress::DownloadFigures figures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(shown(figures.update(c.percent)), c.expected);
    }
}

}  // namespace

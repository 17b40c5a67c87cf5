// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's time left against the truth, on readings as ffmpeg gives them: batches of one or
// several sources at steady and changing speeds, each played out on explicit times.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/progress.h"

namespace {

// The gaps between the readings of a real encode on a busy machine (ffmpeg -progress pipe:1):
// about half a second, now and then twice that.
const std::vector<double> READING_GAPS = {0.454, 0.257, 0.648, 0.631, 0.516, 0.684, 1.074, 0.618, 0.904,
                                          0.560, 0.449, 0.508, 0.511, 0.644, 0.524, 0.588, 0.806, 0.546};
// Around each encode: the source's analysis before it, the check of its output after it.
constexpr double ANALYSIS_SECONDS = 0.3;
constexpr double CHECK_SECONDS = 0.2;
constexpr double FRAME = 1.0 / 25;

struct EncodeEvent {
    enum class Kind { measured, encoding, reading, ended } kind;
    size_t index;
    double at;
    double media = 0;  // the duration measured, or the output time read
};

struct Played {
    std::vector<EncodeEvent> events;
    double media_done_at = 0;  // when the last source's output is whole
};

struct BatchCase {
    std::string why;
    std::vector<double> clips;            // each source's media seconds
    std::function<double(double)> speed;  // media seconds per wall second, at each wall second
    bool known_up_front = false;          // durations handed in first, as the window can
};

// The batch one source after another, with readings at the recorded gaps, each giving the output
// time in whole frames, and a last one once the output is whole.
Played play(const BatchCase& c) {
    Played played;
    auto& events = played.events;
    if (c.known_up_front)
        for (size_t i = 0; i < c.clips.size(); ++i)
            events.push_back({EncodeEvent::Kind::measured, i, 0.0, c.clips[i]});
    double now = 0;
    size_t gap = 0;
    for (size_t i = 0; i < c.clips.size(); ++i) {
        now += ANALYSIS_SECONDS;
        if (!c.known_up_front) events.push_back({EncodeEvent::Kind::measured, i, now, c.clips[i]});
        events.push_back({EncodeEvent::Kind::encoding, i, now});
        double media = 0, next = now + READING_GAPS[gap++ % READING_GAPS.size()];
        constexpr double STEP = 0.002;
        while (media < c.clips[i]) {
            media += c.speed(now) * STEP;
            now += STEP;
            if (now >= next && media < c.clips[i]) {
                events.push_back({EncodeEvent::Kind::reading, i, now, std::floor(media / FRAME) * FRAME});
                next = now + READING_GAPS[gap++ % READING_GAPS.size()];
            }
        }
        events.push_back({EncodeEvent::Kind::reading, i, now, c.clips[i]});
        played.media_done_at = now;
        now += CHECK_SECONDS;
        events.push_back({EncodeEvent::Kind::ended, i, now});
    }
    return played;
}

const BatchCase BATCH_CASES[] = {
    {"fast: 4x on 2 minutes", {120}, [](double) { return 4.0; }},
    {"slow: 0.3x on 30 s", {30}, [](double) { return 0.3; }},
    {"fast then slow: 3x for its first second, then 0.8x",
     {60},
     [](double t) { return t < 1.3 ? 3.0 : 0.8; }},
    {"slow then fast: 0.3x for two seconds, then 2x", {120}, [](double t) { return t < 2.3 ? 0.3 : 2.0; }},
    {"a 2 s clip at 1x", {2}, [](double) { return 1.0; }},
    {"six 2 s clips at 1x, each measured as it is analysed", {2, 2, 2, 2, 2, 2}, [](double) { return 1.0; }},
    {"mixed lengths at 1.5x, known before the start", {5, 60, 2, 30}, [](double) { return 1.5; }, true},
    {"mixed lengths at 0.7x, the long one first, known before the start",
     {45, 3, 10},
     [](double) { return 0.7; },
     true},
};

// No time left before a few seconds are measured; from a tenth of the media time on, every one
// within 20 % of the truth, or half a second, finer than the whole seconds shown.
TEST(BatchTimeLeft, IsSilentAtFirstThenWithinAFifthOfTheTruth) {
    for (const auto& c : BATCH_CASES) {
        SCOPED_TRACE(c.why);
        const Played played = play(c);
        double total = 0;
        for (double clip : c.clips) total += clip;
        progress::BatchFigures batch(c.clips.size());
        std::optional<double> first_encode;
        double made = 0;
        std::vector<double> done(c.clips.size(), 0.0);
        size_t judged = 0;
        for (const auto& e : played.events) {
            switch (e.kind) {
                case EncodeEvent::Kind::measured: batch.measured(e.index, e.media); continue;
                case EncodeEvent::Kind::encoding:
                    if (!first_encode) first_encode = e.at;
                    batch.encoding(e.index, e.at);
                    continue;
                case EncodeEvent::Kind::ended: batch.ended(e.index, true, e.at); continue;
                case EncodeEvent::Kind::reading:
                    batch.advanced(e.index, e.at, {.speed = 1.0, .media_seconds = e.media});
                    made += e.media - done[e.index];
                    done[e.index] = e.media;
                    break;
            }
            const auto left = batch.figures().seconds_left;
            if (e.at - *first_encode < 3.0) {
                EXPECT_FALSE(left) << "an estimate after " << e.at - *first_encode << " s";
                continue;
            }
            const double truth = played.media_done_at - e.at;
            if (made < 0.1 * total || truth <= 0) continue;
            // Pauses between encodes do not count as measuring: a little later than 3 s then.
            if (e.at - *first_encode >= 5.0) {
                EXPECT_TRUE(left) << "no estimate at " << e.at << " s";
            }
            if (!left) continue;
            EXPECT_LE(std::abs(*left - truth), std::max(0.2 * truth, 0.5))
                << "at " << e.at << " s, " << made << " of " << total << " media seconds made";
            ++judged;
        }
        // Only a batch done within its first seconds goes without an estimate.
        EXPECT_EQ(judged > 0, played.media_done_at - *first_encode > 5.0);
    }
}

}  // namespace

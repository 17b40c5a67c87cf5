// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/frame_rate.h"
#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "entries/run_tool.h"
#include "support.h"

using test_support::TempDir;

namespace {

// Pins down how a source's frame rate is judged, in tables that run from bare numbers up to real
// clips. The arithmetic comes first: output_rate picks a rate to write or none, timing reduces
// timestamps to a median and a variable flag, and describe words a finished Rate for the user.
// rate_of, which needs all of a probe's result, is then run on clips that ffmpeg generates and on
// ffprobe JSON written by hand. The loops put the row's name, or its expected text, in a
// SCOPED_TRACE, so a failed check tells which row it belongs to.
struct OutputRateCase {
    std::string name;
    // Frames per second as the source declares them; 0 stands for no declared rate.
    double r_frame_rate;
    // Seconds per frame, so its inverse is the measured rate: 0.04 gives 25. With 0 there is no
    // spacing to go by.
    double median_duration;
    // This decides whether a common rate still has to be written: a constant 25 gives nothing,
    // while a variable 24 gives "24".
    bool variable;
    // A fraction for the rates over 1001, a whole number for the others; nullopt means the
    // source's own timing is kept.
    std::optional<std::string> expected;
};

// The name gives the order of the sources. Variable with 24 declared but spaced at 0.05 s (20 a
// second) gives 24, as the declared rate is tried first. With 240 declared and 1/30 s spacing, the
// declared rate matches nothing common and the median gives 30. With 12.5 from both, neither
// matches, so the rate is rounded to 13; a rate of 0.2 gives 1, not 0.
TEST(OutputRate, FollowsTheDeclaredRateThenTheMedianThenTheWholeRate) {
    // Two tolerances show in the rows. A constant rate is left alone only when very close to a
    // common one: 29.97 is kept, but 25.05, 0.2 % off, is rewritten as 25. Snapping reaches
    // further: 48.5 goes to 48 (1 % off) and 49.2 to 50 (1.6 % off), while 30.9 is 3 % from 30 and
    // is rounded to 31 instead.
    const OutputRateCase cases[] = {
        {"constant 25", 25, 0.04, false, std::nullopt},
        {"constant 29.97", 30000.0 / 1001, 1001.0 / 30000, false, std::nullopt},
        {"constant 2997/100, within 0.1 %", 29.97, 1001.0 / 30000, false, std::nullopt},
        {"constant 23.976", 24000.0 / 1001, 1001.0 / 24000, false, std::nullopt},
        {"constant 120", 120, 1.0 / 120, false, std::nullopt},
        // The declared rate counts even when the spacing says otherwise.
        {"constant 50, spaced as 25", 50, 0.04, false, std::nullopt},
        {"variable 29.97", 30000.0 / 1001, 1001.0 / 30000, true, "30000/1001"},
        {"variable 2997/100", 29.97, 0.034, true, "30000/1001"},
        {"variable 24", 24, 0.05, true, "24"},
        {"variable 23.976", 23.976, 1.0 / 23.976, true, "24000/1001"},
        {"variable 59.94", 60000.0 / 1001, 1001.0 / 30000, true, "60000/1001"},
        {"variable, declared 240, spaced as 30", 240, 1.0 / 30, true, "30"},
        {"variable, declared 90000, spaced as 50", 90000, 0.0201, true, "50"},
        {"constant 26910000/900721 (29.88)", 26910000.0 / 900721, 900721.0 / 26910000, false, "30000/1001"},
        {"constant 29.92, spaced as 29.88", 359.0 / 12, 0.033467, false, "30000/1001"},
        {"constant 0.2 % off 25", 25.05, 1 / 25.05, false, "25"},
        {"constant 48.5", 48.5, 1 / 48.5, false, "48"},
        {"constant 1/median 49.2", 0, 1 / 49.2, false, "50"},
        {"no declared rate, spaced as 25", 0, 0.04, false, "25"},
        {"constant 12.5", 12.5, 0.08, false, "13"},
        {"constant 17", 17, 1.0 / 17, false, "17"},
        {"variable 15", 15, 1.0 / 15, true, "15"},
        {"3 % off 30, too far to snap", 30.9, 1 / 30.9, false, "31"},
        {"one frame in five seconds", 0.2, 5, false, "1"},
        {"no declared rate, no spacing", 0, 0, true, std::nullopt},
        {"odd declared rate, no spacing", 17, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optionals are compared whole, so a row that expects nullopt fails as soon as a rate
        // is named.
        EXPECT_EQ(frame_rate::output_rate(c.r_frame_rate, c.median_duration, c.variable), c.expected);
    }
}

// N frames give N - 1 durations: steady(50, 0.04) runs from 0 to 1.96 and has 49 of them.
std::vector<double> steady(int frames, double duration) {
    std::vector<double> times;
    // Multiplying keeps the rounding error of each time small; a running sum would let it grow
    // with the number of frames.
    for (int i = 0; i < frames; ++i) times.push_back(i * duration);
    return times;
}

// Times for 100 durations of 0.04 s, of which `late` end `by` seconds late (the next one then
// short, so the rest stay on the grid).
std::vector<double> with_late_frames(int late, double by) {
    // 101 times make 100 durations, so one duration that is off counts for exactly one percent.
    std::vector<double> times = steady(101, 0.04);
    // Frames 10, 20, 30 and so on are moved, far enough apart that no two share a duration. With
    // 0.011 s, frame 10 turns its neighbours 0.04 and 0.04 into 0.051 and 0.029. Keep `late` at 9
    // or less: the tenth would be the last frame, which has no duration after it, and an eleventh
    // would lie past the end.
    for (int i = 0; i < late; ++i) times[static_cast<size_t>(10 + 10 * i)] += by;
    return times;
}

struct TimingCase {
    std::string name;
    // In any order: the out-of-order row gives a steady 0.04 only once its times are sorted.
    std::vector<double> pts_times;
    std::optional<double> median;  // nothing: no timing at all
    // Not looked at when median is nothing, since the loop skips the rest of such a row.
    bool variable;
};

// Two limits are tested from both sides. A duration is off when it strays from the median by more
// than a quarter, so 0.0096 of 0.04 (24 %) passes and 0.0104 (26 %) does not. The source is
// variable when more than 2 % are off: 2 of 100 is still steady, 4 of 100 is not.
TEST(Timing, CallsASourceVariableWhenMoreThanTwoPercentOfDurationsAreAQuarterOff) {
    // In the even row the durations are 0.01, 0.02, 0.03 and 0.04, so the median is 0.025 and the
    // outer two are 60 % off. A repeated timestamp makes a duration of 0, which counts as off: one
    // of six, well over 2 %. When all timestamps are equal the median itself would be 0, and there
    // is no timing to give.
    const TimingCase cases[] = {
        {"steady 25", steady(50, 0.04), 0.04, false},
        {"out of order, as packets in decode order", {0.0, 0.08, 0.04, 0.16, 0.12, 0.2}, 0.04, false},
        // Each late frame makes two durations off: one long, one short.
        {"one late frame: 2 of 100 off", with_late_frames(1, 0.011), 0.04, false},
        {"two late frames: 4 of 100 off", with_late_frames(2, 0.011), 0.04, true},
        {"late by 24 %: not off", with_late_frames(5, 0.0096), 0.04, false},
        {"late by 26 %: off", with_late_frames(5, 0.0104), 0.04, true},
        {"even count: mean of the middle two", {0.0, 0.01, 0.03, 0.06, 0.1}, 0.025, true},
        {"a repeated timestamp", {0.0, 0.04, 0.04, 0.08, 0.12, 0.16, 0.2}, 0.04, true},
        {"one packet", {0.5}, std::nullopt, false},
        {"no packets", {}, std::nullopt, false},
        {"every timestamp the same", {1.0, 1.0, 1.0, 1.0}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = frame_rate::timing(c.pts_times);
        // Must be an ASSERT: the checks below read both optionals, which would be undefined with
        // only one of them set.
        ASSERT_EQ(t.has_value(), c.median.has_value());
        if (!t) continue;
        // Differences of binary fractions such as 0.12 - 0.08 are not exactly 0.04, hence the
        // small tolerance.
        EXPECT_NEAR(t->median_duration, *c.median, 1e-9);
        EXPECT_EQ(t->is_variable, c.variable);
    }
}

struct DescribeCase {
    // Filled by position: declared rate as text, the same as a number, median duration, variable
    // flag, rate to write.
    frame_rate::Rate rate;
    std::string expected;
};

// Without a rate to write the text is empty, even for a variable source. Variable is named before
// non-standard. The number shown is the measured rate, not the declared one: 359/12 is 29.92, but
// the median 900721/26910000 s gives 29.88. It has at most two decimals and no trailing zeros, as
// in 12.5 and 17.
TEST(Describe, NamesWhyTheRateIsWritten) {
    const DescribeCase cases[] = {
        {{"60000/1001", 60000.0 / 1001, 1001.0 / 30000, true, "30000/1001"},
         "Variable frame rate: writing 30000/1001 constant."},
        {{"359/12", 359.0 / 12, 900721.0 / 26910000, false, "30000/1001"},
         "Non-standard frame rate 29.88: writing 30000/1001."},
        {{"25/2", 12.5, 0.08, false, "13"}, "Non-standard frame rate 12.5: writing 13."},
        {{"17/1", 17, 1.0 / 17, false, "17"}, "Non-standard frame rate 17: writing 17."},
        {{"25/1", 25, 0.04, false, std::nullopt}, ""},
        {{"30/1", 30, 1.0 / 30, true, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(frame_rate::describe(c.rate), c.expected);
    }
}

// One entry of the first stream of a selection, as ffprobe prints it alone.
std::string probe_entry(const std::string& path, const std::string& streams, const std::string& entry) {
    // Asks ffprobe directly, so the expected value does not come from the code under test. Without
    // wrappers and keys the output is the bare value, such as 25/1.
    auto r = tool_runner::run_tool({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries",
                                    entry, "-of", "default=noprint_wrappers=1:nokey=1", path});
    return text::strip(r.stdout_text);
}

// Frames re-timed on a 90 kHz clock: -enc_time_base keeps the encoder from rounding them back
// onto the source's grid.
std::vector<std::string> retimed(const std::string& size_rate_duration, const std::string& setpts,
                                 const std::string& file) {
    // The settb filter sets the unit in which setpts counts, so 0.02/TB is 1800 ticks. Passthrough
    // keeps ffmpeg from dropping or repeating frames to even out the spacing, and the track
    // timescale carries the same ticks into the MP4.
    return {"-f",
            "lavfi",
            "-i",
            "testsrc2=" + size_rate_duration,
            "-vf",
            "settb=1/90000,setpts=" + setpts,
            "-fps_mode",
            "passthrough",
            "-enc_time_base",
            "1/90000",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-video_track_timescale",
            "90000",
            "-y",
            file};
}

struct MediaCase {
    std::string name;
    // Must be the path that the last run in `make` writes, as this is the one that is probed.
    std::string file;
    std::vector<std::vector<std::string>> make;  // ffmpeg runs, in order
    // False when rate_of should give nothing; the columns after it are then not compared.
    bool measured;
    bool variable;
    double median;
    std::optional<std::string> output;
    std::string line;
};

// A failed probe is recorded as a test failure as well as returned as nothing. Otherwise the cover
// row, which expects nothing, would pass on a file that could not be read at all.
std::optional<frame_rate::Rate> measured(const std::string& file) {
    auto probed = media::probe(file);
    // Points into `probed`, which therefore has to stay a named local until rate_of has run.
    const auto* info = std::get_if<media::MediaInfo>(&probed.result);
    if (!info)
        ADD_FAILURE() << "cannot probe " << file << ": " << std::get<media::Failure>(probed.result).message;
    return info ? frame_rate::rate_of(*info) : std::nullopt;
}

TEST(RateOf, JudgesGeneratedClipsByTheirPacketTimes) {
    TempDir dir;
    const MediaCase cases[] = {
        {"constant 25 fps",
         dir.file("cfr25.mp4"),
         {{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", "-y", dir.file("cfr25.mp4")}},
         true,
         false,
         0.04,
         std::nullopt,
         ""},
        // Every third frame 20 ms late: two thirds of the durations are 60 % off.
        {"30 fps with every third frame late",
         dir.file("vfr.mp4"),
         {retimed("size=160x120:rate=30:duration=3", "N/30/TB+if(eq(mod(N\\,3)\\,0)\\,0.02/TB\\,0)",
                  dir.file("vfr.mp4"))},
         true,
         true,
         1.0 / 30,
         "30",
         "Variable frame rate: writing 30 constant."},
        {"constant 29.88 fps on a 90 kHz timescale",
         dir.file("odd.mp4"),
         {{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=26910000/900721:duration=2", "-c:v", "libx264",
           "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-video_track_timescale", "90000", "-y",
           dir.file("odd.mp4")}},
         true,
         false,
         900721.0 / 26910000,
         "30000/1001",
         "Non-standard frame rate 29.88: writing 30000/1001."},
        // Only the first 60 s count: every other frame after 61 s is late, a quarter of all
        // durations are off, none of them in the first minute.
        {"steady for a minute, uneven after",
         dir.file("late.mp4"),
         {retimed("size=64x64:rate=30:duration=80",
                  "N/30/TB+if(gt(N\\,1830)*eq(mod(N\\,2)\\,0)\\,0.015/TB\\,0)", dir.file("late.mp4"))},
         true,
         false,
         1.0 / 30,
         std::nullopt,
         ""},
        {"an mp3 whose only picture is its cover",
         dir.file("cover.mp3"),
         {{"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1", "-y", dir.file("cover.png")},
          {"-f", "lavfi", "-i", "sine=duration=1", "-i", dir.file("cover.png"), "-map", "0", "-map", "1",
           "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-y",
           dir.file("cover.mp3")}},
         false,
         false,
         0,
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the order given: the cover row's second run reads the picture that its first one
        // wrote.
        for (const auto& run : c.make) test_support::generate_media(run);
        auto rate = measured(c.file);
        ASSERT_EQ(rate.has_value(), c.measured);
        if (!rate) {
            // There is a picture stream, but it is no video to measure.
            EXPECT_EQ(probe_entry(c.file, "v:0", "stream_disposition=attached_pic"), "1");
            continue;
        }
        // The declared rate is kept as ffprobe spells it, fraction included.
        EXPECT_EQ(rate->r_frame_rate_text, probe_entry(c.file, "v:0", "stream=r_frame_rate"));
        EXPECT_GT(rate->r_frame_rate, 0);
        // Times in the file are whole ticks. At 90 kHz a frame of the 29.88 clip lasts 3012.4
        // ticks and is stored as 3012 or 3013, up to about 6 millionths of a second off.
        EXPECT_NEAR(rate->median_duration, c.median, 1e-5);
        EXPECT_EQ(rate->is_variable, c.variable);
        EXPECT_EQ(rate->output_rate, c.output);
        EXPECT_EQ(frame_rate::describe(*rate), c.line);
    }
}

struct RateDocumentCase {
    std::string name;
    std::string probe;  // ffprobe's JSON
    std::string expected;
};

// Folds a Rate into one line, so that a row needs a single expected string and a mismatch shows
// every value at once.
std::string summary(const std::optional<frame_rate::Rate>& rate) {
    if (!rate) return "nothing";
    char median[32];
    // Six decimals, as many as the timestamps in these documents have.
    std::snprintf(median, sizeof median, "%.6f", rate->median_duration);
    // The flag prints as 0 or 1, and a missing output rate as "keep".
    return "r=" + rate->r_frame_rate_text + " median=" + median +
           " variable=" + std::to_string(rate->is_variable) + " output=" + rate->output_rate.value_or("keep");
}

// In the third row the times 0, 0.08, 0.04 and 0.12 are sorted into steps of 0.04 and the N/A
// packet is dropped; 0/0 declares no rate, so 25 comes from the median and is written. In the last
// row the cover's packet at 9 s would spoil the spacing if it were counted.
TEST(RateOf, CountsTheTimedPacketsOfTheFirstRealVideoStreamOnly) {
    // clang-format off
    const RateDocumentCase cases[] = {
        {"no streams", R"({"packets": [{"stream_index": 0, "pts_time": "0"}]})", "nothing"},
        {"untimed packets",
         R"({"streams": [{"index": 0, "codec_type": "video", "r_frame_rate": "25/1"}],)"
         R"( "packets": [{"stream_index": 0, "pts_time": "N/A"}, {"stream_index": 0}, {}]})",
         "nothing"},
        {"packets out of order, no declared rate",
         R"({"streams": [{"index": 0, "codec_type": "video", "r_frame_rate": "0/0"}],)"
         R"( "packets": [{"stream_index": 0, "pts_time": "0.000000"}, {"stream_index": 0, "pts_time": "0.080000"},)"
         R"( {"stream_index": 0, "pts_time": "0.040000"}, {"stream_index": 0, "pts_time": "N/A"},)"
         R"( {"stream_index": 0, "pts_time": "0.120000"}]})",
         "r=0/0 median=0.040000 variable=0 output=25"},
        // The cover (stream 0) and the sound (stream 2) have packets too; only stream 1's count.
        {"cover art and audio around the video",
         R"({"streams": [{"index": 0, "codec_type": "video", "disposition": {"attached_pic": 1}},)"
         R"( {"index": 1, "codec_type": "video", "r_frame_rate": "30/1"},)"
         R"( {"index": 2, "codec_type": "audio"}],)"
         R"( "packets": [{"stream_index": 0, "pts_time": "0"}, {"stream_index": 2, "pts_time": "0"},)"
         R"( {"stream_index": 1, "pts_time": "0"}, {"stream_index": 2, "pts_time": "0.021"},)"
         R"( {"stream_index": 1, "pts_time": "0.033333"}, {"stream_index": 2, "pts_time": "0.042"},)"
         R"( {"stream_index": 1, "pts_time": "0.066666"}, {"stream_index": 0, "pts_time": "9"}]})",
         "r=30/1 median=0.033333 variable=0 output=keep"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = media::parse_media_info(c.probe);
        // These documents must all parse; std::get below would throw on a Failure.
        ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(info));
        EXPECT_EQ(summary(frame_rate::rate_of(std::get<media::MediaInfo>(info))), c.expected);
    }
}

}  // namespace

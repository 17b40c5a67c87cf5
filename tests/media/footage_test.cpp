// SPDX-License-Identifier: GPL-3.0-or-later
// Real footage as editors bring it, generated with ffmpeg, taken through the stages (probe,
// plan, command, verify) with the real tools and checked with ffprobe: what lands in the editor
// is what the source holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

#include "base/text.h"
#include "entries/run_tool.h"
#include "entries/utils.h"
#include "media/ffmpeg_command.h"
#include "media/frame_rate.h"
#include "media/verify.h"
#include "support.h"

using nlohmann::json;
using test_support::HLG_X265;
using test_support::joined;
using test_support::QUICK_X264;
using test_support::TempDir;
using test_support::TEST_PICTURE;
using ::testing::Contains;

namespace {

// Every stream of a file as ffprobe sees it.
json streams_of(const std::string& path) {
    // The -v error option keeps ffprobe's chatter down, and stdout then holds one JSON object with
    // the "streams" array that of_type walks. Text that is not JSON, such as empty output, makes
    // json::parse throw, which ends the test.
    auto r = tool_runner::run_tool(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    return json::parse(r.stdout_text);
}

// Keeps ffprobe's order, so audio[0] in the checks is the first audio track of the file. A stream
// without a codec_type counts as an empty string and matches none of the types asked for here.
std::vector<json> of_type(const json& probe, const std::string& type) {
    std::vector<json> found;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) found.push_back(s);
    return found;
}

// ffprobe writes durations as strings such as "1.000000", hence the stod. A stream without one
// counts as 0 seconds, so a minimum-length check fails on it instead of throwing.
double seconds_of(const json& stream) { return std::stod(stream.value("duration", "0")); }

// Frames ffmpeg's idet filter calls progressive, against all it saw.
std::pair<int, int> progressive_frames(const std::string& path) {
    // idet logs its totals to stderr at ffmpeg's normal log level when the run ends, so a quieter
    // level here would leave nothing to match. The null muxer throws the decoded pictures away.
    auto r = test_support::run(
        {"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    std::smatch m;
    // idet reports a single-frame and a multi-frame verdict; the multi-frame one also weighs the
    // neighbouring frames. The spaces after each colon are optional because ffmpeg pads the
    // counts.
    std::regex multi("Multi frame detection: TFF: *([0-9]+) BFF: *([0-9]+) Progressive: *([0-9]+)");
    // Without a totals line both numbers are 0, which callers must rule out before comparing a
    // share of the total.
    if (!std::regex_search(r.err, m, multi)) return {0, 0};
    int tff = std::stoi(m[1]), bff = std::stoi(m[2]), progressive = std::stoi(m[3]);
    // Frames idet leaves undetermined enter neither number. With TFF 2, BFF 0 and Progressive 23
    // the result is {23, 25}.
    return {progressive, tff + bff + progressive};
}

// What the stages made of a source.
struct Converted {
    std::optional<media::Failure> refusal;  // the probe's or the plan's
    std::vector<std::string> notes;         // the plan's console lines
    std::string path;                       // empty when nothing was written
    std::vector<std::string> warnings;      // what the check of the written file found, its failure first
};

// Runs the stages in order and stops at the first refusal, which leaves notes, path and warnings
// empty. The output name is fixed, so each conversion needs a directory of its own or it would aim
// at the previous result.
Converted convert(const std::string& input, const TempDir& out, plan::Request request) {
    Converted converted;
    auto probed = media::probe(input);
    if (auto* failure = std::get_if<media::Failure>(&probed.result)) {
        converted.refusal = *failure;
        return converted;
    }
    // The failure alternative has already returned, so std::get finds the MediaInfo it asks for.
    auto planned = plan::plan(std::get<media::MediaInfo>(probed.result), request);
    if (auto* failure = std::get_if<media::Failure>(&planned)) {
        converted.refusal = *failure;
        return converted;
    }
    // Refers into planned, which has to outlive both the command and the check below.
    const auto& plan = std::get<plan::Plan>(planned);
    // Copied before ffmpeg runs, so a check can see what the plan announced whatever becomes of
    // the file.
    for (const auto& note : plan.notes) converted.notes.push_back(note.text);
    converted.path = out.file("converted.mov");
    // The returned result is not used: the written file is judged by media::examine, against the
    // same plan the command was built from.
    tool_runner::run_tool(media::ffmpeg_command(plan, {input, converted.path}));
    auto verdict = media::examine(converted.path, plan);
    converted.warnings = std::move(verdict.warnings);
    // The failure's message joins the warnings, so a caller needs only one comparison with an
    // empty list to know that the check found nothing.
    if (verdict.failure) converted.warnings.insert(converted.warnings.begin(), verdict.failure->message);
    return converted;
}

// One row of the table below. The extension in container makes ffmpeg choose the source's muxer,
// and it comes last so that rows content with Matroska can leave it out.
struct Source {
    std::string name;
    std::vector<std::string> make;  // ffmpeg arguments after the program, the output path last
    media::Quality quality;
    // The converted file's streams (null when nothing was written) and what the stages said.
    std::function<void(const json& out, const Converted& converted)> check;
    std::string container = ".mkv";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Source.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Source& source, std::ostream* os) { *os << source.name; }

// GoogleTest builds a new fixture for each parameter, so both directories start empty. Source and
// result live apart and cannot overwrite each other.
class Footage : public ::testing::TestWithParam<Source> {
protected:
    TempDir work_;
    TempDir out_;
};

TEST_P(Footage, LandsRightInTheEditor) {
    const Source& source = GetParam();
    std::string input = work_.file(source.name + source.container);
    // A copy, because the parameter is const and shared, and the output path has to be the last
    // argument.
    auto make = source.make;
    make.push_back(input);
    test_support::generate_media(make);

    // Only the quality is given; the rest of the request keeps its defaults.
    auto converted = convert(input, out_, {source.quality});
    // Stays a null value when convert left no path, which is how a check can tell that nothing was
    // written.
    json out;
    if (!converted.path.empty()) out = streams_of(converted.path);
    source.check(out, converted);
}

// Written, and the written file holds what the plan promised.
void expect_converted(const Converted& converted) {
    // GoogleTest evaluates the streamed message only when the comparison fails, and that is only
    // when refusal holds a value, so the dereference is valid.
    EXPECT_EQ(converted.refusal, std::nullopt) << converted.refusal->message;
    // Compared with an empty list, not tested with empty(), so that a failure prints the warnings
    // themselves.
    EXPECT_EQ(converted.warnings, std::vector<std::string>{});
}

// Two tones as an English track and a German one named "Desktop", as a screen recorder writes them.
const std::vector<std::string> TWO_TRACKS = {"-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:duration=1",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=880:duration=1",
                                             "-map",
                                             "0",
                                             "-map",
                                             "1",
                                             "-map",
                                             "2",
                                             "-metadata:s:a:0",
                                             "language=eng",
                                             "-metadata:s:a:1",
                                             "language=deu",
                                             "-metadata:s:a:1",
                                             "title=Desktop"};

// TWO_TRACKS maps inputs 0, 1 and 2, so it must follow arguments that open exactly one input, the
// picture. It must also stay defined above this table, which copies it while the globals are being
// initialised.
const Source SOURCES[] = {
    {"two-audio-tracks", joined({TEST_PICTURE, TWO_TRACKS, QUICK_X264, {"-c:a", "aac"}}), media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         // ASSERT leaves the lambda before a missing track is indexed. It can be used here because
         // the lambda returns void, and the other checks lean on the same guard.
         ASSERT_EQ(audio.size(), 2u);
         for (const auto& a : audio) {
             EXPECT_EQ(a["codec_name"], "pcm_s16le");
             // For MOV files ffmpeg reports a track's enabled flag as the default disposition, so
             // 0 on the second track would mean an editor finds it switched off.
             EXPECT_EQ(a["disposition"]["default"], 1) << "a track is disabled";
         }
         EXPECT_EQ(audio[0]["tags"].value("language", ""), "eng");
         // German as QuickTime names it, and the title as the track's name.
         EXPECT_EQ(audio[1]["tags"].value("language", ""), "ger");
         EXPECT_EQ(audio[1]["tags"].value("handler_name", ""), "Desktop");
     }},
    {"two-audio-tracks-from-mp4", joined({TEST_PICTURE, TWO_TRACKS, QUICK_X264, {"-c:a", "aac"}}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 2u);
         for (const auto& a : audio) {
             EXPECT_EQ(a["codec_name"], "pcm_s16le");
             EXPECT_EQ(a["disposition"]["default"], 1) << "a track is disabled";
         }
         EXPECT_EQ(audio[0]["tags"].value("language", ""), "eng");
         // MP4 says "deu"; QuickTime keeps only "ger".
         EXPECT_EQ(audio[1]["tags"].value("language", ""), "ger");
     },
     ".mp4"},
    {"surround-5.1",
     joined({TEST_PICTURE,
             {"-f", "lavfi", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000", "-t", "1"},
             QUICK_X264,
             {"-c:a", "aac"}}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         // Five full channels and the low-frequency one: a downmix to stereo would show 2.
         EXPECT_EQ(audio[0]["channels"], 6);
     }},
    {"ten-bit-at-high", joined({TEST_PICTURE, QUICK_X264, {"-pix_fmt", "yuv420p10le"}}), media::Quality::high,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // Contains compares whole strings but allows other notes beside this one. A change to the
         // plan's wording therefore has to be made here too.
         EXPECT_THAT(r.notes, Contains("10-bit source: writing DNxHR HQX instead of HQ."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["profile"], "DNXHR HQX");
         EXPECT_EQ(video[0]["pix_fmt"], "yuv422p10le");
     }},
    {"smaller-than-dnxhr-takes",
     {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=1", "-c:v", "libx264", "-preset",
      "ultrafast"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Scaling 160x96 up to 320x192."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // Both sides double, 160 x 2 = 320 and 96 x 2 = 192, so the 5:3 shape stays.
         EXPECT_EQ(video[0]["width"], 320);
         EXPECT_EQ(video[0]["height"], 192);
     }},
    {"odd-size",
     {"-f", "lavfi", "-i", "testsrc2=size=321x241:rate=25:duration=1", "-c:v", "libx264", "-preset",
      "ultrafast", "-pix_fmt", "yuv444p"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // One column and one row go, 321 to 320 and 241 to 240. The source is made as 4:4:4
         // because x264 refuses odd sizes with 4:2:0 chroma.
         EXPECT_EQ(video[0]["width"], 320);
         EXPECT_EQ(video[0]["height"], 240);
     }},
    {"non-square-pixels",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-vf", "setsar=4/3"},
             QUICK_X264}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // The pixels are 4/3 as wide as they are high, so 320 columns stand for 320 x 4/3 =
         // 426.67 square ones, brought down to the even 426. The height is kept.
         EXPECT_EQ(video[0]["width"], 426);
         EXPECT_EQ(video[0]["height"], 240);
         // ffprobe writes 0:1 for an unknown ratio and may leave the field out; players treat both
         // as square.
         EXPECT_THAT(video[0].value("sample_aspect_ratio", "1:1"), ::testing::AnyOf("1:1", "0:1"));
     }},
    {"interlaced",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50:duration=1", "-vf",
      "tinterlace=mode=interleave_top,setfield=tff", "-c:v", "libx264", "-preset", "ultrafast", "-flags",
      "+ildct+ilme"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Deinterlacing."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // tinterlace folds the 50 pictures a second in pairs into 25 interlaced frames. A
         // deinterlacer that made one frame of each field would show 50/1 here.
         EXPECT_EQ(video[0]["r_frame_rate"], "25/1") << "one frame per frame, the rate kept";
         auto [progressive, all] = progressive_frames(r.path);
         // Needed before the share is tested: with no frames counted, 0 >= 0 would pass.
         EXPECT_GT(all, 0);
         // idet needs a few frames of history, so a handful stay undecided or misread.
         EXPECT_GE(progressive, all * 3 / 4) << "combing left in the frames";
     }},
    {"dv-tape-capture",
     {"-f",       "lavfi",
      "-i",       "testsrc2=size=720x480:rate=60000/1001:duration=0.5",
      "-f",       "lavfi",
      "-i",       "sine=sample_rate=48000:duration=0.5",
      "-vf",      "tinterlace=mode=interleave_bottom,setfield=bff",
      "-flags",   "+ildct+ilme",
      "-c:v",     "dvvideo",
      "-pix_fmt", "yuv411p",
      "-aspect",  "16:9",
      "-c:a",     "pcm_s16le",
      "-ac",      "2"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // ffprobe gives DV no field order; the frames' own flags say interlaced.
         EXPECT_THAT(r.notes,
                     Contains("The field order is not given: deinterlacing the frames flagged interlaced."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         auto [progressive, all] = progressive_frames(r.path);
         EXPECT_GT(all, 0);
         // Integer arithmetic, rounded down: of 15 judged frames, 15 * 3 / 4 = 11 must be
         // progressive.
         EXPECT_GE(progressive, all * 3 / 4) << "combing left in the frames";
         // The same primaries that the untagged 720x480 source further down is expected to get.
         EXPECT_EQ(video[0].value("color_primaries", ""), "smpte170m");
     },
     ".avi"},
    {"untagged-hd",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=0.4"}, QUICK_X264}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // The source is made without any colour options, so these tags have to come from the
         // conversion. At 1280x720 they are the HD ones; the two smaller untagged sources below
         // expect SD ones.
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt709");
         EXPECT_EQ(video[0].value("color_transfer", ""), "bt709");
         EXPECT_EQ(video[0].value("color_range", ""), "tv");
     }},
    {"variable-frame-rate",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-vf",
      "settb=1/90000,setpts=N/30/TB+if(eq(mod(N\\,3)\\,0)\\,0.02/TB\\,0)", "-fps_mode", "passthrough",
      "-enc_time_base", "1/90000", "-c:v", "libx264", "-preset", "ultrafast", "-video_track_timescale",
      "90000"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // Frames 0, 3, 6 and so on come 20 ms late, so the gaps repeat as 13.3, 33.3 and 53.3 ms.
         // Three of them make 100 ms, so the average stays 30 a second although no two
         // neighbouring gaps match.
         EXPECT_THAT(r.notes, Contains("Variable frame rate: writing 30 constant."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["r_frame_rate"], "30/1");
         // The average is frames over duration, so together with r_frame_rate it shows an even 30
         // with no frames missing.
         EXPECT_EQ(video[0]["avg_frame_rate"], "30/1") << "not constant";
     },
     ".mp4"},
    {"odd-constant-rate",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=26910000/900721:duration=2", "-c:v", "libx264",
      "-preset", "ultrafast", "-video_track_timescale", "90000"},
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // 26910000/900721 is about 29.876, which the note rounds to 29.88. The rate written,
         // 30000/1001 or about 29.970, lies some 0.3 percent away.
         EXPECT_THAT(r.notes, Contains("Non-standard frame rate 29.88: writing 30000/1001."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["r_frame_rate"], "30000/1001");
         EXPECT_EQ(video[0]["avg_frame_rate"], "30000/1001");
     },
     ".mp4"},
    {"hdr-hlg-phone-clip",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le"},
             HLG_X265}),
     media::Quality::medium,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("HDR (HLG): converting to SDR BT.709."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_transfer", ""), "bt709");
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt709");
         EXPECT_EQ(video[0].value("color_range", ""), "tv");
         // Ten bits come in, but medium quality writes 8-bit 4:2:2; the PQ case below asks for
         // high and keeps 10 bits.
         EXPECT_EQ(video[0]["pix_fmt"], "yuv422p");
     },
     ".mp4"},
    {"hdr-pq-at-high",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le", "-c:v",
      "libx265", "-x265-params", "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
      "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
     media::Quality::high,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("HDR (PQ): converting to SDR BT.709."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_transfer", ""), "bt709");
         // 10 bits in, HQ asked for: HQX at the same bytes per frame.
         EXPECT_EQ(video[0]["profile"], "DNXHR HQX");
         EXPECT_EQ(video[0]["pix_fmt"], "yuv422p10le");
     },
     ".mp4"},
    {"untagged-webcam-at-25",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=0.4"}, QUICK_X264}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // Without tags the colours follow the kind of SD picture: 640x360 at 25 a second gets the
         // 625-line standard's tags, and 720x480 at 30000/1001 in the next case the 525-line
         // one's.
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt470bg");
         EXPECT_EQ(video[0].value("color_space", ""), "bt470bg");
     }},
    {"untagged-ntsc-sd",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=0.4"}, QUICK_X264}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_primaries", ""), "smpte170m");
         EXPECT_EQ(video[0].value("color_space", ""), "smpte170m");
     }},
    {"field-recorder-24-bit-at-high",
     joined({TEST_PICTURE,
             {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000"},
             QUICK_X264,
             {"-c:a", "pcm_s24le"}}),
     media::Quality::high,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         // High keeps the recorder's 24 bits; the next case shows sound of greater depth cut to 16
         // at medium.
         EXPECT_EQ(audio[0]["codec_name"], "pcm_s24le");
     },
     ".mov"},
    {"float-sound-at-medium",
     joined({TEST_PICTURE,
             {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000"},
             QUICK_X264,
             {"-c:a", "pcm_f32le"}}),
     media::Quality::medium,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Audio deeper than 16 bits: writing 16-bit PCM at medium (high and "
                                       "archive keep 24 bits)."));
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         EXPECT_EQ(audio[0]["codec_name"], "pcm_s16le");
     },
     ".mov"},
    {"with-timecode", joined({TEST_PICTURE, QUICK_X264, {"-timecode", "01:00:00:00"}}), media::Quality::low,
     [](const json&, const Converted& r) { expect_converted(r); }},
    {"audio-with-a-gap",
     joined({TEST_PICTURE,
             {"-f", "lavfi", "-i", "sine=duration=0.5", "-af", "asetpts=PTS+gte(T\\,0.25)*0.5/TB"},
             QUICK_X264,
             {"-c:a", "flac"}}),
     media::Quality::low,
     [](const json& out, const Converted& r) {
         // The tone lasts 0.5 s, and its part from 0.25 s on is stamped 0.5 s later, so it ends at
         // 1.0 s. Closing the gap up would leave a track of about 0.5 s, well under the limit
         // tested below.
         expect_converted(r);
         auto audio = of_type(out, "audio");
         auto video = of_type(out, "video");
         ASSERT_EQ(audio.size(), 1u);
         ASSERT_EQ(video.size(), 1u);
         // The gap is filled with silence, so what follows it stays in place.
         EXPECT_GE(seconds_of(audio[0]), 0.95);
     }},
    {"cover-art-only", test_support::song_args(1, true), media::Quality::low,
     [](const json& out, const Converted& r) {
         // The refusal returns from convert before a path is set, so the test never probes an
         // output and out stays null.
         EXPECT_EQ(r.refusal, (media::Failure{media::FailureKind::no_video, plan::NO_VIDEO}));
         EXPECT_TRUE(out.is_null()) << "something was written";
     },
     ".mp3"},
};

// GoogleTest takes only letters, digits and underscores in these names, so "surround-5.1" becomes
// surround_5_1. Names must still differ after that, or registration fails. The cast matters
// because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Sources, Footage, ::testing::ValuesIn(SOURCES), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// A clip whose timing can be read back from any copy of it: each frame carries its number as
// ten black or white stripes across the top half, the bottom half flashes white on one frame,
// and a beep starts at exactly that frame's time.
struct TimedClip {
    // Text, because it goes into ffmpeg's filters as it stands and may be a fraction such as
    // 30000/1001.
    std::string rate = "25";
    // 1.2 s at 25 a second is 30 frames. Ten stripes can number 0 to 1023, so a clip must stay
    // within 1024 frames.
    double seconds = 1.2;
    // A frame number counted from 0, which has to lie inside the clip. Frame 12 at 25 a second is
    // 0.48 s after the picture starts.
    int flash = 12;
    double picture_start = 0, sound_start = 0;  // on the file's clock
    std::string sound_codec = "pcm_s16le";
    // On the sound's own clock; a length of 0 cuts nothing. The cut must not cover the beep, or
    // there would be nothing to time.
    double gap_at = 0, gap_length = 0;  // sound removed with the later timestamps kept
    // Has to suit pixel_format: the HLG clips change both together.
    std::vector<std::string> picture_codec = QUICK_X264;
    std::string pixel_format = "yuv420p";
    // Frames of a variable-rate clip get 20 ms later every third one, from the first.
    bool variable_rate = false;
};

// Works in three ffmpeg runs: the picture, the sound, and a mux that places them on the file's
// clock. The picture is only copied in the last run, so its frame times survive, while the sound
// gets its final codec there. The intermediate names are fixed, so path must not be one of them.
void make_timed_clip(const TimedClip& clip, const TempDir& work, const std::string& path) {
    // Matroska would round a variable clip's times to milliseconds.
    const std::string picture = work.file(clip.variable_rate ? "picture.mp4" : "picture.mkv");
    const std::string sound = work.file("sound.mkv");
    const std::string duration = std::to_string(clip.seconds);
    // Stripe floor(X*10/W) shows one bit of the frame number, the lowest on the left: frame 5,
    // binary 101, lights stripes 0 and 2. Black and white in large areas survive lossy encoding.
    std::string draw = "geq=lum='if(lt(Y,H/2),255*mod(floor(N/pow(2,floor(X*10/W))),2),255*eq(N," +
                       std::to_string(clip.flash) + "))',format=" + clip.pixel_format;
    std::vector<std::string> timing;
    if (clip.variable_rate) {
        // The brackets around the rate matter: N/30000/1001 would divide by both numbers. Outside
        // quotes the commas need their backslashes, or ffmpeg would take them as the start of
        // another filter.
        draw += ",settb=1/90000,setpts=N/(" + clip.rate + ")/TB+if(eq(mod(N\\,3)\\,0)\\,0.02/TB\\,0)";
        // Without passthrough ffmpeg could repeat or drop frames to even out the rate. At 1/90000
        // s the times are whole ticks: a frame at 30 a second is 3000 and the 20 ms delay 1800.
        timing = {"-fps_mode", "passthrough", "-enc_time_base", "1/90000", "-video_track_timescale", "90000"};
    }
    auto make_picture =
        joined({{"-f", "lavfi", "-i",
                 "color=c=black:size=320x180:rate=" + clip.rate + ":duration=" + duration + ",format=gray",
                 "-vf", draw},
                timing,
                clip.picture_codec});
    make_picture.push_back(picture);
    test_support::generate_media(make_picture);

    // The flash falls at picture_start + flash / rate on the file's clock; taking sound_start away
    // gives the time within the sound file. With 10.012, 10.0 and frame 12 at 25 a second that is
    // 0.012 + 0.48 = 0.492 s.
    const double beep =
        clip.picture_start - clip.sound_start + clip.flash / frame_rate::parse_fraction(clip.rate);
    const std::string tone = "aevalsrc='0.5*sin(2*PI*1000*t)*between(t," + std::to_string(beep) + "," +
                             std::to_string(beep + 0.1) +
                             ")':s=48000:d=" + std::to_string(clip.seconds + 0.2);
    std::vector<std::string> make_sound{"-f", "lavfi", "-i", tone};
    // aselect drops whole audio frames and does not restamp the rest, so the edges of the gap fall
    // on frame boundaries and what follows keeps its time.
    if (clip.gap_length > 0)
        make_sound.insert(make_sound.end(),
                          {"-af", "aselect=not(between(t\\," + std::to_string(clip.gap_at) + "\\," +
                                      std::to_string(clip.gap_at + clip.gap_length) + "))"});
    make_sound.insert(make_sound.end(), {"-c:a", "pcm_s16le", sound});
    test_support::generate_media(make_sound);

    // Each -itsoffset applies to the input after it, so the pairs must stay together. -copyts
    // stops ffmpeg from shifting the start to zero, and the two zero mux delays stop the MPEG-TS
    // muxer from adding its own lead.
    std::vector<std::string> mux{"-itsoffset", std::to_string(clip.picture_start),
                                 "-i",         picture,
                                 "-itsoffset", std::to_string(clip.sound_start),
                                 "-i",         sound,
                                 "-map",       "0:v",
                                 "-map",       "1:a",
                                 "-c:v",       "copy",
                                 "-c:a",       clip.sound_codec,
                                 "-copyts",    "-muxdelay",
                                 "0",          "-muxpreload",
                                 "0"};
    // Output options have to come before the output path, so this precedes the last push_back. It
    // keeps the fine ticks of the picture file in the final one.
    if (clip.variable_rate) mux.insert(mux.end(), {"-video_track_timescale", "90000"});
    mux.push_back(path);
    test_support::generate_media(mux);
}

// Takes the first field of each line; without a comma find gives npos and the whole line is used,
// so "0.480000" and "0.480000," read alike. A line that does not parse adds nothing, and later
// entries move up by one.
std::vector<double> column_of_numbers(const std::string& csv) {
    std::vector<double> numbers;
    for (const auto& line : text::split_lines(csv))
        if (auto number = text::parse_number(line.substr(0, line.find(',')))) numbers.push_back(*number);
    return numbers;
}

// What an editor would see and hear of a timed clip: the number of each frame in order, when
// the flash is shown and when the beep starts, in seconds on the file's clock.
struct Timing {
    std::vector<int> numbers;
    std::optional<double> flash, beep;
    // Positive when the beep comes after the flash. Both values must be set before this is called.
    double offset() const { return *beep - *flash; }
};

void read_pictures(const std::string& path, const TempDir& work, Timing& timing) {
    const int width = 160, height = 90;
    const std::string raw = work.file("frames.gray");
    // Passthrough writes each decoded frame once; otherwise ffmpeg might repeat or drop frames,
    // which is just what the numbers should reveal. Nearest-neighbour scaling keeps the stripes'
    // edges hard.
    test_support::generate_media({"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                                  "scale=160:90:flags=neighbor,format=gray", "-f", "rawvideo", raw});
    const std::string pixels = test_support::read_file(raw);
    // The raw pictures carry no times, so these come from ffprobe and are matched to the pictures
    // by position.
    auto times = column_of_numbers(
        test_support::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "frame=best_effort_timestamp_time", "-of", "csv=p=0", path})
            .out);
    // One byte per pixel, so a frame is 160 x 90 = 14400 bytes and frame i starts at i * 14400.
    const size_t frames = pixels.size() / (width * height);
    for (size_t i = 0; i < frames; ++i) {
        // Cast to unsigned because a white 255 held in a signed char would be -1 and fail the test
        // against 128.
        auto pixel = [&](int x, int y) {
            return static_cast<unsigned char>(pixels[i * width * height + y * width + x]);
        };
        int number = 0;
        // Each stripe is now 16 pixels wide and is sampled at its middle, in row 20 of the upper
        // half. White at x = 8 and x = 40 sets bits 0 and 2, which gives 5.
        for (int bit = 0; bit < 10; ++bit)
            if (pixel(8 + 16 * bit, 20) > 128) number |= 1 << bit;
        timing.numbers.push_back(number);
        // Point (80, 70) lies in the lower half, and only the first white frame counts. A frame
        // without a matching time cannot set the flash.
        if (!timing.flash && pixel(80, 70) > 128 && i < times.size()) timing.flash = times[i];
    }
}

void read_sound(const std::string& path, const TempDir& work, Timing& timing) {
    const std::string raw = work.file("sound.s16");
    // Raw output has no timestamps, so a gap in the sound vanishes from it and a sample's position
    // alone does not give its time. The 48000 rate matches the fixture's, so ffprobe's sample
    // counts below can be used as positions in this data.
    test_support::generate_media(
        {"-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", raw});
    const std::string samples = test_support::read_file(raw);
    // Each decoded frame's time and length, so that a gap in the timestamps is accounted for.
    auto frames = text::split_lines(
        test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "frame=best_effort_timestamp_time,nb_samples", "-of", "csv=p=0", path})
            .out);
    size_t onset = 0;
    // The bound makes sure both bytes of a sample are there, and memcpy reads them without relying
    // on alignment.
    while (onset * 2 + 1 < samples.size()) {
        int16_t value;
        std::memcpy(&value, samples.data() + onset * 2, 2);
        // The tone peaks near 16384, half of full scale, so it passes 2000 within a few samples,
        // while faint codec noise stays below.
        if (std::abs(value) > 2000) break;
        ++onset;
    }
    size_t counted = 0;
    // Finds the frame that holds the onset; counted is the number of samples before it. With
    // 1024-sample frames stamped 0 and 0.5, an onset at 1500 is 476 samples into the second: 0.5 +
    // 476 / 48000 = 0.5099 s. If no sample was loud, onset is the total count, no frame reaches
    // past it and beep stays empty.
    for (const auto& frame : frames) {
        auto comma = frame.find(',');
        if (comma == std::string::npos) continue;
        auto start = text::parse_number(frame.substr(0, comma));
        auto length = text::parse_number(frame.substr(comma + 1));
        if (!start || !length) continue;
        if (onset < counted + static_cast<size_t>(*length)) {
            timing.beep = *start + static_cast<double>(onset - counted) / 48000;
            return;
        }
        counted += static_cast<size_t>(*length);
    }
}

// Uses a directory of its own, so the raw dumps of the source and of the converted file cannot
// mix.
Timing timing_of(const std::string& path) {
    TempDir work;
    Timing timing;
    read_pictures(path, work, timing);
    read_sound(path, work, timing);
    return timing;
}

// The mean luma of a region of the first frame, in 8-bit code values; the whole frame when no
// region is given.
double mean_luma(const std::string& path, const std::string& region = "") {
    // The metadata filter prints signalstats' average luma to the log, which is why stderr is
    // searched. The average is on the scale of the file's own bit depth, so files to be compared
    // must both be 8-bit, as the master and the medium output are.
    const std::string measure = "signalstats,metadata=print:key=lavfi.signalstats.YAVG";
    auto r = test_support::run({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-vf",
                                region.empty() ? measure : "crop=" + region + "," + measure, "-frames:v", "1",
                                "-an", "-f", "null", "-"});
    std::smatch m;
    // -1 is below any real luma, so the callers' checks fail on it.
    if (!std::regex_search(r.err, m, std::regex("lavfi\\.signalstats\\.YAVG=([0-9.]+)"))) return -1;
    return std::stod(m[1]);
}

// The transfer name goes both to zscale, which applies the curve, and to the encoder's colour tag,
// so it has to be one that both accept.
struct HdrCase {
    std::string name;
    std::string transfer;
};

// An HDR grade of an SDR master, its white at HDR reference white (203 nits), tone-mapped back:
// the editor should see the master's brightness, not a dim and muted copy.
TEST(ToneMap, HdrLandsAtItsSdrMastersLevels) {
    TempDir work;
    const std::string master = work.file("master.mkv");
    // A white patch, top right, over a picture of ordinary colours.
    test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=0.12", "-vf",
                                  "hue=s=0.6,drawbox=x=250:y=10:w=60:h=60:color=white:t=fill,format=yuv420p",
                                  "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                  "-color_range", "tv", "-c:v", "ffv1", master});
    // Crop takes width, height, x and y: 40 x 40 at (260, 20) sits 10 pixels inside each edge of
    // the white box, clear of blurred borders.
    const std::string white_patch = "40:40:260:20";
    const double master_mean = mean_luma(master);
    ASSERT_GT(master_mean, 0);
    const HdrCase cases[] = {{"HLG", "arib-std-b67"}, {"PQ", "smpte2084"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string graded = work.file(c.name + ".mkv");
        // npl=203 places SDR white at 203 nits when zscale applies the HDR curve. The colour
        // options then label the stream as what it now holds, and the low crf keeps encoding loss
        // out of the brightness comparison.
        test_support::generate_media(
            {"-i",
             master,
             "-vf",
             "zscale=t=" + c.transfer + ":p=bt2020:m=bt2020nc:r=tv:npl=203,format=yuv420p10le",
             "-c:v",
             "libx265",
             "-preset",
             "ultrafast",
             "-crf",
             "8",
             "-x265-params",
             "log-level=error",
             "-color_primaries",
             "bt2020",
             "-color_trc",
             c.transfer,
             "-colorspace",
             "bt2020nc",
             "-color_range",
             "tv",
             graded});
        // Made anew for each curve, because convert gives every output the same file name.
        TempDir out;
        auto converted = convert(graded, out, {media::Quality::medium});
        expect_converted(converted);
        // White is 235 in limited range, so 220 leaves a little room for the tone curve.
        EXPECT_GE(mean_luma(converted.path, white_patch), 220) << "reference white is not SDR white";
        // The margin is relative: a master averaging 100 allows 88 to 112.
        EXPECT_NEAR(mean_luma(converted.path), master_mean, 0.12 * master_mean);
    }
}

struct SyncCase {
    std::string name;
    TimedClip clip;
    std::string container;
    plan::Request request;
};

// What the editor sees of a source's timing: every frame once, in order, and the sound where
// it was against the picture, to within half a frame.
TEST(Timing, EveryFrameOnceAndTheSoundWhereItWasAgainstThePicture) {
    // Takes the clip by value and returns it changed, keeping the remaining defaults. Both HLG
    // cases therefore start from the same clip and differ only in their request.
    auto hlg = [](TimedClip clip) {
        clip.picture_codec = HLG_X265;
        clip.pixel_format = "yuv420p10le";
        clip.rate = "30";
        clip.variable_rate = true;
        clip.sound_codec = "aac";
        return clip;
    };
    // The 12 ms between the TS starts is 0.3 of a 40 ms frame, so rounding to whole frames would
    // show. In the gap case the cut begins at 0.2 s and the beep comes at 0.032 + 0.48 = 0.512 s,
    // so closing the gap would pull the beep about 0.2 s early.
    const SyncCase cases[] = {
        {"a TS capture whose picture starts a fraction of a frame after its sound",
         {.picture_start = 10.012, .sound_start = 10.0, .sound_codec = "mp2"},
         ".ts",
         {media::Quality::low}},
        {"a TS capture at 29.97",
         {.rate = "30000/1001", .picture_start = 10.012, .sound_start = 10.0, .sound_codec = "mp2"},
         ".ts",
         {media::Quality::low}},
        {"an MKV whose sound has a gap in its timestamps",
         {.picture_start = 0.032, .sound_codec = "aac", .gap_at = 0.2, .gap_length = 0.2},
         ".mkv",
         {media::Quality::low}},
        {"a variable-rate HLG phone clip, HDR kept", hlg({}), ".mp4", {media::Quality::medium, true}},
        {"the same clip tone-mapped", hlg({}), ".mp4", {media::Quality::medium, false}},
        {"sound that starts after the picture",
         {.picture_start = 0, .sound_start = 0.5},
         ".mkv",
         {media::Quality::low}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work, out;
        const std::string input = work.file("source" + c.container);
        make_timed_clip(c.clip, work, input);
        const Timing source = timing_of(input);
        // Checked before converting, since offset() needs both values and a source without them
        // could prove nothing.
        ASSERT_TRUE(source.flash && source.beep) << "the fixture has no flash or no beep";

        auto converted = convert(input, out, c.request);
        expect_converted(converted);
        const Timing written = timing_of(converted.path);
        // Whole lists are compared, so the order counts as well as the set of frames.
        EXPECT_EQ(written.numbers, source.numbers) << "a frame repeated, skipped or added";
        ASSERT_TRUE(written.flash && written.beep);
        // 20 ms at 25 a second, about 16.7 ms at 30000/1001. The written offset is held against
        // the one measured in the source, not the clip's settings, so whatever making the fixture
        // shifted is in both.
        const double half_frame = 0.5 / frame_rate::parse_fraction(c.clip.rate);
        EXPECT_NEAR(written.offset(), source.offset(), half_frame) << "the sound moved against the picture";
    }
}

// ffmpeg itself reads no list of other files, whatever plan it is given: a plan made of the
// private clip, with a playlist that names that clip for its input, writes nothing.
TEST(ListsOfOtherFiles, FfmpegReadsNoneWhateverThePlan) {
    TempDir work, out;
    // Must run before the probe, which reads a clip from the directory filled here.
    const auto lists = test_support::make_lists_of_other_files(work.path());
    const auto probed = media::probe(work.file("sub/private.mp4"));
    ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(probed.result));
    // Both targets are tried, because the command is built from the plan and the plan depends on
    // the target.
    for (media::Target target : {media::Target::editing, media::Target::sharing}) {
        auto planned = plan::plan(std::get<media::MediaInfo>(probed.result), {.target = target});
        ASSERT_TRUE(std::holds_alternative<plan::Plan>(planned));
        for (const auto& list : lists) {
            SCOPED_TRACE(list.kind);
            const std::string output = out.file("made");
            // The plan describes the private clip, but the input given is the list, so the
            // planning stage has no chance to refuse and ffmpeg's own arguments must do it. The
            // run is captured so that its outcome can be asserted.
            auto run =
                tool_runner::run(media::ffmpeg_command(std::get<plan::Plan>(planned), {list.path, output}),
                                 tool_runner::Output::capture());
            // Both checks are needed: a run can fail and still leave a partly written file. The
            // output name is reused in every round, so a file left by one would also fail the
            // later ones.
            EXPECT_FALSE(run.succeeded());
            EXPECT_FALSE(std::filesystem::exists(output)) << "ffmpeg wrote what the list names";
        }
    }
}

}  // namespace

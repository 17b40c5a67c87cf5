// Real footage as editors bring it, generated with ffmpeg, taken through the stages (probe,
// plan, command, verify) with the real tools and checked with ffprobe: what lands in the editor
// is what the source holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "ffmpeg_command.h"
#include "support.h"
#include "tool_runner.h"
#include "utils.h"
#include "verify.h"

using nlohmann::json;
using test_support::TempDir;
using ::testing::Contains;

namespace {

// Every stream of a file as ffprobe sees it.
json streams_of(const std::string& path) {
    // With "-v error" and JSON sent to stdout, the captured text is a single document. If ffprobe
    // prints nothing usable, json::parse throws, and GoogleTest reports that as a failure of the
    // running test.
    auto r = tool_runner::run_tool(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    return json::parse(r.stdout_text);
}

// Streams keep ffprobe's order, so audio[0] in a check is the first audio track of the file. A
// null document, which is what a check gets when nothing was written, makes the const lookup of
// "streams" throw rather than yield an empty list.
std::vector<json> of_type(const json& probe, const std::string& type) {
    std::vector<json> found;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) found.push_back(s);
    return found;
}

// ffprobe writes durations as JSON strings, hence the stod. A stream without one counts as 0
// seconds, so a check for a minimum length fails instead of passing unnoticed.
double seconds_of(const json& stream) { return std::stod(stream.value("duration", "0")); }

// Frames ffmpeg's idet filter calls progressive, against all it saw.
std::pair<int, int> progressive_frames(const std::string& path) {
    // idet logs its totals at the end of the run on stderr, at the normal log level, so this
    // command must not be quietened with "-v error". The null muxer discards the decoded frames.
    auto r = test_support::run(
        {"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    std::smatch m;
    // idet logs single-frame and multi-frame totals in the same shape, so the prefix picks the one
    // that weighs neighbouring frames. The undetermined count is not captured: TFF 1, BFF 0,
    // Progressive 23 gives {23, 24} whatever number follows.
    std::regex multi("Multi frame detection: TFF: *([0-9]+) BFF: *([0-9]+) Progressive: *([0-9]+)");
    // Zero frames stands for "no figures found". The caller has to check the total first, because
    // 0 of 0 would satisfy any share it asks for.
    if (!std::regex_search(r.err, m, multi)) return {0, 0};
    int tff = std::stoi(m[1]), bff = std::stoi(m[2]), progressive = std::stoi(m[3]);
    return {progressive, tff + bff + progressive};
}

// What the stages made of a source.
struct Converted {
    // When this is set, the remaining members keep their empty defaults, since convert() returns
    // at the first refusal.
    std::optional<Failure> refusal;     // the probe's or the plan's
    std::vector<std::string> notes;     // the plan's console lines
    std::string path;                   // empty when nothing was written
    std::vector<std::string> warnings;  // what the check of the written file found
};

// Runs the stages in order and stops at the first one that answers with a Failure. The returned
// path points into the caller's TempDir, so that directory has to outlive every later look at the
// file.
Converted convert(const std::string& input, const TempDir& out, Quality quality) {
    Converted converted;
    auto probed = media::probe(input);
    if (auto* failure = std::get_if<Failure>(&probed.result)) {
        converted.refusal = *failure;
        return converted;
    }
    auto planned = plan::plan(std::get<media::MediaInfo>(probed.result), {quality});
    if (auto* failure = std::get_if<Failure>(&planned)) {
        converted.refusal = *failure;
        return converted;
    }
    // The variable may share its name with the namespace: a name before "::" is looked up among
    // namespaces, types and templates, so plan::Plan still resolves. The reference points into
    // planned, which lives until the return.
    const auto& plan = std::get<plan::Plan>(planned);
    for (const auto& note : plan.notes) converted.notes.push_back(note.text);
    // The file name is fixed, so two conversions into one TempDir would meet at the same path. It
    // is set before ffmpeg runs, so a non-empty path says that the plan was accepted; whether the
    // file is good is for verify() and ffprobe to tell.
    converted.path = out.file("converted.mov");
    tool_runner::run_tool(ffmpeg_command(plan, {input, converted.path}));
    converted.warnings = verify(converted.path, plan);
    return converted;
}

// One row of the table below. Its name serves twice, as the stem of the generated file and as the
// test's name, so names must still differ once punctuation has become underscores.
struct Source {
    std::string name;
    std::vector<std::string> make;  // ffmpeg arguments after the program, the output path last
    Quality quality;
    // The converted file's streams (null when nothing was written) and what the stages said.
    std::function<void(const json& out, const Converted& converted)> check;
    // ffmpeg picks the muxer from this extension, as the rows give no output format. It stands
    // last so that a row content with Matroska can leave it out.
    std::string container = ".mkv";
};

// 25 frames at 320x240. This and X264 must stay above SOURCES: globals in one source file are
// initialised from top to bottom, and the table's join() calls read both.
const std::vector<std::string> PICTURE = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"};
const std::vector<std::string> X264 = {"-c:v", "libx264", "-preset", "ultrafast"};

// The order of the parts matters, because ffmpeg applies options by position: each "-i" closes the
// options of its input, and codec, map and metadata options must follow the last input to reach
// the output.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const Source& source, std::ostream* os) { *os << source.name; }

// GoogleTest builds a new fixture for each row, so no row sees another's files. Source and result
// get separate directories, which keeps the converted file from landing on its input.
class Footage : public ::testing::TestWithParam<Source> {
protected:
    TempDir work_;
    TempDir out_;
};

TEST_P(Footage, LandsRightInTheEditor) {
    const Source& source = GetParam();
    std::string input = work_.file(source.name + source.container);
    // GetParam() hands out a const row, so the output path is appended to a copy.
    auto make = source.make;
    make.push_back(input);
    test_support::generate_media(make);

    auto converted = convert(input, out_, source.quality);
    // A default json is null, and it stays null after a refusal; that is how a check can tell that
    // nothing was written.
    json out;
    if (!converted.path.empty()) out = streams_of(converted.path);
    // An ASSERT in the check returns from the lambda alone, not from this body, so anything added
    // after this call would still run after a fatal failure.
    source.check(out, converted);
}

// Written, and the written file holds what the plan promised.
void expect_converted(const Converted& converted) {
    // The streamed message is evaluated only when the comparison has failed, and then the optional
    // holds a value, so the dereference is valid.
    EXPECT_EQ(converted.refusal, std::nullopt) << converted.refusal->message;
    EXPECT_EQ(converted.warnings, std::vector<std::string>{});
}

// Each row becomes a test of its own: name, ffmpeg arguments, quality, check and, where Matroska
// will not do, the container. A check that reads out should call expect_converted first, so that a
// refusal is reported with its message before the lookups in a null document throw.
const Source SOURCES[] = {
    {"two-audio-tracks",
     join({PICTURE,
           {"-f",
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
            "title=Desktop"},
           X264,
           {"-c:a", "aac"}}),
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         // The source maps both tracks explicitly, because ffmpeg left to itself takes one audio
         // stream. The same default would drop a track in the conversion, which this count
         // catches. It is fatal because the lines below index the second track.
         ASSERT_EQ(audio.size(), 2u);
         for (const auto& a : audio) {
             EXPECT_EQ(a["codec_name"], "pcm_s16le");
             // For a QuickTime file, ffprobe derives this flag from the track header's enabled
             // bit.
             EXPECT_EQ(a["disposition"]["default"], 1) << "a track is disabled";
         }
         EXPECT_EQ(audio[0]["tags"].value("language", ""), "eng");
         // German as QuickTime names it, and the title as the track's name.
         EXPECT_EQ(audio[1]["tags"].value("language", ""), "ger");
         EXPECT_EQ(audio[1]["tags"].value("handler_name", ""), "Desktop");
     }},
    {"two-audio-tracks-from-mp4",
     join({PICTURE,
           {"-f",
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
            "title=Desktop"},
           X264,
           {"-c:a", "aac"}}),
     Quality::low,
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
     join({PICTURE,
           {"-f", "lavfi", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000", "-t", "1"},
           X264,
           {"-c:a", "aac"}}),
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         // 5.1 is five channels and a low-frequency one: six in a single track, neither mixed down
         // nor split up.
         EXPECT_EQ(audio[0]["channels"], 6);
     }},
    {"ten-bit-at-high", join({PICTURE, X264, {"-pix_fmt", "yuv420p10le"}}), Quality::high,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // Contains compares whole notes, not parts of them, so a change to the plan's wording has
         // to be made here as well.
         EXPECT_THAT(r.notes, Contains("10-bit source: writing DNxHR HQX instead of HQ."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["profile"], "DNXHR HQX");
         EXPECT_EQ(video[0]["pix_fmt"], "yuv422p10le");
     }},
    {"smaller-than-dnxhr-takes",
     {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25:duration=1", "-c:v", "libx264", "-preset",
      "ultrafast"},
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Scaling 160x96 up to 320x192."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // Both sides are doubled, which keeps the 5:3 shape: 160x96 becomes 320x192.
         EXPECT_EQ(video[0]["width"], 320);
         EXPECT_EQ(video[0]["height"], 192);
     }},
    {"odd-size",
     {"-f", "lavfi", "-i", "testsrc2=size=321x241:rate=25:duration=1", "-c:v", "libx264", "-preset",
      "ultrafast", "-pix_fmt", "yuv444p"},
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // Odd sides go down to the next even number, 321 to 320 and 241 to 240. The source is
         // 4:4:4 because 4:2:0 H.264 cannot hold odd sizes.
         EXPECT_EQ(video[0]["width"], 320);
         EXPECT_EQ(video[0]["height"], 240);
     }},
    {"non-square-pixels",
     join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-vf", "setsar=4/3"}, X264}),
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // Pixels 4/3 as wide as they are high make 320 columns cover 426.67 square ones, taken
         // down to the even 426. The height stays.
         EXPECT_EQ(video[0]["width"], 426);
         EXPECT_EQ(video[0]["height"], 240);
         // An absent ratio, "0:1" (unknown) and "1:1" all leave the pixels square for a player.
         EXPECT_THAT(video[0].value("sample_aspect_ratio", "1:1"), ::testing::AnyOf("1:1", "0:1"));
     }},
    {"interlaced",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50:duration=1", "-vf",
      "tinterlace=mode=interleave_top,setfield=tff", "-c:v", "libx264", "-preset", "ultrafast", "-flags",
      "+ildct+ilme"},
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Deinterlacing."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // The source weaves 50 pictures a second into 25 interlaced frames. A deinterlacer that
         // emits a frame per field would show 50/1 here.
         EXPECT_EQ(video[0]["r_frame_rate"], "25/1") << "one frame per frame, the rate kept";
         auto [progressive, all] = progressive_frames(r.path);
         // Guards the next check, which 0 of 0 would pass. With 25 decided frames, integer
         // division asks for at least 18 progressive ones.
         EXPECT_GT(all, 0);
         // idet needs a few frames of history, so a handful stay undecided or misread.
         EXPECT_GE(progressive, all * 3 / 4) << "combing left in the frames";
     }},
    {"untagged-hd", join({{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=0.4"}, X264}),
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt709");
         EXPECT_EQ(video[0].value("color_transfer", ""), "bt709");
         EXPECT_EQ(video[0].value("color_range", ""), "tv");
     }},
    {"variable-frame-rate",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-vf",
      "settb=1/90000,setpts=N/30/TB+if(eq(mod(N\\,3)\\,0)\\,0.02/TB\\,0)", "-fps_mode", "passthrough",
      "-enc_time_base", "1/90000", "-c:v", "libx264", "-preset", "ultrafast", "-video_track_timescale",
      "90000"},
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // Every third frame comes 0.02 s late, so times run 0.0200, 0.0333, 0.0667, 0.1200,
         // 0.1333 and the gaps repeat as 0.0133, 0.0333, 0.0533. Their middle value and their mean
         // are both 1/30 s, hence 30.
         EXPECT_THAT(r.notes, Contains("Variable frame rate: writing 30 constant."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["r_frame_rate"], "30/1");
         EXPECT_EQ(video[0]["avg_frame_rate"], "30/1") << "not constant";
     },
     ".mp4"},
    {"odd-constant-rate",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=26910000/900721:duration=2", "-c:v", "libx264",
      "-preset", "ultrafast", "-video_track_timescale", "90000"},
     Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         // 26910000/900721 is about 29.876, shown as 29.88. Of the nearby standard rates,
         // 30000/1001 (29.970) is closer than 30.
         EXPECT_THAT(r.notes, Contains("Non-standard frame rate 29.88: writing 30000/1001."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0]["r_frame_rate"], "30000/1001");
         EXPECT_EQ(video[0]["avg_frame_rate"], "30000/1001");
     },
     ".mp4"},
    {"hdr-hlg-phone-clip",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le", "-c:v",
      "libx265", "-x265-params",
      "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc", "-color_primaries",
      "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
     Quality::medium,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("HDR (HLG): converting to SDR BT.709."));
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_transfer", ""), "bt709");
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt709");
         EXPECT_EQ(video[0].value("color_range", ""), "tv");
         // The 10-bit source comes out with 8 bits at medium; the PQ row below asks for high and
         // keeps 10.
         EXPECT_EQ(video[0]["pix_fmt"], "yuv422p");
     },
     ".mp4"},
    {"hdr-pq-at-high",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le", "-c:v",
      "libx265", "-x265-params", "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
      "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
     Quality::high,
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
     join({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=0.4"}, X264}), Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         // These are the tags of 625-line, 25 fps television. The 720x480 row at 30000/1001
         // expects the 525-line ones instead, and the 720p row BT.709.
         EXPECT_EQ(video[0].value("color_primaries", ""), "bt470bg");
         EXPECT_EQ(video[0].value("color_space", ""), "bt470bg");
     }},
    {"untagged-ntsc-sd",
     join({{"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=0.4"}, X264}), Quality::low,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto video = of_type(out, "video");
         ASSERT_EQ(video.size(), 1u);
         EXPECT_EQ(video[0].value("color_primaries", ""), "smpte170m");
         EXPECT_EQ(video[0].value("color_space", ""), "smpte170m");
     }},
    {"field-recorder-24-bit-at-high",
     join({PICTURE, {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000"}, X264, {"-c:a", "pcm_s24le"}}),
     Quality::high,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         EXPECT_EQ(audio[0]["codec_name"], "pcm_s24le");
     },
     ".mov"},
    {"float-sound-at-medium",
     join({PICTURE, {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000"}, X264, {"-c:a", "pcm_f32le"}}),
     Quality::medium,
     [](const json& out, const Converted& r) {
         expect_converted(r);
         EXPECT_THAT(r.notes, Contains("Audio deeper than 16 bits: writing 16-bit PCM at medium (high and "
                                       "archive keep 24 bits)."));
         auto audio = of_type(out, "audio");
         ASSERT_EQ(audio.size(), 1u);
         EXPECT_EQ(audio[0]["codec_name"], "pcm_s16le");
     },
     ".mov"},
    {"with-timecode", join({PICTURE, X264, {"-timecode", "01:00:00:00"}}), Quality::low,
     [](const json&, const Converted& r) { expect_converted(r); }},
    {"audio-with-a-gap",
     join({PICTURE,
           {"-f", "lavfi", "-i", "sine=duration=0.5", "-af", "asetpts=PTS+gte(T\\,0.25)*0.5/TB"},
           X264,
           {"-c:a", "flac"}}),
     Quality::low,
     [](const json& out, const Converted& r) {
         // Half a second of tone is cut at about 0.25 s and its rest moved 0.5 s later: sound to
         // 0.25, nothing to 0.75, sound to 1.0. With the gap dropped the track would last 0.5 s;
         // the limit of 0.95 leaves room for whole audio frames.
         expect_converted(r);
         auto audio = of_type(out, "audio");
         auto video = of_type(out, "video");
         ASSERT_EQ(audio.size(), 1u);
         ASSERT_EQ(video.size(), 1u);
         // The gap is filled with silence, so what follows it stays in place.
         EXPECT_GE(seconds_of(audio[0]), 0.95);
     }},
    {"cover-art-only",
     {"-f",
      "lavfi",
      "-i",
      "sine=duration=1",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=64x64:duration=0.04",
      "-map",
      "0",
      "-map",
      "1",
      "-c:a",
      "libmp3lame",
      "-c:v",
      "png",
      "-disposition:v",
      "attached_pic",
      "-frames:v",
      "1"},
     Quality::low,
     [](const json& out, const Converted& r) {
         // ffprobe lists the cover as a video stream, so a file can have one and still be refused
         // for having no video. The parentheses keep the comma inside the braces from splitting
         // the macro's arguments.
         EXPECT_EQ(r.refusal, (Failure{FailureKind::no_video, plan::NO_VIDEO}));
         EXPECT_TRUE(out.is_null()) << "something was written";
     },
     ".mp3"},
};

INSTANTIATE_TEST_SUITE_P(Sources, Footage, ::testing::ValuesIn(SOURCES), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest takes letters, digits and underscores in these names, so "surround-5.1" turns
    // into "surround_5_1". The cast matters because isalnum is undefined for negative char values.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// The mean luma of a region of the first frame, in 8-bit code values; the whole frame when no
// region is given.
double mean_luma(const std::string& path, const std::string& region = "") {
    // signalstats attaches the average to the frame and metadata=print logs it, which is why
    // stderr is searched. The region is crop's width:height:x:y. The figure is on the scale of the
    // file's own bit depth, so it compares with 8-bit limits just for 8-bit files.
    const std::string measure = "signalstats,metadata=print:key=lavfi.signalstats.YAVG";
    auto r = test_support::run({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-vf",
                                region.empty() ? measure : "crop=" + region + "," + measure, "-frames:v", "1",
                                "-an", "-f", "null", "-"});
    std::smatch m;
    // No average is below zero, so -1 cannot be mistaken for a reading, and it fails the limits
    // the test sets.
    if (!std::regex_search(r.err, m, std::regex("lavfi\\.signalstats\\.YAVG=([0-9.]+)"))) return -1;
    return std::stod(m[1]);
}

// One transfer name feeds both zscale and the stream's colour tag, so the pixels and what the file
// says of them agree.
struct HdrCase {
    std::string name;
    std::string transfer;
};

// An HDR grade of an SDR master, its white at HDR reference white (203 nits), tone-mapped back:
// the editor should see the master's brightness, not a dim and muted copy.
TEST(ToneMap, HdrLandsAtItsSdrMastersLevels) {
    TempDir work;
    // Stored as FFV1, which is lossless, so the levels measured from it are those the filters
    // drew.
    const std::string master = work.file("master.mkv");
    // A white patch, top right, over a picture of ordinary colours.
    test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=0.12", "-vf",
                                  "hue=s=0.6,drawbox=x=250:y=10:w=60:h=60:color=white:t=fill,format=yuv420p",
                                  "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                  "-color_range", "tv", "-c:v", "ffv1", master});
    // The 40x40 region starts at 260,20, inside the 60x60 box at 250,10. Ten pixels of white on
    // every side keep blurred edges out of the mean.
    const std::string white_patch = "40:40:260:20";
    const double master_mean = mean_luma(master);
    ASSERT_GT(master_mean, 0);
    const HdrCase cases[] = {{"HLG", "arib-std-b67"}, {"PQ", "smpte2084"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string graded = work.file(c.name + ".mkv");
        // npl=203 ties SDR white to 203 nits when zscale applies the HDR curve. The low CRF keeps
        // coding loss small beside the tolerances below.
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
        // A new directory for each curve, because convert() writes to the same file name each
        // time.
        TempDir out;
        auto converted = convert(graded, out, Quality::medium);
        expect_converted(converted);
        // White is 235 in limited-range 8-bit video, so 220 allows a loss of 15 codes.
        EXPECT_GE(mean_luma(converted.path, white_patch), 220) << "reference white is not SDR white";
        // The tolerance grows with the master: a mean of 100 would allow 88 to 112. It judges the
        // whole picture, where the patch above speaks for white alone.
        EXPECT_NEAR(mean_luma(converted.path), master_mean, 0.12 * master_mean);
    }
}

}  // namespace

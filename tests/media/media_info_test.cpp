// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe's document read into plain values: odd documents, a stand-in ffprobe for the failures
// the real one cannot show, and the real one for the rest.
#include "media/media_info.h"
#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stop_token>

#include "fake_tools.h"
#include "media/tool_runner.h"
#include "support.h"

using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Covers the reading of ffprobe's JSON and the probe around it, from the inside out. The parser is
// fed documents directly, and summary folds what it returns, values or failure, into one line that
// a table row can hold. Some Probe tests then start core-cli with a fake ffprobe, steered by
// environment variables, that records its arguments in a file. The others call media::probe in
// this process on real files, to see which reader answered and what is kept for the log.
std::string seconds_text(std::optional<double> seconds) {
    if (!seconds) return "none";
    std::ostringstream text;
    // A stream prints up to six significant digits without trailing zeros, so 12.5 stays "12.5"
    // and 7 stays "7"; std::to_string would give 12.500000.
    text << *seconds;
    return text.str();
}

// An unknown side prints as "?", which keeps a missing width apart from a width of 0.
std::string size_text(const media::VideoStream& v) {
    auto side = [](std::optional<int> n) { return n ? std::to_string(*n) : std::string("?"); };
    return side(v.width) + "x" + side(v.height);
}

// One line for everything a case may get wrong.
std::string summary(const std::variant<media::MediaInfo, media::Failure>& result) {
    // Only the internal kind is named, as that is the one the parser's failures are expected to
    // have; a row would show another kind as "other".
    if (const auto* failure = std::get_if<media::Failure>(&result))
        return std::string(failure->kind == media::FailureKind::internal ? "internal" : "other") + ": " +
               failure->message;
    const auto& info = std::get<media::MediaInfo>(result);
    std::string text = "video=";
    for (const auto& v : info.video) {
        text += std::to_string(v.index) + ":" + v.codec_name + ":" + size_text(v);
        // Printed only when it is not 0, so a line does not tell a rotation of 0 from none given.
        if (v.rotation) text += "@" + std::to_string(v.rotation);
        if (v.attached_pic) text += ":cover";
        // The space follows each stream, which is why a document without streams reads
        // "video=audio=main=none".
        text += " ";
    }
    text += "audio=";
    for (const auto& a : info.audio) {
        text += std::to_string(a.index) + ":" + a.codec_name + ":" + std::to_string(a.channels) +
                "ch:" + std::to_string(a.sample_rate) + "Hz";
        if (!a.language.empty()) text += ":" + a.language;
        if (!a.title.empty()) text += ":" + a.title;
        text += " ";
    }
    // Null when no stream qualifies. With cover art at index 0 and a video at index 2 the line
    // says main=2.
    const media::VideoStream* main = info.main_video();
    text += "main=" + (main ? std::to_string(main->index) : std::string("none")) + " packets=";
    for (double t : info.main_video_packet_times) text += seconds_text(t) + ",";
    // The reason is empty when there is a duration, so those lines end in "why=".
    return text + " duration=" + seconds_text(info.duration) + " why=" + info.no_duration_why;
}

const std::string INTERNAL = "internal: ";
// What a document without usable content gives: null, an empty object, streams that are text and a
// format that is text all end here. It is a result without a duration, not a failure.
const std::string NO_STREAMS =
    "video=audio=main=none packets= duration=none why=ffprobe gave no duration: ''";

struct ProbeDocumentCase {
    std::string name;
    std::string document;
    std::string expected;  // a summary; one that ends in ": " is the start of a failure
};

// The rows fix how forgiving the parser is. A container of the wrong type counts as absent, and a
// field of the wrong type as not given. Numbers may come as text and text as numbers. A stream
// that is not an object fails the whole document, even after a good one, while such an entry among
// the packets or the side data is passed over. Missing indexes and channel counts read as 0.
TEST(ParseMediaInfo, ReadsOddDocumentsOrSaysWhyNot) {
    // clang-format off
    const ProbeDocumentCase cases[] = {
        {"not JSON at all", "not json", INTERNAL + "ffprobe's output is not JSON: "},
        {"no text", "", INTERNAL + "ffprobe's output is not JSON: "},
        {"a document cut short", R"({"streams": [{"index": 0,)", INTERNAL + "ffprobe's output is not JSON: "},
        {"a list, not an object", "[1]", INTERNAL + "ffprobe's output is a JSON array, not an object: [1]"},
        {"a number, not an object", "42", INTERNAL + "ffprobe's output is a JSON number, not an object: 42"},
        {"a stream that is a number", R"({"streams": [5]})",
         INTERNAL + "A stream in ffprobe's output is a JSON number, not an object: 5"},
        {"a good stream, then one that is text", R"({"streams": [{"codec_type": "video"}, "x"]})",
         INTERNAL + "A stream in ffprobe's output is a JSON string, not an object: \"x\""},
        {"null", "null", NO_STREAMS},
        {"an empty object", "{}", NO_STREAMS},
        {"streams that are no list", R"({"streams": "abc"})", NO_STREAMS},
        {"no fields at all", R"({"streams": [{}, {"codec_type": "video"}, {"codec_type": "audio"}]})",
         "video=0::?x? audio=0::0ch:0Hz main=0 packets= duration=none why=ffprobe gave no duration: ''"},
        {"numbers given as strings",
         R"({"streams": [{"index": "3", "codec_type": "video", "codec_name": "h264", "width": "1920",)"
         R"( "height": "1080", "disposition": {"attached_pic": "0"}, "tags": {"rotate": "90"}},)"
         R"( {"index": "4", "codec_type": "audio", "codec_name": "aac", "channels": "2",)"
         R"( "sample_rate": "48000"}], "format": {"duration": "12.5"}})",
         "video=3:h264:1920x1080@90 audio=4:aac:2ch:48000Hz main=3 packets= duration=12.5 why="},
        {"text where numbers belong",
         R"({"streams": [{"codec_type": "video", "width": "wide", "height": null},)"
         R"( {"codec_type": "audio", "channels": [2], "sample_rate": "N/A"}]})",
         "video=0::?x? audio=0::0ch:0Hz main=0 packets= duration=none why=ffprobe gave no duration: ''"},
        {"a number where ffprobe gives text", R"({"format": {"duration": 7}})",
         "video=audio=main=none packets= duration=7 why="},
        {"a duration of N/A", R"({"format": {"duration": "N/A"}})",
         "video=audio=main=none packets= duration=none why=ffprobe gave no duration: 'N/A'"},
        {"a duration that is an object", R"({"format": {"duration": {}}})",
         "video=audio=main=none packets= duration=none why=ffprobe gave no duration: '{}'"},
        {"a format that is no object", R"({"format": "x"})", NO_STREAMS},
        {"tags, dispositions and side data of the wrong type",
         R"({"streams": [{"index": 1, "codec_type": "video", "tags": 5, "disposition": [1],)"
         R"( "side_data_list": {"rotation": 90}}, {"index": 2, "codec_type": "audio", "tags": "deu"}]})",
         "video=1::?x? audio=2::0ch:0Hz main=1 packets= duration=none why=ffprobe gave no duration: ''"},
        {"the display matrix before the rotate tag",
         R"({"streams": [{"codec_type": "video", "side_data_list": [{"side_data_type": "x"}, 7,)"
         R"( {"rotation": -90}], "tags": {"rotate": "180"}}]})",
         "video=0::?x?@-90 audio=main=0 packets= duration=none why=ffprobe gave no duration: ''"},
        {"cover art, then the video; subtitles, data and untyped streams left out",
         R"({"streams": [{"index": 0, "codec_type": "video", "disposition": {"attached_pic": 1}},)"
         R"( {"index": 1, "codec_type": "subtitle"}, {"index": 2, "codec_type": "video"},)"
         R"( {"index": 3, "codec_type": "data"}, {"index": 4},)"
         R"( {"index": 5, "codec_type": "audio", "tags": {"language": "deu", "title": "Desktop"}}]})",
         "video=0::?x?:cover 2::?x? audio=5::0ch:0Hz:deu:Desktop main=2 packets= duration=none"
         " why=ffprobe gave no duration: ''"},
        {"packets of the main video only, timed ones, in file order",
         R"({"streams": [{"index": 0, "codec_type": "video", "disposition": {"attached_pic": 1}},)"
         R"( {"index": 1, "codec_type": "video"}],)"
         R"( "packets": [{"stream_index": 0, "pts_time": "0"}, {"stream_index": 1, "pts_time": "0.08"},)"
         R"( {"stream_index": "1", "pts_time": "0.04"}, {"stream_index": 1, "pts_time": "N/A"},)"
         R"( {"stream_index": 1}, 5, {"pts_time": "1"}, {"stream_index": 1, "pts_time": 0.12}]})",
         "video=0::?x?:cover 1::?x? audio=main=1 packets=0.08,0.04,0.12, duration=none"
         " why=ffprobe gave no duration: ''"},
        {"packets that are no list", R"({"streams": [{"codec_type": "video"}], "packets": {"a": 1}})",
         "video=0::?x? audio=main=0 packets= duration=none why=ffprobe gave no duration: ''"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Packet times appear in the order of the document, such as 0.08,0.04,0.12; the parser
        // does not sort them, so code that measures spacing has to.
        const std::string got = summary(media::parse_media_info(c.document));
        // Such rows stop where the JSON library's own wording begins, which the test does not fix.
        if (c.expected.ends_with(": "))
            EXPECT_THAT(got, StartsWith(c.expected));
        else
            EXPECT_EQ(got, c.expected);
    }
}

// A stream as ffprobe 6 prints it, every field the plan and the frame rate read.
TEST(ParseMediaInfo, ReadsEveryFieldOfAStreamAsFfprobeWritesIt) {
    // Fields that could be mixed up have different values: the stream lasts 4.004 s and the format
    // 4.01, and their start times differ as well. Swapping two of them in the parser would
    // therefore show.
    auto result = media::parse_media_info(R"({"streams": [
        {"index": 0, "codec_name": "hevc", "profile": "Main 10", "codec_type": "video", "width": 3840,
         "height": 2160, "pix_fmt": "yuv420p10le", "field_order": "progressive", "color_range": "tv",
         "color_space": "bt2020nc", "color_transfer": "smpte2084", "color_primaries": "bt2020",
         "sample_aspect_ratio": "1:1", "r_frame_rate": "60000/1001", "avg_frame_rate": "59940/1000",
         "bits_per_raw_sample": "10", "duration": "4.004000", "start_time": "10.012000",
         "disposition": {"default": 1, "attached_pic": 0},
         "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 180}]},
        {"index": 1, "codec_name": "pcm_s24le", "codec_type": "audio", "codec_tag_string": "in24",
         "sample_fmt": "s32", "sample_rate": "48000", "channels": 6, "channel_layout": "5.1",
         "bits_per_raw_sample": "24", "bits_per_sample": 24, "tags": {"language": "fra", "title": "Voix"}}],
        "format": {"duration": "4.010000", "start_time": "9.989978",
                   "tags": {"creation_time": "2024-05-01T09:30:00.000000Z"}}})");
    // On a failure the summary puts the parser's message into the test's output.
    ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(result)) << summary(result);
    const auto& info = std::get<media::MediaInfo>(result);
    // Must be an ASSERT, as the next line takes the first element.
    ASSERT_EQ(info.video.size(), 1u);
    const auto& v = info.video[0];
    EXPECT_EQ(v.codec_name, "hevc");
    EXPECT_EQ(v.profile, "Main 10");
    EXPECT_EQ(v.width, 3840);
    EXPECT_EQ(v.height, 2160);
    EXPECT_EQ(v.pix_fmt, "yuv420p10le");
    EXPECT_EQ(v.field_order, "progressive");
    EXPECT_EQ(v.color_range, "tv");
    EXPECT_EQ(v.color_space, "bt2020nc");
    EXPECT_EQ(v.color_transfer, "smpte2084");
    EXPECT_EQ(v.color_primaries, "bt2020");
    EXPECT_EQ(v.sample_aspect_ratio, "1:1");
    // Both rates stay text, unreduced: 59940/1000 is not shortened.
    EXPECT_EQ(v.r_frame_rate, "60000/1001");
    EXPECT_EQ(v.avg_frame_rate, "59940/1000");
    // ffprobe writes this one as text, "10", and it has to arrive as a number.
    EXPECT_EQ(v.bits_per_raw_sample, 10);
    // Exact comparison works because the text 4.004000 and the literal 4.004 are rounded to the
    // same double.
    EXPECT_EQ(v.duration, 4.004);
    EXPECT_EQ(v.start_time, 10.012);
    // Comes from the display matrix, as this stream has no rotate tag.
    EXPECT_EQ(v.rotation, 180);
    EXPECT_FALSE(v.attached_pic);
    ASSERT_EQ(info.audio.size(), 1u);
    const auto& a = info.audio[0];
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.codec_name, "pcm_s24le");
    EXPECT_EQ(a.codec_tag_string, "in24");
    EXPECT_EQ(a.sample_fmt, "s32");
    EXPECT_EQ(a.sample_rate, 48000);
    EXPECT_EQ(a.channels, 6);
    EXPECT_EQ(a.channel_layout, "5.1");
    // Given as text here and as a number in bits_per_sample; both forms must be read. The sample
    // format is s32 because FFmpeg holds 24-bit samples in 32 bits.
    EXPECT_EQ(a.bits_per_raw_sample, 24);
    EXPECT_EQ(a.bits_per_sample, 24);
    EXPECT_EQ(a.language, "fra");
    EXPECT_EQ(a.title, "Voix");
    EXPECT_EQ(info.duration, 4.01);
    EXPECT_EQ(info.start_time, 9.989978);
    // Kept as the text in the file, not turned into a time.
    EXPECT_EQ(info.creation_time, "2024-05-01T09:30:00.000000Z");
}

// The command a tool's failure names, as the fake recorded it.
std::string recorded_command(const TempDir& dir) {
    return tool_runner::describe_command(
        text::split_lines(test_support::read_file(dir.file("ffprobe.args"))));
}

struct ProbeCase {
    std::string name;
    // Added to the defaults that the loop fills in; a value set here wins over them.
    test_support::Env env;
    // Compared whole, so an empty text demands that nothing at all is printed there.
    std::string expected_err;     // what the caller shows of ffprobe's stderr
    std::string expected_result;  // "{cmd}" stands for the command; one ending in ": " is a start
};

// FFPROBE_PATH is read when a program starts: each case runs core-cli, which probes as a
// conversion does and prints the result, and ffprobe's stderr line if there is one.
TEST(Probe, GivesFailuresAsValuesAndPrintsNothingItself) {
    // Three directories, because two of them must end up empty: the fake and its record of
    // arguments go here, while `work` is the current directory and `state` the place for a
    // program's state. Sharing one would hide a log that the probe had written.
    TempDir dir;
    TempDir work;
    TempDir state;
    // One script serves all rows; what it prints and how it ends comes from the FAKE_ variables of
    // the row.
    std::string fake = test_support::write_fake_tool(dir, "ffprobe");
    // clang-format off
    const ProbeCase cases[] = {
        {"ffprobe missing", {{"FFPROBE_PATH", dir.file("none")}}, "",
         "failure missing_tool: Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH."},
        {"ffprobe fails, its noise left out", {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "bad\\nmpp_soc\\n"}},
         "ffprobe Stderr: bad\n",
         "failure tool_failed: Error: Cannot read 'clip.mp4': bad"},
        {"ffprobe fails with noise only", {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "x mpp_platform\\n"}}, "",
         "failure tool_failed: Error: Cannot read 'clip.mp4': ffprobe ended with exit status 1"},
        {"output that is no JSON", {{"FAKE_STDOUT", "oops"}, {"FAKE_STDERR", "warning\\n"}},
         "ffprobe Stderr: warning\n", "failure internal: ffprobe's output is not JSON: "},
        {"a name in Latin-1 in the output", {{"FAKE_STDOUT", R"({"streams": [], "format": {"filename": "caf\351.mp4", )"
                                                             R"("duration": "2.5"}})"}}, "",
         "video=audio=main=none packets=0 duration=2.5 why="},
        {"a document", {{"FAKE_STDOUT", R"({"streams": [{"index": 0, "codec_type": "video", "width": 2, "height": 4,)"
                                        R"( "disposition": {"attached_pic": 1}}, {"index": 1, "codec_type": "audio",)"
                                        R"( "codec_name": "flac", "tags": {}}, {"index": 2, "codec_type": "video",)"
                                        R"( "codec_name": "h264", "width": 8, "height": 6}],)"
                                        R"( "packets": [{"stream_index": 2, "pts_time": "0.5"}],)"
                                        R"( "format": {"duration": "2.5"}})"},
                        {"FAKE_STDERR", "mpp_soc\\nchatter\\n"}},
         "ffprobe Stderr: chatter\n",
         "video=0::2x4:cover 2:h264:8x6 audio=1:flac:0ch:0Hz main=2 packets=1 duration=2.5 why="},
        {"no duration", {{"FAKE_STDOUT", R"({"streams": [], "format": {"duration": "N/A"}})"}}, "",
         "video=audio=main=none packets=0 duration=none why=ffprobe gave no duration: 'N/A'"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the table is const and the defaults differ in no way between rows.
        test_support::Env env = c.env;
        // Adds the entry only if the row has none, so "ffprobe missing" keeps its path to a tool
        // that does not exist.
        env.try_emplace("FFPROBE_PATH", fake);
        env.try_emplace("FAKE_ARGS_DIR", dir.path());
        env.try_emplace("XDG_STATE_HOME", state.path());
        // The record of the row before must not be taken for this one's. Removing a file that is
        // not there is no error.
        std::filesystem::remove(dir.file("ffprobe.args"));
        // No clip.mp4 exists in `work`: the fake answers without opening it. The line that
        // core-cli prints resembles summary's, but gives the number of packets instead of their
        // times.
        auto r = test_support::run({VC_CORE_CLI, "source", "clip.mp4"}, env, work.path());
        // Holds for the failing rows too: the program reports a failed probe as its result and
        // still ends with status 0.
        ASSERT_EQ(r.status, 0) << r.err;
        // Lines with the mpp_ noise are gone from what is shown: "bad" is left of two lines, and
        // from "x mpp_platform" alone nothing is, so that failure names the exit status instead.
        EXPECT_EQ(r.err, c.expected_err);
        std::string expected = c.expected_result;
        if (auto at = expected.find("{cmd}"); at != std::string::npos)
            expected.replace(at, 5, recorded_command(dir));
        if (expected.ends_with(": "))
            EXPECT_THAT(r.out, StartsWith("=> " + expected));
        else
            EXPECT_EQ(r.out, "=> " + expected + "\n");
        // The caller keeps ffprobe's words; the probe writes no log, here or elsewhere.
        EXPECT_EQ(test_support::list_dir(work.path()), std::vector<std::string>{});
        // XDG_STATE_HOME pointed here, so a log kept in the user's state directory would have
        // turned up.
        EXPECT_EQ(test_support::list_dir(state.path()), std::vector<std::string>{});
    }
}

// Looks at the command line itself, read back from the fake's record. The fake answers "{}", which
// parses as a document without streams, so the run succeeds.
TEST(Probe, AsksForEveryStreamAndOnlyTheFirstMinuteOfPackets) {
    TempDir tools;
    TempDir work;
    std::string fake = test_support::write_fake_tool(tools, "ffprobe");
    // A name that begins with "-" reaches ffprobe as a path, not an option.
    auto r = test_support::run(
        {VC_CORE_CLI, "source", "-clip.mp4"},
        {{"FFPROBE_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}, {"FAKE_STDOUT", "{}"}}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The record holds one argument per line.
    auto args = text::split_lines(test_support::read_file(tools.file("ffprobe.args")));
    // Taking back() of an empty list would be undefined.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "./-clip.mp4");
    // In ffprobe's notation an interval from the start that lasts 60 seconds. It limits the
    // packets read, so a long source costs no more than its first minute.
    EXPECT_EQ(test_support::value_after(args, "-read_intervals"), "%+60");
    // "stream" without a list of fields asks for all of them, while packets are cut down to the
    // two fields that the timing needs.
    EXPECT_EQ(test_support::value_after(args, "-show_entries"),
              "packet=stream_index,pts_time:stream:format=duration,start_time:format_tags=creation_time");
    EXPECT_EQ(test_support::value_after(args, "-of"), "json");
    // Choosing a stream here would leave out the audio and the cover art, which the parsed result
    // also lists.
    EXPECT_EQ(test_support::value_after(args, "-select_streams"), std::nullopt);
}

// Without FFPROBE_PATH the libraries read a source. A file they cannot read goes to ffprobe, whose
// failure then stands, named by its cause; its command and words, and why ffprobe was asked, are
// for the log alone. A file that is not there goes to no ffprobe.
TEST(Probe, AFileNeitherReaderCanReadGivesItsCauseForTheLog) {
    TempDir work;
    test_support::write_file(work.file("notes.mp4"), "not a video\n");
    auto missing = media::probe(work.file("missing.mp4"));
    // Must be an ASSERT, as std::get would throw if the missing file had given a result.
    ASSERT_TRUE(std::holds_alternative<media::Failure>(missing.result));
    EXPECT_EQ(std::get<media::Failure>(missing.result).kind, media::FailureKind::missing_source);
    EXPECT_THAT(std::get<media::Failure>(missing.result).message, HasSubstr("No such file or directory"));
    // Shows that the search ended with the libraries; asking ffprobe as well could not find the
    // file either.
    EXPECT_EQ(missing.by, media::Probed::By::libraries);

    auto notes = media::probe(work.file("notes.mp4"));
    const auto* failure = std::get_if<media::Failure>(&notes.result);
    ASSERT_NE(failure, nullptr);
    // The libraries failed first, and the answer is ffprobe's, although both met the same text
    // file.
    EXPECT_EQ(notes.by, media::Probed::By::ffprobe);
    EXPECT_EQ(failure->kind, media::FailureKind::unreadable_source);
    EXPECT_THAT(failure->message, StartsWith("Error: Cannot read '" + work.file("notes.mp4") + "': "));
    // The reader's own words survive in brackets at the end of the cause, for whoever has to look
    // further.
    EXPECT_THAT(failure->cause, HasSubstr("(moov atom not found)"));
    EXPECT_THAT(failure->message, Not(HasSubstr("-show_entries")));
    // The command is kept in a field of its own, so it can be logged without reaching the message
    // that the user sees.
    EXPECT_THAT(notes.failed_command, StartsWith("Error running ffprobe: Command '"));
    EXPECT_THAT(notes.failed_command, HasSubstr("-show_entries"));
    EXPECT_THAT(notes.tool_output, HasSubstr(work.file("notes.mp4")));
    // stderr_line puts its label before the stripped output; the same form appears in the core-cli
    // rows above.
    EXPECT_EQ(media::stderr_line(notes), "ffprobe Stderr: " + text::strip(notes.tool_output));
    // Why the libraries gave up is kept next to ffprobe's failure, not replaced by it.
    EXPECT_THAT(notes.libraries_failed, HasSubstr("moov atom not found"));
}

TEST(Probe, AStopRequestGivesACancelledFailure) {
    std::stop_source stop;
    // Requested before the probe starts, so the outcome does not depend on how fast the file is
    // read.
    stop.request_stop();
    auto probed = media::probe(test_support::sample_media("silent.mp4"), stop.get_token());
    const auto* failure = std::get_if<media::Failure>(&probed.result);
    ASSERT_NE(failure, nullptr);
    // A kind of its own, so a caller can tell a stop from a file that cannot be read.
    EXPECT_EQ(failure->kind, media::FailureKind::cancelled);
}

TEST(Probe, ReadsARealClipAndItsPacketTimes) {
    auto probed = media::probe(test_support::sample_media("small.mp4"));
    ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(probed.result));
    const auto& info = std::get<media::MediaInfo>(probed.result);
    // Checked once here, since the lines below follow the pointer without asking again.
    ASSERT_NE(info.main_video(), nullptr);
    EXPECT_EQ(info.main_video()->width, 320);
    EXPECT_EQ(info.main_video()->height, 240);
    EXPECT_EQ(info.main_video()->r_frame_rate, "25/1");
    ASSERT_EQ(info.audio.size(), 1u);
    EXPECT_EQ(info.audio[0].codec_name, "aac");
    EXPECT_GT(info.audio[0].sample_rate, 0);
    // The duration is optional and is read on the next line.
    ASSERT_TRUE(info.duration);
    EXPECT_NEAR(*info.duration, 0.2, 0.05);
    // 0.2 s at 25 frames a second.
    EXPECT_EQ(info.main_video_packet_times.size(), 5u);

    // The quick form returns the same kind of result without packet times, so it serves callers
    // that need no frame timing.
    auto quick = media::probe_streams(test_support::sample_media("small.mp4"));
    ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(quick.result));
    EXPECT_TRUE(std::get<media::MediaInfo>(quick.result).main_video_packet_times.empty()) << "packets read";
    // Both ways of probing must agree on the length exactly, so leaving out the packets may not
    // change where the duration comes from.
    EXPECT_EQ(std::get<media::MediaInfo>(quick.result).duration, info.duration);
}

}  // namespace

/*
 * Checks the utils helpers, largely from tables of inputs and expected results. Path, number,
 * line, folder and progress helpers are called directly. The probes are tested in two ways: in
 * this process with the real ffprobe on two generated clips shared by a fixture, and through the
 * VC_CORE_CLI program, whose stdout gives the result after "=> " and whose stderr gives the
 * console lines. In the second way a fake ffprobe usually stands in, steered by FAKE_ variables in
 * the child's environment, and it records its arguments for the tests to read back. The last test
 * has two threads print at once and looks for mixed lines.
 */
#include "utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_tools.h"
#include "media_info.h"
#include "support.h"
#include "tool_runner.h"

using test_support::Env;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The output folder is given as a user might type it; the expected path keeps that spelling even
// where the folders are compared in a tidied form.
struct PathCase {
    std::string input;
    std::string output_dir;
    std::string expected;
};

// The recoded_ prefix appears when the input's folder and the output folder are the same text once
// made absolute and cleaned of ".", ".." and repeated separators. "/home/u/Out/../Videos" becomes
// "/home/u/Videos", so a clip from there gets the prefix, while "/TMP" and "/tmp" differ by case
// and give none. Only the last extension is dropped, and a name's leading dots do not start one:
// ".mp4" stays whole, "a.b.mp4" becomes "a.b".
TEST(GenerateOutputPath, GivesEveryWorkedExample) {
    // Relative paths and the empty output folder are resolved against the working directory, so it
    // has to be fixed: "/tmp/clip.mp4" with "" earns its prefix only because the test stands in
    // /tmp.
    test_support::ScopedChdir in_tmp("/tmp");
    const PathCase cases[] = {
        {"/home/u/Videos/clip.mp4", "/home/u/Out", "/home/u/Out/clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Videos", "/home/u/Videos/recoded_clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Videos/", "/home/u/Videos/recoded_clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Out/../Videos",
         "/home/u/Out/../Videos/recoded_clip_DR_compatible.mov"},
        // A link to the input's folder is another text, so no prefix.
        {"/home/u/Videos/clip.mp4", "/home/u/Link", "/home/u/Link/clip_DR_compatible.mov"},
        {"/home/u/Videos/a.b.mp4", "/home/u/Out", "/home/u/Out/a.b_DR_compatible.mov"},
        {"/home/u/Videos/archive.tar.gz", "/home/u/Out", "/home/u/Out/archive.tar_DR_compatible.mov"},
        {"/home/u/Videos/clip", "/home/u/Out", "/home/u/Out/clip_DR_compatible.mov"},
        {"/home/u/Videos/.mp4", "/home/u/Out", "/home/u/Out/.mp4_DR_compatible.mov"},
        {"/home/u/Videos/.hidden.mp4", "/home/u/Out", "/home/u/Out/.hidden_DR_compatible.mov"},
        {"/home/u/Videos/a.", "/home/u/Out", "/home/u/Out/a_DR_compatible.mov"},
        {"clip.mp4", ".", "./recoded_clip_DR_compatible.mov"},
        {"clip.mp4", "", "recoded_clip_DR_compatible.mov"},
        {"sub/clip.mp4", "./sub/", "./sub/recoded_clip_DR_compatible.mov"},
        {"/clip.mp4", "/", "/recoded_clip_DR_compatible.mov"},
        {"/home/u/Out/yt_dlp_downloaded_video.mp4", "/home/u/Out",
         "/home/u/Out/recoded_yt_dlp_downloaded_video_DR_compatible.mov"},
        // Relative against the working folder, repeated separators and ".." at the root.
        {"/tmp/clip.mp4", "", "recoded_clip_DR_compatible.mov"},
        {"/tmp//x/../clip.mp4", "/../tmp/", "/../tmp/recoded_clip_DR_compatible.mov"},
        {"/TMP/clip.mp4", "/tmp", "/tmp/clip_DR_compatible.mov"},
        // Only dots before the last dot: no extension to drop.
        {"/v/..mp4", "/o", "/o/..mp4_DR_compatible.mov"},
        {"/v/...", "/o", "/o/..._DR_compatible.mov"},
        {"/v/a..b", "/o", "/o/a._DR_compatible.mov"},
        {"/tmp/sub/..//clip.mp4", "/tmp/./", "/tmp/./recoded_clip_DR_compatible.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output_dir);
        EXPECT_EQ(utils::generate_output_path(c.input, c.output_dir), c.expected);
    }
    // The optional arguments are suffix, prefix and extension in that order: "p-" + "a" + "-s" +
    // ".mkv". The folders match here, so the given prefix is used in place of recoded_.
    EXPECT_EQ(utils::generate_output_path("/v/a.mp4", "/v", "-s", "p-", ".mkv"), "/v/p-a-s.mkv");
}

// Blanks and line ends around the number are allowed, but the rest must be one decimal number in
// full. Forms that strtod would take, such as "inf", "nan" and "0x10", are refused, and so is
// "1e999", which overflows a double. Nothing is returned for these, which keeps them apart from a
// true 0.
TEST(ParseSeconds, AcceptsPlainDecimalNumbersOnly) {
    // The table keeps its layout.
    // clang-format off
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"12.5\n", 12.5},    {"0", 0.0},          {"  -3 ", -3.0},     {"+4.", 4.0},
        {".5", 0.5},         {"1e3", 1000.0},     {"2.5E-1\r\n", 0.25}, {"", std::nullopt},
        {"\n", std::nullopt}, {"N/A", std::nullopt}, {"1 2", std::nullopt}, {"1,5", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
        {".", std::nullopt}, {"--1", std::nullopt}, {"1_000", std::nullopt}, {"1e999", std::nullopt},
    };
    // clang-format on
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(utils::parse_seconds(text), expected);
    }
}

TEST(SplitLines, EndsLinesAtEveryKindOfBreak) {
    using Lines = std::vector<std::string>;
    // CR LF is one break, so this gives four lines and no empty one between b and c.
    EXPECT_EQ(utils::split_lines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
    // A break ends a line rather than separating two, so the second line feed closes an empty line
    // and no third line follows it.
    EXPECT_EQ(utils::split_lines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(utils::split_lines(""), Lines{});
    EXPECT_EQ(utils::split_lines("a\r\nb\r", true), (Lines{"a\r\n", "b\r"}));
    // Breaks are matched from the left: the first CR is followed by another CR and stands alone,
    // the second pairs with the line feed.
    EXPECT_EQ(utils::split_lines("x\r\r\n", true), (Lines{"x\r", "\r\n"}));
}

// A folder given as a source stands for the video files directly in it, sorted by name.
TEST(Sources, AFolderGivesItsVideoFilesByExtensionSortedAndNothingHidden) {
    TempDir dir;
    const std::string folder = dir.file("card");
    std::filesystem::create_directories(folder + "/sub.mp4");  // a folder, whatever its name
    // Case does not matter in an extension ("b.MP4", "c.Mts"), but it must be the last one and
    // follow a dot, which rules out "archive.mp4.txt" and "mp4". The file inside sub.mp4 shows
    // that subfolders are not searched.
    for (const char* name : {"b.MP4", "a.mov", "c.Mts", "clip10.mkv", "clip2.mkv", ".hidden.mp4", "._b.MP4",
                             "notes.txt", "mp4", "archive.mp4.txt", "sub.mp4/inner.mp4"})
        test_support::write_file(folder + "/" + name, "x");
    // A link to a file counts under its own name and extension, while one whose target does not
    // exist is left out.
    std::filesystem::create_symlink(folder + "/a.mov", folder + "/link.webm");
    std::filesystem::create_symlink(folder + "/gone.mp4", folder + "/dangling.mp4");
    // The order is by characters and not by numeric value: clip10 comes before clip2 because '1'
    // sorts before '2'.
    const std::vector<std::string> expected = {folder + "/a.mov",     folder + "/b.MP4",
                                               folder + "/c.Mts",     folder + "/clip10.mkv",
                                               folder + "/clip2.mkv", folder + "/link.webm"};
    EXPECT_EQ(utils::video_files_in(folder), expected);

    // Files and missing paths stay as given, in order; an empty folder gives nothing.
    std::filesystem::create_directories(dir.file("empty"));
    // The first and last entries do not exist on disk, and the first has no video extension
    // either; both must still come through.
    std::vector<std::string> given = {dir.file("first.txt"), folder, dir.file("empty"),
                                      dir.file("missing.mp4")};
    // The folder's six files take its place in the list and the empty folder adds nothing, so four
    // given entries become eight.
    std::vector<std::string> sources = {dir.file("first.txt")};
    sources.insert(sources.end(), expected.begin(), expected.end());
    sources.push_back(dir.file("missing.mp4"));
    EXPECT_EQ(utils::expand_sources(given), sources);
}

// A block as ffmpeg 5.1 writes it every half second.
std::string progress_block(const std::string& out_time_us, const std::string& speed,
                           const std::string& end = "continue") {
    // Both time keys get the same number, since ffmpeg counts out_time_ms in microseconds as well.
    // The progress line comes last and closes the block; a block without it is not complete.
    return "frame=12\nfps=25.00\nstream_0_0_q=1.0\nbitrate=46000.0kbits/s\ntotal_size=9000000\n"
           "out_time_us=" +
           out_time_us + "\nout_time_ms=" + out_time_us + "\nout_time=00:00:00.000000\n" +
           "dup_frames=0\ndrop_frames=0\nspeed=" + speed + "\nprogress=" + end + "\n";
}

TEST(ReadProgress, TakesTheLastCompleteBlockAndLeavesOutValuesThatSayNothing) {
    TempDir dir;
    using R = utils::ProgressReading;
    const std::string earlier = progress_block("1000000", "1.5x");
    // Built by appending until the text has at least 1,000,000 bytes, so the block that counts
    // lies far from the start of the file.
    const std::string many_blocks = [&] {
        std::string s;
        while (s.size() < 1'000'000) s += earlier;
        return s;
    }();
    const std::string ended = progress_block("2500000", "2x", "end");
    // The key is there and the value has begun, but the line has no end. The block must not count
    // yet, so the expected reading is the earlier one: 1.0 s at 1.5x, not ended.
    const std::string half_written_end = ended.substr(0, ended.size() - 3);  // "...progress=e"
    struct Case {
        std::string why;
        std::string content;
        R expected;
    };
    // Times are microseconds divided by a million: 2500000 gives 2.5. N/A, a negative time and a
    // speed of 0x leave their field empty, whereas a time of 0 is kept as 0.0. When out_time_us is
    // present it decides alone, so its N/A leaves the time empty even though out_time_ms holds a
    // number.
    const Case cases[] = {
        {"a whole block", progress_block("2500000", "1.81x"), {2.5, 1.81, false}},
        {"the newest of several", earlier + progress_block("2500000", "2x"), {2.5, 2.0, false}},
        {"the last block of ffmpeg's run",
         earlier + progress_block("4000000", "0.996x", "end"),
         {4.0, 0.996, true}},
        {"speed padded as ffmpeg pads it", progress_block("2500000", "   3x"), {2.5, 3.0, false}},
        {"N/A at the start", progress_block("N/A", "N/A"), {}},
        {"a speed of 0x at the start", progress_block("0", "   0x"), {0.0, std::nullopt, false}},
        {"the huge negative time before the first frame", progress_block("-9223372036854775807", "N/A"), {}},
        {"the next block half-written",
         earlier + "frame=40\nfps=25.00\nout_time_us=99000000\nsp",
         {1.0, 1.5, false}},
        {"its last line half-written", earlier + half_written_end, {1.0, 1.5, false}},
        {"out_time_ms alone (microseconds too)",
         "out_time_ms=2500000\nspeed=1x\nprogress=continue\n",
         {2.5, 1.0, false}},
        {"out_time_us wins, N/A included", "out_time_us=N/A\nout_time_ms=2500000\nprogress=continue\n", {}},
        {"line ends of CR LF", "out_time_us=2500000\r\nspeed=1x\r\nprogress=end\r\n", {2.5, 1.0, true}},
        {"no block ended yet", "frame=1\nout_time_us=2500000\nspeed=1x\n", {}},
        {"an empty file", "", {}},
        {"not text", "out_time_us=25\xff\nprogress=continue\n", {}},
        {"a block after a megabyte of them",
         many_blocks + progress_block("2500000", "2x"),
         {2.5, 2.0, false}},
        {"a block larger than the first piece read",
         earlier + std::string(10000, '#') + "\n" + progress_block("2500000", "2x"),
         {2.5, 2.0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // One file is written anew for each case, so a reading has to come from the present
        // content and not from an earlier call.
        test_support::write_file(dir.file("progress"), c.content);
        auto reading = utils::read_progress(dir.file("progress"));
        EXPECT_EQ(reading.seconds, c.expected.seconds);
        EXPECT_EQ(reading.speed, c.expected.speed);
        EXPECT_EQ(reading.ended, c.expected.ended);
    }
    // A file that is not there reads as an empty result and throws nothing, so a caller may poll
    // before ffmpeg has created it.
    EXPECT_EQ(utils::read_progress(dir.file("missing")), R{});
}

// Real ffprobe on generated media.
class ProbeReal : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the fixture, so the two encodes are paid
    // for once. One clip has sound and the other has none, which lets the tests cover both answers
    // of the audio probe.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        test_support::make_video(dir_->file("av.mp4"),
                                 {.width = 320, .height = 240, .audio = true, .seconds = 0.4});
        test_support::make_video(dir_->file("v.mp4"),
                                 {.width = 256, .height = 1088, .audio = false, .seconds = 0.2});
    }
    // Deleting the TempDir removes the clips with their folder; a plain static pointer is not
    // destroyed by itself.
    static void TearDownTestSuite() { delete dir_; }
    static TempDir* dir_;
};
TempDir* ProbeReal::dir_ = nullptr;

TEST_F(ProbeReal, ReadsStreamsAndDuration) {
    auto video = utils::get_video_info(dir_->file("av.mp4"));
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["streams"][0]["width"], 320);
    EXPECT_EQ((*video)["streams"][0]["height"], 240);
    auto audio = utils::get_audio_info(dir_->file("av.mp4"));
    ASSERT_TRUE(audio);
    EXPECT_EQ((*audio)["streams"][0]["codec_name"], "aac");

    // A file without sound is a successful probe with an empty stream list. An empty optional is
    // for a probe that failed, so callers have to check both.
    auto silent = utils::get_audio_info(dir_->file("v.mp4"));
    ASSERT_TRUE(silent);
    EXPECT_TRUE((*silent)["streams"].empty());

    auto seconds = utils::get_video_duration(dir_->file("av.mp4"));
    ASSERT_TRUE(seconds);
    // Audio and video frames have fixed lengths, so the file's duration need not be exactly the
    // 0.4 s asked for.
    EXPECT_NEAR(*seconds, 0.4, 0.05);
}

// media::probe reads in one run what the three utils probes read separately, so the same clip must
// give equal values both ways. This keeps the two routes from drifting apart.
TEST_F(ProbeReal, OneSourceProbeGivesWhatTheSeparateProbesGive) {
    for (const char* name : {"av.mp4", "v.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = dir_->file(name);
        auto probed = media::probe(file);
        // Checked with ASSERT because std::get would throw on the other alternative; the null
        // check on main_video() guards the lines after it in the same way.
        ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(probed.result));
        const auto& info = std::get<media::MediaInfo>(probed.result);
        ASSERT_NE(info.main_video(), nullptr);
        const auto video = (*utils::get_video_info(file))["streams"][0];
        EXPECT_EQ(info.main_video()->codec_name, video["codec_name"]);
        EXPECT_EQ(info.main_video()->width, video["width"]);
        EXPECT_EQ(info.main_video()->height, video["height"]);
        EXPECT_EQ(info.main_video()->avg_frame_rate, video["avg_frame_rate"]);
        EXPECT_EQ(info.main_video()->pix_fmt, video["pix_fmt"]);
        const auto audio = (*utils::get_audio_info(file))["streams"];
        // The counts must agree before index 0 is used on both sides; for v.mp4 both are zero and
        // the comparison below is skipped.
        ASSERT_EQ(info.audio.size(), audio.size());
        if (!audio.empty()) {
            EXPECT_EQ(info.audio[0].codec_name, audio[0]["codec_name"]);
            EXPECT_EQ(info.audio[0].channels, audio[0]["channels"]);
            // ffprobe writes the sample rate as a JSON string while MediaInfo holds a number,
            // hence the conversion.
            EXPECT_EQ(std::to_string(info.audio[0].sample_rate), audio[0]["sample_rate"]);
        }
        EXPECT_EQ(info.duration, utils::get_video_duration(file));
        EXPECT_EQ(info.no_duration_why, "");
    }
}

TEST_F(ProbeReal, SettingsAreReadOnceAtStartSoALaterEnvironmentChangeDoesNotReachProbes) {
    ::setenv("FFPROBE_PATH", "/nonexistent/ffprobe", 1);
    // A probe that looked at the environment now would try to start a program at the nonexistent
    // path and return nothing. The variable is removed before the check, so later tests do not
    // inherit it.
    auto seconds = utils::get_video_duration(dir_->file("v.mp4"));
    ::unsetenv("FFPROBE_PATH");
    EXPECT_TRUE(seconds);
}

// Console lines of the probes, run in a child so each gets its own FFPROBE_PATH.
struct ProbeCase {
    std::string name;
    std::string command;  // core-cli command
    std::map<std::string, std::optional<std::string>> env;
    std::string file = "clip.mp4";
    // A text ending in ": " is only the expected beginning of stderr; any other text must match it
    // in full.
    std::string expected_err;  // "{cmd}" stands for the described probe command
    // What follows "=> " on stdout: the JSON or number, "none" for an empty result, or "exception:
    // " where an exception got out of the probe.
    std::string expected_result;
};

// The command that the fake recorded, as failure lines describe it.
std::string recorded_command(const TempDir& dir) {
    // The fake writes one argument per line, so splitting the file gives the argument list back,
    // and describe_command quotes it the way the failure message does. Call it only after a run in
    // which the fake was started.
    return tool_runner::describe_command(
        utils::split_lines(test_support::read_file(dir.file("ffprobe.args"))));
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty, as it would then match without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The video probe drops stderr lines naming mpp_soc or mpp_platform and prints the rest after
// "ffprobe Stderr: ", even when it succeeds. The audio probe says nothing on success and prints
// stderr unfiltered on failure. The duration probe turns a failed start, bad status, undecodable
// text or non-number into one error line and "none", whereas unreadable output of the video probe
// ends in an exception.
TEST(ProbeConsole, PrintsExactlyTheLinesOfEachCase) {
    TempDir dir;
    std::string fake = test_support::write_fake_tool(dir, "ffprobe");
    const std::string not_found =
        "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
    // {cmd} is filled in after the run, from the arguments the fake recorded, so the table need
    // not repeat the probe's options.
    const std::string failed = "Error running ffprobe: Command '{cmd}' returned non-zero exit status 1.\n";
    // The table keeps its layout.
    // clang-format off
    const std::vector<ProbeCase> cases = {
        {"video: ffprobe missing", "video-info", {{"FFPROBE_PATH", dir.file("none")}}, "clip.mp4",
         not_found, "none"},
        {"audio: ffprobe missing", "audio-info", {{"FFPROBE_PATH", dir.file("none")}}, "clip.mp4",
         not_found, "none"},
        {"video: empty FFPROBE_PATH is a name, not the default", "video-info",
         {{"FFPROBE_PATH", ""}}, "clip.mp4", not_found, "none"},
        {"video: noise lines only", "video-info",
         {{"FAKE_STDOUT", "{\"streams\": []}"}, {"FAKE_STDERR", "x mpp_soc y\\nmpp_platform\\n"}},
         "clip.mp4", "", "{\"streams\":[]}"},
        {"video: noise between kept lines", "video-info",
         {{"FAKE_STDOUT", "{}"}, {"FAKE_STDERR", "A\\nsays mpp_platform\\nB\\n"}}, "clip.mp4",
         "ffprobe Stderr: A\nB\n", "{}"},
        {"video: kept line, then output that is no JSON", "video-info",
         {{"FAKE_STDOUT", "oops"}, {"FAKE_STDERR", "warning\\n"}}, "clip.mp4",
         "ffprobe Stderr: warning\n", "exception: "},
        {"video: failure with noise only", "video-info",
         {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "mpp_soc\\n"}}, "clip.mp4", failed, "none"},
        {"video: two empty lines", "video-info", {{"FAKE_STDOUT", "{}"}, {"FAKE_STDERR", "\\n\\n"}},
         "clip.mp4", "ffprobe Stderr: \n\n", "{}"},
        {"video: failure with two empty lines", "video-info",
         {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "\\n\\n"}}, "clip.mp4",
         failed + "ffprobe Stderr: \n\n", "none"},
        {"video: JSON that is no object comes back unchanged", "video-info",
         {{"FAKE_STDOUT", "[1, \"a\"]"}}, "clip.mp4", "", "[1,\"a\"]"},
        {"video: undecodable output passes up", "video-info", {{"FAKE_STDOUT", "{}\\377"}},
         "clip.mp4", "", "exception: "},
        {"audio: failure with empty stderr", "audio-info", {{"FAKE_STATUS", "1"}}, "clip.mp4",
         failed + "Stderr: \n", "none"},
        {"audio: failure keeps stderr unfiltered", "audio-info",
         {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "mpp_soc\\r\\n  x  "}}, "clip.mp4",
         failed + "Stderr: mpp_soc\n  x  \n", "none"},
        {"audio: success prints nothing", "audio-info",
         {{"FAKE_STDOUT", "{\"streams\": [{}]}"}, {"FAKE_STDERR", "chatter\\n"}}, "clip.mp4", "",
         "{\"streams\":[{}]}"},
        {"duration: a number", "duration", {{"FAKE_STDOUT", "12.5\\n"}, {"FAKE_STDERR", "x\\n"}},
         "clip.mp4", "", "12.5"},
        {"duration: zero is a number", "duration", {{"FAKE_STDOUT", "0\\n"}}, "clip.mp4", "", "0"},
        {"duration: negative comes back unchanged", "duration", {{"FAKE_STDOUT", "-2\\n"}},
         "clip.mp4", "", "-2"},
        {"duration: ffprobe missing", "duration", {{"FFPROBE_PATH", dir.file("none")}}, "clip.mp4",
         "Error getting video duration: ", "none"},
        {"duration: failure", "duration", {{"FAKE_STATUS", "1"}, {"FAKE_STDERR", "bad\\n"}},
         "clip.mp4", "Error getting video duration: Command '{cmd}' returned non-zero exit status 1.\n",
         "none"},
        {"duration: no number", "duration", {{"FAKE_STDOUT", "N/A\\n"}}, "clip.mp4",
         "Error getting video duration: ", "none"},
        {"duration: undecodable", "duration", {{"FAKE_STDOUT", "1\\377"}}, "clip.mp4",
         "Error getting video duration: ", "none"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = c.env;
        // try_emplace leaves an existing key alone, so the rows that set their own FFPROBE_PATH,
        // the empty one included, keep it.
        env.try_emplace("FFPROBE_PATH", fake);
        env.try_emplace("FAKE_ARGS_DIR", dir.path());
        // Drops the previous case's record, so that {cmd} cannot be filled from an older command.
        std::filesystem::remove(dir.file("ffprobe.args"));
        auto r = test_support::run({VC_CORE_CLI, c.command, c.file}, env);
        // The program exits with 0 even when the probe fails; the failure shows in the two
        // streams, so another status means the program itself went wrong.
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = c.expected_err;
        // A failure names the command that ran.
        if (expected.find("{cmd}") != std::string::npos)
            replace_all(expected, "{cmd}", recorded_command(dir));
        if (expected.ends_with(": ")) {
            // The description of a parse or start failure is ours to word: one line.
            EXPECT_THAT(r.err, StartsWith(expected));
            // Exactly one line feed: the free wording may not spread over several lines or bring a
            // second message with it.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, expected);
        }
        EXPECT_THAT(r.out, StartsWith("=> " + c.expected_result)) << r.out;
        // The wording of an exception is left open, so only its beginning is checked; other
        // results must be the whole of stdout.
        if (c.expected_result != "exception: ") {
            EXPECT_EQ(r.out, "=> " + c.expected_result + "\n");
        }
    }
}

TEST(ProbeConsole, RealFfprobeOnAMissingFileReportsItsStderr) {
    TempDir dir;
    std::string missing = dir.file("gone.mp4");
    std::string reason = missing + ": No such file or directory\n";
    // The audio probe adds a line feed of its own after stderr, which already ends in one, so its
    // output closes with an empty line; the video probe adds none.
    const std::pair<const char*, std::string> probes[] = {
        {"video-info", "ffprobe Stderr: " + reason},
        {"audio-info", "Stderr: " + reason + "\n"},
    };
    for (const auto& [probe, stderr_line] : probes) {
        SCOPED_TRACE(probe);
        // nullopt removes the variable from the child's environment, so the default name applies
        // and the message must start with the bare word ffprobe.
        auto r = test_support::run({VC_CORE_CLI, probe, missing}, {{"FFPROBE_PATH", std::nullopt}});
        EXPECT_THAT(r.err, StartsWith("Error running ffprobe: Command 'ffprobe "));
        EXPECT_THAT(r.err, HasSubstr(missing + "' returned non-zero exit status 1.\n" + stderr_line));
        EXPECT_THAT(r.err, ::testing::EndsWith(stderr_line));
    }
}

// What each probe asks ffprobe, as properties of its argument list.
TEST(ProbeCommands, EachProbeAsksForWhatItsCallerReads) {
    TempDir dir;
    // The space in the name shows that the program's path is passed on as a single argument. The
    // record is named after the tool, hence "my ffprobe.args" below.
    std::string fake = test_support::write_fake_tool(dir, "my ffprobe");
    struct Case {
        std::string command;
        // nullopt means that the option must not be given at all, because value_after returns
        // nothing for a missing flag.
        std::optional<std::string> stream;  // after -select_streams
        std::vector<std::string> entries;   // within the -show_entries value
        std::string format;                 // after -of
    };
    // The duration row asks for a bare value without wrapper or key, which is the plain number
    // parse_seconds accepts; the others ask for JSON.
    const Case cases[] = {
        // "V": the first video stream that is not cover art.
        {"video-info", "V:0", {"stream=", "width", "height"}, "json"},
        {"audio-info", "a:0", {"stream="}, "json"},
        {"duration", std::nullopt, {"format=duration"}, "default=noprint_wrappers=1:nokey=1"},
        // Every stream (the plan needs the audio tracks, the frame rate skips cover art itself)
        // and the packet times for the frame rate.
        {"source", std::nullopt, {"packet=stream_index,pts_time", ":stream:", "format=duration"}, "json"},
    };
    for (const auto& c : cases) {
        // One name has a space and the other looks like an option. ffprobe would take a bare "-i"
        // as a flag, so it must arrive as "./-i".
        for (const std::string file : {"clip 1.mp4", "-i"}) {
            SCOPED_TRACE(c.command + " " + file);
            // The result of the run does not matter here, only the arguments the fake recorded.
            test_support::run({VC_CORE_CLI, c.command, file},
                              {{"FFPROBE_PATH", fake}, {"FAKE_ARGS_DIR", dir.path()}, {"FAKE_STDOUT", "{}"}});
            auto args = utils::split_lines(test_support::read_file(dir.file("my ffprobe.args")));
            // Guards the iterator range up to begin() + 3 and the last argument after it.
            ASSERT_GE(args.size(), 4u);
            EXPECT_EQ(args[0], fake);
            EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 3),
                      config::FFPROBE_GLOBAL_OPTIONS);
            // The file comes last; a relative name that begins with a hyphen is no option.
            EXPECT_EQ(args.back(), file.starts_with('-') ? "./" + file : file);
            EXPECT_EQ(test_support::value_after(args, "-select_streams"), c.stream);
            // A missing option becomes an empty text, so the substring checks fail with a message
            // instead of an empty optional being read.
            auto entries = test_support::value_after(args, "-show_entries").value_or("");
            for (const auto& entry : c.entries) EXPECT_THAT(entries, HasSubstr(entry));
            EXPECT_EQ(test_support::value_after(args, "-of"), c.format);
        }
    }
}

}  // namespace

namespace {

TEST(Console, LinesFromTwoThreadsNeverInterleave) {
    const std::string a(3000, 'a'), b(3000, 'b');
    ::testing::internal::CaptureStderr();
    {
        // Both threads are joined at the end of this block, so every line is written before the
        // captured text is fetched.
        std::jthread first([&] {
            for (int i = 0; i < 300; ++i) utils::print_err(a);
        });
        std::jthread second([&] {
            for (int i = 0; i < 300; ++i) utils::print_err(b + "\n" + b);
        });
    }
    auto lines = utils::split_lines(::testing::internal::GetCapturedStderr());
    // 300 lines from the first thread and 300 messages of two lines from the second: 300 + 600 =
    // 900.
    ASSERT_EQ(lines.size(), 900u);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(lines[i] == a || lines[i] == b) << "line " << i << " is mixed";
        // A message of two lines stays together.
        if (lines[i] == b) {
            ASSERT_LT(i + 1, lines.size());
            // Stepping over the partner keeps the loop at the start of a message. Without it the
            // second b would be taken for a new message, and an a after it would look like a torn
            // pair.
            ASSERT_EQ(lines[++i], b);
        }
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Probing media with ffprobe: the real one on generated media, and a fake for its failures.
#include "entries/utils.h"
#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "entries/run_tool.h"
#include "fake_tools.h"
#include "media/media_info.h"
#include "support.h"

using test_support::Env;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Real ffprobe on generated media.
class ProbeReal : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share the two generated files and
    // must leave them unchanged.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        test_support::make_video(dir_->file("av.mp4"),
                                 {.width = 320, .height = 240, .audio = true, .seconds = 0.4});
        // The file without an audio track is needed for the empty audio result, and it gives the
        // comparison of probes a second frame size.
        test_support::make_video(dir_->file("v.mp4"),
                                 {.width = 256, .height = 1088, .audio = false, .seconds = 0.2});
    }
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

    // A file without audio is no failure: the probe still gives a value, whose stream list is
    // empty. Nothing at all would mean that the probe itself failed.
    auto silent = utils::get_audio_info(dir_->file("v.mp4"));
    ASSERT_TRUE(silent);
    EXPECT_TRUE((*silent)["streams"].empty());

    auto seconds = utils::get_video_duration(dir_->file("av.mp4"));
    ASSERT_TRUE(seconds);
    // The encoded length need not be exactly the length asked for, as streams are made of whole
    // frames; 0.35 to 0.45 seconds passes.
    EXPECT_NEAR(*seconds, 0.4, 0.05);
}

TEST_F(ProbeReal, OneSourceProbeGivesWhatTheSeparateProbesGive) {
    for (const char* name : {"av.mp4", "v.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = dir_->file(name);
        auto probed = media::probe(file);
        // std::get throws when the variant holds its other alternative, so this check comes first
        // and stops the test with a clear failure.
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
        // Equal counts are asserted before any element is read. For v.mp4 both are 0 and the block
        // below is skipped; for av.mp4 the first track of each side is compared.
        ASSERT_EQ(info.audio.size(), audio.size());
        if (!audio.empty()) {
            EXPECT_EQ(info.audio[0].codec_name, audio[0]["codec_name"]);
            EXPECT_EQ(info.audio[0].channels, audio[0]["channels"]);
            // ffprobe writes sample_rate as a JSON string but channels as a number, so the parsed
            // rate is turned back into text to compare.
            EXPECT_EQ(std::to_string(info.audio[0].sample_rate), audio[0]["sample_rate"]);
        }
        // No tolerance here, unlike the check against the requested length: both probes read the
        // same file and must arrive at the same number.
        EXPECT_EQ(info.duration, utils::get_video_duration(file));
        EXPECT_EQ(info.no_duration_why, "");
    }
}

TEST_F(ProbeReal, SettingsAreReadOnceAtStartSoALaterEnvironmentChangeDoesNotReachProbes) {
    ::setenv("FFPROBE_PATH", "/nonexistent/ffprobe", 1);
    // A probe that looked at the environment now would try to start the nonexistent path and give
    // nothing. The variable is removed again before the result is checked.
    auto seconds = utils::get_video_duration(dir_->file("v.mp4"));
    ::unsetenv("FFPROBE_PATH");
    EXPECT_TRUE(seconds);
}

// Console lines of the probes, run in a child so each gets its own FFPROBE_PATH.
struct ProbeCase {
    std::string name;
    std::string command;  // core-cli command
    // What a row sets here wins; the loop adds its own values only for names that are absent.
    std::map<std::string, std::optional<std::string>> env;
    // The fake never opens its arguments, so no file of this name has to exist.
    std::string file = "clip.mp4";
    // Text that ends with ": " is only the beginning of the expected line; anything else, the
    // empty text included, must match in full.
    std::string expected_err;  // "{cmd}" stands for the described probe command
    // What follows "=> " on standard output. "exception: " is again only a beginning, since the
    // rest is the exception's own text.
    std::string expected_result;
};

// The command that the fake recorded, as failure lines describe it.
std::string recorded_command(const TempDir& dir) {
    // The fake writes its own path and then each argument on a line of its own, so splitting by
    // lines gives back the argument list as long as no argument contains a line break.
    return tool_runner::describe_command(
        text::split_lines(test_support::read_file(dir.file("ffprobe.args"))));
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "ba" into "baa" and ends. The searched text must not be
// empty, as it would be found at every position and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The rows fix how the probes differ. The video probe drops stderr lines that mention mpp_soc or
// mpp_platform and shows the rest even on success: "A", "says mpp_platform", "B" leaves "A" and
// "B". The audio probe shows stderr only on failure, unfiltered and with a line break added. The
// duration probe puts each failure behind one prefix.
TEST(ProbeConsole, PrintsExactlyTheLinesOfEachCase) {
    TempDir dir;
    // The working and state folders are apart from the one with the fake and its recorded
    // arguments, because both must still be empty after each case.
    TempDir work;
    TempDir state;
    std::string fake = test_support::write_fake_tool(dir, "ffprobe");
    const std::string not_found =
        "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
    // Shared by the video and audio rows. With nothing but noise on stderr the video probe prints
    // this line alone, while the audio probe adds its "Stderr: " line even when there is nothing
    // to show.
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
        // try_emplace leaves an existing entry alone, so the rows with a missing or an empty
        // FFPROBE_PATH keep theirs and do not get the fake.
        env.try_emplace("FFPROBE_PATH", fake);
        env.try_emplace("FAKE_ARGS_DIR", dir.path());
        env.try_emplace("XDG_STATE_HOME", state.path());
        // A case in which the fake never starts writes no record. Without this removal the record
        // of the case before would remain and could pass for the command of this one.
        std::filesystem::remove(dir.file("ffprobe.args"));
        auto r = test_support::run({VC_CORE_CLI, c.command, c.file}, env, work.path());
        // The child ends with 0 even when the probe gives nothing or throws, as that is told on
        // standard output; another status means that the case did not run properly.
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = c.expected_err;
        // A failure names the command that ran.
        if (expected.find("{cmd}") != std::string::npos)
            replace_all(expected, "{cmd}", recorded_command(dir));
        // "Error getting video duration: " takes this branch, but "Stderr: " followed by a line
        // break does not and is compared in full.
        if (expected.ends_with(": ")) {
            // The description of a parse or start failure is ours to word: one line.
            EXPECT_THAT(r.err, StartsWith(expected));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, expected);
        }
        EXPECT_THAT(r.out, StartsWith("=> " + c.expected_result)) << r.out;
        // The beginning alone would let "12.55" pass for "12.5", so each result that is fully
        // known is compared again, with its line break.
        if (c.expected_result != "exception: ") {
            EXPECT_EQ(r.out, "=> " + c.expected_result + "\n");
        }
        // The console is all they say: no log, in the working folder or elsewhere.
        EXPECT_EQ(test_support::list_dir(work.path()), std::vector<std::string>{});
        EXPECT_EQ(test_support::list_dir(state.path()), std::vector<std::string>{});
    }
}

// Shows that the real program's failure has the form the fake assumes. The message ends with
// ffprobe's own line, after which the audio probe adds one more line break and the video probe
// none.
TEST(ProbeConsole, RealFfprobeOnAMissingFileReportsItsStderr) {
    TempDir dir;
    std::string missing = dir.file("gone.mp4");
    std::string reason = missing + ": No such file or directory\n";
    const std::pair<const char*, std::string> probes[] = {
        {"video-info", "ffprobe Stderr: " + reason},
        {"audio-info", "Stderr: " + reason + "\n"},
    };
    for (const auto& [probe, stderr_line] : probes) {
        SCOPED_TRACE(probe);
        auto r = test_support::run({VC_CORE_CLI, probe, missing}, {{"FFPROBE_PATH", std::nullopt}});
        // The options between the program name and the file are not spelled out here, so the line
        // is checked by its beginning, its middle and its end. The bare name "ffprobe" shows that
        // the default is used.
        EXPECT_THAT(r.err, StartsWith("Error running ffprobe: Command 'ffprobe "));
        EXPECT_THAT(r.err, HasSubstr(missing + "' returned non-zero exit status 1.\n" + stderr_line));
        EXPECT_THAT(r.err, ::testing::EndsWith(stderr_line));
    }
}

// What each probe asks ffprobe, as properties of its argument list.
TEST(ProbeCommands, EachProbeAsksForWhatItsCallerReads) {
    TempDir dir;
    // The space in the name shows that the configured path is taken as one program and not split
    // into words. The fake names its record after itself, hence "my ffprobe.args" below.
    std::string fake = test_support::write_fake_tool(dir, "my ffprobe");
    struct Case {
        std::string command;
        // No value means that the option must be absent, not merely empty.
        std::optional<std::string> stream;  // after -select_streams
        // Parts to be found in the value, not the whole of it, so a probe may ask for further
        // fields without a change here.
        std::vector<std::string> entries;   // within the -show_entries value
        std::string format;                 // after -of
    };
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
        // The second name looks like an option. Passed on as it stands it could be read as one, so
        // "./-i" is expected in its place.
        for (const std::string file : {"clip 1.mp4", "-i"}) {
            SCOPED_TRACE(c.command + " " + file);
            // The result is not looked at, so it does not matter that "{}" is no number for the
            // duration probe; only the recorded arguments count, and each run overwrites those of
            // the run before.
            test_support::run({VC_CORE_CLI, c.command, file},
                              {{"FFPROBE_PATH", fake}, {"FAKE_ARGS_DIR", dir.path()}, {"FAKE_STDOUT", "{}"}});
            auto args = text::split_lines(test_support::read_file(dir.file("my ffprobe.args")));
            // The program, two global options and the file make four. Fewer would put the
            // iterators below past the end or let the file be mistaken for an option.
            ASSERT_GE(args.size(), 4u);
            EXPECT_EQ(args[0], fake);
            EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 3),
                      config::FFPROBE_GLOBAL_OPTIONS);
            // The file comes last; a relative name that begins with a hyphen is no option.
            EXPECT_EQ(args.back(), file.starts_with('-') ? "./" + file : file);
            EXPECT_EQ(test_support::value_after(args, "-select_streams"), c.stream);
            // A missing option becomes empty text, so the checks for its parts fail with a message
            // instead of reading an optional without a value.
            auto entries = test_support::value_after(args, "-show_entries").value_or("");
            for (const auto& entry : c.entries) EXPECT_THAT(entries, HasSubstr(entry));
            EXPECT_EQ(test_support::value_after(args, "-of"), c.format);
        }
    }
}

}  // namespace

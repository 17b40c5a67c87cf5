/*
 * Drives the converter through the command line program, and in one test through
 * converter::convert_video directly, then checks the console lines, the log and what lies in the
 * output folder. The Convert fixture gives each test its own working and output folders. With the
 * real ffmpeg the finished files are probed; with fake tools the recorded argument list is checked
 * instead. Tests about existing files take a snapshot before the run and compare it afterwards.
 * Mount supplies small file systems for the free space and FAT32 checks, and those tests are
 * skipped where mounting fails.
 */
#include "paths.h"
#include "converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "fake_tools.h"
#include "support.h"
#include "text.h"
#include "tool_runner.h"
#include "utils.h"

using test_support::Env;
using test_support::RunOutput;
using test_support::TempDir;
using test_support::value_after;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string media(const std::string& name) { return test_support::sample_media(name); }

// These texts are compared whole and joined end to end, so each keeps its own line end:
// PROBE_NOT_FOUND + NO_VIDEO is the entire stderr of a run without ffprobe.
const std::string PROBE_NOT_FOUND =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
const std::string NO_VIDEO = "Error: Could not retrieve video stream information. Aborting conversion.\n";
const std::string NO_AUDIO = "Warning: No audio stream found or parsed. Output will be video-only.\n";

// What the ffmpeg command must say, as properties of the argument list a fake ffmpeg recorded.
struct Expected {
    std::string program, input, profile, pix_fmt;
    // Decides between two exclusive forms: "-c:a pcm_s16le" without "-an", or a single "-an"
    // without "-c:a".
    bool audio;
    // The finished name; expect_command adds ".part" itself.
    std::string output;
};

// Checks fixed positions at both ends of the list and looks up the options between them by name,
// so their order in the middle is free. It returns void because a failed ASSERT leaves only this
// function; the calling test goes on.
void expect_command(const std::vector<std::string>& args, const Expected& e) {
    // Guards the iterator range below and the indexes counted back from the end, which would
    // otherwise reach outside a short list.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args.front(), e.program);
    // Arguments 1 to 3 must be exactly the global options, directly after the program.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 4), config::FFMPEG_GLOBAL_OPTIONS);
    EXPECT_EQ(value_after(args, "-progress"), "ffmpeg_progress.log");
    EXPECT_EQ(value_after(args, "-i"), e.input);
    EXPECT_EQ(value_after(args, "-c:v"), "dnxhd");
    // The profile and its pixel format go together.
    EXPECT_EQ(value_after(args, "-profile:v"), e.profile);
    EXPECT_EQ(value_after(args, "-pix_fmt"), e.pix_fmt);
    // Without audio the option must be absent, which value_after reports as nullopt, not as an
    // empty value.
    EXPECT_EQ(value_after(args, "-c:a"), e.audio ? std::optional<std::string>("pcm_s16le") : std::nullopt);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-an"), e.audio ? 0 : 1);
    // ffmpeg writes the unfinished file, in a container it is told.
    EXPECT_EQ(args.back(), e.output + ".part");
    EXPECT_EQ(args[args.size() - 2], "mov");
    EXPECT_EQ(args[args.size() - 3], "-f");
}

// Reads the file that a fake ffmpeg leaves in the folder given as FAKE_ARGS_DIR, one argument a
// line. Call it after the run; the tests that reuse one tools folder rely on it showing the latest
// run.
std::vector<std::string> recorded_args(const TempDir& tools) {
    return text::split_lines(test_support::read_file(tools.file("ffmpeg.args")));
}

// Stdout of a run that got past the probe and picked an output name, up to the result line that
// the caller adds. A run refused earlier prints only the first of the two lines.
std::string analyzing_and_converting(const std::string& input, const std::string& output) {
    return "Analyzing input file: " + input + "\nConverting '" + input + "' to '" + output + "'\n";
}

// Every file in a folder with its content, to show that nothing already there changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Whatever is not a regular file gets the "<dir>" marker, including a FIFO or a dangling
        // link. Opening a FIFO to read it would block the test.
        files[entry.path()] = entry.is_regular_file() ? test_support::read_file(entry.path()) : "<dir>";
    }
    return files;
}

// Looks only at entries that existed before, so new files pass unnoticed. A test that must rule
// out leftovers also compares the number of entries.
void expect_kept(const std::map<std::string, std::string>& before, const std::string& dir) {
    auto after = snapshot(dir);
    for (const auto& [path, content] : before) {
        // Must stop here on failure, since after.at() would throw for a missing path.
        ASSERT_TRUE(after.count(path)) << path << " was removed";
        // The comparison is made inside EXPECT_TRUE so that a failure prints the path and not the
        // contents of two media files.
        EXPECT_TRUE(after.at(path) == content) << path << " was changed";
    }
}

// Media made once for the whole suite; each test converts in folders of its own.
class Convert : public ::testing::Test {
protected:
    // Runs the program's convert command in work_. The try_emplace calls fill in only what the
    // test left out, so a test's own FFMPEG_PATH or FFPROBE_PATH wins; with the nullopt defaults
    // the real tools are used.
    RunOutput convert(const std::vector<std::string>& args, Env env = {}) {
        std::vector<std::string> full{VC_CORE_CLI, "convert"};
        full.insert(full.end(), args.begin(), args.end());
        env.try_emplace("FFMPEG_PATH", std::nullopt);
        env.try_emplace("FAKE_WRITES_LAST", "ffmpeg");
        env.try_emplace("FFPROBE_PATH", std::nullopt);
        return test_support::run(full, env, work_.path());
    }
    std::string log_path() const { return work_.file("ffmpeg_output.log"); }

    TempDir work_;  // the working folder: the log and progress files land here
    TempDir out_;
};

// A quality level and a sample file, with the profile name as ffprobe spells it ("DNXHR SQ"),
// which differs from ffmpeg's option value ("dnxhr_sq").
struct Cell {
    std::string quality;
    std::string source;
    std::string ffprobe_profile;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Cell.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Cell& cell, std::ostream* os) { *os << cell.quality << " " << cell.source; }

class ConvertEveryCell : public Convert, public ::testing::WithParamInterface<Cell> {};

TEST_P(ConvertEveryCell, WritesTheProfileOfTheTableWithPcmAudio) {
    const Cell& cell = GetParam();
    std::string input = media(cell.source);
    // The output folder differs from the source's folder, so no prefix is added: small.mp4 becomes
    // small_DR_compatible.mov.
    std::string output = out_.file(paths::split_extension(cell.source).first + "_DR_compatible.mov");
    auto r = convert({input, out_.path(), cell.quality});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, analyzing_and_converting(input, output) + "=> true\n");

    auto video = test_support::probe_stream(output, "v");
    // Stops before the fields are read when the output has no video stream; probe_stream then
    // gives null, as the test with the silent source shows for audio.
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video["codec_name"], "dnxhd");
    EXPECT_EQ(video["profile"], cell.ffprobe_profile);
    EXPECT_EQ(test_support::probe_stream(output, "a")["codec_name"], "pcm_s16le");
    EXPECT_THAT(test_support::read_file(work_.file("ffmpeg_progress.log")), HasSubstr("progress=end"));
    EXPECT_THAT(test_support::read_file(log_path()), HasSubstr("dnxhd"));
}

// Four quality levels by two height classes. Each step up in quality, and the step from small to
// tall, moves one profile higher: low gives LB and SQ, medium SQ and HQ, high HQ and HQX, archive
// HQX and 444. Test names may hold only letters, digits and underscores and must differ, so the
// source is cut to four characters before its dot: "low_smal", "low_tall".
INSTANTIATE_TEST_SUITE_P(
    QualityByResolution, ConvertEveryCell,
    ::testing::Values(Cell{"low", "small.mp4", "DNXHR LB"}, Cell{"low", "tall.mp4", "DNXHR SQ"},
                      Cell{"medium", "small.mp4", "DNXHR SQ"}, Cell{"medium", "tall.mp4", "DNXHR HQ"},
                      Cell{"high", "small.mp4", "DNXHR HQ"}, Cell{"high", "tall.mp4", "DNXHR HQX"},
                      Cell{"archive", "small.mp4", "DNXHR HQX"}, Cell{"archive", "tall.mp4", "DNXHR 444"}),
    [](const auto& info) { return info.param.quality + "_" + info.param.source.substr(0, 4); });

TEST_F(Convert, ASourceWithoutAudioGivesVideoOnlyAfterAWarning) {
    std::string input = media("silent.mp4");
    auto r = convert({input, out_.path(), "archive"});
    // The warning has to be the whole of stderr, and it does not turn the result into a failure.
    EXPECT_EQ(r.err, NO_AUDIO);
    EXPECT_THAT(r.out, ::testing::EndsWith("=> true\n"));
    std::string output = out_.file("silent_DR_compatible.mov");
    EXPECT_EQ(test_support::probe_stream(output, "v")["profile"], "DNXHR HQX");
    EXPECT_TRUE(test_support::probe_stream(output, "a").is_null());
}

TEST_F(Convert, RunsTheCommandOfTheSettingsWithTheProgramFromFfmpegPath) {
    TempDir tools;
    std::string fake = test_support::write_fake_tool(tools, "ffmpeg");
    // Into the input's own folder, so the name gets the prefix.
    std::string input = media("small.mp4");
    std::string input_dir = std::filesystem::path(input).parent_path();
    std::string output = input_dir + "/recoded_small_DR_compatible.mov";
    // No quality is passed here. The dnxhr_sq expected below is what medium gives for this source
    // in the table above.
    auto r = convert({input, input_dir}, {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    EXPECT_THAT(r.out, ::testing::EndsWith("=> true\n"));
    expect_command(recorded_args(tools), {fake, input, "dnxhr_sq", "yuv422p", true, output});

    // Same tools folder, other source: the audio codec option must give way to "-an", while the
    // profile still follows the quality.
    convert({media("silent.mp4"), out_.path(), "high"},
            {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    expect_command(recorded_args(tools), {fake, media("silent.mp4"), "dnxhr_hq", "yuv422p", false,
                                          out_.file("silent_DR_compatible.mov")});

    // An output path that begins with a hyphen reaches ffmpeg as a path, not an option.
    std::filesystem::create_directory(work_.file("-out"));
    // The folder was made in work_ because the program runs there and has to resolve the relative
    // "-out". The leading "./" is what keeps the last argument from starting with a hyphen.
    convert({input, "-out"}, {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    EXPECT_EQ(recorded_args(tools).back(), "./-out/small_DR_compatible.mov.part");
}

// The picture height picks the class; the profile picks the pixel format.
TEST_F(Convert, ChoosesProfileAndPixelFormatFromHeightAndQuality) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string ffprobe = test_support::write_fake_tool(tools, "ffprobe");
    struct Case {
        // Pasted into the JSON unchanged, so a row can also give a quoted number such as
        // "\"1081\"".
        std::string width, height;  // as JSON
        std::string quality, profile, pix_fmt;
    };
    // The class changes between 1080 and 1081 lines: medium gives dnxhr_sq for the first and
    // dnxhr_hq for the second. Width plays no part, so an upright 1080x1920 picture counts as
    // tall. The profiles dnxhr_hqx and dnxhr_444 take 10-bit formats, the lower ones 8-bit
    // yuv422p.
    const Case cases[] = {
        {"1920", "1080", "medium", "dnxhr_sq", "yuv422p"},
        {"1920", "1081", "medium", "dnxhr_hq", "yuv422p"},
        {"3840", "2160", "medium", "dnxhr_hq", "yuv422p"},
        {"1080", "1920", "medium", "dnxhr_hq", "yuv422p"},
        {"1920", "1080", "low", "dnxhr_lb", "yuv422p"},
        {"2560", "1440", "low", "dnxhr_sq", "yuv422p"},
        {"1280", "720", "high", "dnxhr_hq", "yuv422p"},
        {"3840", "2160", "high", "dnxhr_hqx", "yuv422p10le"},
        {"1920", "1080", "archive", "dnxhr_hqx", "yuv422p10le"},
        {"2560", "1440", "archive", "dnxhr_444", "yuv444p10le"},
        // Numbers given as text count as numbers.
        {"\"1920\"", "\"1081\"", "medium", "dnxhr_hq", "yuv422p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width + "x" + c.height + " " + c.quality);
        // The audio stream is there so that no warning about missing sound is printed; stderr has
        // to be empty.
        std::string doc = "{\"streams\": [{\"codec_type\": \"video\", \"width\": " + c.width +
                          ", \"height\": " + c.height +
                          "}, {\"codec_type\": \"audio\", \"codec_name\": \"aac\"}]}";
        // A new folder for each round keeps the output name free. A file left by the round before
        // would add an "already exists" warning to stderr.
        TempDir out;
        // No in.mp4 exists. The fake ffprobe answers for it, and a missing path is not refused
        // before the probe.
        auto r = convert({"in.mp4", out.path(), c.quality}, {{"FFMPEG_PATH", ffmpeg},
                                                             {"FFPROBE_PATH", ffprobe},
                                                             {"FAKE_STDOUT", doc},
                                                             {"FAKE_ARGS_DIR", tools.path()}});
        EXPECT_EQ(r.err, "");
        auto args = recorded_args(tools);
        EXPECT_EQ(value_after(args, "-profile:v"), c.profile);
        EXPECT_EQ(value_after(args, "-pix_fmt"), c.pix_fmt);
    }
}

// What the stream probes give decides whether the conversion goes on; ffmpeg never runs and
// the log stays as it was whenever it stops here.
TEST_F(Convert, RejectsStreamInformationItCannotUse) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string ffprobe = test_support::write_fake_tool(tools, "ffprobe");
    struct Case {
        std::string probe_output;
        std::string expected_err;  // empty: the failure passes up as an exception
    };
    // Three outcomes are told apart. Missing or unusable "streams" count as no video; a video
    // stream without a numeric width or height is named by its key; a document or stream entry of
    // the wrong kind, such as [1] or [5] inside streams, raises an exception. Width is looked at
    // first, so a stream lacking both is reported for 'width' only.
    const Case cases[] = {
        {"{\"streams\": [{\"codec_type\": \"video\", \"height\": 1080}]}",
         "Error parsing video stream info: 'width'\n"},
        {"{\"streams\": [{\"codec_type\": \"video\"}]}", "Error parsing video stream info: 'width'\n"},
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": 1920}]}",
         "Error parsing video stream info: 'height'\n"},
        {"{\"streams\": []}", NO_VIDEO},
        {"{}", NO_VIDEO},
        {"null", NO_VIDEO},
        {"{\"streams\": \"abc\"}", NO_VIDEO},
        {"[1]", ""},
        {"{\"streams\": [5]}", ""},
        // A height that is no number is no height.
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": 1, \"height\": null}]}",
         "Error parsing video stream info: 'height'\n"},
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": \"wide\", \"height\": 1}]}",
         "Error parsing video stream info: 'width'\n"},
        {"not json", ""},
    };
    // Old content makes the log check below meaningful: a run that left the log alone would still
    // show this line.
    test_support::write_file(log_path(), "earlier run\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe_output);
        auto r = convert({"in.mp4", out_.path()}, {{"FFMPEG_PATH", ffmpeg},
                                                   {"FFPROBE_PATH", ffprobe},
                                                   {"FAKE_STDOUT", c.probe_output},
                                                   {"FAKE_ARGS_DIR", tools.path()}});
        if (c.expected_err.empty()) {
            EXPECT_EQ(r.err, "");
            // The exception's text is left open, since only the start of the line is compared.
            EXPECT_THAT(r.out, StartsWith("Analyzing input file: in.mp4\n=> exception: "));
        } else {
            EXPECT_EQ(r.err, c.expected_err);
            EXPECT_EQ(r.out, "Analyzing input file: in.mp4\n=> false\n");
        }
        // One tools folder serves every round, so this also fails if an earlier round started
        // ffmpeg.
        EXPECT_FALSE(paths::exists(tools.file("ffmpeg.args"))) << "ffmpeg ran";
        // The job's log holds this run's own refusal, for the error box; nothing of earlier runs.
        EXPECT_EQ(test_support::read_file(log_path()), c.expected_err);
        // Not even an empty file reserving the output name may remain.
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

TEST_F(Convert, AnUnknownQualityLevelPassesUpBeforeFfmpegRuns) {
    test_support::write_file(log_path(), "earlier run\n");
    std::string input = media("small.mp4");
    // Level names are case-sensitive: "medium" is known, "Medium" is not.
    auto r = convert({input, out_.path(), "Medium"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Analyzing input file: " + input + "\n=> exception: Unknown quality level 'Medium'\n");
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    // The message travels in the exception and is printed on stdout, so the log ends up empty,
    // cleared of the earlier run.
    EXPECT_EQ(test_support::read_file(log_path()), "");
}

TEST_F(Convert, MissingProgramsAreReportedWithTheirOwnLines) {
    std::string input = media("small.mp4");
    std::string output = out_.file("small_DR_compatible.mov");
    test_support::write_file(log_path(), "earlier run\n");

    // A path set in FFPROBE_PATH is taken as it is. When nothing is there, the run reports ffprobe
    // as missing and does not fall back to the one in PATH.
    auto no_probe = convert({input, out_.path()}, {{"FFPROBE_PATH", out_.file("ffprobe")}});
    // Said once: one probe runs.
    EXPECT_EQ(no_probe.err, PROBE_NOT_FOUND + NO_VIDEO);
    EXPECT_EQ(no_probe.out, "Analyzing input file: " + input + "\n=> false\n");
    EXPECT_EQ(test_support::read_file(log_path()), PROBE_NOT_FOUND + NO_VIDEO);

    // An empty FFMPEG_PATH is not the same as an unset one: set to "" it counts as not found,
    // while unset leads to the installed ffmpeg.
    for (const std::string& ffmpeg : {out_.file("ffmpeg"), std::string{}}) {
        SCOPED_TRACE("FFMPEG_PATH=" + ffmpeg);
        auto no_ffmpeg = convert({input, out_.path()}, {{"FFMPEG_PATH", ffmpeg}});
        EXPECT_EQ(no_ffmpeg.err,
                  "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n");
        // The converting line is already out when ffmpeg turns out to be missing. Both rounds
        // expect the same unnumbered output, so the first must have given the name back.
        EXPECT_EQ(no_ffmpeg.out, analyzing_and_converting(input, output) + "=> false\n");
        EXPECT_EQ(test_support::read_file(log_path()),
                  "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n");
        // Nothing left under the output's name: no reservation, no unfinished file.
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

TEST_F(Convert, AFailedRunPrintsTheLastTenLinesOfTheLogStripped) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string input = media("small.mp4");
    std::string output = out_.file("small_DR_compatible.mov");
    // The failure names the command that ran.
    auto failed = [&] {
        // Built on each call, after the run, because it reads the arguments that the fake has just
        // recorded. A string made once before the loop would have no recording to read.
        return "Error during FFmpeg conversion: Command '" +
               tool_runner::describe_command(recorded_args(tools)) +
               "' returned non-zero exit status 1.\nCheck ffmpeg_output.log for details.\n";
    };
    struct Case {
        std::string log;  // printf %b text that the fake writes to the log
        // A text ending in ": " is only the start of the message; the loop then compares by
        // prefix.
        std::string tail;
    };
    // Twelve lines keep 3 to 12. Each line is stripped, so a line of blanks stays as an empty one
    // and "   padded  " loses its spaces. CR LF is one line end and a lone CR is one too, which
    // splits "frame=1\rframe=2\r" in two. Octal 377 is the byte 0xFF, which never occurs in UTF-8,
    // so that log cannot be read as text.
    const Case cases[] = {
        {"one\\ntwo\\nthree", "Last 10 lines of FFmpeg log:\none\ntwo\nthree\n"},
        {"", "Last 10 lines of FFmpeg log:\n"},
        {"  \\t \\n   padded  \\r\\nframe=1\\rframe=2\\r",
         "Last 10 lines of FFmpeg log:\n\npadded\nframe=1\nframe=2\n"},
        {"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n11\\n12\\n",
         "Last 10 lines of FFmpeg log:\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"},
        {"bad \\377 byte\\n", "Could not read FFmpeg log file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        auto r = convert({input, out_.path()}, {{"FFMPEG_PATH", ffmpeg},
                                                {"FAKE_STDOUT", c.log},
                                                {"FAKE_STATUS", "1"},
                                                {"FAKE_ARGS_DIR", tools.path()}});
        // The same unnumbered name is expected in each round, which holds only if the failed run
        // before it left nothing under that name.
        EXPECT_EQ(r.out, analyzing_and_converting(input, output) + "=> false\n");
        if (c.tail.ends_with(": ")) {
            EXPECT_THAT(r.err, StartsWith(failed() + c.tail));
            // Two line ends come from failed() and one from the read error, so no log line may
            // follow.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3);
        } else {
            EXPECT_EQ(r.err, failed() + c.tail);
        }
    }
}

// A folder in the log's place: the working files move to the state folder; when that cannot
// be made either, the conversion fails before ffmpeg starts.
TEST_F(Convert, ALogThatCannotBeWrittenMovesTheWorkingFilesOrStopsBeforeFfmpeg) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    // A folder cannot be opened for writing even by root, whereas removed write permission would
    // not stop root.
    std::filesystem::create_directory(log_path());
    TempDir state;
    auto moved = convert({media("small.mp4"), out_.path()}, {{"XDG_STATE_HOME", state.path()}});
    EXPECT_THAT(moved.out, ::testing::EndsWith("=> true\n"));
    EXPECT_TRUE(paths::exists(state.file("video-converter/ffmpeg_output.log")));

    // A regular file stands where the state folder should be, so no video-converter folder can be
    // made below it.
    test_support::write_file(state.file("not-a-folder"), "");
    auto stopped = convert({media("small.mp4"), out_.path()}, {{"XDG_STATE_HOME", state.file("not-a-folder")},
                                                               {"FFMPEG_PATH", ffmpeg},
                                                               {"FAKE_ARGS_DIR", tools.path()}});
    EXPECT_THAT(stopped.out, HasSubstr("=> exception: cannot create the working folder "));
    EXPECT_FALSE(paths::exists(tools.file("ffmpeg.args"))) << "ffmpeg ran without a log";
    // The one file is from the first run. The stopped run must not leave a reserved name such as
    // small_DR_compatible_1.mov.
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"small_DR_compatible.mov"});
}

TEST_F(Convert, StepsPastExistingFilesWithACounterAndTouchesNoneOfThem) {
    std::string input = out_.file("clip.mp4");
    std::filesystem::copy_file(media("small.mp4"), input);
    std::string first = out_.file("recoded_clip_DR_compatible.mov");
    // Each warning names the first choice as the existing file, not the candidate tried just
    // before; only the candidate changes.
    auto warning = [&](const std::string& candidate) {
        return "Warning: Output file '" + first + "' already exists. Trying '" + candidate + "'.\n";
    };
    auto numbered = [&](int n) {
        return out_.file("recoded_clip_DR_compatible_" + std::to_string(n) + ".mov");
    };

    // Takes the plain name and _2 but leaves _1 free. The folder made below only begins with the
    // name of _1 and must not count as taken, so the first run ends at _1 after a single warning.
    test_support::write_file(first, "user's file");
    test_support::write_file(numbered(2), "another");
    std::filesystem::create_directory(numbered(1) + ".d");
    // Taken before both runs, so the check at the end covers the source and the user's files
    // across the two of them.
    auto before = snapshot(out_.path());

    auto r = convert({input, out_.path()});
    EXPECT_EQ(r.err, warning(numbered(1)));
    EXPECT_EQ(r.out, analyzing_and_converting(input, numbered(1)) + "=> true\n");

    // Now _1 and _2 are taken; a folder and a dangling link count as taken too.
    std::filesystem::create_directory(numbered(3));
    std::filesystem::create_symlink(out_.file("nowhere"), numbered(4));
    // The plain name and _1 to _4 are now in use, so five warnings come in order and the result is
    // _5.
    r = convert({input, out_.path()});
    EXPECT_EQ(r.err, warning(numbered(1)) + warning(numbered(2)) + warning(numbered(3)) +
                         warning(numbered(4)) + warning(numbered(5)));
    EXPECT_EQ(r.out, analyzing_and_converting(input, numbered(5)) + "=> true\n");
    expect_kept(before, out_.path());
    EXPECT_EQ(test_support::probe_stream(numbered(5), "v")["codec_name"], "dnxhd");
}

// Bad input ends in the console lines and false (or a failure passing up), loses nothing and
// leaves nothing half-done behind.
TEST_F(Convert, BadInputLosesNothing) {
    std::string dir = out_.path();
    // The sources lie in the output folder itself, so one snapshot covers both the inputs and
    // anything a failed run might leave.
    test_support::write_file(out_.file("notes.mp4"), "just text, not a video\n");
    test_support::write_file(out_.file("empty.mp4"), "");
    std::filesystem::create_directory(out_.file("folder.mp4"));
    // The test stops if this fails; otherwise the FIFO row would only test a missing file.
    ASSERT_EQ(::mkfifo(out_.file("fifo.mp4").c_str(), 0644), 0);
    test_support::write_file(log_path(), "earlier run\n");
    auto before = snapshot(dir);

    struct Case {
        std::string input, output_dir, expected_err_start;
    };
    // Serves both as the expected start and as the mark by which the loop picks the exact
    // comparison.
    const std::string not_regular = "Error: '";
    const Case cases[] = {
        {out_.file("missing.mp4"), dir, "Error running ffprobe: "},
        {out_.file("notes.mp4"), dir, "Error running ffprobe: "},
        {out_.file("empty.mp4"), dir, "Error running ffprobe: "},
        // Refused before any probe: a FIFO would hold ffprobe for ever.
        {out_.file("folder.mp4"), dir, not_regular},
        {out_.file("fifo.mp4"), dir, not_regular},
        {"/dev/null", dir, not_regular},
        // Nothing can be created in /proc, not even by root.
        {media("small.mp4"), "/proc", "Error: Cannot write the output: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.output_dir);
        auto r = convert({c.input, c.output_dir});
        EXPECT_THAT(r.err, StartsWith(c.expected_err_start));
        EXPECT_THAT(r.out, ::testing::EndsWith("=> false\n"));
        if (c.expected_err_start == "Error running ffprobe: ") {
            // What ffprobe says itself stands between the prefix and this last line and is not
            // compared.
            EXPECT_THAT(r.err, ::testing::EndsWith(NO_VIDEO));
        } else if (c.expected_err_start == not_regular) {
            EXPECT_EQ(r.err, "Error: '" + c.input + "' is not a regular file.\n");
        } else if (c.expected_err_start.starts_with("Error during")) {
            EXPECT_THAT(r.err, HasSubstr("Last 10 lines of FFmpeg log:\n"));
        }
        expect_kept(before, dir);
        // Together with expect_kept this rules out new files: if all the old entries are there and
        // the count is equal, nothing was added.
        EXPECT_EQ(snapshot(dir).size(), before.size()) << "a file was left behind";
    }
}

TEST_F(Convert, OddFileNamesConvertUnderTheirOwnNames) {
    // "-" would be standard input to ffmpeg, "clip:1.mp4" a protocol: both must name the file.
    for (const std::string name : {"my clip.mp4", "it's \"quoted\".mp4", "café ünïcode.mp4",
                                   "-starts-with-hyphen.mp4", "$(touch pwned);.mp4", "-", "clip:1.mp4"}) {
        SCOPED_TRACE(name);
        // Copied into work_, where the program runs, so that the bare name is what it receives. An
        // absolute path would hide the hyphen and the colon behind a slash.
        std::filesystem::copy_file(media("small.mp4"), work_.file(name));
        std::string stem = paths::split_extension(name).first;
        // Relative names, converted into the working folder itself.
        auto r = convert({name, "."});
        // A bare name and "." mean the same folder, so the prefix is added: "-" becomes
        // ./recoded_-_DR_compatible.mov.
        std::string output = "./recoded_" + stem + "_DR_compatible.mov";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, analyzing_and_converting(name, output) + "=> true\n");
        // substr(2) drops the "./" before the name is joined to the working folder.
        EXPECT_EQ(test_support::probe_stream(work_.file(output.substr(2)), "v")["codec_name"], "dnxhd");
    }
    // This file would appear if the name "$(touch pwned);.mp4" were ever run through a shell.
    EXPECT_FALSE(paths::exists(work_.file("pwned")));
}

// A stop asks ffmpeg to finish: the file it was writing is closed properly and stays.
TEST_F(Convert, AStopEndsFfmpegGracefullyAndKeepsAPlayableFile) {
    std::string input = media("long.mp4");
    // The conversion runs inside the test process, so its log and progress files follow the
    // current folder. The relative names read by the requester depend on this change as well.
    test_support::ScopedChdir in_work(work_.path());
    std::stop_source stop;
    // convert_video blocks until it ends, so the stop has to come from a second thread. It waits
    // for "out_time_ms=" in the progress file, which shows that encoding is under way.
    std::jthread requester([&] {
        // EXPECT, not ASSERT: after a timeout the lambda must still reach request_stop(), or the
        // conversion would run on to its end.
        EXPECT_TRUE(test_support::wait_until(
            [] {
                return paths::exists("ffmpeg_progress.log") &&
                       test_support::read_file("ffmpeg_progress.log").find("out_time_ms=") !=
                           std::string::npos;
            },
            std::chrono::seconds(30)))
            << "the encoding never reported progress";
        stop.request_stop();
    });
    // The defaults are spelled out because the stop token comes after them in the argument list.
    EXPECT_THROW(converter::convert_video(input, out_.path(), "archive", config::DEFAULT_VIDEO_CODEC,
                                          config::DEFAULT_AUDIO_CODEC, config::OUTPUT_SUFFIX,
                                          config::OUTPUT_PREFIX, config::DEFAULT_CONTAINER, stop.get_token()),
                 tool_runner::ToolCancelled);
    requester.join();
    // What was converted is kept under a name of its own; the finished name stays free.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
    auto seconds = utils::get_video_duration(out_.file("long_DR_compatible_partial.mov"));
    ASSERT_TRUE(seconds) << "the stopped file is not readable";
    EXPECT_GT(*seconds, 0.0);
    EXPECT_LT(*seconds, 20.0);
}

}  // namespace

namespace {

// A small file system mounted for one test, or nothing where this machine lets no test mount
// one (then why() says so).
class Mount {
public:
    // Returns an object even when mounting failed, so callers must ask mounted() before they use
    // path(). make_unique cannot reach the private constructor, hence the plain new.
    static std::unique_ptr<Mount> tmpfs(const std::string& size) {
        auto m = std::unique_ptr<Mount>(new Mount);
        m->mount({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", m->dir_.path()});
        return m;
    }
    // A FAT32 image on a loop device.
    static std::unique_ptr<Mount> fat(const std::string& size) {
        auto m = std::unique_ptr<Mount>(new Mount);
        // The image lies outside the mount point, since mounting over a folder hides what is in
        // it.
        std::string image = m->image_.file("fat.img");
        // With sh -c the arguments after the script become $0 and $1, here the image and its size,
        // so the path is never pasted into the script text.
        auto made = test_support::run(
            {"sh", "-c", "truncate -s \"$1\" \"$0\" && mkfs.vfat -F 32 \"$0\"", image, size});
        if (made.status != 0) {
            m->why_ = made.err;
            return m;
        }
        m->mount({"mount", "-o", "loop", image, m->dir_.path()});
        return m;
    }
    // The body of a destructor runs before the members are destroyed, so the file system is
    // unmounted before dir_ and image_ are cleaned up.
    ~Mount() {
        if (mounted_) test_support::run({"umount", dir_.path()});
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }

private:
    Mount() = default;
    void mount(const std::vector<std::string>& args) {
        auto r = test_support::run(args);
        // Set only when the command exits with 0, so the destructor never unmounts something that
        // was not mounted.
        mounted_ = r.status == 0;
        why_ = r.err;
    }
    TempDir image_;
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

// Refused before anything is written, with both figures: a job must not die at 99 %.
TEST_F(Convert, RefusesAnOutputLargerThanTheFreeSpace) {
    auto small = Mount::tmpfs("1m");
    if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->why();
    auto r = convert({media("long.mp4"), small->path(), "archive"});
    EXPECT_THAT(r.err,
                StartsWith("Not enough free space in '" + small->path() + "': the output needs about "));
    // MatchesRegex has to match all of stderr, so no further line may follow the two figures.
    EXPECT_THAT(r.err, ::testing::MatchesRegex(".*needs about [0-9.]+ MB, [0-9.]+ (kB|MB) are free\\.\n"));
    EXPECT_EQ(r.out, "Analyzing input file: " + media("long.mp4") + "\n=> false\n");
    // The refusal comes before the output name is reserved or after it is released; either way the
    // folder is empty.
    EXPECT_EQ(test_support::list_dir(small->path()), std::vector<std::string>{});
    EXPECT_EQ(test_support::read_file(log_path()), r.err) << "the box would not show why";
}

// An hour of 1080p claimed by the probe: over 4 GB, which FAT32 cannot hold in one file.
TEST_F(Convert, RefusesAnOutputOver4GBOnAFat32Drive) {
    // The image is far too small for the output as well, so this also shows that the FAT32 limit
    // is reported although free space falls short too.
    auto fat = Mount::fat("40M");
    if (!fat->mounted()) GTEST_SKIP() << "cannot mount a FAT image here: " << fat->why();
    TempDir tools;
    // Over 3600 seconds, 4 GB is only about 1.2 MB a second, which the estimate for 1080p has to
    // exceed. The sample itself is short; only the claimed duration counts.
    test_support::write_script(
        tools.file("ffprobe"),
        "echo '{\"streams\": [{\"index\": 0, \"codec_type\": \"video\", \"width\": 1920,"
        " \"height\": 1080, \"avg_frame_rate\": \"25/1\"}], \"format\": {\"duration\": \"3600\"}}'\n");
    auto on_fat = convert({media("small.mp4"), fat->path()}, {{"FFPROBE_PATH", tools.file("ffprobe")}});
    EXPECT_THAT(on_fat.err, HasSubstr("cannot hold files over 4 GB (FAT32): the output needs about "));
    EXPECT_THAT(on_fat.out, ::testing::EndsWith("=> false\n"));
    EXPECT_EQ(test_support::list_dir(fat->path()), std::vector<std::string>{});
}

// ffmpeg cut off in the middle (here by a file size limit, as by a full disk) leaves nothing
// under the finished name, so a retry takes that name again.
TEST_F(Convert, AFailedRunLeavesNothingUnderTheFinishedName) {
    std::string input = media("long.mp4");
    // Shows that clearing up after the failure removes the run's own file and nothing beside it.
    test_support::write_file(out_.file("keep.txt"), "the user's");
    auto cut =
        test_support::run({"prlimit", "--fsize=300000", VC_CORE_CLI, "convert", input, out_.path(), "low"},
                          {{"FFMPEG_PATH", std::nullopt}, {"FFPROBE_PATH", std::nullopt}}, work_.path());
    EXPECT_THAT(cut.err, HasSubstr("Error during FFmpeg conversion: "));
    EXPECT_THAT(cut.out, ::testing::EndsWith("=> false\n"));
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"keep.txt"});

    auto retry = convert({input, out_.path(), "low"});
    EXPECT_THAT(retry.out, ::testing::EndsWith("=> true\n"));
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"keep.txt", "long_DR_compatible.mov"}));
}

// Two conversions of same-named sources into one folder at once: each reserves its own name,
// and both files are whole.
TEST_F(Convert, TwoConversionsAtOnceNeverShareAName) {
    std::string input = media("small.mp4");
    // The log and progress files have fixed names, so two runs in one working folder would write
    // over each other. For the same reason the second run cannot use convert(), which is tied to
    // work_.
    TempDir other_work;
    RunOutput first, second;
    {
        // Both threads are joined when this block closes, so first and second are complete before
        // they are read below.
        std::jthread a([&] { first = convert({input, out_.path()}); });
        std::jthread b([&] {
            second = test_support::run({VC_CORE_CLI, "convert", input, out_.path()},
                                       {{"FFMPEG_PATH", std::nullopt}, {"FFPROBE_PATH", std::nullopt}},
                                       other_work.path());
        });
    }
    EXPECT_THAT(first.out, ::testing::EndsWith("=> true\n"));
    EXPECT_THAT(second.out, ::testing::EndsWith("=> true\n"));
    auto names = test_support::list_dir(out_.path());
    // Which run gets the plain name is left open; only the pair of names is fixed.
    EXPECT_EQ(names, (std::vector<std::string>{"small_DR_compatible.mov", "small_DR_compatible_1.mov"}));
    for (const auto& name : names)
        EXPECT_EQ(test_support::probe_stream(out_.file(name), "v")["codec_name"], "dnxhd");
}

// A copy cut short still converts, but the user is told that the output is shorter.
TEST_F(Convert, ADamagedSourceConvertsWithAWarning) {
    test_support::make_cut_video(out_.file("cut.mp4"));
    auto r = convert({out_.file("cut.mp4"), out_.path(), "low"});
    EXPECT_THAT(r.out, ::testing::EndsWith("=> true\n"));
    EXPECT_THAT(r.err,
                ::testing::MatchesRegex(
                    "(.*\n)?Warning: The source may be damaged: the converted file lasts [0-9.]+ s of the "
                    "source's 4\\.0 s\\.\n"));

    // The counterpart: a whole source must not bring up the warning.
    auto sound = convert({media("small.mp4"), out_.path(), "low"});
    EXPECT_THAT(sound.err, Not(HasSubstr("damaged")));
}

// Names too long for the file system once the affixes are added are cut at a character
// boundary.
TEST_F(Convert, ALongNameIsShortenedBetweenCharacters) {
    // Ends at 125 characters or 250 bytes; with ".mp4" that is 254, just within the usual limit of
    // 255. The output goes into the same folder and would need 8 bytes of prefix and 18 of suffix
    // more, 276 in all.
    std::string stem;
    while (stem.size() < 250) stem += "é";  // two bytes each
    std::string input = out_.file(stem + ".mp4");
    ASSERT_LE(paths::base_name(input).size(), 255u);
    std::filesystem::copy_file(media("small.mp4"), input);
    auto r = convert({input, out_.path(), "low"});
    EXPECT_THAT(r.out, ::testing::EndsWith("=> true\n"));
    for (const auto& name : test_support::list_dir(out_.path())) {
        if (name == paths::base_name(input)) continue;
        // The longest variant of the name has to fit too. The added text is 20 bytes, which leaves
        // 235 for the name and, without prefix and suffix, 209 for the stem. That is an odd
        // number, so a cut by bytes alone at this limit would split an "é".
        EXPECT_LE(name.size() + std::string("_partial_999999.part").size(), 255u) << name;
        EXPECT_TRUE(name.ends_with("_DR_compatible.mov")) << name;
        EXPECT_TRUE(text::is_valid_utf8(name)) << "cut inside a character";
    }
}

// Started from a folder it cannot write (here /proc), the program keeps its working files in
// a folder of its own, and its lines name that log.
TEST_F(Convert, WorkingFilesGoToTheStateFolderWhenTheCurrentOneIsNotWritable) {
    TempDir state;
    const std::string log = state.path() + "/video-converter/ffmpeg_output.log";
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    // Run directly because convert() would start the program in work_, which is writable.
    auto failed = test_support::run({VC_CORE_CLI, "convert", media("small.mp4"), out_.path()},
                                    {{"XDG_STATE_HOME", state.path()},
                                     {"FFMPEG_PATH", ffmpeg},
                                     {"FAKE_STDOUT", "ffmpeg says no\\n"},
                                     {"FAKE_STATUS", "1"}},
                                    "/proc");
    // The message has to give the full path of the log, as the bare file name would point into the
    // folder the program was started from.
    EXPECT_THAT(failed.err, HasSubstr("\nCheck " + log +
                                      " for details.\nLast 10 lines of FFmpeg log:\nffmpeg says no\n"));
    EXPECT_THAT(test_support::read_file(log), HasSubstr("ffmpeg says no\n"));

    // The same start with the real ffmpeg: the progress file has to move along with the log, and
    // the conversion still succeeds.
    auto converted =
        test_support::run({VC_CORE_CLI, "convert", media("small.mp4"), out_.path()},
                          {{"XDG_STATE_HOME", state.path()}, {"FFMPEG_PATH", std::nullopt}}, "/proc");
    EXPECT_THAT(converted.out, ::testing::EndsWith("=> true\n"));
    EXPECT_THAT(test_support::read_file(state.path() + "/video-converter/ffmpeg_progress.log"),
                HasSubstr("progress=end"));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/converter.h"
#include "base/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "base/text.h"
#include "entries/run_tool.h"
#include "entries/utils.h"
#include "fake_tools.h"
#include "support.h"

using test_support::Env;
using test_support::RunOutput;
using test_support::TempDir;
using test_support::value_after;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string sample(const std::string& name) { return test_support::sample_media(name); }

const std::string PROBE_NOT_FOUND =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
const std::string NO_VIDEO = "Error: Could not retrieve video stream information. Aborting conversion.\n";
const std::string NO_AUDIO = "Warning: No audio stream found or parsed. Output will be video-only.\n";
const std::string FAILED_FFMPEG = "Error during FFmpeg conversion: ffmpeg ended with exit status 1\n";

// What the ffmpeg command must say, as properties of the argument list a fake ffmpeg recorded.
struct Expected {
    std::string program, input, profile, pix_fmt;
    bool audio;
    std::string output;
};

void expect_command(const std::vector<std::string>& args, const Expected& e) {
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args.front(), e.program);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 4), config::FFMPEG_GLOBAL_OPTIONS);
    // Progress comes on standard output, and no statistics line repeats it in the log.
    EXPECT_EQ(value_after(args, "-progress"), "pipe:1");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-nostats"), 1);
    EXPECT_EQ(value_after(args, "-i"), e.input);
    EXPECT_EQ(value_after(args, "-c:v"), "dnxhd");
    // The profile and its pixel format go together.
    EXPECT_EQ(value_after(args, "-profile:v"), e.profile);
    EXPECT_EQ(value_after(args, "-pix_fmt"), e.pix_fmt);
    EXPECT_EQ(value_after(args, "-c:a"), e.audio ? std::optional<std::string>("pcm_s16le") : std::nullopt);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-an"), e.audio ? 0 : 1);
    // ffmpeg writes the unfinished file, in a container it is told.
    EXPECT_EQ(args.back(), e.output + ".part");
    EXPECT_EQ(args[args.size() - 2], "mov");
    EXPECT_EQ(args[args.size() - 3], "-f");
}

std::vector<std::string> recorded_args(const TempDir& tools) {
    return text::split_lines(test_support::read_file(tools.file("ffmpeg.args")));
}

std::string analyzing_and_converting(const std::string& input, const std::string& output) {
    return "Analyzing input file: " + input + "\nConverting '" + input + "' to '" + output + "'\n";
}

// Every file in a folder with its content, to show that nothing already there changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        files[entry.path()] = entry.is_regular_file() ? test_support::read_file(entry.path()) : "<dir>";
    }
    return files;
}

void expect_kept(const std::map<std::string, std::string>& before, const std::string& dir) {
    auto after = snapshot(dir);
    for (const auto& [path, content] : before) {
        ASSERT_TRUE(after.count(path)) << path << " was removed";
        EXPECT_TRUE(after.at(path) == content) << path << " was changed";
    }
}

// The logs of the conversions under a $XDG_STATE_HOME, by name.
std::vector<std::string> logs_in(const TempDir& state) {
    const std::string folder = state.file("video-converter/logs");
    return paths::exists(folder) ? test_support::list_dir(folder) : std::vector<std::string>{};
}

// Media made once for the whole suite; each test converts in folders of its own, with its own
// $XDG_STATE_HOME for the logs.
class Convert : public ::testing::Test {
protected:
    RunOutput convert(const std::vector<std::string>& args, Env env = {}) {
        std::vector<std::string> full{VC_CORE_CLI, "convert"};
        full.insert(full.end(), args.begin(), args.end());
        env.try_emplace("FFMPEG_PATH", std::nullopt);
        env.try_emplace("FAKE_WRITES_LAST", "ffmpeg");
        env.try_emplace("FFPROBE_PATH", std::nullopt);
        env.try_emplace("XDG_STATE_HOME", state_.path());
        return test_support::run(full, env, work_.path());
    }
    std::vector<std::string> logs() const { return logs_in(state_); }
    // The path of the one log that the conversions since the last forget_logs() made.
    std::string only_log() const {
        const auto names = logs();
        if (names.size() != 1) {
            ADD_FAILURE() << names.size() << " logs where one was expected";
            return "";
        }
        return state_.file("video-converter/logs/" + names.front());
    }
    std::string only_log_text() const {
        const std::string path = only_log();
        return path.empty() ? "" : log_body(path);
    }
    // What the tools and the job said: the log without its header (the program, the source, the
    // settings) and the ffmpeg command that follows it.
    static std::string log_body(const std::string& path) {
        std::string text = test_support::read_file(path);
        if (!text.starts_with("video-converter ") || text.find("\nKeep HDR: ") == std::string::npos) {
            ADD_FAILURE() << "no header in " << path;
            return text;
        }
        text.erase(0, text.find('\n') + 1);
        static const char* const heading_lines[] = {
            "Source: ",        "Output folder: ",        "Level: ",         "Keep HDR: ", "For: ", "Size: ",
            "Keep channels: ", "Cookies from browser: ", "FFmpeg command: "};
        auto heading = [&] {
            return std::any_of(std::begin(heading_lines), std::end(heading_lines),
                               [&](const char* start) { return text.starts_with(start); });
        };
        while (heading()) text.erase(0, text.find('\n') + 1);
        return text;
    }
    void forget_logs() const { std::filesystem::remove_all(state_.file("video-converter")); }

    TempDir work_;   // the working folder, where nothing is written
    TempDir state_;  // $XDG_STATE_HOME
    TempDir out_;
};

struct Cell {
    std::string quality;
    std::string source;
    std::string ffprobe_profile;
};

void PrintTo(const Cell& cell, std::ostream* os) { *os << cell.quality << " " << cell.source; }

class ConvertEveryCell : public Convert, public ::testing::WithParamInterface<Cell> {};

TEST_P(ConvertEveryCell, WritesTheProfileOfTheTableWithPcmAudio) {
    const Cell& cell = GetParam();
    std::string input = sample(cell.source);
    std::string output = out_.file(paths::split_extension(cell.source).first.string() + "_DR_compatible.mov");
    auto r = convert({input, out_.path(), cell.quality});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, analyzing_and_converting(input, output) + "=> true\n");

    auto video = test_support::probe_stream(output, "v");
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video["codec_name"], "dnxhd");
    EXPECT_EQ(video["profile"], cell.ffprobe_profile);
    EXPECT_EQ(test_support::probe_stream(output, "a")["codec_name"], "pcm_s16le");
    // ffmpeg's own lines are in the job's log; its progress went to us, not there.
    const std::string log = only_log_text();
    EXPECT_THAT(log, HasSubstr("Video: dnxhd"));
    EXPECT_THAT(log, Not(HasSubstr("progress=")));
    EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{})
        << "written into the working folder";
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{paths::base_name(output).string()});
}

INSTANTIATE_TEST_SUITE_P(
    QualityByResolution, ConvertEveryCell,
    ::testing::Values(Cell{"low", "small.mp4", "DNXHR LB"}, Cell{"low", "tall.mp4", "DNXHR SQ"},
                      Cell{"medium", "small.mp4", "DNXHR SQ"}, Cell{"medium", "tall.mp4", "DNXHR HQ"},
                      Cell{"high", "small.mp4", "DNXHR HQ"}, Cell{"high", "tall.mp4", "DNXHR HQX"},
                      Cell{"archive", "small.mp4", "DNXHR HQX"}, Cell{"archive", "tall.mp4", "DNXHR 444"}),
    [](const auto& info) { return info.param.quality + "_" + info.param.source.substr(0, 4); });

TEST_F(Convert, ASourceWithoutAudioGivesVideoOnlyAfterAWarning) {
    std::string input = sample("silent.mp4");
    auto r = convert({input, out_.path(), "archive"});
    EXPECT_EQ(r.err, NO_AUDIO);
    EXPECT_THAT(r.out, EndsWith("=> true\n"));
    std::string output = out_.file("silent_DR_compatible.mov");
    EXPECT_EQ(test_support::probe_stream(output, "v")["profile"], "DNXHR HQX");
    EXPECT_TRUE(test_support::probe_stream(output, "a").is_null());
}

TEST_F(Convert, RunsTheCommandOfTheSettingsWithTheProgramFromFfmpegPath) {
    TempDir tools;
    std::string fake = test_support::write_fake_tool(tools, "ffmpeg");
    // Into the input's own folder, so the name gets the prefix.
    std::string input = sample("small.mp4");
    std::string input_dir = std::filesystem::path(input).parent_path();
    std::string output = input_dir + "/recoded_small_DR_compatible.mov";
    auto r = convert({input, input_dir}, {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    // What the fake writes is no video: the command ran, and the check after it fails.
    EXPECT_THAT(r.out, EndsWith("=> false\n"));
    EXPECT_THAT(r.err, HasSubstr("Error: FFmpeg ended well but wrote no readable file: "));
    expect_command(recorded_args(tools), {fake, input, "dnxhr_sq", "yuv422p", true, output});

    convert({sample("silent.mp4"), out_.path(), "high"},
            {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    expect_command(recorded_args(tools), {fake, sample("silent.mp4"), "dnxhr_hq", "yuv422p", false,
                                          out_.file("silent_DR_compatible.mov")});

    // An output path that begins with a hyphen reaches ffmpeg as a path, not an option.
    std::filesystem::create_directory(work_.file("-out"));
    convert({input, "-out"}, {{"FFMPEG_PATH", fake}, {"FAKE_ARGS_DIR", tools.path()}});
    EXPECT_EQ(recorded_args(tools).back(), "./-out/small_DR_compatible.mov.part");
}

// The picture height picks the class; the profile picks the pixel format.
TEST_F(Convert, ChoosesProfileAndPixelFormatFromHeightAndQuality) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string ffprobe = test_support::write_fake_tool(tools, "ffprobe");
    struct Case {
        std::string width, height;  // as JSON
        std::string quality, profile, pix_fmt;
    };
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
        std::string doc = "{\"streams\": [{\"codec_type\": \"video\", \"width\": " + c.width +
                          ", \"height\": " + c.height +
                          "}, {\"codec_type\": \"audio\", \"codec_name\": \"aac\"}]}";
        TempDir out;
        auto r = convert({"in.mp4", out.path(), c.quality}, {{"FFMPEG_PATH", ffmpeg},
                                                             {"FFPROBE_PATH", ffprobe},
                                                             {"FAKE_STDOUT", doc},
                                                             {"FAKE_ARGS_DIR", tools.path()}});
        EXPECT_THAT(r.out, EndsWith("=> true\n")) << r.err;
        auto args = recorded_args(tools);
        EXPECT_EQ(value_after(args, "-profile:v"), c.profile);
        EXPECT_EQ(value_after(args, "-pix_fmt"), c.pix_fmt);
    }
}

// What the probe gives decides whether the conversion goes on; ffmpeg never runs whenever it
// stops here, and the job's log holds the refusal for the error box.
TEST_F(Convert, RejectsStreamInformationItCannotUse) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string ffprobe = test_support::write_fake_tool(tools, "ffprobe");
    const std::string no_duration = "Error getting video duration: ffprobe gave no duration: ''\n";
    struct Case {
        std::string probe_output;
        // A document was read and the plan refused it: the missing duration is said first.
        // Otherwise the probe failed, and the source is given up after its line.
        bool read;
        std::string refusal;  // the log's line; one ending in ": " is a start
    };
    const std::string width = "Error parsing video stream info: 'width'\n";
    const std::string height = "Error parsing video stream info: 'height'\n";
    const Case cases[] = {
        {"{\"streams\": [{\"codec_type\": \"video\", \"height\": 1080}]}", true, width},
        {"{\"streams\": [{\"codec_type\": \"video\"}]}", true, width},
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": 1920}]}", true, height},
        {"{\"streams\": []}", true, NO_VIDEO},
        {"{}", true, NO_VIDEO},
        {"null", true, NO_VIDEO},
        {"{\"streams\": \"abc\"}", true, NO_VIDEO},
        // What cannot come from ffprobe is said in our words, then the source is given up.
        {"[1]", false, "ffprobe's output is a JSON array, not an object: [1]\n"},
        {"{\"streams\": [5]}", false, "A stream in ffprobe's output is a JSON number, not an object: 5\n"},
        // A height that is no number is no height.
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": 1, \"height\": null}]}", true, height},
        {"{\"streams\": [{\"codec_type\": \"video\", \"width\": \"wide\", \"height\": 1}]}", true, width},
        {"not json", false, "ffprobe's output is not JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe_output);
        forget_logs();
        auto r = convert({"in.mp4", out_.path()}, {{"FFMPEG_PATH", ffmpeg},
                                                   {"FFPROBE_PATH", ffprobe},
                                                   {"FAKE_STDOUT", c.probe_output},
                                                   {"FAKE_ARGS_DIR", tools.path()}});
        const std::string said_first = c.read ? no_duration : "";
        const std::string given_up = c.read ? "" : NO_VIDEO;
        const std::string log = only_log_text();
        if (c.refusal.ends_with(": ")) {
            EXPECT_THAT(r.err, StartsWith(said_first + c.refusal));
            EXPECT_THAT(r.err, EndsWith("\n" + given_up));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            EXPECT_THAT(log, StartsWith(c.refusal));
            EXPECT_EQ(r.err, said_first + log + given_up);
        } else {
            EXPECT_EQ(r.err, said_first + c.refusal + given_up);
            EXPECT_EQ(log, c.refusal);
        }
        EXPECT_EQ(r.out, "Analyzing input file: in.mp4\n=> false\n");
        EXPECT_FALSE(paths::exists(tools.file("ffmpeg.args"))) << "ffmpeg ran";
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

// Refused before any stage runs: nothing is probed, written or logged.
TEST_F(Convert, AnUnknownQualityLevelPassesUpBeforeAnythingRuns) {
    std::string input = sample("small.mp4");
    auto r = convert({input, out_.path(), "Medium"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "=> exception: Unknown quality level 'Medium'\n");
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    EXPECT_EQ(logs(), std::vector<std::string>{});
}

TEST_F(Convert, MissingProgramsAreReportedWithTheirOwnLines) {
    std::string input = sample("small.mp4");
    std::string output = out_.file("small_DR_compatible.mov");

    auto no_probe = convert({input, out_.path()}, {{"FFPROBE_PATH", out_.file("ffprobe")}});
    // Said once: one probe runs.
    EXPECT_EQ(no_probe.err, PROBE_NOT_FOUND + NO_VIDEO);
    EXPECT_EQ(no_probe.out, "Analyzing input file: " + input + "\n=> false\n");
    EXPECT_EQ(only_log_text(), PROBE_NOT_FOUND);

    for (const std::string& ffmpeg : {out_.file("ffmpeg"), std::string{}}) {
        SCOPED_TRACE("FFMPEG_PATH=" + ffmpeg);
        forget_logs();
        auto no_ffmpeg = convert({input, out_.path()}, {{"FFMPEG_PATH", ffmpeg}});
        EXPECT_EQ(no_ffmpeg.err,
                  "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n");
        EXPECT_EQ(no_ffmpeg.out, analyzing_and_converting(input, output) + "=> false\n");
        EXPECT_EQ(only_log_text(),
                  "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n");
        // Nothing left under the output's name: no reservation, no unfinished file.
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

// The console names the job's own log, which holds what ffmpeg said on its standard error.
TEST_F(Convert, AFailedRunNamesItsOwnLogAndPrintsItsLastTenLinesStripped) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    std::string input = sample("small.mp4");
    std::string output = out_.file("small_DR_compatible.mov");
    struct Case {
        std::string said;  // printf %b text the fake writes to its standard error
        std::string log;   // the job's log afterwards
        std::string tail;
    };
    const std::string heading = "Last 10 lines of FFmpeg log:\n";
    const Case cases[] = {
        {"one\\ntwo\\nthree", "one\ntwo\nthree\n", heading + "one\ntwo\nthree\n"},
        {"", "", heading},
        {"  \\t \\n   padded  \\r\\nframe=1\\rframe=2\\r", "  \t \n   padded  \nframe=1\nframe=2\n",
         heading + "\npadded\nframe=1\nframe=2\n"},
        {"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n11\\n12\\n", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
         heading + "3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"},
        // Kept whatever its bytes, with the bad ones replaced.
        {"bad \\377 byte\\n", "bad \xEF\xBF\xBD byte\n", heading + "bad \xEF\xBF\xBD byte\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        forget_logs();
        auto r = convert({input, out_.path()},
                         {{"FFMPEG_PATH", ffmpeg}, {"FAKE_STDERR", c.said}, {"FAKE_STATUS", "1"}});
        EXPECT_EQ(r.out, analyzing_and_converting(input, output) + "=> false\n");
        const std::string log = only_log();
        EXPECT_THAT(log, StartsWith(state_.file("video-converter/logs/")));
        EXPECT_EQ(r.err, FAILED_FFMPEG + "Check " + log + " for details.\n" + c.tail);
        if (!log.empty()) {
            EXPECT_EQ(log_body(log), c.log);
        }
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
        EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{});
    }
}

// A log that cannot be made is said once; the job goes on, and a failure then names no log.
TEST_F(Convert, ALogThatCannotBeMadeIsSaidOnceAndTheConversionGoesOn) {
    test_support::write_file(state_.file("not-a-folder"), "");
    const Env no_log_folder = {{"XDG_STATE_HOME", state_.file("not-a-folder")}};
    const std::string warning = "Warning: Cannot create the log folder " + state_.file("not-a-folder") +
                                "/video-converter/logs: Not a directory; this job keeps no log.\n";
    auto converted = convert({sample("small.mp4"), out_.path()}, no_log_folder);
    EXPECT_EQ(converted.err, warning);
    EXPECT_THAT(converted.out, EndsWith("=> true\n"));
    EXPECT_EQ(test_support::probe_stream(out_.file("small_DR_compatible.mov"), "v")["codec_name"], "dnxhd");

    TempDir tools;
    Env failing = no_log_folder;
    failing.insert({{"FFMPEG_PATH", test_support::write_fake_tool(tools, "ffmpeg")},
                    {"FAKE_STDERR", "ffmpeg says no\\n"},
                    {"FAKE_STATUS", "1"}});
    TempDir other_out;
    auto failed = convert({sample("small.mp4"), other_out.path()}, failing);
    EXPECT_THAT(failed.err, StartsWith(warning + FAILED_FFMPEG + "Could not read FFmpeg log file: "));
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 3) << failed.err;
    EXPECT_THAT(failed.out, EndsWith("=> false\n"));
    EXPECT_EQ(test_support::list_dir(other_out.path()), std::vector<std::string>{});
}

TEST_F(Convert, StepsPastExistingFilesWithACounterAndTouchesNoneOfThem) {
    std::string input = out_.file("clip.mp4");
    std::filesystem::copy_file(sample("small.mp4"), input);
    std::string first = out_.file("recoded_clip_DR_compatible.mov");
    auto numbered = [&](int n) {
        return out_.file("recoded_clip_DR_compatible_" + std::to_string(n) + ".mov");
    };
    // Each warning names the name found taken, and the next one tried.
    auto warning = [&](const std::string& candidate) {
        const int n = std::stoi(candidate.substr(candidate.rfind('_') + 1));
        return "Warning: Output file '" + (n == 1 ? first : numbered(n - 1)) + "' already exists. Trying '" +
               candidate + "'.\n";
    };

    test_support::write_file(first, "user's file");
    test_support::write_file(numbered(2), "another");
    std::filesystem::create_directory(numbered(1) + ".d");
    auto before = snapshot(out_.path());

    auto r = convert({input, out_.path()});
    EXPECT_EQ(r.err, warning(numbered(1)));
    EXPECT_EQ(r.out, analyzing_and_converting(input, numbered(1)) + "=> true\n");

    // Now _1 and _2 are taken; a folder and a dangling link count as taken too.
    std::filesystem::create_directory(numbered(3));
    std::filesystem::create_symlink(out_.file("nowhere"), numbered(4));
    r = convert({input, out_.path()});
    EXPECT_EQ(r.err, warning(numbered(1)) + warning(numbered(2)) + warning(numbered(3)) +
                         warning(numbered(4)) + warning(numbered(5)));
    EXPECT_EQ(r.out, analyzing_and_converting(input, numbered(5)) + "=> true\n");
    expect_kept(before, out_.path());
    EXPECT_EQ(test_support::probe_stream(numbered(5), "v")["codec_name"], "dnxhd");
}

// A naming of the caller's own marks its outputs as ours too: the ".part" a killed run left
// under it goes, and the output takes its first name instead of stepping past the leftover.
TEST_F(Convert, APartAKilledRunLeftUnderACustomNamingIsRemoved) {
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state_.path());
    const std::string input = work_.file("clip.mp4");
    std::filesystem::copy_file(sample("small.mp4"), input);
    const std::string first = out_.file("clip-graded.mkv");
    test_support::leave_as_killed_run({first}, "left by a killed run");
    ASSERT_TRUE(std::filesystem::exists(first + ".part"));

    auto conversion = converter::convert(input, out_.path(), "low", config::DEFAULT_VIDEO_CODEC,
                                         config::DEFAULT_AUDIO_CODEC, "-graded", "p-", ".mkv");
    EXPECT_TRUE(conversion.succeeded);
    EXPECT_EQ(conversion.output_path, first);
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"clip-graded.mkv"});
    EXPECT_EQ(test_support::probe_stream(first, "v")["codec_name"], "dnxhd");
}

// Bad input ends in the console lines and false (or a failure passing up), loses nothing and
// leaves nothing half-done behind.
TEST_F(Convert, BadInputLosesNothing) {
    std::string dir = out_.path();
    test_support::write_file(out_.file("notes.mp4"), "just text, not a video\n");
    test_support::write_file(out_.file("empty.mp4"), "");
    std::filesystem::create_directory(out_.file("folder.mp4"));
    ASSERT_EQ(::mkfifo(out_.file("fifo.mp4").c_str(), 0644), 0);
    auto before = snapshot(dir);

    struct Case {
        std::string input, output_dir, expected_err_start;
    };
    const std::string not_regular = "Error: '";
    const Case cases[] = {
        // Not there: FFmpeg's libraries say so, and no ffprobe is started to say it again.
        {out_.file("missing.mp4"), dir,
         "Error: Cannot read '" + out_.file("missing.mp4") + "': No such file or directory\n"},
        // Named by what the readers said, in words; their command stays in the log.
        {out_.file("notes.mp4"), dir,
         "Error: Cannot read '" + out_.file("notes.mp4") +
             "': it does not begin as an MP4 or QuickTime file"},
        {out_.file("empty.mp4"), dir,
         "Error: Cannot read '" + out_.file("empty.mp4") + "': the file is empty\n"},
        // Refused before any probe: a FIFO would hold ffprobe for ever.
        {out_.file("folder.mp4"), dir, not_regular},
        {out_.file("fifo.mp4"), dir, not_regular},
        {"/dev/null", dir, not_regular},
        // Nothing can be created in /proc, not even by root.
        {sample("small.mp4"), "/proc", "Error: Cannot write the output: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " into " + c.output_dir);
        forget_logs();
        auto r = convert({c.input, c.output_dir});
        // The job's log holds why, for the error box.
        EXPECT_THAT(only_log_text(), HasSubstr(r.err.substr(0, r.err.find('\n'))));
        EXPECT_THAT(r.err, StartsWith(c.expected_err_start));
        EXPECT_THAT(r.out, EndsWith("=> false\n"));
        EXPECT_THAT(r.err, Not(HasSubstr("Command '")));
        if (c.expected_err_start.starts_with("Error: Cannot read")) {
            EXPECT_THAT(r.err, EndsWith(NO_VIDEO));
        } else if (c.expected_err_start == not_regular) {
            EXPECT_EQ(r.err, "Error: '" + c.input + "' is not a regular file.\n");
        } else if (c.expected_err_start.starts_with("Error during")) {
            EXPECT_THAT(r.err, HasSubstr("Last 10 lines of FFmpeg log:\n"));
        }
        expect_kept(before, dir);
        EXPECT_EQ(snapshot(dir).size(), before.size()) << "a file was left behind";
    }
}

TEST_F(Convert, OddFileNamesConvertUnderTheirOwnNames) {
    // "-" would be standard input to ffmpeg, "clip:1.mp4" a protocol: both must name the file.
    for (const std::string name : {"my clip.mp4", "it's \"quoted\".mp4", "café ünïcode.mp4",
                                   "-starts-with-hyphen.mp4", "$(touch pwned);.mp4", "-", "clip:1.mp4"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(sample("small.mp4"), work_.file(name));
        std::string stem = paths::split_extension(name).first.string();
        // Relative names, converted into the working folder itself.
        auto r = convert({name, "."});
        std::string output = "./recoded_" + stem + "_DR_compatible.mov";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, analyzing_and_converting(name, output) + "=> true\n");
        EXPECT_EQ(test_support::probe_stream(work_.file(output.substr(2)), "v")["codec_name"], "dnxhd");
    }
    EXPECT_FALSE(paths::exists(work_.file("pwned")));
}

// A stop asks ffmpeg to finish: the file it was writing is closed properly and stays.
TEST_F(Convert, AStopEndsFfmpegGracefullyAndKeepsAPlayableFile) {
    std::string input = sample("long.mp4");
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state_.path());
    test_support::ScopedChdir in_work(work_.path());
    const std::string part = out_.file("long_DR_compatible.mov.part");
    std::stop_source stop;
    std::jthread requester([&] {
        // Frames written, not just the file's header: the stopped file then has a length.
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                std::error_code ec;
                const auto size = std::filesystem::file_size(part, ec);
                return !ec && size > 1'000'000;
            },
            std::chrono::seconds(30)))
            << "ffmpeg never wrote frames";
        stop.request_stop();
    });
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
    EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{});
    EXPECT_EQ(logs().size(), 1u);
}

using test_support::Mount;

// Refused before anything is written, with both figures: a job must not die at 99 %.
TEST_F(Convert, RefusesAnOutputLargerThanTheFreeSpace) {
    auto small = Mount::tmpfs("1m");
    if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->why();
    auto r = convert({sample("long.mp4"), small->path(), "archive"});
    EXPECT_THAT(r.err,
                StartsWith("Not enough free space in '" + small->path() + "': the output needs about "));
    EXPECT_THAT(r.err, ::testing::MatchesRegex(".*needs about [0-9.]+ MB, [0-9.]+ (kB|MB) are free\\.\n"));
    EXPECT_EQ(r.out, "Analyzing input file: " + sample("long.mp4") + "\n=> false\n");
    EXPECT_EQ(test_support::list_dir(small->path()), std::vector<std::string>{});
    EXPECT_EQ(only_log_text(), r.err) << "the box would not show why";
}

// An hour of 1080p claimed by the probe: over 4 GB, which FAT32 cannot hold in one file.
TEST_F(Convert, RefusesAnOutputOver4GBOnAFat32Drive) {
    auto fat = Mount::fat("40M");
    if (!fat->mounted()) GTEST_SKIP() << "cannot mount a FAT image here: " << fat->why();
    TempDir tools;
    test_support::write_script(
        tools.file("ffprobe"),
        "echo '{\"streams\": [{\"index\": 0, \"codec_type\": \"video\", \"width\": 1920,"
        " \"height\": 1080, \"avg_frame_rate\": \"25/1\"}], \"format\": {\"duration\": \"3600\"}}'\n");
    auto on_fat = convert({sample("small.mp4"), fat->path()}, {{"FFPROBE_PATH", tools.file("ffprobe")}});
    EXPECT_THAT(on_fat.err, HasSubstr("cannot hold files over 4 GB (FAT32): the output needs about "));
    EXPECT_THAT(on_fat.out, EndsWith("=> false\n"));
    EXPECT_EQ(test_support::list_dir(fat->path()), std::vector<std::string>{});
}

// ffmpeg cut off in the middle (here by a file size limit, as by a full disk) leaves nothing
// under the finished name, so a retry takes that name again.
TEST_F(Convert, AFailedRunLeavesNothingUnderTheFinishedName) {
    std::string input = sample("long.mp4");
    test_support::write_file(out_.file("keep.txt"), "the user's");
    auto cut = test_support::run(
        {"prlimit", "--fsize=300000", VC_CORE_CLI, "convert", input, out_.path(), "low"},
        {{"FFMPEG_PATH", std::nullopt}, {"FFPROBE_PATH", std::nullopt}, {"XDG_STATE_HOME", state_.path()}},
        work_.path());
    EXPECT_THAT(cut.err, HasSubstr("Error during FFmpeg conversion: "));
    EXPECT_THAT(cut.out, EndsWith("=> false\n"));
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"keep.txt"});

    auto retry = convert({input, out_.path(), "low"});
    EXPECT_THAT(retry.out, EndsWith("=> true\n"));
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"keep.txt", "long_DR_compatible.mov"}));
}

// Two conversions of same-named sources into one folder at once: each reserves its own name,
// and both files are whole.
TEST_F(Convert, TwoConversionsAtOnceNeverShareAName) {
    std::string input = sample("small.mp4");
    TempDir other_work;
    RunOutput first, second;
    {
        std::jthread a([&] { first = convert({input, out_.path()}); });
        std::jthread b([&] {
            second = test_support::run({VC_CORE_CLI, "convert", input, out_.path()},
                                       {{"FFMPEG_PATH", std::nullopt},
                                        {"FFPROBE_PATH", std::nullopt},
                                        {"XDG_STATE_HOME", state_.path()}},
                                       other_work.path());
        });
    }
    EXPECT_THAT(first.out, EndsWith("=> true\n"));
    EXPECT_THAT(second.out, EndsWith("=> true\n"));
    auto names = test_support::list_dir(out_.path());
    EXPECT_EQ(names, (std::vector<std::string>{"small_DR_compatible.mov", "small_DR_compatible_1.mov"}));
    for (const auto& name : names)
        EXPECT_EQ(test_support::probe_stream(out_.file(name), "v")["codec_name"], "dnxhd");
    // And each keeps a log of its own.
    EXPECT_EQ(logs().size(), 2u);
}

// A copy cut short still converts, but the user is told that the output is shorter.
TEST_F(Convert, ADamagedSourceConvertsWithAWarning) {
    test_support::make_cut_video(out_.file("cut.mp4"));
    auto r = convert({out_.file("cut.mp4"), out_.path(), "low"});
    EXPECT_THAT(r.out, EndsWith("=> true\n"));
    EXPECT_THAT(r.err, ::testing::ContainsRegex("\nWarning: The source may be damaged: the converted file "
                                                "lasts [0-9.]+ s of the source's 4\\.0 s(, and FFmpeg met "
                                                "[0-9]+ decoding errors)?\\.\n"));

    auto sound = convert({sample("small.mp4"), out_.path(), "low"});
    EXPECT_THAT(sound.err, Not(HasSubstr("damaged")));
}

// A song is no broken video: the refusal says what the file holds.
TEST_F(Convert, ASoundFileIsRefusedWithWhatItHoldsInstead) {
    auto make = [&](const std::string& name, bool with_cover) {
        auto args = test_support::song_args(0.3, with_cover);
        args.push_back(out_.file(name));
        test_support::generate_media(args);
        return out_.file(name);
    };
    const struct {
        std::string name;
        bool cover;
        std::string says;
    } cases[] = {
        {"song.mp3", true, "'song.mp3' holds no video, only sound (and a cover picture)\n"},
        {"memo.mp3", false, "'memo.mp3' holds no video, only sound\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = convert({make(c.name, c.cover), out_.path(), "low"});
        EXPECT_THAT(r.err, EndsWith(NO_VIDEO + c.says));
        EXPECT_THAT(r.out, EndsWith("=> false\n"));
    }
    EXPECT_EQ(test_support::list_dir(out_.path()), (std::vector<std::string>{"memo.mp3", "song.mp3"}))
        << "something was written";
}

// Editors sort a card's clips by date: the container's and the file's.
TEST_F(Convert, TheOutputKeepsTheSourcesDates) {
    const std::string input = out_.file("card clip.mp4");
    test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.2", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-metadata",
                                  "creation_time=2021-06-05T14:03:07.000000Z", input});
    const auto shot = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(input, shot);
    TempDir into;
    auto r = convert({input, into.path(), "low"});
    ASSERT_THAT(r.out, EndsWith("=> true\n")) << r.err;
    const std::string output = into.file("card clip_DR_compatible.mov");
    auto format =
        nlohmann::json::parse(test_support::run({"ffprobe", "-v", "error", "-show_entries",
                                                 "format_tags=creation_time", "-of", "json", output})
                                  .out);
    EXPECT_EQ(format["format"]["tags"].value("creation_time", ""), "2021-06-05T14:03:07.000000Z");
    EXPECT_EQ(std::filesystem::last_write_time(output), shot);
}

// Names too long for the file system once the affixes are added are cut at a character
// boundary.
TEST_F(Convert, ALongNameIsShortenedBetweenCharacters) {
    std::string stem;
    while (stem.size() < 250) stem += "é";  // two bytes each
    std::string input = out_.file(stem + ".mp4");
    ASSERT_LE(paths::base_name(input).string().size(), 255u);
    std::filesystem::copy_file(sample("small.mp4"), input);
    auto r = convert({input, out_.path(), "low"});
    EXPECT_THAT(r.out, EndsWith("=> true\n"));
    for (const auto& name : test_support::list_dir(out_.path())) {
        if (name == paths::base_name(input).string()) continue;
        EXPECT_LE(name.size() + std::string("_partial_999999.part").size(), 255u) << name;
        EXPECT_TRUE(name.ends_with("_DR_compatible.mov")) << name;
        EXPECT_TRUE(text::is_valid_utf8(name)) << "cut inside a character";
    }
}

// Started from a folder it cannot write (here /proc), a conversion writes nothing there: its
// log is under $XDG_STATE_HOME, and a failure's lines name that log.
TEST_F(Convert, AConversionStartedInAFolderItCannotWriteKeepsItsLogInTheStateFolder) {
    TempDir tools;
    std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    auto failed = test_support::run({VC_CORE_CLI, "convert", sample("small.mp4"), out_.path()},
                                    {{"XDG_STATE_HOME", state_.path()},
                                     {"FFMPEG_PATH", ffmpeg},
                                     {"FAKE_STDERR", "ffmpeg says no\\n"},
                                     {"FAKE_STATUS", "1"}},
                                    "/proc");
    const std::string log = only_log();
    EXPECT_THAT(log, StartsWith(state_.file("video-converter/logs/")));
    EXPECT_THAT(failed.err, EndsWith(FAILED_FFMPEG + "Check " + log +
                                     " for details.\nLast 10 lines of FFmpeg log:\nffmpeg says no\n"));
    EXPECT_EQ(log_body(log), "ffmpeg says no\n");

    forget_logs();
    auto converted =
        test_support::run({VC_CORE_CLI, "convert", sample("small.mp4"), out_.path()},
                          {{"XDG_STATE_HOME", state_.path()}, {"FFMPEG_PATH", std::nullopt}}, "/proc");
    EXPECT_EQ(converted.err, "");
    EXPECT_THAT(converted.out, EndsWith("=> true\n"));
    EXPECT_THAT(only_log_text(), HasSubstr("Video: dnxhd"));
}

}  // namespace

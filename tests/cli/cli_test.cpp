// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line program, run for real on generated media.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "entries/utils.h"
#include "fake_tools.h"
#include "jobs/job_log.h"
#include "media/tool_runner.h"
#include "support.h"

extern char** environ;

using test_support::TempDir;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const std::string USAGE_LINE = "Usage: video-converter-cli [-o DIR] [-q low|medium|high|archive]";

// The logs of every run of this test program, away from the user's own.
const std::string& state_home() {
    static TempDir folder;
    return folder.path();
}

// Standard output goes through a file, since a failed run's output is not captured otherwise;
// a file is no terminal, as a pipe is not. Standard input is the text given.
test_support::RunOutput cli(std::vector<std::string> args, const std::string& cwd,
                            const std::string& input = "", test_support::Env env = {},
                            const std::string& program = VC_CLI) {
    TempDir capture;
    const std::string out = capture.file("stdout"), in = capture.file("stdin");
    test_support::write_file(in, input);
    args.insert(args.begin(), {"sh", "-c", "out=$1; in=$2; shift 2; exec \"$@\" <\"$in\" >\"$out\"", "sh",
                               out, in, program});
    env.emplace("XDG_STATE_HOME", state_home());
    auto result = test_support::run(args, env, cwd);
    result.out = test_support::read_file(out);
    return result;
}

// A conversion of `clip` at archive into `out`, in the background: long enough for a test to
// catch it mid-encode.
std::future<test_support::RunOutput> converting_in_background(const std::string& clip, const std::string& out,
                                                              const std::string& cwd) {
    return std::async(std::launch::async, [=] { return cli({"-o", out, "-q", "archive", clip}, cwd); });
}

// How many bytes ffmpeg has written of a part; 0 before it exists.
std::uintmax_t written_of(const std::string& part) {
    std::error_code error;
    const auto size = std::filesystem::file_size(part, error);
    return error ? 0 : size;
}

// How often a text occurs in another.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string reason;
};

TEST(Cli, AUsageErrorGivesOneLineWhyAndTheUsageWithStatus2) {
    TempDir work;
    const UsageCase cases[] = {
        {"unknown option", {"--bogus", "a.mp4"}, "unknown option '--bogus'"},
        {"unknown short option", {"-x", "a.mp4"}, "unknown option '-x'"},
        {"a switch given a value",
         {"--keep-hdr=yes", "a.mp4"},
         "option '--keep-hdr' is a switch and takes no value (given '--keep-hdr=yes'); leave out '=yes'"},
        {"an unknown option with a value", {"--bogus=1", "a.mp4"}, "unknown option '--bogus=1'"},
        {"no source", {"-o", work.path()}, "no source given"},
        {"unknown level", {"-q", "ultra", "a.mp4"}, "unknown quality level 'ultra'"},
        {"a level in the wrong case", {"-q", "Medium", "a.mp4"}, "unknown quality level 'Medium'"},
        {"an option without its value", {"a.mp4", "-o"}, "option '-o' needs a value"},
        {"a folder without video files", {work.path()}, "no video files among the sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cli(c.args, work.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        auto lines = text::split_lines(r.err);
        // A warning may come first (the empty folder); the last two lines are the reason and usage.
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[lines.size() - 2], "video-converter-cli: " + c.reason);
        EXPECT_THAT(lines.back(), StartsWith(USAGE_LINE));
        EXPECT_EQ(test_support::list_dir(work.path()), std::vector<std::string>{}) << "it wrote something";
    }
}

TEST(Cli, AnswersHelpAndVersionWithoutADisplay) {
    TempDir work;
    auto help = test_support::run({VC_CLI, "--help"}, {{"DISPLAY", std::nullopt}}, work.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith(USAGE_LINE));
    auto version = test_support::run({VC_CLI, "--version"}, {{"DISPLAY", std::nullopt}}, work.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("video-converter-cli ") + VC_VERSION + "\n");
}

// A bad source among good ones: the good ones are converted, the status is 1 and the summary
// names the bad one with its cause. Standard output holds only the converted files' paths;
// everything else is on standard error, without escape codes in a pipe.
TEST(Cli, ConvertsEveryGoodSourceAndNamesEachFailureWithStatus1) {
    TempDir work, in, out;
    test_support::write_file(in.file("b_notes.mp4"), "just text\n");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), in.file("a_small.mp4"));
    auto r = cli({"-o", out.path(), "-q", "low", in.path(), test_support::sample_media("silent.mp4")},
                 work.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(test_support::list_dir(out.path()),
              (std::vector<std::string>{"a_small_DR_compatible.mov", "silent_DR_compatible.mov"}));
    EXPECT_EQ(test_support::probe_stream(out.file("a_small_DR_compatible.mov"), "v")["profile"], "DNXHR LB");
    EXPECT_EQ(r.out,
              out.file("a_small_DR_compatible.mov") + "\n" + out.file("silent_DR_compatible.mov") + "\n");
    EXPECT_THAT(r.err, HasSubstr("Converting b_notes.mp4... (2 of 3)\n"));
    EXPECT_THAT(r.err, HasSubstr("a_small.mp4: converted\n"));
    EXPECT_THAT(r.err, HasSubstr("b_notes.mp4: failed (not a video): "));
    EXPECT_THAT(r.err, HasSubstr("Converted 2 of 3 files.\n"));
    // Each failure once, on its source's line.
    EXPECT_EQ(count_of(r.err, "b_notes.mp4: failed"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "(moov atom not found)"), 1u) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\033"))) << "escape codes in a pipe";

    // A relative output folder still gives absolute paths; success is said once.
    auto good = cli({"-o", "made/here", test_support::sample_media("small.mp4")}, work.path());
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, work.path() + "/made/here/small_DR_compatible.mov\n");
    EXPECT_THAT(good.err, HasSubstr("Conversion completed successfully!\n"));
    EXPECT_THAT(good.err, Not(HasSubstr("Conversion successful!")));
}

// One JSON object per source, on standard output only, each with every field a script reads.
TEST(Cli, JsonGivesALineForEachSourceWithEveryField) {
    TempDir work, in, out;
    test_support::write_file(in.file("notes.mp4"), "just text\n");
    auto r = cli({"--json", "-o", out.path(), "-q", "low", test_support::sample_media("small.mp4"),
                  in.file("notes.mp4")},
                 work.path());
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = text::split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    auto converted = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(converted["source"], test_support::sample_media("small.mp4"));
    EXPECT_EQ(converted["status"], "converted");
    EXPECT_EQ(converted["output"], out.file("small_DR_compatible.mov"));
    EXPECT_EQ(converted["warnings"], nlohmann::json::array());
    EXPECT_TRUE(converted["failure"].is_null());
    EXPECT_GT(converted["seconds"].get<double>(), 0);
    auto failed = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_TRUE(failed["output"].is_null());
    EXPECT_EQ(failed["failure"]["kind"], "not a video");
    EXPECT_THAT(failed["failure"]["message"].get<std::string>(), HasSubstr("(moov atom not found)"));
    EXPECT_TRUE(std::filesystem::exists(failed["log"].get<std::string>())) << failed["log"];
}

// A file name need not be UTF-8, and JSON text must be: the path is also given whole, in base64,
// and what a script decodes from it names the very file.
TEST(Cli, JsonGivesAPathThatIsNotUtf8WholeInBase64) {
    TempDir work, in, out;
    const std::string latin1 = in.file("caf\xe9.mp4"), plain = in.file("plain.mp4");
    for (const auto& name : {latin1, plain})
        std::filesystem::copy_file(test_support::sample_media("tiny.mp4"), name);
    auto r = cli({"--json", "-q", "low", "-o", out.path(), latin1, plain}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = text::split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto odd = nlohmann::json::parse(lines[0]);
    const auto decoded = [&](const std::string& base64) {
        TempDir scratch;
        test_support::run(
            {"sh", "-c", "printf %s \"$1\" | base64 -d >\"$2\"", "sh", base64, scratch.file("bytes")});
        return test_support::read_file(scratch.file("bytes"));
    };
    EXPECT_EQ(decoded(odd["source_bytes"]), latin1);
    const std::string output = decoded(odd["output_bytes"]);
    EXPECT_EQ(output, out.file("caf\xe9_DR_compatible.mov"));
    EXPECT_TRUE(std::filesystem::is_regular_file(output));
    const auto utf8 = nlohmann::json::parse(lines[1]);
    EXPECT_FALSE(utf8.contains("source_bytes") || utf8.contains("output_bytes")) << lines[1];
}

// Before any work: a missing source is a usage error naming it, unless the run keeps going;
// a missing output folder is made; "-" reads the sources from standard input.
TEST(Cli, ChecksSourcesAndMakesTheOutputFolderBeforeAnyWork) {
    TempDir work, out;
    const std::string small = test_support::sample_media("small.mp4");
    auto missing = cli({"-o", out.path() + "/new", small, work.file("gone.mp4")}, work.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, StartsWith("video-converter-cli: cannot read '" + work.file("gone.mp4") +
                                        "': No such file or directory\n"));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{}) << "work began";

    auto going = cli({"--keep-going", "-o", out.path() + "/a/b", small, work.file("gone.mp4")}, work.path());
    EXPECT_EQ(going.status, 1) << going.err;
    EXPECT_EQ(going.out, out.path() + "/a/b/small_DR_compatible.mov\n");
    EXPECT_THAT(going.err, HasSubstr("gone.mp4: failed (not found): "));

    auto listed = cli({"-o", out.path() + "/listed", "-q", "low", "-"}, work.path(), small + "\n\n");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, out.path() + "/listed/small_DR_compatible.mov\n");
}

// --quiet: nothing on standard error but errors; the results still on standard output.
TEST(Cli, QuietKeepsOnlyErrors) {
    TempDir work, out;
    auto good = cli({"--quiet", "-o", out.path(), test_support::sample_media("small.mp4")}, work.path());
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.out, out.file("small_DR_compatible.mov") + "\n");
    test_support::write_file(work.file("notes.mp4"), "just text\n");
    auto bad = cli({"--quiet", "-o", out.path(), work.file("notes.mp4")}, work.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, HasSubstr("notes.mp4: failed (not a video)"));
    EXPECT_EQ(bad.out, "");
}

// --quiet tells a warning from an error by what the line is, not by its first word: a silent
// source's warning goes, the failure of a file named "Warning: ..." stays.
TEST(Cli, QuietDropsWarningsAndKeepsErrorsWhateverTheirWords) {
    TempDir work, out;
    const std::string named_warning = work.file("Warning: notes.mp4");
    test_support::write_file(named_warning, "just text\n");
    auto r = cli(
        {"--quiet", "-q", "low", "-o", out.path(), test_support::sample_media("silent.mp4"), named_warning},
        work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ContainsRegex("(^|\n)Warning: notes\\.mp4: failed \\(not a video\\): "));
    EXPECT_THAT(r.err, Not(HasSubstr("Warning: No audio stream found")));
    EXPECT_EQ(r.out, out.file("silent_DR_compatible.mov") + "\n");

    auto loud = cli({"-q", "low", "-o", out.path(), test_support::sample_media("silent.mp4")}, work.path());
    EXPECT_THAT(loud.err, HasSubstr("Warning: No audio stream found")) << "nothing for --quiet to drop";
}

// Ctrl-C, SIGTERM or a closed terminal's SIGHUP mid-encode: ffmpeg is stopped gracefully, what
// it wrote is kept as "_partial", no ffmpeg is left, and the status is 130.
TEST(Cli, ASignalMidEncodeStopsFfmpegKeepsThePartAndEndsWith130) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir work, out;
        const std::string part = out.file("long_DR_compatible.mov.part");
        auto running =
            converting_in_background(test_support::sample_media("long.mp4"), out.path(), work.path());
        ASSERT_TRUE(test_support::wait_until(
            [&] { return !test_support::processes_with_argument(part).empty() && written_of(part) > 0; },
            std::chrono::seconds(60)))
            << "ffmpeg never started writing";
        auto cli_pids = test_support::processes_with_argument(out.path());
        ASSERT_EQ(cli_pids.size(), 1u);
        ASSERT_EQ(::kill(cli_pids[0], signal), 0);
        auto r = running.get();
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_TRUE(test_support::processes_with_argument(part).empty()) << "ffmpeg outlived the program";
        EXPECT_EQ(test_support::list_dir(out.path()),
                  std::vector<std::string>{"long_DR_compatible_partial.mov"});
        EXPECT_TRUE(utils::get_video_duration(out.file("long_DR_compatible_partial.mov")))
            << "the kept part is not readable";
    }
}

// Away from a terminal, progress is a plain line at each tenth of the way, the figures rising:
// a log of the run shows how it went without a line per reading.
TEST(Cli, ProgressInAPipeIsALineAtEachTenth) {
    TempDir work, out;
    auto r = cli({"-q", "low", "-o", out.path(), test_support::sample_media("long.mp4")}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> percents;
    for (const auto& line : text::split_lines(r.err)) {
        if (!line.starts_with("long.mp4: ") || line == "long.mp4: converted") continue;
        EXPECT_THAT(line, ContainsRegex("^long.mp4: [0-9]+ % · "));
        percents.push_back(std::stoi(line.substr(std::string("long.mp4: ").size())));
    }
    ASSERT_FALSE(percents.empty()) << r.err;
    EXPECT_LE(percents.size(), 9u);
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i] / 10, percents[i - 1] / 10) << r.err;
    EXPECT_LT(percents.back(), 100);
}

// Two sources side by side: in a pipe, a line at each tenth of the whole batch, the figures
// never starting again for the second file, each line naming the file whose reading passed the
// tenth; on a terminal, a live line for each file naming it, and the batch's figures below.
TEST(Cli, SideBySideProgressIsTheBatchsAndNamesEachFile) {
    TempDir work, in, out;
    std::vector<std::string> command = {VC_CLI, "-j", "2", "-q", "low", "-o", out.path()};
    for (const char* name : {"a.mp4", "b.mp4"}) {
        std::filesystem::copy_file(test_support::sample_media("long.mp4"), in.file(name));
        command.push_back(in.file(name));
    }
    auto in_a_pipe = cli(std::vector<std::string>(command.begin() + 1, command.end()), work.path());
    ASSERT_EQ(in_a_pipe.status, 0) << in_a_pipe.err;
    std::vector<int> percents;
    for (const auto& line : text::split_lines(in_a_pipe.err)) {
        if (line.find(" % · ") == std::string::npos) continue;
        EXPECT_THAT(line, ContainsRegex("^(a\\.mp4 \\(1|b\\.mp4 \\(2) of 2\\): [0-9]+ % · "));
        percents.push_back(std::stoi(line.substr(line.find("): ") + 3)));
    }
    ASSERT_FALSE(percents.empty()) << in_a_pipe.err;
    EXPECT_LE(percents.size(), 9u);
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i] / 10, percents[i - 1] / 10) << in_a_pipe.err;

    TempDir out_again;
    command[6] = out_again.path();
    auto on_terminal =
        test_support::run({"script", "-qec", tool_runner::describe_command(command), "/dev/null"},
                          {{"XDG_STATE_HOME", state_home()}}, work.path());
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.out;
    EXPECT_THAT(on_terminal.out, HasSubstr("Converting a.mp4... (1 of 2)"));
    EXPECT_THAT(on_terminal.out, HasSubstr("Converting b.mp4... (2 of 2)"));
    EXPECT_THAT(on_terminal.out, ContainsRegex("All files: [0-9]+ % · "));
    EXPECT_THAT(on_terminal.out, Not(HasSubstr("Converting video...")));
}

// -r mirrors a card's tree under the output folder.
TEST(Cli, RecursiveMirrorsATwoLevelTree) {
    TempDir work, card, out;
    for (const char* name : {"a.mp4", "day1/b.mp4", "day1/cam2/c.mp4", ".hidden/d.mp4"}) {
        std::filesystem::create_directories(std::filesystem::path(card.file(name)).parent_path());
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), card.file(name));
    }
    auto r = cli({"-r", "-q", "low", "-o", out.path(), card.path()}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out.file("a_DR_compatible.mov") + "\n" + out.file("day1/b_DR_compatible.mov") + "\n" +
                         out.file("day1/cam2/c_DR_compatible.mov") + "\n");
    for (const char* made :
         {"a_DR_compatible.mov", "day1/b_DR_compatible.mov", "day1/cam2/c_DR_compatible.mov"})
        EXPECT_EQ(test_support::probe_stream(out.file(made), "v")["codec_name"], "dnxhd") << made;
    EXPECT_FALSE(std::filesystem::exists(out.file(".hidden")));
}

// -n says what each source would become, in the lines a real run prints for its changes, and
// writes nothing: no output folder, no output, no log.
TEST(Cli, DryRunWritesNothingAndSaysWhatTheRealRunDoes) {
    TempDir work, in, out, state;
    // Too small for the encoder and silent: two changes, each with its line.
    const std::string odd = in.file("odd.mp4");
    test_support::make_video(odd, {.width = 128, .height = 64, .audio = false, .seconds = 1});
    test_support::write_file(in.file("notes.mp4"), "just text\n");
    const std::string folder = out.path() + "/new";
    auto dry = test_support::run(
        {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh", VC_CLI, "-n", "-q", "high", "-o", folder, odd},
        {{"XDG_STATE_HOME", state.path()}}, work.path());
    EXPECT_EQ(dry.status, 0);
    auto lines = text::split_lines(dry.out);
    ASSERT_GE(lines.size(), 3u) << dry.out;
    EXPECT_EQ(lines[0], "odd.mp4 -> " + folder + "/odd_DR_compatible.mov");
    EXPECT_THAT(lines[1], StartsWith("  for editing: DNxHR HQ, 256x128, 25 fps, no sound, about "));
    EXPECT_EQ(lines.size(), 4u) << dry.out;
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the dry run wrote the output folder";
    EXPECT_EQ(test_support::list_dir(state.path()), std::vector<std::string>{}) << "the dry run wrote a log";

    auto real = cli({"-q", "high", "-o", folder, odd}, work.path());
    EXPECT_EQ(real.status, 0) << real.err;
    for (size_t i = 2; i < lines.size(); ++i)
        EXPECT_THAT(real.err, HasSubstr("\n" + lines[i].substr(2) + "\n"))
            << "a change the real run did not make";

    auto refused = cli({"-n", "-o", folder, odd, in.file("notes.mp4")}, work.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr("notes.mp4: would fail (not a video): "));
}

// A dry run goes through the runner as a run does: its sources are probed side by side, told
// in their order each as soon as those before it are, and a stop ends it at once with what was
// told standing. An ffprobe that is slow on one file and holds another until stopped shows it;
// the real one cannot be made to.
TEST(Cli, ADryRunTellsEachSourceInOrderAsSoonAsItCanAndStopsAtOnce) {
    TempDir work, tools, in, capture;
    const std::string held_started = tools.file("held-started");
    const std::string ffprobe = tools.file("ffprobe");
    test_support::write_script(ffprobe,
                               "for last; do :; done\n"
                               "case \"$last\" in\n"
                               "  *held*) touch '" +
                                   held_started +
                                   "'; exec sleep 60;;\n"
                                   "  *slow*) sleep 1;;\n"
                                   "esac\n"
                                   "exec ffprobe \"$@\"\n");
    for (const char* name : {"1_slow.mp4", "2_quick.mp4", "3_held.mp4"})
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), in.file(name));
    const std::string folder = work.file("out");
    const test_support::Env env{{"FFPROBE_PATH", ffprobe}};

    // In the sources' order, though the first one took longest.
    auto ordered = cli({"-n", "-j", "2", "-o", folder, in.file("1_slow.mp4"), in.file("2_quick.mp4")},
                       work.path(), "", env);
    EXPECT_EQ(ordered.status, 0) << ordered.err;
    auto lines = text::split_lines(ordered.out);
    ASSERT_EQ(lines.size(), 4u) << ordered.out;
    EXPECT_EQ(lines[0], "1_slow.mp4 -> " + folder + "/1_slow_DR_compatible.mov");
    EXPECT_EQ(lines[2], "2_quick.mp4 -> " + folder + "/2_quick_DR_compatible.mov");

    const std::string out = capture.file("stdout");
    auto running = std::async(std::launch::async, [&] {
        return test_support::run({"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", out, VC_CLI, "-n",
                                  "-o", folder, in.file("2_quick.mp4"), in.file("3_held.mp4")},
                                 {{"FFPROBE_PATH", ffprobe}, {"XDG_STATE_HOME", state_home()}}, work.path());
    });
    const bool told_early = test_support::wait_until(
        [&] {
            return paths::exists(held_started) && text::split_lines(test_support::read_file(out)).size() == 2;
        },
        std::chrono::seconds(30));
    auto cli_pids = test_support::processes_with_argument(in.file("3_held.mp4"));
    ASSERT_EQ(cli_pids.size(), 1u);
    ASSERT_EQ(::kill(cli_pids[0], SIGINT), 0);
    EXPECT_TRUE(told_early) << "the first plan waited for the second source";
    EXPECT_TRUE(test_support::wait_until(
        [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20)))
        << "the held ffprobe was not stopped";
    auto stopped = running.get();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_EQ(text::split_lines(test_support::read_file(out)),
              std::vector<std::string>(lines.begin() + 2, lines.end()));
    EXPECT_FALSE(paths::exists(folder)) << "the dry run wrote the output folder";
}

// A card run again with --skip-existing converts only what is new: an untouched source is
// known by the fingerprint in its output, a different clip of the same name is not.
TEST(Cli, SkipExistingConvertsOnlyWhatIsNew) {
    TempDir work, card, out;
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), card.file("a.mp4"));
    std::filesystem::copy_file(test_support::sample_media("tiny.mp4"), card.file("b.mp4"));
    auto first = cli({"-q", "low", "-o", out.path(), card.path()}, work.path());
    ASSERT_EQ(first.status, 0) << first.err;

    auto again = cli({"--skip-existing", "--json", "-q", "low", "-o", out.path(), card.path()}, work.path());
    EXPECT_EQ(again.status, 0) << again.err;
    auto lines = text::split_lines(again.out);
    ASSERT_EQ(lines.size(), 2u) << again.out;
    for (const auto& line : lines) EXPECT_EQ(nlohmann::json::parse(line)["status"], "skipped") << line;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["output"], out.file("a_DR_compatible.mov"));
    EXPECT_THAT(again.err, HasSubstr("Skipped 2 converted before."));
    EXPECT_EQ(test_support::list_dir(out.path()),
              (std::vector<std::string>{"a_DR_compatible.mov", "b_DR_compatible.mov"}));

    // Another day's clip under the same name.
    std::filesystem::remove(card.file("b.mp4"));
    std::filesystem::copy_file(test_support::sample_media("silent.mp4"), card.file("b.mp4"));
    auto next_day = cli({"--skip-existing", "-q", "low", "-o", out.path(), card.path()}, work.path());
    EXPECT_EQ(next_day.status, 0) << next_day.err;
    EXPECT_EQ(next_day.out, out.file("b_DR_compatible_1.mov") + "\n");
    EXPECT_THAT(next_day.err,
                HasSubstr("a.mp4: skipped (already converted as " + out.file("a_DR_compatible.mov")));
}

// Two renders of one edit, of the same length, told apart only between their fades from and to
// black, in a folder of their own: their size and their first and last MiB are the same bytes.
struct TwoRenders {
    TwoRenders() {
        test_support::make_render_between_blacks(first, "testsrc");
        test_support::make_render_between_blacks(second, "testsrc2");
        const std::string one = test_support::read_file(first), other = test_support::read_file(second);
        const size_t mib = 1 << 20;
        EXPECT_EQ(one.size(), other.size());
        EXPECT_GT(one.size(), 2 * mib);
        EXPECT_EQ(one.substr(0, mib), other.substr(0, mib));
        EXPECT_EQ(one.substr(one.size() - mib), other.substr(other.size() - mib));
        EXPECT_NE(one, other);
    }
    TempDir dir;
    const std::string first = dir.file("first.mov"), second = dir.file("second.mov");
};

// A source put in place of another under the same name, written later.
void put_in_place(const std::string& render, const std::string& source, std::chrono::hours later = {}) {
    std::filesystem::copy_file(render, source, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + later);
}

// The second render of an edit, written over the first under its name, is another source: a run
// with --skip-existing converts it, and then knows each render by its own output.
TEST(Cli, SkipExistingConvertsARenderThatDiffersFromTheConvertedOneOnlyInItsMiddle) {
    TwoRenders renders;
    TempDir work, card, out;
    const std::string clip = card.file("edit.mov");
    put_in_place(renders.first, clip);
    ASSERT_EQ(cli({"-q", "low", "-o", out.path(), clip}, work.path()).status, 0);
    put_in_place(renders.second, clip);

    auto planned = cli({"-n", "--skip-existing", "-q", "low", "-o", out.path(), clip}, work.path());
    EXPECT_THAT(planned.out, StartsWith("edit.mov -> " + out.file("edit_DR_compatible_1.mov") + "\n"));
    auto again = cli({"--skip-existing", "--json", "-q", "low", "-o", out.path(), clip}, work.path());
    ASSERT_EQ(again.status, 0) << again.err;
    const auto line = nlohmann::json::parse(again.out);
    EXPECT_EQ(line["status"], "converted");
    EXPECT_EQ(line["output"], out.file("edit_DR_compatible_1.mov"));

    for (const auto& [render, output] : {std::pair{renders.first, "edit_DR_compatible.mov"},
                                         std::pair{renders.second, "edit_DR_compatible_1.mov"}}) {
        SCOPED_TRACE(render);
        put_in_place(render, clip);
        auto known = cli({"--skip-existing", "--json", "-q", "low", "-o", out.path(), clip}, work.path());
        EXPECT_EQ(nlohmann::json::parse(known.out)["status"], "skipped") << known.err;
        EXPECT_EQ(nlohmann::json::parse(known.out)["output"], out.file(output));
    }
}

struct EarlierOutputCase {
    std::string name;
    bool other_render;         // the second render in place of the one the output was made from
    std::chrono::hours later;  // how long after the output the source in place was written
    bool skipped;
};

// An output of the previous version names only its source's size and the hash of its first and
// last MiB, and keeps its source's date. It still counts for that source, untouched since; but
// it cannot tell a render written after it that begins and ends alike: that one is converted.
TEST(Cli, SkipExistingTrustsAnEarlierVersionsOutputOnlyForASourceNotWrittenSince) {
    TwoRenders renders;
    const EarlierOutputCase cases[] = {
        {"the source it was made from", false, std::chrono::hours(0), true},
        {"the same bytes written since", false, std::chrono::hours(1), false},
        {"another render written since", true, std::chrono::hours(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work, card, out;
        const std::string clip = card.file("edit.mov"), output = out.file("edit_DR_compatible.mov");
        put_in_place(renders.first, clip);
        const std::string earlier = "v2:" + std::to_string(std::filesystem::file_size(clip)) + ":" +
                                    test_support::sha256_of_ends(clip) + ":low:no-hdr";
        test_support::generate_media({"-i", clip, "-c", "copy", "-movflags", "+use_metadata_tags",
                                      "-metadata", "video_converter_source=" + earlier, output});
        std::filesystem::last_write_time(output, std::filesystem::last_write_time(clip));
        put_in_place(c.other_render ? renders.second : renders.first, clip);
        std::filesystem::last_write_time(clip, std::filesystem::last_write_time(output) + c.later);

        auto again = cli({"--skip-existing", "--json", "-q", "low", "-o", out.path(), clip}, work.path());
        ASSERT_EQ(again.status, 0) << again.err;
        const auto line = nlohmann::json::parse(again.out);
        EXPECT_EQ(line["status"], c.skipped ? "skipped" : "converted");
        EXPECT_EQ(line["output"], c.skipped ? output : out.file("edit_DR_compatible_1.mov"));
    }
}

// A dry run and a run, both with --skip-existing, skip clip.mp4 for the same reason; the run's
// JSON names `output`. The run, for what else it said.
test_support::RunOutput skipped_by_dry_run_and_run(const std::string& clip, const std::string& out,
                                                   const std::string& cwd, const std::string& quality,
                                                   const std::string& why, const std::string& output) {
    auto planned = cli({"-n", "--skip-existing", "-q", quality, "-o", out, clip}, cwd);
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_EQ(planned.out, "clip.mp4: would be skipped (" + why + ")\n");
    auto skipped = cli({"--skip-existing", "--json", "-q", quality, "-o", out, clip}, cwd);
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    const auto line = nlohmann::json::parse(skipped.out);
    EXPECT_EQ(line["status"], "skipped");
    EXPECT_EQ(line["output"], output);
    return skipped;
}

// An output under a numbered name is known again though the name below it is gone, by the
// run and by its dry run alike.
TEST(Cli, SkipExistingKnowsANumberedOutputWhoseLowerNameIsGone) {
    TempDir work, out;
    const std::string clip = work.file("clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), clip);
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(cli({"-q", "low", "-o", out.path(), clip}, work.path()).status, 0);
    std::filesystem::remove(out.file("clip_DR_compatible.mov"));
    const std::string kept = out.file("clip_DR_compatible_1.mov");

    skipped_by_dry_run_and_run(clip, out.path(), work.path(), "low", "already converted as " + kept, kept);
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible_1.mov"});
}

// A copy of a converted clip with a date of its own (cp without -p, a card copied again) is the
// same source: the run and its dry run skip it.
TEST(Cli, SkipExistingKnowsACopyOfTheSourceWithANewDate) {
    TempDir work, card, copied, out;
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), card.file("clip.mp4"));
    ASSERT_EQ(cli({"-q", "low", "-o", out.path(), card.file("clip.mp4")}, work.path()).status, 0);
    const std::string clip = copied.file("clip.mp4");
    ASSERT_EQ(test_support::run({"cp", card.file("clip.mp4"), clip}).status, 0);
    // cp gives the copy the time it was made; a day later, as a card copied again would be.
    std::filesystem::last_write_time(clip, std::filesystem::last_write_time(clip) + std::chrono::hours(24));

    const std::string first = out.file("clip_DR_compatible.mov");
    skipped_by_dry_run_and_run(clip, out.path(), work.path(), "low", "already converted as " + first, first);
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible.mov"});
}

struct AskedAgainCase {
    std::string name;
    bool hdr_source;
    std::vector<std::string> first, again;  // the settings of the first run and of the second
    bool skipped;
};

// An earlier output counts as converted before only when it is what the run asks for: the same
// level and HDR choice. Keep HDR changes nothing for a clip without HDR. What is asked otherwise
// is converted again under a name of its own, as the dry run says, and a run asked the same way
// after it skips it for that output.
TEST(Cli, SkipExistingConvertsAgainWhatWasMadeAtOtherSettings) {
    TempDir work, sources;
    const std::string hlg = sources.file("hlg.mp4");
    test_support::generate_media(test_support::joined(
        {{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le"},
         test_support::HLG_X265,
         {hlg}}));
    const AskedAgainCase cases[] = {
        {"the same level", false, {"-q", "low"}, {"-q", "low"}, true},
        {"another level", false, {"-q", "low"}, {"-q", "medium"}, false},
        {"Keep HDR switched on for an HDR clip", true, {"-q", "low"}, {"-q", "low", "--keep-hdr"}, false},
        {"Keep HDR switched off for an HDR clip", true, {"-q", "low", "--keep-hdr"}, {"-q", "low"}, false},
        {"Keep HDR switched on for a clip without HDR",
         false,
         {"-q", "low"},
         {"-q", "low", "--keep-hdr"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir in, out;
        const std::string clip = in.file("clip.mp4");
        std::filesystem::copy_file(c.hdr_source ? hlg : test_support::sample_media("small.mp4"), clip);
        auto with = [&](std::vector<std::string> front, const std::vector<std::string>& settings) {
            return test_support::joined({front, settings, {"-o", out.path(), clip}});
        };
        ASSERT_EQ(cli(with({}, c.first), work.path()).status, 0);
        const std::string first = out.file("clip_DR_compatible.mov"),
                          next = out.file("clip_DR_compatible_1.mov");

        auto planned = cli(with({"-n", "--skip-existing"}, c.again), work.path());
        EXPECT_EQ(planned.status, 0) << planned.err;
        auto again = cli(with({"--skip-existing", "--json"}, c.again), work.path());
        EXPECT_EQ(again.status, 0) << again.err;
        const auto line = nlohmann::json::parse(again.out);
        if (c.skipped) {
            EXPECT_EQ(planned.out, "clip.mp4: would be skipped (already converted as " + first + ")\n");
            EXPECT_EQ(line["status"], "skipped");
            EXPECT_EQ(line["output"], first);
            EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible.mov"});
            continue;
        }
        EXPECT_THAT(planned.out, StartsWith("clip.mp4 -> " + next + "\n"));
        EXPECT_EQ(line["status"], "converted");
        EXPECT_EQ(line["output"], next);
        EXPECT_EQ(test_support::list_dir(out.path()),
                  (std::vector<std::string>{"clip_DR_compatible.mov", "clip_DR_compatible_1.mov"}));
        auto third = cli(with({"--skip-existing", "--json"}, c.again), work.path());
        EXPECT_EQ(nlohmann::json::parse(third.out)["output"], next) << third.err;
        EXPECT_EQ(nlohmann::json::parse(third.out)["status"], "skipped");
    }
}

// Two runs with --skip-existing, started at once over one card into one folder, two sources
// at a time each: every source is converted once, by one of them, and the other skips it.
TEST(Cli, TwoSkipExistingRunsAtOnceConvertEachSourceOnce) {
    TempDir work, card, out;
    test_support::make_video(card.file("c1.mp4"), {.width = 640, .height = 360, .audio = true, .seconds = 2});
    for (const char* name : {"c2.mp4", "c3.mp4", "c4.mp4", "c5.mp4", "c6.mp4"})
        std::filesystem::copy_file(card.file("c1.mp4"), card.file(name));
    std::vector<std::future<test_support::RunOutput>> runs;
    for (int run = 0; run < 2; ++run)
        runs.push_back(std::async(std::launch::async, [&] {
            return cli({"--skip-existing", "--json", "-j", "2", "-q", "low", "-o", out.path(), card.path()},
                       work.path());
        }));
    std::map<std::string, std::vector<std::string>> statuses;  // of each source, by both runs
    for (auto& run : runs) {
        auto r = run.get();
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& text : text::split_lines(r.out)) {
            const auto line = nlohmann::json::parse(text);
            statuses[line["source"]].push_back(line["status"]);
        }
    }
    EXPECT_EQ(statuses.size(), 6u);
    for (auto& [source, seen] : statuses) {
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"converted", "skipped"})) << source;
    }
    EXPECT_EQ(
        test_support::list_dir(out.path()),
        (std::vector<std::string>{"c1_DR_compatible.mov", "c2_DR_compatible.mov", "c3_DR_compatible.mov",
                                  "c4_DR_compatible.mov", "c5_DR_compatible.mov", "c6_DR_compatible.mov"}));
}

// While a run converts a source, a run with --skip-existing into the same folder skips it and
// names the part the other run writes; its dry run says the same.
TEST(Cli, ASourceAnotherRunIsConvertingIsSkippedAndADryRunSaysSo) {
    TempDir work, in, out;
    const std::string clip = in.file("clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("long.mp4"), clip);
    const std::string part = out.file("clip_DR_compatible.mov.part");
    auto running = converting_in_background(clip, out.path(), work.path());
    ASSERT_TRUE(test_support::wait_until([&] { return written_of(part) > 0; }, std::chrono::seconds(60)))
        << "ffmpeg never wrote the part";

    const std::string why = "being converted by another run into " + part;
    auto skipped = skipped_by_dry_run_and_run(clip, out.path(), work.path(), "archive", why, part);
    EXPECT_THAT(skipped.err, HasSubstr("clip.mp4: skipped (" + why + ")"));

    // The first run, stopped, keeps what it wrote: the source was never converted twice.
    auto first_run = test_support::processes_with_argument(out.path());
    ASSERT_EQ(first_run.size(), 1u);
    ASSERT_EQ(::kill(first_run[0], SIGTERM), 0);
    EXPECT_EQ(running.get().status, 130);
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible_partial.mov"});
}

// Two conversions at once into a folder with room for one output: the second counts what the
// first will still write, and fails for want of space as it would have after it, never halfway
// through its encode.
TEST(Cli, ConversionsSideBySideCountTheRoomTheOthersWillStillTake) {
    auto small = test_support::Mount::tmpfs("3m");
    if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->why();
    TempDir work, sources;
    test_support::make_video(sources.file("a.mp4"),
                             {.width = 640, .height = 360, .audio = true, .seconds = 3});
    std::filesystem::copy_file(sources.file("a.mp4"), sources.file("b.mp4"));
    auto r = cli(
        {"--json", "-j", "2", "-q", "low", "-o", small->path(), sources.file("a.mp4"), sources.file("b.mp4")},
        work.path());
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> statuses, left;
    for (const auto& text : text::split_lines(r.out)) {
        const auto line = nlohmann::json::parse(text);
        statuses.push_back(line["status"]);
        if (line["status"] == "converted") {
            left.push_back(std::filesystem::path(line["output"].get<std::string>()).filename());
        } else {
            EXPECT_EQ(line["failure"]["kind"], "no space") << text;
            EXPECT_THAT(line["failure"]["message"].get<std::string>(),
                        ContainsRegex("^Not enough free space in '" + small->path() +
                                      "': the output needs about [0-9.]+ MB, [0-9.]+ MB are free\\.$"));
        }
    }
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"converted", "failed"})) << r.err;
    EXPECT_EQ(test_support::list_dir(small->path()), left);
}

// A drive that fills up in the middle of an encode (here a source whose header claims a tenth
// of its 3 s, so that the room was there for the output planned) is no space, not a failing
// encoder; nothing of it is left.
TEST(Cli, ADriveThatFillsUpDuringTheEncodeIsNoSpace) {
    TempDir work;
    const std::string clip = work.file("clip.mov");
    test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f",
                                  "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                                  "-c:a", "aac", "-use_editlist", "0", clip});
    test_support::claim_movie_length(clip, 1, 10);
    // Each drive holds the output of a tenth of the clip, not the whole one.
    for (const auto& [target, drive_size] : {std::pair{"editing", "1m"}, std::pair{"sharing", "128k"}}) {
        SCOPED_TRACE(target);
        auto small = test_support::Mount::tmpfs(drive_size);
        if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->why();
        auto r = cli({"--json", "--for", target, "-q", "low", "-o", small->path(), clip}, work.path());
        EXPECT_EQ(r.status, 1) << r.err;
        const auto line = nlohmann::json::parse(r.out);
        EXPECT_EQ(line["failure"]["kind"], "no space") << r.out;
        EXPECT_EQ(line["failure"]["message"], "Cannot write the output in '" + small->path() +
                                                  "': the drive filled up during the conversion (No "
                                                  "space left on device).");
        EXPECT_THAT(r.err, HasSubstr("clip.mov: failed (no space): "));
        EXPECT_EQ(test_support::list_dir(small->path()), std::vector<std::string>{});
    }
}

// find -print0 | video-converter-cli -0 -: each file under its own name. Without -0 the same
// list is refused, naming its line, before anything is written.
TEST(Cli, ANulSeparatedListConvertsEachFileUnderItsOwnName) {
    TempDir work, out;
    std::string list;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), work.file(name));
        list += work.file(name) + '\0';
    }
    auto refused = cli({"-q", "low", "-o", out.path(), "-"}, work.path(), list);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("standard input's line 1 holds a NUL character"));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});

    auto converted = cli({"-0", "-j", "2", "-q", "low", "-o", out.path(), "-"}, work.path(), list);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(test_support::list_dir(out.path()),
              (std::vector<std::string>{"one_DR_compatible.mov", "three_DR_compatible.mov",
                                        "two_DR_compatible.mov"}));
}

// FFmpeg's libraries read every file in the program: with no ffprobe anywhere on the search
// path, a run converts, a dry run plans and a second run knows what it converted.
TEST(Cli, RunsWithNoFfprobeInstalled) {
    TempDir work, out, bin;
    for (const char* program : {"ffmpeg", "sh"})
        std::filesystem::create_symlink(*tool_runner::find_program(program), bin.file(program));
    const test_support::Env env{{"PATH", bin.path()}, {"FFPROBE_PATH", std::nullopt}};
    const std::string clip = work.file("clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), clip);

    auto converted = cli({"-q", "low", "-o", out.path(), clip}, work.path(), "", env);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, out.file("clip_DR_compatible.mov") + "\n");

    auto planned = cli({"--dry-run", "-q", "low", "-o", out.path(), clip}, work.path(), "", env);
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_THAT(planned.out, HasSubstr("DNxHR LB, 320x240"));

    auto again = cli({"--skip-existing", "-q", "low", "-o", out.path(), clip}, work.path(), "", env);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err,
                HasSubstr("clip.mp4: skipped (already converted as " + out.file("clip_DR_compatible.mov")));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible.mov"});
}

// The name of one of FFmpeg's libraries as ffmpeg loads it: "libavcodec.so.59" for "libavcodec".
std::string library_name(const std::string& library) {
    const auto linked = test_support::run({"sh", "-c", "ldd \"$(command -v ffmpeg)\""});
    std::smatch name;
    std::regex_search(linked.out, name, std::regex(library + "\\.so\\.[0-9]+"));
    return name.str();
}

// A part of FFmpeg that is missing or broken is named: not "not found", a missing source's word,
// nor "not a video".
TEST(Cli, AMissingOrBrokenPartOfFfmpegIsNamed) {
    TempDir work, out, bin, moved, broken, broken_for_ffmpeg;
    const std::string clip = work.file("clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), clip);
    for (const char* program : {"ffmpeg", "sh"})
        std::filesystem::create_symlink(*tool_runner::find_program(program), bin.file(program));
    // Away from the build tree, the program finds no media reader beside it.
    const std::string moved_cli = moved.file("video-converter-cli");
    std::filesystem::copy_file(VC_CLI, moved_cli);
    // An empty file for a library: the system refuses to load it. Every reader needs the codecs;
    // only ffmpeg loads the devices, so the source is read and the encode cannot start.
    const std::string codecs = library_name("libavcodec"), devices = library_name("libavdevice");
    ASSERT_FALSE(codecs.empty() || devices.empty());
    test_support::write_file(broken.file(codecs), "");
    test_support::write_file(broken_for_ffmpeg.file(devices), "");
    struct Case {
        const char* name;
        std::string program;
        test_support::Env env;
        std::string word;
        std::string names;  // in the message
    };
    const Case cases[] = {
        {"no ffmpeg",
         VC_CLI,
         {{"FFMPEG_PATH", bin.file("no-ffmpeg")}},
         "cannot find the ffmpeg program",
         "FFmpeg not found"},
        {"no ffprobe where one is named",
         VC_CLI,
         {{"FFPROBE_PATH", bin.file("no-ffprobe")}},
         "cannot find the ffprobe program",
         "ffprobe not found"},
        {"no media reader, nor an ffprobe",
         moved_cli,
         {{"PATH", bin.path()}, {"FFPROBE_PATH", std::nullopt}},
         "cannot find the media reader",
         "media reader is missing"},
        {"a broken library",
         VC_CLI,
         {{"LD_LIBRARY_PATH", broken.path()}},
         "cannot load FFmpeg's libraries",
         codecs},
        {"a broken library only ffmpeg loads",
         VC_CLI,
         {{"LD_LIBRARY_PATH", broken_for_ffmpeg.path()}},
         "cannot load FFmpeg's libraries",
         devices},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cli({"--json", "-q", "low", "-o", out.path(), clip}, work.path(), "", c.env, c.program);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto line = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(line.is_object()) << r.out << r.err;
        EXPECT_EQ(line["failure"]["kind"], c.word) << r.out;
        EXPECT_THAT(line["failure"]["message"].get<std::string>(), HasSubstr(c.names));
    }
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});
}

// A dry run tells what a run would do, --json and --skip-existing included: an object a source,
// "planned" with the name it would take, "skipped" with the earlier output.
// On a terminal a long dry run says how far it is, and takes the line away at its end; in a pipe
// nothing but the plans is written.
TEST(Cli, ADryRunOnATerminalSaysHowFarItIs) {
    TempDir work, in;
    std::vector<std::string> command = {VC_CLI, "-n", "-o", work.file("out")};
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        std::filesystem::copy_file(test_support::sample_media("tiny.mp4"), in.file(name));
        command.push_back(in.file(name));
    }
    // `script` gives the program a terminal of its own.
    auto on_terminal =
        test_support::run({"script", "-qec", tool_runner::describe_command(command), "/dev/null"},
                          {{"XDG_STATE_HOME", state_home()}}, work.path());
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.out;
    EXPECT_THAT(on_terminal.out, HasSubstr("Dry run: 0 of 3 sources planned..."));
    EXPECT_THAT(on_terminal.out, HasSubstr("c.mp4 -> "));
    EXPECT_THAT(on_terminal.out, ContainsRegex("planned\\.\\.\\.[\r\n]\033\\[J$"))
        << "the line was not taken away at the end";

    auto in_a_pipe = cli(std::vector<std::string>(command.begin() + 1, command.end()), work.path());
    EXPECT_EQ(in_a_pipe.status, 0) << in_a_pipe.err;
    EXPECT_THAT(in_a_pipe.err, Not(HasSubstr("Dry run:")));
}

// A file name is shown on a terminal, never obeyed by it: its escape sequence is written out.
// A pipe gets the name's bytes as they are.
TEST(Cli, ANameIsShownOnATerminalWithItsControlCharactersEscaped) {
    TempDir work, in;
    const std::string name = in.file("red\x1b[31mclip.mp4");
    std::filesystem::copy_file(test_support::sample_media("tiny.mp4"), name);
    const std::vector<std::string> command = {VC_CLI, "-n", "-o", work.file("out"), name};
    auto on_terminal =
        test_support::run({"script", "-qec", tool_runner::describe_command(command), "/dev/null"},
                          {{"XDG_STATE_HOME", state_home()}}, work.path());
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.out;
    EXPECT_THAT(on_terminal.out, HasSubstr("red\\x1b[31mclip.mp4 -> "));
    EXPECT_THAT(on_terminal.out, Not(HasSubstr("\x1b[31m")));

    auto in_a_pipe = cli(std::vector<std::string>(command.begin() + 1, command.end()), work.path());
    EXPECT_THAT(in_a_pipe.out, HasSubstr("red\x1b[31mclip.mp4 -> "));
}

TEST(Cli, ADryRunTellsInJsonAndSkipsWhatARunWould) {
    TempDir work, card, out;
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), card.file("a.mp4"));
    ASSERT_EQ(cli({"-q", "low", "-o", out.path(), card.file("a.mp4")}, work.path()).status, 0);
    std::filesystem::copy_file(test_support::sample_media("silent.mp4"), card.file("b.mp4"));

    auto told =
        cli({"-n", "--json", "--skip-existing", "-q", "low", "-o", out.path(), card.path()}, work.path());
    EXPECT_EQ(told.status, 0) << told.err;
    auto lines = text::split_lines(told.out);
    ASSERT_EQ(lines.size(), 2u) << told.out;
    const auto a = nlohmann::json::parse(lines[0]), b = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(a["status"], "skipped");
    EXPECT_EQ(a["output"], out.file("a_DR_compatible.mov"));
    EXPECT_EQ(b["status"], "planned");
    EXPECT_EQ(b["output"], out.file("b_DR_compatible.mov"));
    for (const auto& line : {a, b})
        for (const char* field : {"source", "output", "warnings", "failure", "log", "seconds"})
            EXPECT_TRUE(line.contains(field)) << field;

    auto plain = cli({"-n", "--skip-existing", "-q", "low", "-o", out.path(), card.path()}, work.path());
    EXPECT_THAT(plain.out, HasSubstr("a.mp4: would be skipped (already converted as " +
                                     out.file("a_DR_compatible.mov")));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"a_DR_compatible.mov"});
}

// An ffmpeg ended by a signal says nothing of why; the failure says which signal, here a real
// SIGXFSZ from a file size limit, and so does the log, not its last line of chatter.
TEST(Cli, AnFfmpegEndedByASignalIsSaidToBe) {
    TempDir work, out, capture;
    // Standard output through a file: a failed run's is not captured otherwise.
    const std::string printed = capture.file("stdout");
    auto r = test_support::run(
        {"sh", "-c", "ulimit -f 200; out=$1; shift; exec \"$@\" >\"$out\"", "sh", printed, VC_CLI, "--json",
         "-q", "low", "-o", out.path(), test_support::sample_media("long.mp4")},
        {{"XDG_STATE_HOME", state_home()}}, work.path());
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string cause = "FFmpeg was ended by signal SIGXFSZ (file size limit exceeded)";
    const auto line = nlohmann::json::parse(test_support::read_file(printed));
    EXPECT_EQ(line["failure"]["message"], cause);
    EXPECT_THAT(test_support::read_file(line["log"].get<std::string>()), HasSubstr(cause));
    EXPECT_THAT(r.err, HasSubstr("(encoder failed): " + cause));
}

// `| head -1`: the reader goes after the first path; the run stops at once as on Ctrl-C, with
// SIGPIPE's status, no ffmpeg left and nothing half-written under a finished name.
TEST(Cli, AReaderThatLeavesStopsTheRunLikeCtrlC) {
    TempDir work, out, capture;
    const std::string long_clip = test_support::sample_media("long.mp4");
    auto r =
        test_support::run({"bash", "-c", "out=$1; shift; \"$@\" | head -1 >\"$out\"; exit ${PIPESTATUS[0]}",
                           "bash", capture.file("head"), VC_CLI, "-o", out.path(), "-q", "archive",
                           test_support::sample_media("small.mp4"), long_clip},
                          {{"XDG_STATE_HOME", state_home()}}, work.path());
    r.out = test_support::read_file(capture.file("head"));
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.out, out.file("small_DR_compatible.mov") + "\n");
    EXPECT_TRUE(test_support::processes_with_argument(out.file("long_DR_compatible.mov.part")).empty())
        << "ffmpeg outlived the program";
    for (const auto& name : test_support::list_dir(out.path()))
        EXPECT_NE(name, "long_DR_compatible.mov") << "a half-written file under the finished name";
}

// Results that cannot be written end the run with the reason, not a crash; with standard output
// closed nothing starts.
// Standard error carries only what the run says of itself: where it cannot be written, the
// lines are dropped and every conversion goes on, with the status of the work.
TEST(Cli, AStandardErrorThatCannotBeWrittenStopsNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a full disk", "\"$@\" >\"$out\" 2>/dev/full; echo $? >\"$status\""},
        {"a reader that leaves", "(\"$@\" 2>&1 >\"$out\"; echo $? >\"$status\") | head -c 1 >/dev/null"},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        TempDir work, out, capture;
        const std::string printed = capture.file("stdout"), status = capture.file("status");
        test_support::run({"sh", "-c", "out=$1; status=$2; shift 2; " + script, "sh", printed, status, VC_CLI,
                           "-q", "low", "-o", out.path(), test_support::sample_media("small.mp4"),
                           test_support::sample_media("silent.mp4")},
                          {{"XDG_STATE_HOME", state_home()}}, work.path());
        EXPECT_EQ(test_support::read_file(status), "0\n");
        EXPECT_EQ(test_support::list_dir(out.path()),
                  (std::vector<std::string>{"silent_DR_compatible.mov", "small_DR_compatible.mov"}));
        EXPECT_EQ(text::split_lines(test_support::read_file(printed)).size(), 2u);
    }
}

TEST(Cli, AFullStandardOutputEndsWithItsReason) {
    TempDir nowhere;
    auto closed = test_support::run({"sh", "-c", "exec \"$@\" >&-", "sh", VC_CLI, "-o", nowhere.path(),
                                     test_support::sample_media("small.mp4")},
                                    {{"XDG_STATE_HOME", state_home()}});
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err,
              "video-converter-cli: standard output is closed: there is nowhere to write the results\n");
    EXPECT_EQ(test_support::list_dir(nowhere.path()), std::vector<std::string>{});

    TempDir work, out;
    auto r = test_support::run({"sh", "-c", "exec \"$@\" >/dev/full", "sh", VC_CLI, "-o", out.path(),
                                test_support::sample_media("small.mp4")},
                               {{"XDG_STATE_HOME", state_home()}}, work.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("video-converter-cli: cannot write the results: No space left on device\n"));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"small_DR_compatible.mov"});
}

// Two runs started in one folder at one moment both convert at once, and neither writes a
// thing into that folder.
TEST(Cli, TwoRunsStartedInOneFolderRunSideBySideAndWriteNothingThere) {
    TempDir work, out;
    const std::string clip = out.file("clip.mp4");
    test_support::make_video(clip, {.width = 640, .height = 360, .audio = true, .seconds = 3});
    std::filesystem::create_directories(out.path() + "/done");
    std::vector<std::string> parts;
    std::vector<std::future<test_support::RunOutput>> runs;
    for (const char* name : {"one", "two"}) {
        const std::string source = out.file(std::string(name) + ".mp4");
        std::filesystem::copy_file(clip, source);
        parts.push_back(out.path() + "/done/" + name + "_DR_compatible.mov.part");
        runs.push_back(std::async(std::launch::async, [&work, &out, source] {
            return cli({"-o", out.path() + "/done", "-q", "low", source}, work.path());
        }));
    }
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            return !test_support::processes_with_argument(parts[0]).empty() &&
                   !test_support::processes_with_argument(parts[1]).empty();
        },
        std::chrono::seconds(60)))
        << "the two conversions never ran at once";
    for (auto& run : runs) {
        auto r = run.get();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_EQ(test_support::list_dir(out.path() + "/done"),
              (std::vector<std::string>{"one_DR_compatible.mov", "two_DR_compatible.mov"}));
    EXPECT_TRUE(test_support::list_dir(work.path()).empty()) << "written into the current folder";
}

// A run killed outright (SIGKILL, as by the OOM killer) leaves nothing under a finished name,
// only its ".part" and the record of its source; the next run into that folder removes them,
// says so, and takes the plain name.
TEST(Cli, AKilledRunLeavesOnlyItsPartWhichTheNextRunRemoves) {
    TempDir work, in, out;
    const std::string clip = in.file("clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("long.mp4"), clip);
    const std::string part = out.file("clip_DR_compatible.mov.part");
    auto running = converting_in_background(clip, out.path(), work.path());
    std::uintmax_t first_size = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto size = written_of(part);
            if (size == 0) return false;
            if (first_size == 0) first_size = size;
            return size > first_size;
        },
        std::chrono::seconds(60)))
        << "ffmpeg never wrote a growing part";
    auto cli_pids = test_support::processes_with_argument(out.path());
    ASSERT_EQ(cli_pids.size(), 1u);
    ASSERT_EQ(::kill(cli_pids[0], SIGKILL), 0);
    EXPECT_EQ(running.get().status, -SIGKILL);
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::processes_with_argument(part).empty(); },
                                         std::chrono::seconds(10)))
        << "ffmpeg outlived the killed program";
    // The part, and the record beside it of which source it was made from.
    EXPECT_EQ(
        test_support::list_dir(out.path()),
        (std::vector<std::string>{"clip_DR_compatible.mov.part", "clip_DR_compatible.mov.part.source"}));

    // The same name again, from a short clip.
    std::filesystem::remove(clip);
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), clip);
    auto again = cli({"-o", out.path(), "-q", "low", clip}, work.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err,
                HasSubstr("Removed a partial file left by an earlier run that was killed: " + part + "\n"));
    EXPECT_EQ(again.out, out.file("clip_DR_compatible.mov") + "\n");
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip_DR_compatible.mov"});
}

// Every file of a folder, with its bytes; a folder's files under "<folder>/".
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_directory()) continue;
        files[std::filesystem::relative(entry.path(), dir).string()] = test_support::read_file(entry.path());
    }
    return files;
}

// A program that writes a file without a lock, as a browser writes its downloads: a line every
// few milliseconds for as long as it lives, through the one descriptor it opened.
class Appender {
public:
    explicit Appender(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)), path_(path) {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (::write(fd_.get(), "line\n", 5) == 5) ++lines_;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Stops writing; true when the file at the path is still the one written, whole.
    bool whole() {
        thread_.request_stop();
        thread_.join();
        std::string expected;
        for (int i = 0; i < lines_; ++i) expected += "line\n";
        return paths::names_open_file(path_, fd_.get()) && test_support::read_file(path_) == expected;
    }

private:
    base::UniqueFd fd_;
    std::string path_;
    std::atomic<int> lines_{0};
    std::jthread thread_;
};

// A user's files named like everything a run makes (outputs, partial outputs, their records, a
// download's folder, a file being written without a lock) lie beside the sources in the output
// folder. A batch, a run killed outright and the run after it leave every one of them as it
// was, byte for byte: only the killed run's own part and record go, and that is said.
TEST(Cli, NothingOfTheUsersIsTouchedByARunNorByTheRunAfterAKilledOne) {
    TempDir work, out;
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), out.file("a.mp4"));
    std::filesystem::copy_file(test_support::sample_media("silent.mp4"), out.file("b.mp4"));
    for (const auto& [name, bytes] :
         std::map<std::string, std::string>{{"a_DR_compatible.mov", "mine"},
                                            {"recoded_a_DR_compatible.mov", "mine"},
                                            {"recoded_b_DR_compatible.mov.part", "mine"},
                                            {"recoded_b_DR_compatible.mov.part.source", "v2:mine\n"},
                                            {"mine_DR_compatible.mov.part", "mine"},
                                            {"holiday_share.mp4.part", "a browser's unfinished download"},
                                            {"lone_DR_compatible.mov.part.source", "mine\n"},
                                            {"recoded_a_DR_compatible_partial.mov.part", "mine"},
                                            {".video-converter-download-x/clip.mp4.part", "mine"},
                                            {".video-converter-download-x/.video-converter-owner", "{}\n"}}) {
        std::filesystem::create_directories(std::filesystem::path(out.file(name)).parent_path());
        test_support::write_file(out.file(name), bytes);
    }
    Appender appended(out.file("cut_DR_compatible.mov.part"));
    // The appended file is checked on its own: it grows all along.
    const auto users = [&] {
        auto files = snapshot(out.path());
        files.erase("cut_DR_compatible.mov.part");
        return files;
    };
    const auto before = users();

    auto batch = cli({"-o", out.path(), "-q", "low", out.file("a.mp4"), out.file("b.mp4")}, work.path());
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out, out.file("recoded_a_DR_compatible_1.mov") + "\n" +
                             out.file("recoded_b_DR_compatible_1.mov") + "\n");
    EXPECT_THAT(batch.err, Not(HasSubstr("Removed")));
    auto shared = cli({"--for", "sharing", "-o", out.path(), "-q", "low", out.file("a.mp4")}, work.path());
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_THAT(shared.err, Not(HasSubstr("Removed")));

    // A run killed outright in the middle of its encode.
    std::filesystem::copy_file(test_support::sample_media("long.mp4"), out.file("long.mp4"));
    const std::string part = out.file("recoded_long_DR_compatible.mov.part");
    auto running = converting_in_background(out.file("long.mp4"), out.path(), work.path());
    ASSERT_TRUE(test_support::wait_until([&] { return written_of(part) > 0; }, std::chrono::seconds(60)));
    for (int pid : test_support::processes_with_argument(out.file("long.mp4"))) ::kill(pid, SIGKILL);
    EXPECT_EQ(running.get().status, -SIGKILL);
    std::filesystem::remove(out.file("long.mp4"));

    auto after = cli({"-o", out.path(), "-q", "low", out.file("a.mp4")}, work.path());
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_THAT(after.err,
                HasSubstr("Removed a partial file left by an earlier run that was killed: " + part + "\n"));
    EXPECT_EQ(after.out, out.file("recoded_a_DR_compatible_2.mov") + "\n");

    auto now = users();
    for (const char* made : {"recoded_a_DR_compatible_1.mov", "recoded_a_DR_compatible_2.mov",
                             "recoded_b_DR_compatible_1.mov", "recoded_a_share.mp4"})
        EXPECT_EQ(now.erase(made), 1u) << made;
    EXPECT_EQ(now, before);
    EXPECT_TRUE(appended.whole()) << "the file being written was removed or replaced";
}

// A source named like a partial output, in the output folder, is converted and stays as it was:
// a name proves nothing, whatever the target.
TEST(Cli, ASourceNamedLikeAPartialOutputIsConvertedAndKept) {
    struct Case {
        std::string source;
        std::vector<std::string> target;
    };
    const Case cases[] = {
        {"clip_DR_compatible.mov.part", {}},
        {"clip_share.mp4.part", {"--for", "sharing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir work, out;
        const std::string source = out.file(c.source);
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), source);
        const std::string bytes = test_support::read_file(source);
        std::vector<std::string> args = c.target;
        args.insert(args.end(), {"-o", out.path(), "-q", "low", source});
        auto r = cli(args, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("Removed")));
        ASSERT_TRUE(std::filesystem::exists(source));
        EXPECT_TRUE(test_support::read_file(source) == bytes) << "the source changed";
        EXPECT_EQ(test_support::list_dir(out.path()).size(), 2u) << "no output beside the source";
    }
}

// Where the file system cannot lock (a network file system without its lock service), a run
// stops at once with that cause, and leaves the folder as it was.
TEST(Cli, AFolderThatCannotLockIsRefusedWithItsCauseAndLeftAsItWas) {
    TempDir work, out;
    test_support::write_file(out.file("notes.txt"), "mine");
    auto r = test_support::run(
        {VC_WITHOUT_LOCKS, VC_CLI, "-o", out.path(), "-q", "low", test_support::sample_media("small.mp4")},
        {{"XDG_STATE_HOME", state_home()}}, work.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot lock files in '" + out.path() +
                                 "' (no lock service on this network file system)"));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"notes.txt"});
}

// A ".part" whose writer is alive (it holds the lock) is never taken for a stale one.
TEST(Cli, APartALiveWriterHoldsIsLeftAlone) {
    TempDir work, out;
    const std::string part = out.file("small_DR_compatible.mov.part");
    test_support::write_file(part, "being written");
    base::UniqueFd writer(::open(part.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    auto r = cli({"-o", out.path(), "-q", "low", test_support::sample_media("small.mp4")}, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out.file("small_DR_compatible_1.mov") + "\n");
    EXPECT_THAT(r.err, Not(HasSubstr("Removed a partial file")));
    EXPECT_EQ(test_support::read_file(part), "being written");
}

// A folder converted into itself, twice: the second run leaves out what the first made, says
// how many, and converts only the source. Named on its own, an output is still converted.
TEST(Cli, AFolderConvertedIntoItselfLeavesOutItsOwnOutputs) {
    TempDir work, folder;
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), folder.file("a.mp4"));
    auto first = cli({"-q", "low", "-o", folder.path(), folder.path()}, work.path());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.err, Not(HasSubstr("Left out")));
    auto second = cli({"-q", "low", "-o", folder.path(), folder.path()}, work.path());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(
        second.err,
        HasSubstr("Left out 1 file this program made: " + folder.file("recoded_a_DR_compatible.mov") + "\n"));
    EXPECT_EQ(second.out, folder.file("recoded_a_DR_compatible_1.mov") + "\n");
    EXPECT_EQ(
        test_support::list_dir(folder.path()),
        (std::vector<std::string>{"a.mp4", "recoded_a_DR_compatible.mov", "recoded_a_DR_compatible_1.mov"}));

    auto named =
        cli({"-q", "low", "-o", work.path(), folder.file("recoded_a_DR_compatible.mov")}, work.path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, work.file("recoded_a_DR_compatible_DR_compatible.mov") + "\n");
}

// An ffmpeg that says it succeeded but wrote junk: a failure with its cause, and nothing left
// under the finished name or as a part.
TEST(Cli, AnEncoderThatEndsWellButWritesJunkFails) {
    TempDir work, out, tools;
    const std::string ffmpeg = test_support::write_fake_tool(tools, "ffmpeg");
    auto r = cli({"--json", "-o", out.path(), "-q", "low", test_support::sample_media("small.mp4")},
                 work.path(), "", {{"FFMPEG_PATH", ffmpeg}, {"FAKE_WRITES_LAST", "ffmpeg"}});
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = text::split_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    auto failed = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["failure"]["kind"], "encoder failed");
    EXPECT_THAT(failed["failure"]["message"].get<std::string>(),
                HasSubstr("Error: FFmpeg ended well but wrote no readable file: "));
    EXPECT_THAT(r.err, HasSubstr("FFmpeg ended well but wrote no readable file"));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});
}

struct DamageCase {
    std::string name;
    std::string file;
    std::function<void(const std::string&)> make;
    std::string warning;  // a pattern for the one warning about the damage
};

// A damaged source is warned of by what went wrong, counted while the job ran and never read
// back from a log: with the logs' disk full, each job says once that its log cannot be
// written, and still warns.
TEST(Cli, ADamagedSourceIsWarnedOfByWhatWentWrongThoughNoLogCanBeWritten) {
    auto full = test_support::Mount::tmpfs("64k");
    if (!full->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << full->why();
    test_support::run({"sh", "-c", "cat /dev/zero >\"$0\"/filler 2>/dev/null; true", full->path()});
    TempDir work, out, sources;
    const DamageCase cases[] = {
        {"decoding errors all along, the whole length", "garbled.ts", test_support::make_garbled_video,
         "^Warning: The source may be damaged: FFmpeg met [0-9]+ decoding errors, so the converted file "
         "may show glitches\\.$"},
        {"half of the frames", "half.mp4",
         [](const std::string& path) { test_support::make_cut_video(path); },
         "^Warning: The source may be damaged: the converted file lasts 2\\.[0-9] s of the source's 4\\.0 s"},
        {"a name that is not UTF-8, cut at 93 %", "caf\xe9.mp4",
         [](const std::string& path) { test_support::make_cut_video(path, 0.93); },
         "^Warning: The source may be damaged: FFmpeg met [0-9]+ decoding errors"},
    };
    std::vector<std::string> args{"--json", "-q", "low", "-o", out.path()};
    for (const auto& c : cases) {
        c.make(sources.file(c.file));
        args.push_back(sources.file(c.file));
    }
    auto r = cli(args, work.path(), "", {{"XDG_STATE_HOME", full->path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Warning: Cannot write the log "), std::size(cases)) << r.err;
    auto lines = text::split_lines(r.out);
    ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto job = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(job["status"], "converted");
        // Named, the log is there, whatever could be written into it.
        if (!job["log"].is_null()) {
            EXPECT_TRUE(std::filesystem::exists(job["log"].get<std::string>()));
        }
        std::vector<std::string> warnings = job["warnings"];
        ASSERT_FALSE(warnings.empty());
        EXPECT_THAT(warnings[0], ContainsRegex(cases[i].warning));
        // An output the warning calls short is not called short a second time.
        size_t lengths = 0;
        for (const auto& warning : warnings) lengths += count_of(warning, " lasts ");
        EXPECT_LE(lengths, 1u) << ::testing::PrintToString(warnings);
    }
}

// The command run as a user without privileges where the tests run as root, who reads any file;
// standard output to the file `printed`.
std::vector<std::string> unprivileged(const std::string& printed, const std::vector<std::string>& command) {
    std::vector<std::string> args;
    if (::geteuid() == 0) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    args.insert(args.end(), {"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", printed});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// Folders that a user without privileges may use.
void open_to_all(std::initializer_list<const TempDir*> folders) {
    for (const TempDir* folder : folders)
        std::filesystem::permissions(folder->path(), std::filesystem::perms::all);
}

struct CauseCase {
    std::string name;
    // Gives the source to convert, in a folder everyone may read.
    std::function<std::string(const TempDir& folder)> source;
    test_support::Env env;
    std::string word, message;
};

// A failure is named by what went wrong, not by what a reader made of it: a file the system
// refuses is no judgement of what it holds, and a tool that is there but will not start is not
// missing. Run as a user without privileges, as root reads any file.
TEST(Cli, AFailureIsNamedByItsRealCause) {
    const auto copy_of_small = [](const TempDir& folder) {
        const std::string copy = folder.file("clip.mp4");
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), copy);
        return copy;
    };
    const auto not_executable = [](const TempDir& folder) {
        const std::string tool = folder.file("not-executable");
        test_support::write_file(tool, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(tool, std::filesystem::perms(0644));
        return tool;
    };
    TempDir tools;
    std::filesystem::permissions(tools.path(), std::filesystem::perms(0755));
    const std::string tool = not_executable(tools);
    const std::vector<CauseCase> cases = {
        {"a file only its owner may read",
         [&](const TempDir& folder) {
             const std::string clip = copy_of_small(folder);
             std::filesystem::permissions(clip, std::filesystem::perms::none);
             return clip;
         },
         {},
         "cannot read (permission denied)",
         "Permission denied"},
        {"a name longer than the system takes",
         [](const TempDir& folder) { return folder.path() + "/" + std::string(4200, 'x') + ".mp4"; },
         {},
         "name too long",
         "File name too long"},
        {"an FFprobe that cannot be run",
         copy_of_small,
         {{"FFPROBE_PATH", tool}},
         "cannot run",
         "FFprobe cannot be run: permission denied (" + tool + ")"},
        {"an FFmpeg that cannot be run",
         copy_of_small,
         {{"FFMPEG_PATH", tool}},
         "cannot run",
         "FFmpeg cannot be run: permission denied (" + tool + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder, out, capture;
        open_to_all({&folder, &out, &capture});
        const std::string source = c.source(folder);
        const std::string printed = capture.file("stdout");
        test_support::Env env = c.env;
        env.emplace("XDG_STATE_HOME", capture.path());
        auto r = test_support::run(
            unprivileged(printed, {VC_CLI, "--json", "--keep-going", "-o", out.path(), source}), env,
            folder.path());
        EXPECT_EQ(r.status, 1) << r.err;
        const auto line = nlohmann::json::parse(test_support::read_file(printed), nullptr, false);
        ASSERT_TRUE(line.is_object()) << test_support::read_file(printed) << r.err;
        EXPECT_EQ(line["failure"]["kind"], c.word);
        EXPECT_THAT(line["failure"]["message"].get<std::string>(), HasSubstr(c.message));
        EXPECT_THAT(r.err, HasSubstr("failed (" + c.word + "): "));
    }
}

// A folder that cannot be listed is a failure with the system's reason, counted, and the run
// ends with status 1: its videos are never silently passed over.
TEST(Cli, AFolderThatCannotBeListedIsAFailureWithItsCause) {
    TempDir tree, out, capture;
    open_to_all({&tree, &out, &capture});
    for (const char* clip : {"top.mp4", "sub/ok.mp4", "locked/unseen.mp4"}) {
        std::filesystem::create_directories(std::filesystem::path(tree.file(clip)).parent_path());
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), tree.file(clip));
    }
    for (const char* folder : {"sub", "locked"})
        std::filesystem::permissions(tree.file(folder), std::filesystem::perms(0755));
    std::filesystem::permissions(tree.file("locked"), std::filesystem::perms::none);
    const std::string printed = capture.file("stdout");
    const test_support::Env env = {{"XDG_STATE_HOME", capture.path()}};
    const std::string cause = "failed (cannot read (permission denied)): Cannot read the folder '" +
                              tree.file("locked") + "': Permission denied";

    auto r = test_support::run(
        unprivileged(printed, {VC_CLI, "-r", "-q", "low", "-o", out.path(), tree.path()}), env, tree.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("locked: " + cause));
    EXPECT_THAT(r.err, HasSubstr("Converted 2 of 3 files."));
    EXPECT_TRUE(std::filesystem::exists(out.file("top_DR_compatible.mov")));
    EXPECT_TRUE(std::filesystem::exists(out.file("sub/ok_DR_compatible.mov")));

    // Given itself, it says the same, in a dry run too, rather than that it holds no videos.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--keep-going"}, {"-n", "--keep-going"}}) {
        std::vector<std::string> command = {VC_CLI, "-o", out.path(), tree.file("locked")};
        command.insert(command.begin() + 1, options.begin(), options.end());
        auto given = test_support::run(unprivileged(printed, command), env, tree.path());
        EXPECT_EQ(given.status, 1) << given.err;
        EXPECT_THAT(given.err + test_support::read_file(printed),
                    HasSubstr("(cannot read (permission denied))"))
            << options[0];
    }
    std::filesystem::permissions(tree.file("locked"), std::filesystem::perms::owner_all);
}

// A run of the command-line program with its standard error and its peak memory as the kernel
// counts it for the process (ru_maxrss from wait4: the largest the program, or any program it
// ran, ever was in memory). Standard input and output are the null device.
struct Measured {
    int status = -1;
    long peak_kib = 0;
    std::string err;
};

Measured measured_cli(const std::vector<std::string>& args, const test_support::Env& env) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> full{VC_CLI};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);

    TempDir capture;
    const std::string err = capture.file("stderr");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, VC_CLI, &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    Measured measured;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << VC_CLI << ": " << std::strerror(spawned);
        return measured;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) continue;
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    measured.peak_kib = usage.ru_maxrss;
    measured.err = test_support::read_file(err);
    return measured;
}

// However much yt-dlp prints, on either stream, the program keeps a bounded part of it: its
// memory stays far below what was printed, the user reads a few of yt-dlp's lines, the last
// ones where its error is, and its log stays within bounds.
TEST(Cli, AYtDlpThatPrintsWithoutEndCostsBoundedMemoryAndAFewOfItsLines) {
    const std::string error = "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found";
    const std::pair<std::string, std::string> cases[] = {
        {"250 MB on standard output", "yes '[debug] Invoking http downloader' | head -c 250000000"},
        {"200 MB on standard error",
         "yes 'WARNING: [generic] Falling back on generic information extractor' | "
         "head -c 200000000 >&2"},
    };
    for (const auto& [why, flood] : cases) {
        SCOPED_TRACE(why);
        TempDir tools, out, state;
        const std::string yt_dlp = tools.file("yt-dlp");
        test_support::write_script(yt_dlp, "[ \"$1\" = --version ] && { echo 2025.01.01; exit 0; }\n" +
                                               flood + "\necho '" + error + "' >&2\nexit 1\n");
        auto r = measured_cli({"-o", out.path(), "https://example.invalid/watch?v=1"},
                              {{"YTDLP_PATH", yt_dlp}, {"XDG_STATE_HOME", state.path()}});
        EXPECT_EQ(r.status, 1) << r.err.substr(0, 4000);
        EXPECT_LT(r.peak_kib, 256 * 1024) << "KiB at the peak";
        EXPECT_LT(text::split_lines(r.err).size(), 40u) << r.err.substr(0, 4000);
        EXPECT_LT(r.err.size(), 16u * 1024);
        EXPECT_THAT(r.err, HasSubstr(error + "\n"));
        const auto logs = test_support::list_dir(state.file("video-converter/logs"));
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = state.file("video-converter/logs/" + logs[0]);
        EXPECT_LE(std::filesystem::file_size(log), job_log::LARGEST_LOG);
        EXPECT_THAT(test_support::read_file(log), HasSubstr(error + "\n"));
    }
}

// An ffmpeg that fills its log with decoding errors, then says why it fails and fails.
std::string write_flooding_ffmpeg(const TempDir& tools) {
    const std::string ffmpeg = tools.file("ffmpeg");
    test_support::write_script(
        ffmpeg,
        "for last; do :; done\n"
        "echo 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers' >&2\n"
        "yes '[h264 @ 0x55d0c0a1b2c0] error while decoding MB 7 3, bytestream -5' | head -n 300000 >&2\n"
        "echo \"Error writing trailer of $last: Input/output error\" >&2\n"
        "exit 1\n");
    return ffmpeg;
}

// What ffmpeg says last is the failure's cause, after more noise than a log keeps; the log keeps
// its first lines and its end, with a line counting what lies between.
TEST(Cli, AFailuresCauseIsWhatFfmpegSaidLastAfterAFloodOfDecodingErrors) {
    TempDir tools, work, out, state;
    auto r = cli({"--json", "-o", out.path(), test_support::sample_media("small.mp4")}, work.path(), "",
                 {{"FFMPEG_PATH", write_flooding_ffmpeg(tools)}, {"XDG_STATE_HOME", state.path()}});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 4000);
    const std::string cause =
        "Error writing trailer of " + out.file("small_DR_compatible.mov.part") + ": Input/output error\n";
    EXPECT_THAT(r.err, HasSubstr("(encoder failed): [h264 @ 0x55d0c0a1b2c0] error while decoding MB 7 3, "
                                 "bytestream -5\n    " +
                                 cause));
    const auto line = nlohmann::json::parse(r.out);
    const std::string log = test_support::read_file(line["log"].get<std::string>());
    EXPECT_LE(log.size(), job_log::LARGEST_LOG);
    EXPECT_THAT(log, StartsWith("video-converter "));
    EXPECT_THAT(log, HasSubstr("\nffmpeg version 5.1.6-0+deb12u1 "));
    EXPECT_THAT(log,
                ContainsRegex("\n\\[The log leaves out [0-9]+ bytes here: it keeps its first part and its "
                              "last 1 MiB\\.\\]\n\\[h264 @ "));
    EXPECT_TRUE(log.ends_with("bytestream -5\n" + cause)) << log.substr(log.size() - 500);
}

// With the logs' disk full the log holds nothing, and the cause is still what ffmpeg said last.
TEST(Cli, AFailuresCauseIsWhatFfmpegSaidLastThoughNoLogCanBeWritten) {
    auto full = test_support::Mount::tmpfs("64k");
    if (!full->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << full->why();
    test_support::run({"sh", "-c", "cat /dev/zero >\"$0\"/filler 2>/dev/null; true", full->path()});
    TempDir tools, work, out;
    auto r = cli({"-o", out.path(), test_support::sample_media("small.mp4")}, work.path(), "",
                 {{"FFMPEG_PATH", write_flooding_ffmpeg(tools)}, {"XDG_STATE_HOME", full->path()}});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 4000);
    EXPECT_THAT(r.err, HasSubstr("Warning: Cannot write the log "));
    EXPECT_THAT(r.err, HasSubstr("(encoder failed): [h264 @ 0x55d0c0a1b2c0] error while decoding MB 7 3, "
                                 "bytestream -5\n    Error writing trailer of " +
                                 out.file("small_DR_compatible.mov.part") + ": Input/output error\n"));
}

// A batch of more than fifty sources never prunes a log it made: the one its first failure
// names is still there at its end. Of earlier runs' logs the newest fifty that hold anything
// stay; an empty one goes and counts for none.
TEST(Cli, ABatchKeepsEveryLogItMadeAndTheNewestFiftyOfEarlierRuns) {
    TempDir work, out, sources, state;
    const std::string logs = state.file("video-converter/logs");
    std::filesystem::create_directories(logs);
    std::vector<std::string> earlier;
    for (int i = 0; i < 51; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "20240101-0000%02d-aB3dE6-old.mp4.log", i);
        earlier.push_back(name);
        test_support::write_file(logs + "/" + name, "ffmpeg said something\n");
    }
    test_support::write_file(logs + "/20240102-000000-aB3dE6-skipped.mp4.log", "");

    test_support::write_file(sources.file("broken.mp4"), "just text\n");
    std::vector<std::string> args{"--json", "-o", out.path(), sources.file("broken.mp4")};
    test_support::make_video(sources.file("clip.mp4"),
                             {.width = 64, .height = 64, .audio = false, .seconds = 0.2});
    for (int i = 1; i <= 51; ++i) {
        args.push_back(sources.file("clip" + std::to_string(i) + ".mp4"));
        std::filesystem::copy_file(sources.file("clip.mp4"), args.back());
    }
    auto r = cli(args, work.path(), "", {{"XDG_STATE_HOME", state.path()}});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 4000);
    const auto lines = text::split_lines(r.out);
    ASSERT_EQ(lines.size(), 52u) << r.out;
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["status"], "failed");
    ASSERT_TRUE(first["log"].is_string());
    EXPECT_TRUE(std::filesystem::exists(first["log"].get<std::string>()))
        << "the log its failure names is gone";
    EXPECT_THAT(r.err, HasSubstr("Converted 51 of 52 files."));

    // This run's 52 logs, and of the earlier ones all but the oldest.
    std::vector<std::string> left = test_support::list_dir(logs);
    std::vector<std::string> this_run;
    std::copy_if(left.begin(), left.end(), std::back_inserter(this_run),
                 [](const std::string& name) { return !name.starts_with("2024"); });
    EXPECT_EQ(this_run.size(), 52u);
    std::vector<std::string> expected(earlier.begin() + 1, earlier.end());
    expected.insert(expected.end(), this_run.begin(), this_run.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A path printed as absolute is also plain, whatever way round the folder was given; each name
// found taken is the one said to be taken.
TEST(Cli, PrintedPathsAreAbsoluteAndPlainAndEachTakenNameIsTheOneSaid) {
    TempDir work;
    std::filesystem::create_directories(work.file("out"));
    const std::string winding = "./out/../out/.";
    std::vector<std::string> printed;
    test_support::RunOutput third;
    for (int run = 0; run < 3; ++run) {
        third = cli({"-q", "low", "-o", winding, test_support::sample_media("tiny.mp4")}, work.path());
        ASSERT_EQ(third.status, 0) << third.err;
        printed.push_back(third.out);
    }
    EXPECT_EQ(printed, (std::vector<std::string>{work.file("out/tiny_DR_compatible.mov\n"),
                                                 work.file("out/tiny_DR_compatible_1.mov\n"),
                                                 work.file("out/tiny_DR_compatible_2.mov\n")}));
    EXPECT_THAT(third.err,
                HasSubstr("Output file '" + winding + "/tiny_DR_compatible_1.mov' already exists. Trying '" +
                          winding + "/tiny_DR_compatible_2.mov'."));
    auto json = cli({"--json", "-n", "-o", winding, test_support::sample_media("tiny.mp4")}, work.path());
    EXPECT_EQ(nlohmann::json::parse(json.out)["output"], work.file("out/tiny_DR_compatible_3.mov"));
}

// A recording still being written is converted as far as it goes, with a warning that says so,
// instead of a warning that the lengths differ.
TEST(Cli, ASourceStillBeingWrittenIsSaidToBe) {
    TempDir work, out;
    const std::string recording = work.file("recording.ts");
    auto recorder = std::async(std::launch::async, [&] {
        return test_support::run({"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-re",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=size=320x240:rate=25",
                                  "-t",
                                  "20",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-flush_packets",
                                  "1",
                                  "-f",
                                  "mpegts",
                                  recording});
    });
    ASSERT_TRUE(test_support::wait_until(
        [&] { return paths::exists(recording) && std::filesystem::file_size(recording) > 100'000; },
        std::chrono::seconds(30)));
    auto r = cli({"--json", "-q", "low", "-o", out.path(), recording}, work.path());
    for (pid_t pid : test_support::processes_with_argument(recording)) ::kill(pid, SIGTERM);
    recorder.get();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto line = nlohmann::json::parse(r.out);
    ASSERT_EQ(line["warnings"].size(), 1u) << r.out;
    EXPECT_THAT(line["warnings"][0].get<std::string>(), HasSubstr("The source was still growing"));
}

// A warning is said once: on its source's line, not also as it comes and again at the end.
TEST(Cli, AWarningIsSaidOnce) {
    TempDir work, out;
    test_support::make_cut_video(work.file("cut.mp4"));
    auto r = cli({"-q", "low", "-o", out.path(), work.file("cut.mp4")}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "The source may be damaged"), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cut.mp4: converted (Warning: The source may be damaged"));
}

// A single source that fails says its cause on one line, once, and where its log is: not the
// tools' words or commands, which the log holds, nor the cause again in other words.
TEST(Cli, ASingleFailureSaysItsCauseOnceAndExits1) {
    TempDir work, sources, out, state;
    const std::string cut = sources.file("cut.mp4"), empty = sources.file("empty.mp4");
    test_support::make_unfinished_recording(cut);
    test_support::write_file(empty, "");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), sources.file("small.mp4"));
    struct Case {
        const char* name;
        std::string source;
        test_support::Env env;
        std::string line;  // the source's one line
    };
    const Case cases[] = {
        {"an MP4 cut off mid-recording",
         cut,
         {},
         "cut.mp4: failed (damaged): the file ends early: its index is missing (moov atom not found) — a "
         "recording that was cut off?"},
        {"an empty file", empty, {}, "empty.mp4: failed (not a video): the file is empty"},
        {"no ffmpeg",
         sources.file("small.mp4"),
         {{"FFMPEG_PATH", sources.file("no-ffmpeg")}},
         "small.mp4: failed (cannot find the ffmpeg program): FFmpeg not found. Please ensure FFmpeg is "
         "installed and in your PATH."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Env env = c.env;
        env.emplace("XDG_STATE_HOME", state.path());
        auto r = cli({"-o", out.path(), c.source}, work.path(), "", env);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto lines = text::split_lines(r.err);
        const std::string cause = c.line.substr(c.line.find("): ") + 3);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(cause) != std::string::npos; }),
            1)
            << r.err;
        EXPECT_THAT(lines, Contains(c.line)) << r.err;
        EXPECT_THAT(lines.back(), MatchesRegex("Error: Conversion failed\\. Check .*\\.log for details\\."));
        for (const char* noise :
             {"Error: Error:", "Command '", "An error occurred", "Could not find log file", "Last 10 lines",
              "ffprobe", "Invalid data found"})
            EXPECT_THAT(r.err, Not(HasSubstr(noise))) << noise;
        EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});
    }
}

// A log read on its own says what it is of: the program's version, the source, the settings,
// and the ffmpeg command as it ran, quoted for a shell. --json names it for a converted file too.
TEST(Cli, TheLogOfAConvertedFileStartsWithWhatItIsOfAndJsonNamesIt) {
    TempDir work, sources, out, state;
    const std::string source = sources.file("my clip.mp4");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), source);
    auto r = cli({"--json", "-q", "low", "-o", out.path(), source}, work.path(), "",
                 {{"XDG_STATE_HOME", state.path()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto line = nlohmann::json::parse(r.out);
    ASSERT_TRUE(line["log"].is_string()) << r.out;
    const std::string log = line["log"];
    ASSERT_TRUE(std::filesystem::exists(log)) << log;
    const auto lines = text::split_lines(test_support::read_file(log));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_THAT(lines[0], MatchesRegex("video-converter [0-9]+\\.[0-9]+\\.[0-9]+"));
    const std::vector<std::string> head(lines.begin(), lines.begin() + 6);
    EXPECT_THAT(head, Contains("Source: " + source));
    EXPECT_THAT(head, Contains("Level: low"));
    EXPECT_THAT(head, Contains("Output folder: " + out.path()));
    EXPECT_THAT(head, Contains("Keep HDR: no"));
    const auto command = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("FFmpeg command: "); });
    ASSERT_NE(command, lines.end());
    EXPECT_LT(command - lines.begin(), 8);
    // As a shell takes it back: the source, with its space, right after -i.
    auto words = test_support::run({"sh", "-c", "eval \"set -- $1\"; printf '%s\\n' \"$@\"", "sh",
                                    command->substr(std::string("FFmpeg command: ").size())});
    const auto arguments = text::split_lines(words.out);
    const auto i = std::find(arguments.begin(), arguments.end(), "-i");
    ASSERT_NE(i, arguments.end()) << words.out;
    ASSERT_NE(i + 1, arguments.end());
    EXPECT_EQ(*(i + 1), source);
}

// A source an earlier run converted is skipped without a trace: no log.
TEST(Cli, ASkippedSourceLeavesNoLog) {
    TempDir work, out, state;
    const test_support::Env env = {{"XDG_STATE_HOME", state.path()}};
    const auto logs = [&] { return test_support::list_dir(state.file("video-converter/logs")); };
    auto first =
        cli({"--skip-existing", "-q", "low", "-o", out.path(), test_support::sample_media("small.mp4")},
            work.path(), "", env);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto before = logs();
    ASSERT_EQ(before.size(), 1u);
    auto again = cli(
        {"--skip-existing", "--json", "-q", "low", "-o", out.path(), test_support::sample_media("small.mp4")},
        work.path(), "", env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(nlohmann::json::parse(again.out)["status"], "skipped");
    EXPECT_EQ(logs(), before);
}

// A list of other files saved under a video's name converts into nothing, for either target and
// whichever reads it: refused for what it is before ffmpeg starts, and the output folder left
// empty.
TEST(Cli, AListOfOtherFilesIsRefusedBeforeFfmpegStarts) {
    TempDir work, tools;
    const auto lists = test_support::make_lists_of_other_files(work.path());
    // The real ffmpeg, leaving a mark when it starts.
    const std::string started = tools.file("started"), ffmpeg = tools.file("ffmpeg");
    test_support::write_script(ffmpeg, "echo >>'" + started + "'\nexec ffmpeg \"$@\"\n");
    const std::pair<const char*, std::optional<std::string>> readers[] = {{"the libraries", std::nullopt},
                                                                          {"ffprobe", "ffprobe"}};
    for (const auto& [reader, ffprobe] : readers) {
        for (const char* target : {"editing", "sharing"}) {
            for (const auto& list : lists) {
                SCOPED_TRACE(std::string(reader) + ", for " + target + ": " + list.kind);
                TempDir out;
                auto r = cli({"--for", target, "-o", out.path(), list.path}, work.path(), "",
                             {{"FFMPEG_PATH", ffmpeg}, {"FFPROBE_PATH", ffprobe}});
                EXPECT_EQ(r.status, 1);
                EXPECT_THAT(r.err, HasSubstr(": not a video: a playlist that refers to other files\n"));
                EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(started)) << "ffmpeg started";
}

// A few megabytes that claim a picture of 16000x16000 would take 256 MB to decode in one go,
// and 1.5 GB at 16 bits: a dry run refuses it with the limit in words, decoding none of it: it
// needs no more address space than a dry run of a small clip (about 260 MB) and some room.
TEST(Cli, ADryRunOfAHugePictureNamesTheLimitAndDecodesNoneOfIt) {
    TempDir work, out;
    const std::string huge = work.file("huge.mkv");
    test_support::generate_media(
        {"-f", "lavfi", "-i", "color=size=16000x16000,format=gray", "-frames:v", "1", "-c:v", "png", huge});
    std::string limit = "ulimit -v 400000; ";
#if defined(__SANITIZE_ADDRESS__)
    limit.clear();  // AddressSanitizer maps terabytes of shadow at start
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    limit.clear();
#endif
#endif
    const std::string printed = work.file("printed");
    auto r = test_support::run({"sh", "-c", limit + "out=$1; shift; exec \"$@\" >\"$out\"", "sh", printed,
                                VC_CLI, "-n", "-o", out.path(), huge},
                               {{"XDG_STATE_HOME", work.path()}}, work.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(test_support::read_file(printed),
                HasSubstr("huge.mkv: would fail (not a video): the picture is too large: 16000x16000 is "
                          "256.0 million pixels, and the largest this program reads is 8192x4352"));
}

}  // namespace

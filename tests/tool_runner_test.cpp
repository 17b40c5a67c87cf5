/*
 * Starts small sh scripts and standard commands through run_tool, with output, exit status and
 * reaction to signals known beforehand, and checks what comes back or is thrown. The stop tests
 * need a second thread, since run_tool blocks its caller: the child writes its pid to a file once
 * its traps are set, and the helper thread waits for that line before it requests the stop. The
 * same pid file then serves to show that the child is gone. The quoting of commands is checked on
 * its own, without a process.
 */
#include "tool_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "support.h"
#include "utils.h"

using namespace tool_runner;
using test_support::TempDir;
using ::testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// The text of a file once a whole line has been written to it.
std::string wait_for_line(const std::string& path) {
    std::string text;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            // The shell creates the file before echo fills it, so a missing or empty file means
            // "not yet"; the closing line feed shows that the whole pid is there for std::stoi.
            text = utils::path_exists(path) ? test_support::read_file(path) : "";
            return text.ends_with('\n');
        },
        std::chrono::seconds(10)))
        << "nothing written to " << path;
    return text;
}

// Signal 0 delivers nothing and only tests for the process. ESRCH is required because EPERM would
// mean that it exists. A dead child nobody has waited for still exists too, so true also shows
// that it was reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(RunTool, CapturesBothStreamsAndTurnsEveryLineEndIntoLineFeed) {
    // A CR LF pair counts once: after "c" come a line feed, a lone CR and a CR LF, hence three
    // line feeds.
    auto r = run_tool({"sh", "-c", "printf 'a\\r\\nb\\rc\\n\\r\\r\\n'; printf 'e1\\r\\ne2' >&2"});
    EXPECT_EQ(r.stdout_text, "a\nb\nc\n\n\n");
    EXPECT_EQ(r.stderr_text, "e1\ne2");
}

TEST(RunTool, PassesEveryArgumentUnchangedWithoutAShell) {
    std::vector<std::string> tricky{"two words", "it's \"quoted\"", "; rm -rf /", "$(id)",
                                    "`id`",      "-leading-hyphen", "",           "ünïcödé ✓",
                                    "*"};
    // printf repeats its format for each remaining argument, so every argument yields one
    // bracketed line and the empty one shows as [].
    std::vector<std::string> args{"printf", "[%s]\n"};
    args.insert(args.end(), tricky.begin(), tricky.end());
    std::string expected;
    for (const auto& a : tricky) expected += "[" + a + "]\n";
    EXPECT_EQ(run_tool(args).stdout_text, expected);
}

TEST(RunTool, TellsAMissingProgramApartFromOneThatMayNotRun) {
    TempDir dir;
    test_support::write_file(dir.file("not-executable"), "#!/bin/sh\necho hi\n");
    for (const std::string& missing : std::vector<std::string>{"vc-no-such-program", dir.file("absent"),
                                                               std::string{}, dir.file("not-a-dir/x")}) {
        SCOPED_TRACE(missing);
        EXPECT_THROW(run_tool({missing}), ToolNotFound);
    }
    try {
        run_tool({dir.file("not-executable")});
        ADD_FAILURE() << "a file without execute permission ran";
    } catch (const ToolNotFound&) {
        ADD_FAILURE() << "permission refused was reported as a missing program";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
    }
}

TEST(RunTool, NonZeroExitIsAFailureNamingCommandStatusAndCarryingStderr) {
    try {
        // The extra argument becomes the script's $0, which changes nothing in its run but gives
        // the message something to quote.
        run_tool({"sh", "-c", "echo out; echo 'bad thing' >&2; exit 3", "my arg"});
        FAIL() << "no ToolFailed";
    } catch (const ToolFailed& e) {
        EXPECT_EQ(e.returncode(), 3);
        EXPECT_FALSE(e.signal());
        EXPECT_EQ(e.stderr_text(), "bad thing\n");
        EXPECT_THAT(e.what(), HasSubstr("exit status 3"));
        EXPECT_THAT(e.what(), HasSubstr("'my arg'"));
        EXPECT_EQ(e.command().back(), "my arg");
    }
}

TEST(RunTool, AChildKilledByASignalFailsNamingTheSignal) {
    try {
        run_tool({"sh", "-c", "kill -SEGV $$"});
        FAIL() << "no ToolFailed";
    } catch (const ToolFailed& e) {
        EXPECT_EQ(e.signal(), SIGSEGV);
        // A death by signal is coded as the negated signal number, so it cannot be mistaken for an
        // exit status, which is 0 to 255.
        EXPECT_EQ(e.returncode(), -SIGSEGV);
        EXPECT_THAT(e.what(), HasSubstr("SIGSEGV"));
    }
}

TEST(RunTool, OutputThatIsNotUtf8IsADecodingFailureWhateverTheStatus) {
    // None of these is valid UTF-8: a byte 0xFF, an overlong form of NUL and an encoded surrogate.
    // The last script also exits with 1, and DecodeError must still win over ToolFailed.
    for (const char* script :
         {"printf 'ok \\377\\n'", "printf '\\300\\200' >&2", "printf '\\355\\240\\200'; exit 1"}) {
        SCOPED_TRACE(script);
        EXPECT_THROW(run_tool({"sh", "-c", script}), DecodeError);
    }
    EXPECT_EQ(run_tool({"printf", "caf\xc3\xa9 \xf0\x9f\x8e\xac"}).stdout_text, "café 🎬");
}

TEST(RunTool, AChattyChildOnBothStreamsCannotDeadlock) {
    // Far more than a pipe buffer on each stream, stderr first: a reader that drained the
    // streams one after the other would wait forever.
    auto r = run_tool({"sh", "-c",
                       "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                       "head -c 3000000 /dev/zero | tr '\\0' o;"
                       "head -c 1000 /dev/zero | tr '\\0' e >&2"});
    EXPECT_EQ(r.stdout_text.size(), 3000000u);
    EXPECT_EQ(r.stderr_text.size(), 3001000u);
}

TEST(RunTool, ToFileWritesBothStreamsIntoOneFileInOrder) {
    TempDir dir;
    std::string path = dir.file("log");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto r = run_tool({"sh", "-c", "echo one; echo two >&2; echo three"}, Output::to_file(fd));
    ::close(fd);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(test_support::read_file(path), "one\ntwo\nthree\n");
}

TEST(RunToolStop, AStopAsksTheChildToFinishAndIsNotReportedAsAFailure) {
    TempDir dir;
    std::string pid_file = dir.file("pid");
    std::string done_file = dir.file("done");
    std::stop_source stop;
    std::jthread requester([&] {
        wait_for_line(pid_file);
        stop.request_stop();
    });
    // The child ends with status 0 on SIGINT, after leaving a mark: a graceful stop.
    std::string script =
        "trap 'echo finished > \"$1\"; exit 0' INT; echo $$ > \"$0\";"
        "while :; do sleep 0.05; done";
    // With sh -c the first extra argument is $0, here the pid file, and the next is $1, the mark.
    // ToolCancelled is due although the child exits with 0.
    EXPECT_THROW(run_tool({"sh", "-c", script, pid_file, done_file}, Output::capture(), stop.get_token()),
                 ToolCancelled);
    EXPECT_EQ(test_support::read_file(done_file), "finished\n");
    EXPECT_TRUE(process_gone(std::stoi(test_support::read_file(pid_file))));
}

// A child that notes every stop signal it gets and ignores it: the steps of the policy reach
// it in their order, each after the grace of the one before, and the last one ends it.
TEST(RunToolStop, TheStopStepsGoOutInOrderUntilTheChildIsGone) {
    using std::chrono::milliseconds;
    // `least` is the sum of the graces before the final step: 200 + 200 = 400 ms in the first
    // case, 300 ms in the second.
    struct Case {
        std::string name;
        StopPolicy policy;
        std::string noted;
        milliseconds least;
    };
    const Case cases[] = {
        {"interrupt, terminate, kill",
         {{{SIGINT, milliseconds(200)}, {SIGTERM, milliseconds(200)}, {SIGKILL, milliseconds(0)}}},
         "INT\nTERM\n",
         milliseconds(400)},
        {"terminate, then kill",
         {{{SIGTERM, milliseconds(300)}, {SIGKILL, milliseconds(0)}}},
         "TERM\n",
         milliseconds(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string pid_file = dir.file("pid");
        std::string noted = dir.file("noted");
        std::stop_source stop;
        Clock::time_point requested;
        std::jthread requester([&] {
            wait_for_line(pid_file);
            // Set before the stop is requested, so it is written by the time run_tool can throw
            // ToolCancelled and the main thread reads it.
            requested = Clock::now();
            stop.request_stop();
        });
        // The shell runs a trap only once its current sleep has ended, so sleeps of 0.05 s let
        // each note land well within a grace of 200 ms or more.
        std::string script =
            "trap 'echo INT >> \"$1\"' INT; trap 'echo TERM >> \"$1\"' TERM;"
            "echo $$ > \"$0\"; while :; do sleep 0.05; done";
        EXPECT_THROW(
            run_tool({"sh", "-c", script, pid_file, noted}, Output::capture(), stop.get_token(), c.policy),
            ToolCancelled);
        auto took = Clock::now() - requested;
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(utils::path_exists(noted) ? test_support::read_file(noted) : "", c.noted);
        EXPECT_TRUE(process_gone(std::stoi(test_support::read_file(pid_file))));
    }
}

TEST(RunToolStop, AStopRequestedBeforeTheRunStartsNothing) {
    TempDir dir;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(run_tool({"touch", dir.file("ran")}, Output::capture(), stop.get_token()), ToolCancelled);
    EXPECT_FALSE(utils::path_exists(dir.file("ran")));
}

TEST(RunToolStop, ARunThatEndsWithoutAStopIsUnaffectedByTheToken) {
    std::stop_source stop;
    EXPECT_EQ(run_tool({"echo", "hi"}, Output::capture(), stop.get_token()).stdout_text, "hi\n");
}

TEST(DescribeCommand, QuotesOnlyWhatAShellWouldSplit) {
    // An apostrophe cannot be escaped inside single quotes, so the quotes are closed, \' is added
    // and they open again; an empty argument needs '' to survive.
    EXPECT_EQ(describe_command({"ffmpeg", "-i", "/a b/it's.mp4", "", "x=1"}),
              "ffmpeg -i '/a b/it'\\''s.mp4' '' x=1");
}

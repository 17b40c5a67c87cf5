// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/tool_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "jobs/progress.h"
#include "support.h"

extern char** environ;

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
            text = paths::exists(path) ? test_support::read_file(path) : "";
            return text.ends_with('\n');
        },
        std::chrono::seconds(10)))
        << "nothing written to " << path;
    return text;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

[[noreturn]] void throw_errno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Our own standard input swapped for a pipe that nobody writes to and that stays open.
class StdinFromOpenPipe {
public:
    StdinFromOpenPipe() : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
        writer_ = base::UniqueFd(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~StdinFromOpenPipe() {
        if (saved_.valid())
            ::dup2(saved_.get(), STDIN_FILENO);
        else
            ::close(STDIN_FILENO);
    }
    // A reader of the pipe then sees its end.
    void close_writer() { writer_.reset(); }

private:
    base::UniqueFd saved_;
    base::UniqueFd writer_;
};

// PATH set (or unset, with nullopt) for the lifetime of the object.
class ScopedPath {
public:
    explicit ScopedPath(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        set(value);
    }
    ~ScopedPath() { set(saved_); }

private:
    static void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv("PATH", value->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::optional<std::string> saved_;
};

// A program started without waiting for it, with default signal handling; killed and reaped
// should the test leave it running.
class Started {
public:
    explicit Started(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        ::posix_spawnattr_init(&attr);
        sigset_t signals;
        sigfillset(&signals);
        ::posix_spawnattr_setsigdefault(&attr, &signals);
        sigemptyset(&signals);
        ::posix_spawnattr_setsigmask(&attr, &signals);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        int rc = ::posix_spawn(&pid_, argv[0], nullptr, &attr, argv.data(), environ);
        ::posix_spawnattr_destroy(&attr);
        if (rc != 0) throw_errno(rc, "cannot start the program");
    }
    ~Started() {
        if (pid_ > 0) end(SIGKILL);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }

    // Sends the signal and reaps the program; gives its wait status.
    int end(int sig) {
        ::kill(pid_, sig);
        int status = 0;
        EXPECT_TRUE(test_support::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                             std::chrono::seconds(10)))
            << "the program did not end on " << ::sigabbrev_np(sig);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// How running the program by that name ended: its output, "not found", or the error's name.
std::string outcome(const std::string& name) {
    const auto r = run({name});
    if (r.status == RunResult::Status::not_found) return "not found";
    if (r.status == RunResult::Status::failed_to_start)
        return std::string("error ") + ::strerrorname_np(r.start_error.value());
    return r.stdout_text;
}

}  // namespace

TEST(Run, CapturesBothStreamsAndTurnsEveryLineEndIntoLineFeed) {
    auto r = run({"sh", "-c", "printf 'a\\r\\nb\\rc\\n\\r\\r\\n'; printf 'e1\\r\\ne2' >&2"});
    EXPECT_EQ(r.stdout_text, "a\nb\nc\n\n\n");
    EXPECT_EQ(r.stderr_text, "e1\ne2");
}

TEST(Run, PassesEveryArgumentUnchangedWithoutAShell) {
    std::vector<std::string> tricky{"two words", "it's \"quoted\"", "; rm -rf /", "$(id)",
                                    "`id`",      "-leading-hyphen", "",           "ünïcödé ✓",
                                    "*"};
    std::vector<std::string> args{"printf", "[%s]\n"};
    args.insert(args.end(), tricky.begin(), tricky.end());
    std::string expected;
    for (const auto& a : tricky) expected += "[" + a + "]\n";
    EXPECT_EQ(run(args).stdout_text, expected);
}

TEST(Run, TellsAMissingProgramApartFromOneThatMayNotRun) {
    TempDir dir;
    test_support::write_file(dir.file("not-executable"), "#!/bin/sh\necho hi\n");
    for (const std::string& missing : std::vector<std::string>{"vc-no-such-program", dir.file("absent"),
                                                               std::string{}, dir.file("not-a-dir/x")}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(run({missing}).status, RunResult::Status::not_found);
    }
    const auto refused = run({dir.file("not-executable")});
    EXPECT_EQ(refused.status, RunResult::Status::failed_to_start) << "permission refused taken for absence";
    EXPECT_EQ(refused.start_error.value(), EACCES);
}

// find_program names the file that run() then starts.
TEST(Run, ANameWithoutASlashIsLookedUpOnThePathLikeExecvp) {
    TempDir dir;
    // Under the name "tool": a script that may run, one that may not, a folder, and nothing.
    for (const char* folder : {"runs", "refused", "folder/tool", "empty"})
        std::filesystem::create_directories(dir.file(folder));
    test_support::write_script(dir.file("runs/tool"), "echo ran\n");
    test_support::write_file(dir.file("refused/tool"), "#!/bin/sh\necho refused\n");
    struct Case {
        std::optional<std::vector<std::string>> path;  // nullopt: PATH unset
        std::string name;
        std::string outcome;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {{{"refused", "folder", "runs"}}, "tool", "ran\n", dir.file("runs/tool")},
        {{{"empty", "refused", "folder"}}, "tool", "error EACCES", std::nullopt},
        {{{"empty"}}, "tool", "not found", std::nullopt},
        {std::nullopt, "echo", "\n", "/bin/echo"},  // the default path still finds the usual programs
    };
    for (const auto& c : cases) {
        std::optional<std::string> path;
        if (c.path) {
            path = "";
            for (const auto& folder : *c.path) *path += (path->empty() ? "" : ":") + dir.file(folder);
        }
        SCOPED_TRACE(path.value_or("(unset)"));
        ScopedPath scoped(path);
        EXPECT_EQ(outcome(c.name), c.outcome);
        EXPECT_EQ(find_program(c.name), c.found);
    }
}

// Even when our own input is a pipe that stays open, a child reads nothing from it.
TEST(Run, AChildsStandardInputIsTheNullDevice) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {{{"readlink", "/proc/self/fd/0"}, "/dev/null\n"}, {{"cat"}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        StdinFromOpenPipe our_input;
        auto ran = std::async(std::launch::async, [&] { return run(c.args).stdout_text; });
        EXPECT_TRUE(test_support::wait_until(
            [&] { return ran.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10)))
            << "the child waited for our input";
        our_input.close_writer();  // lets a child that reads our input end after all
        EXPECT_EQ(ran.get(), c.out);
    }
}

// Whatever this program has set up for signals, a child starts as a program started from a
// shell would: in a process group of its own (a Ctrl+C reaches only us, and we stop it step by
// step), no signal blocked, and the stop signals not ignored (an ignored SIGTERM would make
// Cancel wait for the last step).
TEST(Run, AChildStartsInAGroupOfItsOwnWithTheStopSignalsAtTheirDefaults) {
    struct sigaction ignore {
    }, handle{}, saved[3]{};
    ignore.sa_handler = SIG_IGN;
    handle.sa_handler = [](int) {};
    ::sigaction(SIGPIPE, &ignore, &saved[0]);
    ::sigaction(SIGTERM, &ignore, &saved[1]);
    ::sigaction(SIGINT, &handle, &saved[2]);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &before);

    const auto ran = run({"cat", "/proc/self/stat", "/proc/self/status"});

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGPIPE, &saved[0], nullptr);
    ::sigaction(SIGTERM, &saved[1], nullptr);
    ::sigaction(SIGINT, &saved[2], nullptr);
    ASSERT_TRUE(ran.succeeded()) << ran.stderr_text;
    const std::string& text = ran.stdout_text;
    // /proc/PID/stat: "pid (comm) state ppid pgrp ..."
    long pid = 0, ppid = 0, group = 0;
    char state = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%ld (cat) %c %ld %ld", &pid, &state, &ppid, &group), 4) << text;
    EXPECT_EQ(group, pid) << "the child shares a process group";
    auto mask_of = [&](const std::string& field) {
        const auto at = text.find("\n" + field + ":\t");
        EXPECT_NE(at, std::string::npos) << field << " not in:\n" << text;
        return at == std::string::npos ? ~0ULL
                                       : std::stoull(text.substr(at + field.size() + 3, 16), nullptr, 16);
    };
    EXPECT_EQ(mask_of("SigBlk"), 0ULL) << "signals blocked in the child";
    const unsigned long long ignored = mask_of("SigIgn");
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP})
        EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0ULL) << ::sigabbrev_np(sig) << " ignored in the child";
}

// Whether the program that started it is killed outright or ends by its default handling of a
// terminate signal, the child goes with it.
TEST(Run, AChildEndsWithTheProgramThatStartedIt) {
    // Unique to this test process, so a parallel run's sleep is not taken for ours.
    const std::string seconds = "297." + std::to_string(::getpid());
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(::sigabbrev_np(sig));
        Started cli({VC_CORE_CLI, "run", "sleep", seconds});
        const pid_t cli_pid = cli.pid();
        auto sleeps = [&] {
            auto pids = test_support::processes_with_argument(seconds);
            std::erase(pids, cli_pid);
            return pids;
        };
        ASSERT_TRUE(test_support::wait_until([&] { return !sleeps().empty(); }, std::chrono::seconds(10)))
            << "core-cli started no sleep";
        int status = cli.end(sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_TRUE(test_support::wait_until([&] { return sleeps().empty(); }, std::chrono::seconds(5)))
            << "the sleep outlived core-cli";
        for (int pid : sleeps()) ::kill(pid, SIGKILL);  // no stray sleep after a failure
    }
}

TEST(Run, AChattyChildOnBothStreamsCannotDeadlock) {
    // Far more than a pipe buffer on each stream, stderr first: a reader that drained the
    // streams one after the other would wait forever.
    auto r = run({"sh", "-c",
                  "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                  "head -c 3000000 /dev/zero | tr '\\0' o;"
                  "head -c 1000 /dev/zero | tr '\\0' e >&2"});
    EXPECT_EQ(r.stdout_text.size(), 3000000u);
    EXPECT_EQ(r.stderr_text.size(), 3001000u);
}

// The bytes "seq" prints for the numbers from `first` to `last`.
size_t seq_bytes(size_t first, size_t last) {
    size_t bytes = 0;
    for (size_t n = first; n <= last; ++n) bytes += std::to_string(n).size() + 1;
    return bytes;
}

// However much a program prints, a captured stream keeps its first and its last part, whole
// lines each, with a line between that counts what was left out.
TEST(Run, KeepsTheFirstAndLastPartOfAStreamOfAnySize) {
    const size_t last = 3'000'000;  // 21 MB of numbers, one a line
    for (const std::string redirect : {"", " >&2"}) {
        SCOPED_TRACE(redirect.empty() ? "standard output" : "standard error");
        auto r = run({"sh", "-c", "seq 1 " + std::to_string(last) + redirect});
        const std::string& kept = redirect.empty() ? r.stdout_text : r.stderr_text;
        const auto lines = text::split_lines(kept);
        const auto marker = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return line.starts_with("["); });
        ASSERT_NE(marker, lines.end());
        const size_t head = static_cast<size_t>(marker - lines.begin());
        const size_t end = static_cast<size_t>(lines.end() - marker - 1);
        for (size_t i = 0; i < head; ++i) ASSERT_EQ(lines[i], std::to_string(i + 1));
        for (size_t i = 0; i < end; ++i) ASSERT_EQ(lines[head + 1 + i], std::to_string(last - end + 1 + i));
        EXPECT_EQ(*marker, "[" + std::to_string(seq_bytes(head + 1, last - end)) + " bytes left out here]");
        EXPECT_LE(seq_bytes(1, head), CAPTURED_HEAD);
        EXPECT_GT(seq_bytes(1, head), CAPTURED_HEAD - 16);
        EXPECT_LE(seq_bytes(last - end + 1, last), CAPTURED_END);
        EXPECT_GT(seq_bytes(last - end + 1, last), CAPTURED_END - 16);
    }
}

// A line that never ends reaches the handler cut to LONGEST_LINE, and the next one whole.
TEST(Run, ALineWithoutEndReachesTheHandlerCut) {
    std::vector<std::string> lines;
    auto r = run({"sh", "-c", "head -c 30000000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'"},
                 Output::capture_lines([&](const std::string& line) { lines.push_back(line); }));
    EXPECT_TRUE(r.succeeded()) << r.describe();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(LONGEST_LINE, 'x'));
    EXPECT_EQ(lines[1], "next");
}

// The child goes on only once the handler has had its first line, so lines come as they are
// whole, not at the end; the rest comes in pieces that split lines and a CR LF.
TEST(Run, EachLineOfStandardOutputReachesTheHandlerAsSoonAsItIsWhole) {
    TempDir dir;
    const std::string marker = dir.file("seen");
    const std::string script =
        "printf 'first\\n'; i=0;"
        "while [ ! -e \"$1\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done;"
        "[ -e \"$1\" ] || exit 3;"
        "printf 'sec'; sleep 0.1; printf 'ond\\r'; sleep 0.1; printf '\\nlone\\rcr\\n\\nlast'; echo err >&2";
    std::vector<std::string> lines;
    auto r = run({"sh", "-c", script, "sh", marker}, Output::capture_lines([&](const std::string& line) {
                     lines.push_back(line);
                     if (line == "first") test_support::write_file(marker, "");
                 }));
    EXPECT_TRUE(r.succeeded()) << r.describe();
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "lone", "cr", "", "last"}));
    EXPECT_EQ(r.stdout_text, "first\nsecond\nlone\ncr\n\nlast");
    EXPECT_EQ(r.stderr_text, "err\n");
}

TEST(Run, ToFileWritesBothStreamsIntoOneFileInOrder) {
    TempDir dir;
    std::string path = dir.file("log");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto r = run({"sh", "-c", "echo one; echo two >&2; echo three"}, Output::to_file(fd));
    ::close(fd);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(test_support::read_file(path), "one\ntwo\nthree\n");
}

// A child that notes every stop signal it gets and ignores it: the steps of the policy reach
// it in their order, each after the grace of the one before, and the last one ends it.
TEST(RunStop, TheStopStepsGoOutInOrderUntilTheChildIsGone) {
    using std::chrono::milliseconds;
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
            requested = Clock::now();
            stop.request_stop();
        });
        std::string script =
            "trap 'echo INT >> \"$1\"' INT; trap 'echo TERM >> \"$1\"' TERM;"
            "echo $$ > \"$0\"; while :; do sleep 0.05; done";
        const auto r =
            run({"sh", "-c", script, pid_file, noted}, Output::capture(), stop.get_token(), c.policy);
        auto took = Clock::now() - requested;
        EXPECT_EQ(r.status, RunResult::Status::cancelled);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(paths::exists(noted) ? test_support::read_file(noted) : "", c.noted);
        EXPECT_TRUE(process_gone(std::stoi(test_support::read_file(pid_file))));
    }
}

TEST(RunStop, ARunThatEndsWithoutAStopIsUnaffectedByTheToken) {
    std::stop_source stop;
    const auto r = run({"echo", "hi"}, Output::capture(), stop.get_token());
    EXPECT_TRUE(r.succeeded()) << r.describe();
    EXPECT_EQ(r.stdout_text, "hi\n");
}

// Every ending is a value, described in our own words.
TEST(Run, TellsEachEndingAsAValue) {
    using Status = RunResult::Status;
    TempDir dir;
    test_support::write_file(dir.file("not-executable"), "#!/bin/sh\necho hi\n");
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::vector<std::string> args;
        Status status;
        int exit_code;
        std::optional<int> signal;
        std::string out, err, described;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2"},
         Status::exited,
         0,
         std::nullopt,
         "out\n",
         "err\n",
         "sh finished successfully"},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"},
         Status::exited,
         3,
         std::nullopt,
         "out\n",
         "err\n",
         "sh ended with exit status 3"},
        {{"/bin/sh", "-c", "echo last words >&2; kill -KILL $$"},
         Status::signalled,
         0,
         SIGKILL,
         "",
         "last words\n",
         "sh was killed by signal SIGKILL (Killed)"},
        {{"vc-no-such-program", "x"},
         Status::not_found,
         0,
         std::nullopt,
         "",
         "",
         "vc-no-such-program not found"},
        {{dir.file("not-executable")},
         Status::failed_to_start,
         0,
         std::nullopt,
         "",
         "",
         "not-executable could not be started: cannot run '" + dir.file("not-executable") +
             "': Permission denied"},
        // Bytes that are not UTF-8 are replaced, one by one, whatever the status; text that is
        // UTF-8 is kept as it is.
        {{"sh", "-c", "printf 'ok \\377\\r\\n'; printf '\\355\\240\\200' >&2; exit 1"},
         Status::exited,
         1,
         std::nullopt,
         "ok " + R + "\n",
         R + R + R,
         "sh ended with exit status 1"},
        {{"printf", "caf\xc3\xa9 \xf0\x9f\x8e\xac"},
         Status::exited,
         0,
         std::nullopt,
         "caf\xc3\xa9 \xf0\x9f\x8e\xac",
         "",
         "printf finished successfully"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe_command(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.stderr_text, c.err);
        EXPECT_EQ(r.describe(), c.described);
        EXPECT_EQ(r.succeeded(), c.status == Status::exited && c.exit_code == 0);
    }
    const auto nothing = run({});
    EXPECT_EQ(nothing.status, Status::failed_to_start);
    EXPECT_FALSE(nothing.error.empty());
}

TEST(Run, AStopIsACancelledRunNotAFailure) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    std::stop_source stop;
    std::jthread requester([&] {
        wait_for_line(pid_file);
        stop.request_stop();
    });
    const auto r = run(
        {"sh", "-c", "trap 'echo stopping >&2; exit 0' INT; echo $$ > \"$0\"; while :; do sleep 0.05; done",
         pid_file},
        Output::capture(), stop.get_token());
    EXPECT_EQ(r.status, RunResult::Status::cancelled);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.stderr_text, "stopping\n");
    EXPECT_EQ(r.describe(), "sh was stopped on request");
    EXPECT_TRUE(process_gone(std::stoi(test_support::read_file(pid_file))));

    std::stop_source stopped_before;
    stopped_before.request_stop();
    EXPECT_EQ(run({"touch", dir.file("ran")}, Output::capture(), stopped_before.get_token()).status,
              RunResult::Status::cancelled);
    EXPECT_FALSE(paths::exists(dir.file("ran")));
}

// What the program's output handler throws stops the program and passes up.
TEST(Run, WhatTheLineHandlerThrowsPassesUp) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    EXPECT_THROW(run({"sh", "-c", "echo $$ > \"$1\"; echo one; exec sleep 60", "sh", pid_file},
                     Output::capture_lines([](const std::string&) { throw std::logic_error("enough"); })),
                 std::logic_error);
    EXPECT_TRUE(process_gone(std::stoi(test_support::read_file(pid_file))));
}

// The real ffmpeg reporting its progress on standard output while its own lines go to a log.
TEST(Run, FfmpegsProgressLinesReachTheHandlerWhileItsLogGoesToTheFile) {
    TempDir dir;
    const std::string log_path = dir.file("log");
    base::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(log.valid());
    progress::ProgressParser parser;
    std::vector<progress::ProgressReading> readings;
    std::vector<std::string> lines;
    const auto r = run(
        {"ffmpeg", "-hide_banner", "-nostdin", "-f", "lavfi", "-i",
         "testsrc2=duration=1:size=160x120:rate=25", "-progress", "pipe:1", "-nostats", "-f", "null", "-"},
        Output::lines_and_file(
            [&](const std::string& line) {
                lines.push_back(line);
                if (auto reading = parser.feed(line)) readings.push_back(*reading);
            },
            log.get()));
    log.reset();
    EXPECT_TRUE(r.succeeded()) << r.describe();
    EXPECT_EQ(r.stdout_text, "") << "standard output was kept as well";
    EXPECT_EQ(r.stderr_text, "");
    ASSERT_FALSE(readings.empty());
    EXPECT_TRUE(readings.back().ended);
    EXPECT_EQ(readings.back().seconds, 1.0);
    EXPECT_EQ(lines.back(), "progress=end");
    const std::string logged = test_support::read_file(log_path);
    EXPECT_THAT(logged, HasSubstr("Input #0, lavfi"));
    EXPECT_THAT(logged, ::testing::Not(HasSubstr("progress="))) << "progress lines in the log";
}

TEST(Run, AFailingFfmpegLeavesItsReasonInTheFile) {
    TempDir dir;
    const std::string log_path = dir.file("log");
    base::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(log.valid());
    std::vector<std::string> lines;
    const auto r =
        run({"ffmpeg", "-hide_banner", "-nostdin", "-i", dir.file("missing.mp4"), "-progress", "pipe:1", "-f",
             "null", "-"},
            Output::lines_and_file([&](const std::string& line) { lines.push_back(line); }, log.get()));
    log.reset();
    EXPECT_EQ(r.status, RunResult::Status::exited);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.describe(), "ffmpeg ended with exit status " + std::to_string(r.exit_code));
    EXPECT_TRUE(lines.empty());
    EXPECT_THAT(test_support::read_file(log_path), HasSubstr("No such file or directory"));
}

TEST(DescribeCommand, QuotesOnlyWhatAShellWouldSplit) {
    EXPECT_EQ(describe_command({"ffmpeg", "-i", "/a b/it's.mp4", "", "x=1"}),
              "ffmpeg -i '/a b/it'\\''s.mp4' '' x=1");
}

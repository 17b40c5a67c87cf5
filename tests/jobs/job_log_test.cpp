// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "base/unique_fd.h"
#include "support.h"

using job_log::JobLog;
using test_support::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";

// "<YYYYmmdd-HHMMSS>-<unique>-" before the safe name.
const std::string STAMP_AND_UNIQUE = R"(\d{8}-\d{6}-[A-Za-z0-9]{6}-)";

TEST(JobLog, IsNamedByTimeAUniquePartAndTheSourceMadeSafe) {
    TempDir dir;
    const std::string long_name = std::string(150, 'x') + "\xC3\xA9.mp4";
    const std::pair<std::string, std::string> cases[] = {
        {"clip 1.mp4", "clip_1\\.mp4"},
        {"https://host/watch?v=a&b=c", "https___host_watch_v_a_b_c"},
        {"vid\xC3\xA9o.mov", "vid\xC3\xA9o\\.mov"},
        {"bad\xFF.mp4", "bad" + REPLACEMENT + "\\.mp4"},
        {"../../etc/passwd", "\\.\\._\\.\\._etc_passwd"},
        {"", "job"},
        // Cut to 100 bytes, never inside a character.
        {long_name, std::string(100, 'x')},
    };
    for (const auto& [source, safe] : cases) {
        SCOPED_TRACE(source);
        auto log = JobLog::create(source, dir.path());
        EXPECT_EQ(log.path().parent_path(), dir.path());
        EXPECT_TRUE(
            std::regex_match(log.path().filename().string(), std::regex(STAMP_AND_UNIQUE + safe + "\\.log")))
            << log.path();
        EXPECT_TRUE(fs::is_regular_file(log.path()));
    }
}

TEST(JobLog, TheDefaultFolderFollowsTheStateHome) {
    struct Case {
        std::optional<std::string> state_home;
        std::string expected;
    };
    const Case cases[] = {
        {"/state", "/state/video-converter/logs"},
        {std::nullopt, "/home/u/.local/state/video-converter/logs"},
        {"", "/home/u/.local/state/video-converter/logs"},
        // XDG says a relative path is to be ignored.
        {"relative", "/home/u/.local/state/video-converter/logs"},
    };
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> saved_state_home =
        saved_state ? std::optional(saved_state) : std::nullopt;
    ::setenv("HOME", "/home/u", 1);
    for (const auto& c : cases) {
        if (c.state_home)
            ::setenv("XDG_STATE_HOME", c.state_home->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(job_log::logs_folder(), c.expected) << c.state_home.value_or("(unset)");
    }
    // Without HOME, the home the password database gives; never a folder others share.
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(job_log::logs_folder(), fs::path(user->pw_dir) / ".local/state/video-converter/logs");
    ::setenv("HOME", saved_home.c_str(), 1);
    if (saved_state_home)
        ::setenv("XDG_STATE_HOME", saved_state_home->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// Jobs of the same source started in the same second each write a log of their own, from
// threads of their own, with no line of one in the other.
TEST(JobLog, LogsOfJobsRunningAtOnceStayApart) {
    TempDir dir;
    const int jobs = 4, lines = 500;
    std::vector<JobLog> logs;
    for (int j = 0; j < jobs; ++j) logs.push_back(JobLog::create("clip.mp4", dir.path() + "/logs"));
    {
        std::vector<std::jthread> writers;
        for (int j = 0; j < jobs; ++j)
            writers.emplace_back([&, j] {
                for (int i = 0; i < lines; ++i) logs[j].append("job " + std::to_string(j) + " line\n");
            });
    }
    EXPECT_EQ(test_support::list_dir(dir.path() + "/logs").size(), size_t{jobs});
    for (int j = 0; j < jobs; ++j) {
        const auto written = text::split_lines(test_support::read_file(logs[j].path()));
        EXPECT_EQ(written, std::vector<std::string>(lines, "job " + std::to_string(j) + " line"));
    }
}

// Several threads of one job (the job, a program's reader) append whole texts, never mixed.
TEST(JobLog, AppendsFromSeveralThreadsNeverMix) {
    TempDir dir;
    auto log = JobLog::create("clip.mp4", dir.path());
    const std::string a(5000, 'a'), b(5000, 'b');
    {
        std::jthread first([&] {
            for (int i = 0; i < 200; ++i) log.append(a + "\n");
        });
        std::jthread second([&] {
            for (int i = 0; i < 200; ++i) log.append(b + "\n");
        });
    }
    const auto written = text::split_lines(test_support::read_file(log.path()));
    ASSERT_EQ(written.size(), 400u);
    for (const auto& line : written) ASSERT_TRUE(line == a || line == b) << "mixed";
}

// Our own text goes in as valid UTF-8; a program's output written straight to the descriptor
// goes in as it is, and the tail shows it replaced rather than refusing the whole log.
TEST(JobLog, KeepsTheLogReadableWhateverTheBytes) {
    TempDir dir;
    auto log = JobLog::create("clip.mp4", dir.path());
    log.append("ours \xFF\xFE\n");
    ASSERT_GE(log.fd(), 0);
    ASSERT_EQ(::write(log.fd(), "theirs \xC0\r\n", 10), 10);
    EXPECT_EQ(test_support::read_file(log.path()), "ours " + REPLACEMENT + REPLACEMENT + "\ntheirs \xC0\r\n");
    EXPECT_EQ(log.tail(), (std::vector<std::string>{"ours " + REPLACEMENT + REPLACEMENT + "\n",
                                                    "theirs " + REPLACEMENT + "\n"}));
}

TEST(JobLog, TheTailIsTheLastLinesWithTheirEndsMadeLineFeeds) {
    struct Case {
        std::string why;
        std::string written;
        size_t lines;
        std::vector<std::string> tail;
    };
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"the last ten of twelve",
         twelve,
         job_log::LOG_TAIL_LINES,
         {"line 3\n", "line 4\n", "line 5\n", "line 6\n", "line 7\n", "line 8\n", "line 9\n", "line 10\n",
          "line 11\n", "line 12\n"}},
        {"fewer than asked", "a\r\nb\rc", 10, {"a\n", "b\n", "c"}},
        {"the last two", "a\nb\nc\n", 2, {"b\n", "c\n"}},
        {"an empty log", "", 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        auto log = JobLog::create("clip.mp4", dir.path());
        log.append(c.written);
        EXPECT_EQ(log.tail(c.lines), c.tail);
    }
}

// Root may write anywhere, so the folder is made impossible: it would lie inside a file.
TEST(JobLog, AFolderThatCannotBeMadeIsSaidOnceAndTheJobGoesOn) {
    TempDir dir;
    test_support::write_file(dir.file("file"), "");
    ::testing::internal::CaptureStderr();
    auto log = JobLog::create("clip.mp4", dir.file("file/logs"));
    for (int i = 0; i < 3; ++i) log.append("lost\n");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_THAT(said, HasSubstr(dir.file("file/logs")));
    EXPECT_THAT(said, HasSubstr("Not a directory"));
    EXPECT_TRUE(log.path().empty());
    EXPECT_EQ(log.fd(), -1);
    EXPECT_THROW(log.tail(), std::system_error);
    EXPECT_EQ(test_support::read_file(dir.file("file")), "");
}

// A log that fills up (here: a file size limit, with its signal ignored) is said once, naming
// the log and the cause; the job goes on to its end.
TEST(JobLog, AWriteThatFailsIsSaidOnceAndTheJobGoesOn) {
    TempDir dir;
    const std::string big(600, 'x');
    auto r = test_support::run({"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", VC_CORE_CLI,
                                "log", dir.path(), big, big, big});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto logs = test_support::list_dir(dir.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string path = dir.file(logs[0]);
    EXPECT_EQ(r.err, "Warning: Cannot write the log " + path + ": File too large\n");
    EXPECT_EQ(r.out, "=> 3 appended\n");
}

// Logs name the user's files: the folders made for them are the user's alone, whatever the
// umask.
TEST(JobLog, TheFoldersItMakesAreTheUsersAlone) {
    TempDir dir;
    const mode_t umask_before = ::umask(022);
    auto log = JobLog::create("clip.mp4", dir.file("state/video-converter/logs"));
    ::umask(umask_before);
    ASSERT_FALSE(log.path().empty());
    for (const std::string folder : {"state", "state/video-converter", "state/video-converter/logs"}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.file(folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

// "line <n>" padded to 100 bytes with its line feed: the lines a log's first part and end hold
// tell which were left out.
std::string numbered_line(size_t n) {
    std::string line = "line " + std::to_string(n);
    return line + std::string(99 - line.size(), '.') + "\n";
}

// A program that prints without end (a progress line a frame, a loop of warnings) cannot fill
// the disk through its log, and what it says last, its cause, stays in the log.
TEST(JobLog, PastItsLargestSizeKeepsItsFirstPartAndItsLastMebibyteWithALineSayingWhatIsLeftOut) {
    const size_t lines = 200'000;  // 20 MB
    const std::string cause = "Error writing trailer of out.mov: No space left on device\n";
    struct Case {
        std::string why;
        size_t lines_an_append;
    };
    const Case cases[] = {{"a line at a time", 1}, {"a mebibyte at a time", 10'486}, {"all at once", lines}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        fs::path path;
        {
            auto log = JobLog::create("clip.mp4", dir.path());
            path = log.path();
            std::string text;
            for (size_t n = 0; n < lines; ++n) {
                text += numbered_line(n);
                if ((n + 1) % c.lines_an_append != 0 && n + 1 < lines) continue;
                log.append(text);
                text.clear();
                ASSERT_LE(fs::file_size(path), job_log::LARGEST_LOG) << "after line " << n;
            }
            log.append(cause);
            EXPECT_EQ(log.tail(1), std::vector<std::string>{cause});
        }
        const std::string written = test_support::read_file(path);
        EXPECT_LE(written.size(), job_log::LARGEST_LOG);
        const size_t at = written.find("[The log leaves out ");
        ASSERT_NE(at, std::string::npos);
        const size_t after = written.find('\n', at) + 1;
        const std::string head = written.substr(0, at), end = written.substr(after);
        std::smatch found;
        const std::string line = written.substr(at, after - at);
        ASSERT_TRUE(std::regex_match(
            line, found,
            std::regex(
                R"(\[The log leaves out (\d+) bytes here: it keeps its first part and its last 1 MiB\.\]\n)")))
            << line;
        EXPECT_GT(head.size(), job_log::LARGEST_LOG - 3 * job_log::KEPT_END);
        EXPECT_LE(end.size(), job_log::KEPT_END);
        EXPECT_GT(end.size(), job_log::KEPT_END - 2 * numbered_line(0).size());
        ASSERT_TRUE(end.ends_with(cause));
        // Whole lines on either side, one after the other, and what lies between is the count.
        const auto head_lines = text::split_lines(head, true);
        const auto end_lines = text::split_lines(end.substr(0, end.size() - cause.size()), true);
        ASSERT_FALSE(head_lines.empty());
        ASSERT_FALSE(end_lines.empty());
        for (size_t n = 0; n < head_lines.size(); ++n) ASSERT_EQ(head_lines[n], numbered_line(n));
        const size_t first_of_end = lines - end_lines.size();
        for (size_t n = 0; n < end_lines.size(); ++n)
            ASSERT_EQ(end_lines[n], numbered_line(first_of_end + n));
        EXPECT_EQ(std::stoull(found[1]), (first_of_end - head_lines.size()) * numbered_line(0).size());
    }
}

// The peak memory of this process grows by less than `bound` while `work` runs (measured in a
// child of its own, whose peak starts from this one's size).
bool runs_within(std::int64_t bound_kib, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        ::getrusage(RUSAGE_SELF, &after);
        ::_exit(after.ru_maxrss - before.ru_maxrss < bound_kib ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A failure shows the log's last lines; finding them in a large log reads its end only.
TEST(JobLog, TheTailOfALargeLogIsReadFromItsEndInLittleMemory) {
    TempDir dir;
    auto log = JobLog::create("clip.mp4", dir.path());
    // 400 MB that take no room on disk, then the lines that matter.
    ASSERT_EQ(::ftruncate(log.fd(), 400'000'000), 0);
    log.append("\nnext to last\nlast\n");
    EXPECT_TRUE(runs_within(32 * 1024, [&] {
        if (log.tail(2) != std::vector<std::string>{"next to last\n", "last\n"}) ::_exit(2);
    })) << "more than 32 MiB to read the tail";
    EXPECT_EQ(log.tail(2), (std::vector<std::string>{"next to last\n", "last\n"}));
}

// Names as JobLog::create makes them, for a given time and source.
std::string log_name(int day, int second, const std::string& unique = "aB3dE6") {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "202401%02d-0000%02d", day, second);
    return std::string(stamp) + "-" + unique + "-clip.mp4.log";
}

// Earlier runs' logs that hold anything: the newest fifty stay. An empty log (a source skipped
// as converted before) tells nothing, never counts and goes.
TEST(PruneLogs, KeepsTheNewestFiftyLogsThatHoldAnythingAndNothingElseGoes) {
    TempDir dir;
    // Oldest first. Two started in the same second: the one written to last is the newer,
    // whatever their unique parts say.
    std::vector<std::string> logs = {log_name(1, 10), log_name(1, 20, "zzzzzz"), log_name(1, 20, "aaaaaa")};
    for (int day = 2; day <= 25; ++day)
        for (int second : {10, 20}) logs.push_back(log_name(day, second));
    logs.push_back(log_name(26, 10));
    std::vector<std::string> empty_logs = {log_name(1, 30), log_name(20, 30)};
    for (int second = 30; second < 40; ++second) empty_logs.push_back(log_name(27, second));
    for (size_t i = 0; i < logs.size(); ++i) {
        test_support::write_file(dir.file(logs[i]), "ffmpeg said something\n");
        fs::last_write_time(dir.file(logs[i]),
                            fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
    }
    for (const auto& name : empty_logs) test_support::write_file(dir.file(name), "");
    const std::vector<std::string> others = {"notes.txt", "20240101-000000-short-clip.log",
                                             "20240101-000000-aB3dE6-clip.mp4.txt",
                                             "x20240101-000000-aB3dE6-a.log"};
    for (const auto& name : others) test_support::write_file(dir.file(name), "");
    fs::create_directories(dir.file(log_name(1, 0)));  // a folder is no log

    job_log::prune_logs(dir.path());

    std::vector<std::string> expected(logs.end() - 50, logs.end());
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back(log_name(1, 0));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::list_dir(dir.path()), expected);
}

// A run never prunes a log it made, whose name its failures may have shown, however many it
// made; nor one a job still writes, its own or another program's (which holds it locked).
TEST(PruneLogs, NeverRemovesALogOfThisRunOrOneAJobStillWrites) {
    TempDir dir;
    std::vector<std::string> kept;
    {
        auto failed = JobLog::create("failed.mp4", dir.path());
        failed.append("Error opening input: Invalid data found when processing input\n");
        auto skipped = JobLog::create("skipped.mp4", dir.path());
        kept = {failed.path().filename(), skipped.path().filename()};
    }
    auto running = JobLog::create("running.mp4", dir.path());
    kept.push_back(running.path().filename());
    // Another program's jobs, one that has written and one that has not yet.
    std::vector<base::UniqueFd> held;
    for (const auto& [name, text] : {std::pair{log_name(1, 10), "frame=  10\n"}, {log_name(1, 20), ""}}) {
        test_support::write_file(dir.file(name), text);
        held.emplace_back(::open(dir.file(name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back().get(), LOCK_SH), 0);
        kept.push_back(name);
    }
    // Earlier runs' ended jobs.
    test_support::write_file(dir.file(log_name(2, 10)), "done\n");
    test_support::write_file(dir.file(log_name(2, 20)), "");

    job_log::prune_logs(dir.path(), 0);

    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test_support::list_dir(dir.path()), kept);
}

TEST(PruneLogs, LeavesAFolderOfFewerLogsAndAMissingFolderAlone) {
    TempDir dir;
    test_support::write_file(dir.file(log_name(1, 10)), "ffmpeg said something\n");
    job_log::prune_logs(dir.path(), 1);
    EXPECT_EQ(test_support::list_dir(dir.path()), std::vector<std::string>{log_name(1, 10)});
    job_log::prune_logs(dir.path(), 0);
    EXPECT_TRUE(test_support::list_dir(dir.path()).empty());
    job_log::prune_logs(dir.file("missing"));
}

}  // namespace

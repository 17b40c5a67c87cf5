/*
 * Checks how a video is fetched with yt-dlp and how the result or failure is reported. Most tests
 * start core-cli's download command as a child process and compare what it prints: "=> path" or
 * "=> none" on standard output, messages on standard error. The two stop tests call
 * downloader::download_video in this process instead, because they hand it a stop token. The real
 * yt-dlp fetches from a local HttpServer; otherwise a script placed first on PATH stands in for it
 * and can record its arguments for expect_command.
 */
#include "downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_tools.h"
#include "http_server.h"
#include "support.h"
#include "tool_runner.h"
#include "utils.h"

using test_support::HttpServer;
using test_support::RunOutput;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using test_support::Env;
using test_support::value_after;

namespace {

const std::string& DOWNLOAD_NAME = downloader::DOWNLOAD_FILE_NAME;
// Passed to each child as a number of milliseconds. The late-file test sleeps a literal 0.75 s,
// which is 2.5 of these pauses, so the two have to change together.
const auto RETRY_DELAY = std::chrono::milliseconds(300);

// What the yt-dlp command must say, as properties of the argument list a fake recorded.
void expect_command(const std::vector<std::string>& args, const std::string& path, const std::string& url,
                    std::optional<std::string> browser = std::nullopt) {
    // Guards args.back() and args[args.size() - 2] below. A failed ASSERT leaves only this helper;
    // the calling test goes on.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(value_after(args, "--format"), downloader::FORMAT_SELECTOR);
    EXPECT_EQ(value_after(args, "--output"), path);
    for (const char* fixed : {"--no-playlist", "--quiet", "--no-warnings"})
        EXPECT_EQ(std::count(args.begin(), args.end(), fixed), 1) << fixed;
    // With nullopt this demands that the option is absent, not merely that it is empty.
    EXPECT_EQ(value_after(args, "--cookies-from-browser"), browser);
    // The address comes last, right after the end of the options.
    EXPECT_EQ(args.back(), url);
    // After "--" an address such as "-U" can only be read as an address, not as an option.
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--"), 1);
}

// GoogleTest builds a new fixture for each test, so the folders start empty: work_ is the child's
// working folder, out_ the usual target, and tools_ holds the scripts and their records.
class Download : public ::testing::Test {
protected:
    // core-cli in a child, so PATH and the working folder are the test's to choose.
    RunOutput download(const std::vector<std::string>& args, Env env = {}) {
        std::vector<std::string> full{VC_CORE_CLI, "download"};
        full.insert(full.end(), args.begin(), args.end());
        // try_emplace leaves a value that the test has already set, so these are defaults and not
        // overrides.
        env.try_emplace("VC_TEST_RETRY_DELAY_MS", std::to_string(RETRY_DELAY.count()));
        return test_support::run(full, env, work_.path());
    }
    // A fake yt-dlp first on PATH, recording its arguments into tools_.
    Env with_fake(Env env = {}) {
        test_support::write_fake_tool(tools_, "yt-dlp");
        // The system folders stay behind tools_, so ordinary commands are still found while yt-dlp
        // resolves to the fake.
        env.try_emplace("PATH", tools_.path() + ":/usr/bin:/bin");
        env.try_emplace("FAKE_ARGS_DIR", tools_.path());
        return env;
    }
    std::vector<std::string> recorded_args() {
        // One argument per line, beginning with the program's own path; an argument containing a
        // line break would come back as two.
        return utils::split_lines(test_support::read_file(tools_.file("yt-dlp.args")));
    }

    TempDir work_;
    TempDir out_;
    TempDir tools_;
};

TEST_F(Download, FetchesAServedVideoWithTheRealYtDlpAndPrintsNothing) {
    test_support::make_video(out_.file("source.mp4"), {.seconds = 0.3});
    std::string served = test_support::read_file(out_.file("source.mp4"));
    HttpServer server({{"clip.mp4", served}});

    auto r = download({server.url("clip.mp4"), out_.path()});
    std::string path = out_.file(DOWNLOAD_NAME);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "=> " + path + "\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole videos.
    EXPECT_TRUE(test_support::read_file(path) == served) << "the bytes differ from the served file";

    // Without a folder the working folder is taken, in its absolute form.
    r = download({server.url("clip.mp4")});
    EXPECT_EQ(r.out, "=> " + work_.file(DOWNLOAD_NAME) + "\n");
    EXPECT_TRUE(test_support::read_file(work_.file(DOWNLOAD_NAME)) == served);
}

TEST_F(Download, JoinsTheFolderAndFileNameAsGiven) {
    std::filesystem::create_directory(work_.file("sub"));
    struct Case {
        std::string dir, path;
    };
    // The printed path keeps the caller's spelling: "sub" gains a slash, "sub/" gets no second
    // one, and "./sub//" is not tidied up.
    const Case cases[] = {
        {"sub", "sub/" + DOWNLOAD_NAME},
        {"sub/", "sub/" + DOWNLOAD_NAME},
        {"./sub//", "./sub//" + DOWNLOAD_NAME},
        {out_.path() + "/", out_.file(DOWNLOAD_NAME)},
    };
    // Only the child runs in work_, so a relative folder is prefixed with work_ for the file
    // written here, while the child receives c.dir unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // An existing file satisfies the wait at its first test, whatever yt-dlp did.
        test_support::write_file(
            utils::join_path(c.dir.starts_with('/') ? c.dir : work_.file(c.dir), DOWNLOAD_NAME), "x");
        auto r = download({"https://example.invalid/v", c.dir}, with_fake());
        EXPECT_EQ(r.out, "=> " + c.path + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recorded_args().front(), tools_.file("yt-dlp"));
        expect_command(recorded_args(), c.path, "https://example.invalid/v");
    }
}

TEST_F(Download, PassesCookiesOnlyForANamedBrowserAndTheAddressLastAsOneArgument) {
    test_support::write_file(out_.file(DOWNLOAD_NAME), "x");
    std::string path = out_.file(DOWNLOAD_NAME);
    struct Case {
        std::vector<std::string> browser;  // empty: absent
        bool cookies;
    };
    // Absent, empty and "none" all mean no cookies. The match is case-sensitive, so "None" is
    // passed on as a browser name.
    const Case browsers[] = {
        {{}, false}, {{""}, false}, {{"none"}, false}, {{"firefox"}, true}, {{"None"}, true}};
    for (const auto& b : browsers) {
        for (const std::string url : {"https://x.test/watch?v=1&list=2", "two words \"q\" 'q'",
                                      "; rm -rf / $(touch pwned) `id`", "-U", "--exec=touch pwned"}) {
            SCOPED_TRACE(url + " / " + (b.browser.empty() ? "<absent>" : b.browser[0]));
            std::vector<std::string> args{url, out_.path()};
            // An empty vector adds nothing, which keeps the absent argument distinct from the
            // empty one.
            args.insert(args.end(), b.browser.begin(), b.browser.end());
            auto r = download(args, with_fake());
            EXPECT_EQ(r.out, "=> " + path + "\n");
            expect_command(recorded_args(), path, url,
                           b.cookies ? std::optional<std::string>(b.browser[0]) : std::nullopt);
        }
    }
    // Had a shell expanded $(touch pwned), the file would be in work_, the child's working folder.
    // One look here covers all 25 runs, five browsers by five addresses.
    EXPECT_FALSE(utils::path_exists(work_.file("pwned")));
}

TEST_F(Download, AFolderWithAPercentSignIsNotReadAsATemplate) {
    // In a yt-dlp output template a percent sign begins a field, and "% d" in this name even has
    // the shape of a number format. Only the real yt-dlp interprets that, so no fake is used.
    std::string dir = out_.file("100% done");
    std::filesystem::create_directory(dir);
    test_support::make_video(out_.file("source.mp4"), {.seconds = 0.2});
    HttpServer server({{"clip.mp4", test_support::read_file(out_.file("source.mp4"))}});
    auto r = download({server.url("clip.mp4"), dir});
    EXPECT_EQ(r.out, "=> " + dir + "/" + DOWNLOAD_NAME + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(utils::path_exists(dir + "/" + DOWNLOAD_NAME));
}

TEST_F(Download, ReportsAMissingOrWrongFolderWithoutRunningYtDlp) {
    test_support::write_file(out_.file("a file"), "");
    // An empty folder given explicitly is an error, unlike an omitted one, which means the working
    // folder.
    for (const std::string& dir : {out_.file("missing"), out_.file("a file"), std::string{}}) {
        SCOPED_TRACE(dir);
        auto r = download({"https://example.invalid/v", dir}, with_fake());
        EXPECT_EQ(r.err, "Error: Output directory '" + dir +
                             "' for download does not exist or is not a directory.\n");
        EXPECT_EQ(r.out, "=> none\n");
        // The fake writes this file when it runs, and tools_ began empty, so its absence shows
        // that yt-dlp was not started.
        EXPECT_FALSE(utils::path_exists(tools_.file("yt-dlp.args")));
    }
}

TEST_F(Download, ReportsWhatTheRealYtDlpRejects) {
    HttpServer server({});
    struct Case {
        std::vector<std::string> args;
        std::string why;
    };
    const Case cases[] = {
        {{server.url("missing.mp4"), out_.path()}, "an address that answers 404"},
        {{"-not-an-option", out_.path()}, "an address that begins with a hyphen"},
        {{server.url("missing.mp4"), out_.path(), "firefox"}, "a browser whose cookies are not there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // HOME is the empty work_, so the Firefox profile of whoever runs the tests is not picked
        // up in the third case.
        auto r = download(c.args, {{"HOME", work_.path()}});
        // The first line names the command and its status; the address is in it.
        EXPECT_THAT(r.err, StartsWith("Error running yt-dlp: Command 'yt-dlp "));
        auto first_line = r.err.substr(0, r.err.find('\n'));
        // describe_command applies the same quoting as the message, and the closing quote right
        // after it shows that the address ends the command.
        EXPECT_THAT(first_line, HasSubstr(tool_runner::describe_command({"--", c.args[0]}) +
                                          "' returned non-zero exit status "));
        EXPECT_THAT(r.err, HasSubstr("\nyt-dlp Stderr: "));
        EXPECT_EQ(r.out, "=> none\n");
    }
}

TEST_F(Download, ReportsAYtDlpThatIsMissingOrCannotRun) {
    auto missing = download({"https://example.invalid/v", out_.path()}, {{"PATH", tools_.path()}});
    EXPECT_EQ(missing.err, "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.\n");
    EXPECT_EQ(missing.out, "=> none\n");

    // The escape stands for byte 255, which cannot occur in UTF-8, so the run fails on yt-dlp's
    // output although the program itself was found.
    auto undecodable =
        download({"https://example.invalid/v", out_.path()}, with_fake({{"FAKE_STDOUT", "\\377"}}));
    EXPECT_THAT(undecodable.err, StartsWith("An unexpected error occurred during download: "));
    EXPECT_EQ(undecodable.out, "=> none\n");

    test_support::write_file(tools_.file("yt-dlp"), "#!/bin/sh\n");  // not executable
    // permissions() replaces the whole mode, removing the execute bits of the earlier fake.
    // Without any execute bit even root cannot start the file.
    std::filesystem::permissions(tools_.file("yt-dlp"), std::filesystem::perms::owner_read);
    auto refused = download({"https://example.invalid/v", out_.path()}, {{"PATH", tools_.path()}});
    EXPECT_THAT(refused.err, StartsWith("An unexpected error occurred during download: "));
    EXPECT_EQ(refused.out, "=> none\n");
}

// The tests shorten the pause between looks for the file to RETRY_DELAY.
TEST_F(Download, WaitsFiveTestsForAFileThatNeverComes) {
    auto started = Clock::now();
    auto r = download({"https://example.invalid/v", out_.path()}, with_fake());
    // Five pauses of 300 ms make 1500 ms, so a pause is expected after the fifth test too. There
    // is no upper bound that a slow machine could miss.
    EXPECT_GE(Clock::now() - started, 5 * RETRY_DELAY);
    EXPECT_EQ(r.err, "Error: Downloaded file not found at expected path after 5 retries: " +
                         out_.file(DOWNLOAD_NAME) + "\n");
    EXPECT_EQ(r.out, "=> none\n");
}

TEST_F(Download, FindsAFileThatAppearsLate) {
    // yt-dlp has ended when the file shows up 2.5 pauses later: the fourth test finds it.
    test_support::write_script(tools_.file("yt-dlp"), "(sleep 0.75; echo late > \"$4\") >/dev/null 2>&1 &\n");
    // The script writes to "$4", so this test relies on the output path being yt-dlp's fourth
    // argument. Its background job is redirected because, holding the output pipes, it could keep
    // the run from appearing finished until the file existed.
    auto started = Clock::now();
    auto r =
        download({"https://example.invalid/v", out_.path()}, {{"PATH", tools_.path() + ":/usr/bin:/bin"}});
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(750));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "=> " + out_.file(DOWNLOAD_NAME) + "\n");
}

// A stop ends the real yt-dlp in the middle of a slow download.
TEST_F(Download, AStopEndsARunningDownloadPromptly) {
    HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}}, std::chrono::milliseconds(20));
    std::string url = server.url("slow.mp4");
    std::stop_source stop;
    // Waiting for a body request puts the stop inside the transfer. The stop is requested even if
    // that wait times out, so the call below is still told to end.
    std::jthread requester([&] {
        EXPECT_TRUE(
            test_support::wait_until([&] { return server.body_requests() > 0; }, std::chrono::seconds(20)));
        stop.request_stop();
    });
    ::testing::internal::CaptureStderr();
    auto started = Clock::now();
    auto result = downloader::download_video(url, out_.path(), std::nullopt, stop.get_token());
    auto took = Clock::now() - started;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    requester.join();
    // Without this check a download that failed at once would also give no result in a short time
    // and look like a successful stop.
    ASSERT_GT(server.body_requests(), 0) << "the download never started";
    EXPECT_FALSE(result);
    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    // The whole trickle takes about 40 s; a stop that worked ends far sooner.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(Download, AStopDuringTheWaitForTheFileEndsIt) {
    std::stop_source stop;
    std::jthread requester([&] {
        // Gives the script time to exit, so that the stop arrives during the wait for the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    // A yt-dlp that succeeds without leaving the file; this test has a process of its own.
    test_support::write_script(tools_.file("yt-dlp"), "exit 0\n");
    ::setenv("PATH", (tools_.path() + ":/usr/bin:/bin").c_str(), 1);
    // With pauses of 60 s, the 30 s limit below is shorter than a single one: the stop has to
    // interrupt the pause itself, not just be noticed at the next test.
    downloader::ExistenceWait wait{5, std::chrono::seconds(60)};
    auto started = Clock::now();
    auto result = downloader::download_video("x", out_.path(), std::nullopt, stop.get_token(), wait);
    EXPECT_FALSE(result);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << "the wait ignored the stop";
}

}  // namespace

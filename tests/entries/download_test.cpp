// SPDX-License-Identifier: GPL-3.0-or-later
// download_video: the download stage's outcome as a path, or nothing after the lines that say
// why. What the stage itself does is tested in tests/media/downloader_test.cpp.
#include "entries/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

#include "fake_tools.h"
#include "http_server.h"
#include "support.h"

using test_support::Env;
using test_support::HttpServer;
using test_support::RunOutput;
using test_support::TempDir;

namespace {

// core-cli "download" in a child, so PATH, YTDLP_PATH and the working folder are the test's to
// choose: "=> " and the path, or "=> none".
class DownloadVideo : public ::testing::Test {
protected:
    RunOutput download(const std::vector<std::string>& args, Env env = {}) {
        std::vector<std::string> full{VC_CORE_CLI, "download"};
        full.insert(full.end(), args.begin(), args.end());
        env.try_emplace("XDG_STATE_HOME", state_.path());
        return test_support::run(full, env, work_.path());
    }

    TempDir work_;
    TempDir state_;  // $XDG_STATE_HOME
    TempDir out_;
    TempDir tools_;
};

TEST_F(DownloadVideo, FetchesAServedVideoWithTheRealYtDlpAndPrintsNothing) {
    test_support::make_video(out_.file("source.mp4"), {.seconds = 0.3});
    const std::string served = test_support::read_file(out_.file("source.mp4"));
    HttpServer server({{"clip.mp4", served}});

    auto r = download({server.url("clip.mp4"), out_.path()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "=> " + out_.file("clip.mp4") + "\n");
    EXPECT_TRUE(test_support::read_file(out_.file("clip.mp4")) == served) << "the bytes differ";

    // Without a folder the working folder is taken, in its absolute form.
    r = download({server.url("clip.mp4")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "=> " + work_.file("clip.mp4") + "\n");
    EXPECT_TRUE(test_support::read_file(work_.file("clip.mp4")) == served);
    // Nothing but the downloads: no log, here or under $XDG_STATE_HOME.
    EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(test_support::list_dir(state_.path()), std::vector<std::string>{});
}

// The failure's lines, a failed yt-dlp's own words after the first, and which yt-dlp it was
// once one was found.
TEST_F(DownloadVideo, PrintsWhyADownloadGaveNothing) {
    const std::string fake = test_support::write_fake_yt_dlp(tools_);
    std::filesystem::create_directories(tools_.file("refused"));
    test_support::write_file(tools_.file("refused/yt-dlp"), "#!/bin/sh\n");  // not executable
    const std::string used = "yt-dlp used: " + fake + ", version not a date\n";
    struct Case {
        std::string why;
        std::string dir;
        Env env;
        std::string err;
    };
    const Case cases[] = {
        {"no such folder",
         out_.file("missing"),
         {},
         "Error: Output directory '" + out_.file("missing") +
             "' for download does not exist or is not a directory.\n"},
        {"no yt-dlp on the path",
         out_.path(),
         {{"PATH", out_.path()}},
         "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.\n"},
        {"none where YTDLP_PATH says",
         out_.path(),
         {{"YTDLP_PATH", tools_.file("none")}},
         "Error: yt-dlp not found at " + tools_.file("none") + " (YTDLP_PATH).\n"},
        {"a yt-dlp that may not run",
         out_.path(),
         {{"PATH", tools_.file("refused")}},
         "Error running yt-dlp: yt-dlp could not be started: cannot run 'yt-dlp': Permission denied\n"
         "yt-dlp Stderr: \nyt-dlp used: yt-dlp, version unknown\n"},
        {"a yt-dlp that fails",
         out_.path(),
         {{"YTDLP_PATH", fake}, {"FAKE_STATUS", "1"}, {"FAKE_STDERR", "ERROR: Unsupported URL\\n"}},
         "Error running yt-dlp: yt-dlp ended with exit status 1\nyt-dlp Stderr: ERROR: Unsupported URL\n\n" +
             used},
        {"a yt-dlp that ends well without a download",
         out_.path(),
         {{"YTDLP_PATH", fake}},
         "Error: yt-dlp ended well but did not say which file it wrote.\n" + used},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.why);
        c.env.try_emplace("FAKE_VERSION", "not a date");
        auto r = download({"https://example.invalid/v", c.dir}, c.env);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "=> none\n");
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

// A stop is no failure to tell of.
TEST_F(DownloadVideo, AStopGivesNothingWithoutALine) {
    std::stop_source stop;
    stop.request_stop();
    ::testing::internal::CaptureStderr();
    auto path =
        downloader::download_video("https://example.invalid/v", out_.path(), std::nullopt, stop.get_token());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(path, std::nullopt);
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
}

}  // namespace

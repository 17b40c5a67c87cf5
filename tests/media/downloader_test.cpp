// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/downloader.h"
#include "base/paths.h"
#include "base/text.h"
#include "jobs/pipeline.h"
#include "media/download_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "base/unique_fd.h"
#include "fake_tools.h"
#include "http_server.h"
#include "support.h"

using test_support::HttpServer;
using test_support::RunOutput;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using test_support::Env;
using test_support::value_after;

namespace {

// What a download is called when yt-dlp gives no title, as the fakes do.
const std::string DOWNLOAD_NAME = downloader::FALLBACK_STEM + ".mp4";
const std::string NAME_1 = downloader::FALLBACK_STEM + "_1.mp4";
// The real yt-dlp's title for a served "clip.mp4" is "clip".
const std::string CLIP = "clip.mp4";
const std::string CLIP_1 = "clip_1.mp4";
const std::string CLIP_2 = "clip_2.mp4";

// The folders in which downloads are written, in a folder.
std::vector<std::string> download_folders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& name : test_support::list_dir(dir))
        if (name.starts_with(download_folder::NAME_PREFIX)) found.push_back(paths::join_path(dir, name));
    return found;
}

// A folder's entries: each name with its bytes, or with "symbolic link to " and its target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& name : test_support::list_dir(dir)) {
        std::filesystem::path path = paths::join_path(dir, name);
        entries[name] = std::filesystem::is_symlink(path)
                            ? "symbolic link to " + std::filesystem::read_symlink(path).string()
                            : test_support::read_file(path);
    }
    return entries;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    return names;
}

// Each entry is there byte for byte; with `only`, nothing else is.
void expect_folder_holds(const std::string& dir, const std::map<std::string, std::string>& entries,
                         bool only = true) {
    auto now = snapshot(dir);
    if (only) {
        EXPECT_EQ(names_of(now), names_of(entries));
    }
    for (const auto& [name, bytes] : entries) {
        auto found = now.find(name);
        EXPECT_TRUE(found != now.end() && found->second == bytes) << name << " is missing or changed";
    }
}

// What the yt-dlp command must say, as properties of the argument list a fake recorded.
void expect_command(const std::vector<std::string>& args, const std::string& dir, const std::string& url,
                    std::optional<std::string> browser = std::nullopt, bool keep_hdr = false) {
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(value_after(args, "--format"), downloader::FORMAT_SELECTOR);
    // SDR ranks first only while HDR is not kept; yt-dlp's own order rules otherwise.
    EXPECT_EQ(value_after(args, "--format-sort"),
              keep_hdr ? std::nullopt : std::optional<std::string>("hdr:SDR"));
    EXPECT_EQ(std::count(args.begin(), args.end(), "--format-sort"), keep_hdr ? 0 : 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-S"), 0);
    // yt-dlp writes in a folder of the download's own inside dir, and chooses the extension.
    const std::filesystem::path output = value_after(args, "--output").value_or("");
    EXPECT_EQ(output.filename(), "download.%(ext)s");
    EXPECT_THAT(output.parent_path().filename().string(), StartsWith(download_folder::NAME_PREFIX));
    EXPECT_EQ((output.parent_path().parent_path() / "x").lexically_normal(),
              (std::filesystem::path(dir) / "x").lexically_normal());
    for (const char* fixed : {"--no-playlist", "--quiet", "--no-warnings", "--progress", "--newline"})
        EXPECT_EQ(std::count(args.begin(), args.end(), fixed), 1) << fixed;
    // The file it wrote and the title, once the download has its name.
    EXPECT_THAT(value_after(args, "--print"),
                ::testing::Optional(
                    ::testing::AllOf(StartsWith("after_move:"), HasSubstr("filepath"), HasSubstr("title"))));
    EXPECT_EQ(value_after(args, "--cookies-from-browser"), browser);
    // The address comes last, right after the end of the options.
    EXPECT_EQ(args.back(), url);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--"), 1);
}

// The download stage, run by core-cli "fetch" in a child, so that PATH, YTDLP_PATH and the
// working folder are the test's to choose: "=> " and the download or the failure, then
// "tool output: " and what the stage gives the job's log, if anything.
class Download : public ::testing::Test {
protected:
    RunOutput fetch(const std::vector<std::string>& args, Env env = {}) {
        std::vector<std::string> full{VC_CORE_CLI, "fetch"};
        full.insert(full.end(), args.begin(), args.end());
        env.try_emplace("XDG_STATE_HOME", state_.path());
        return test_support::run(full, env, work_.path());
    }
    // A fake yt-dlp first on PATH, recording its arguments into tools_; it writes nothing.
    Env with_fake(Env env = {}) {
        test_support::write_fake_tool(tools_, "yt-dlp");
        return fake_env(env);
    }
    // A fake yt-dlp that writes FAKE_WRITE ("x" unless told) where it is told to.
    Env with_writing_fake(Env env = {}) {
        test_support::write_fake_yt_dlp(tools_);
        env.try_emplace("FAKE_WRITE", "x");
        return fake_env(env);
    }
    Env fake_env(Env env) {
        env.try_emplace("PATH", tools_.path() + ":/usr/bin:/bin");
        env.try_emplace("FAKE_ARGS_DIR", tools_.path());
        return env;
    }
    std::vector<std::string> recorded_args() {
        return text::split_lines(test_support::read_file(tools_.file("yt-dlp.args")));
    }
    // Nothing but downloads is ever written: no log in the working folder or under
    // $XDG_STATE_HOME, since the stage keeps none; the job's log is its caller's.
    void expect_no_log() const {
        EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{});
        EXPECT_EQ(test_support::list_dir(state_.path()), std::vector<std::string>{});
    }

    TempDir work_;
    TempDir state_;  // $XDG_STATE_HOME
    TempDir out_;
    TempDir tools_;
};

TEST_F(Download, JoinsTheFolderAndFileNameAsGiven) {
    std::filesystem::create_directory(work_.file("sub"));
    struct Case {
        std::string dir, path;
    };
    const Case cases[] = {
        {"sub", "sub/" + DOWNLOAD_NAME},
        {"sub/", "sub/" + DOWNLOAD_NAME},
        {"./sub//", "./sub//" + DOWNLOAD_NAME},
        {out_.path() + "/", out_.file(DOWNLOAD_NAME)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        auto r = fetch({"https://example.invalid/v", c.dir}, with_writing_fake());
        EXPECT_EQ(r.out, "=> " + c.path + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recorded_args().front(), tools_.file("yt-dlp"));
        expect_command(recorded_args(), c.dir, "https://example.invalid/v");
        // The next case finds the name free again.
        std::filesystem::remove(c.path.starts_with('/') ? c.path : work_.file(c.path));
    }
}

// The alternatives of the format selector, tried left to right.
std::vector<std::string> alternatives(const std::string& selector) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = selector.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(selector.substr(start, slash - start));
    parts.push_back(selector.substr(start));
    return parts;
}

TEST(FormatSelector, PrefersAnythingButWebmAndEndsInAnyFormat) {
    const auto parts = alternatives(downloader::FORMAT_SELECTOR);
    ASSERT_GE(parts.size(), 2u);
    // The last alternative takes whatever there is, so a webm-only address still downloads.
    EXPECT_EQ(parts.back(), "best");
    // Every alternative that excludes webm comes before every one that does not.
    auto first_open = std::find_if(parts.begin(), parts.end(), [](const std::string& p) {
        return p.find("[ext!=webm]") == std::string::npos;
    });
    ASSERT_NE(first_open, parts.begin()) << "webm is never avoided";
    EXPECT_TRUE(std::all_of(first_open, parts.end(),
                            [](const std::string& p) { return p.find("webm") == std::string::npos; }));
    // Merged video and audio first, then a single file, in both groups.
    for (const auto& group : {std::vector<std::string>(parts.begin(), first_open),
                              std::vector<std::string>(first_open, parts.end())}) {
        SCOPED_TRACE(group.front());
        EXPECT_NE(group.front().find('+'), std::string::npos);
        EXPECT_EQ(group.back().find('+'), std::string::npos);
    }
}

TEST_F(Download, SortsSdrFirstUnlessHdrIsKept) {
    struct Case {
        std::string why;
        std::vector<std::string> extra;  // after the address and folder
        bool keep_hdr;
    };
    const Case cases[] = {
        {"by default", {}, false},
        {"with a browser", {"firefox"}, false},
        {"HDR kept", {"none", "keep-hdr"}, true},
        {"HDR kept with a browser", {"firefox", "keep-hdr"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir out;
        std::vector<std::string> args{"https://example.invalid/v", out.path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = fetch(args, with_writing_fake());
        EXPECT_EQ(r.out, "=> " + out.file(DOWNLOAD_NAME) + "\n");
        EXPECT_EQ(r.err, "");
        const bool cookies = !c.extra.empty() && c.extra[0] != "none";
        const auto browser = cookies ? std::optional<std::string>(c.extra[0]) : std::nullopt;
        expect_command(recorded_args(), out.path(), "https://example.invalid/v", browser, c.keep_hdr);
    }
}

// The generic extractor names a direct link's format after the address's extension; a .webm
// address then has only a webm format, which the non-webm alternatives alone cannot take. The
// download keeps the extension of what it is.
TEST_F(Download, FetchesAnAddressWhoseOnlyFormatIsWebmWithTheRealYtDlp) {
    const std::string source = out_.file("source.webm");
    test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.3", "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:v", "libvpx-vp9",
                                  "-c:a", "libopus", "-shortest", source});
    const std::string served = test_support::read_file(source);
    ASSERT_EQ(test_support::probe_stream(source, "v")["codec_name"], "vp9");
    HttpServer server({{"clip.webm", served}});
    for (bool keep_hdr : {false, true}) {
        SCOPED_TRACE(keep_hdr ? "HDR kept" : "SDR first");
        TempDir dir;
        std::vector<std::string> args{server.url("clip.webm"), dir.path()};
        if (keep_hdr) args.insert(args.end(), {"none", "keep-hdr"});
        auto r = fetch(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "=> " + dir.file("clip.webm") + "\n");
        expect_folder_holds(dir.path(), {{"clip.webm", served}});
    }
}

TEST_F(Download, PassesCookiesOnlyForANamedBrowserAndTheAddressLastAsOneArgument) {
    struct Case {
        std::vector<std::string> browser;  // empty: absent
        bool cookies;
    };
    const Case browsers[] = {
        {{}, false}, {{""}, false}, {{"none"}, false}, {{"firefox"}, true}, {{"None"}, true}};
    for (const auto& b : browsers) {
        for (const std::string url : {"https://x.test/watch?v=1&list=2", "two words \"q\" 'q'",
                                      "; rm -rf / $(touch pwned) `id`", "-U", "--exec=touch pwned"}) {
            SCOPED_TRACE(url + " / " + (b.browser.empty() ? "<absent>" : b.browser[0]));
            TempDir out;
            std::string path = out.file(DOWNLOAD_NAME);
            std::vector<std::string> args{url, out.path()};
            args.insert(args.end(), b.browser.begin(), b.browser.end());
            auto r = fetch(args, with_writing_fake());
            EXPECT_EQ(r.out, "=> " + path + "\n");
            const auto browser = b.cookies ? std::optional<std::string>(b.browser[0]) : std::nullopt;
            expect_command(recorded_args(), out.path(), url, browser);
        }
    }
    EXPECT_FALSE(paths::exists(work_.file("pwned")));
}

TEST_F(Download, APercentSignInTheFolderOrTitleIsKept) {
    std::string dir = out_.file("100% done");
    std::filesystem::create_directory(dir);
    test_support::make_video(out_.file("source.mp4"), {.seconds = 0.2});
    std::string served = test_support::read_file(out_.file("source.mp4"));
    HttpServer server({{"100%25%20sure.mp4", served}});
    auto r = fetch({server.url("100%25%20sure.mp4"), dir});
    EXPECT_EQ(r.out, "=> " + dir + "/100% sure.mp4\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test_support::list_dir(dir), std::vector<std::string>{"100% sure.mp4"});
    EXPECT_TRUE(test_support::read_file(dir + "/100% sure.mp4") == served);
}

TEST_F(Download, ReportsAMissingOrWrongFolderWithoutRunningYtDlp) {
    test_support::write_file(out_.file("a file"), "");
    for (const std::string& dir : {out_.file("missing"), out_.file("a file"), std::string{}}) {
        SCOPED_TRACE(dir);
        auto r = fetch({"https://example.invalid/v", dir}, with_fake());
        EXPECT_EQ(r.out, "=> failure download_failed: Error: Output directory '" + dir +
                             "' for download does not exist or is not a directory.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(paths::exists(tools_.file("yt-dlp.args")));
    }
}

TEST_F(Download, ReportsWhatTheRealYtDlpRejectsAndLeavesTheFolderAsItWas) {
    HttpServer server({});
    // An earlier download, so the reservation that must go again is "_1".
    test_support::write_file(out_.file(DOWNLOAD_NAME), "earlier");
    const auto before = snapshot(out_.path());
    const std::string yt_dlp = text::strip(test_support::run({"sh", "-c", "command -v yt-dlp"}).out);
    const std::string version = text::strip(test_support::run({"yt-dlp", "--version"}).out);
    struct Case {
        std::vector<std::string> args;
        std::string why;
        bool error_line;  // yt-dlp says "ERROR: ..." rather than ending in a Python traceback
    };
    const Case cases[] = {
        {{server.url("missing.mp4"), out_.path()}, "an address that answers 404", true},
        {{"-not-an-option", out_.path()}, "an address that begins with a hyphen", true},
        {{server.url("missing.mp4"), out_.path(), "firefox"}, "a browser whose cookies are not there", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = fetch(c.args, {{"HOME", work_.path()}});
        EXPECT_EQ(r.err, "");
        // Our words for how yt-dlp ended, then which yt-dlp it was, to the end of the message.
        const std::string failure = "=> failure download_failed: ";
        ASSERT_THAT(r.out, StartsWith(failure +
                                      "Error running yt-dlp: yt-dlp ended with exit status 1\nyt-dlp used: " +
                                      yt_dlp + ", version " + version));
        const std::string marker = "\ntool output: ";
        const auto logged = r.out.find(marker);
        ASSERT_NE(logged, std::string::npos) << r.out;
        const std::string message = r.out.substr(failure.size(), logged - failure.size());
        // The job's log holds yt-dlp's own words, then our message.
        const std::string log = r.out.substr(logged + marker.size());
        ASSERT_THAT(log, ::testing::EndsWith("\n" + message + "\n\n"));
        if (c.error_line) {
            EXPECT_THAT(log.substr(0, log.size() - message.size() - 2), HasSubstr("ERROR: "));
        }
        expect_folder_holds(out_.path(), before);
        expect_no_log();
    }
}

TEST_F(Download, ReportsAYtDlpThatIsMissingOrCannotRun) {
    const std::string failure = "=> failure download_failed: ";
    auto missing = fetch({"https://example.invalid/v", out_.path()}, {{"PATH", tools_.path()}});
    EXPECT_EQ(missing.out,
              failure + "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.\n");
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{}) << "a reservation was left";

    // The one YTDLP_PATH names is the one looked for.
    auto named = fetch({"https://example.invalid/v", out_.path()}, {{"YTDLP_PATH", tools_.file("none")}});
    EXPECT_EQ(named.out, failure + "Error: yt-dlp not found at " + tools_.file("none") + " (YTDLP_PATH).\n");

    // Bytes that are no text on its standard output, as what it wrote or its version, are no
    // failure of their own: that it names no file is.
    auto undecodable =
        fetch({"https://example.invalid/v", out_.path()}, with_fake({{"FAKE_STDOUT", "\\377"}}));
    const std::string said = "Error: yt-dlp ended well but did not say which file it wrote.\nyt-dlp used: " +
                             tools_.file("yt-dlp") + ", version \uFFFD";
    EXPECT_EQ(undecodable.out, failure + said + "\ntool output: " + said + "\n\n");

    test_support::write_file(tools_.file("yt-dlp"), "#!/bin/sh\n");  // not executable
    std::filesystem::permissions(tools_.file("yt-dlp"), std::filesystem::perms::owner_read);
    auto refused = fetch({"https://example.invalid/v", out_.path()}, {{"PATH", tools_.path()}});
    EXPECT_THAT(refused.out, StartsWith(failure + "Error running yt-dlp: yt-dlp could not be started: "));
    EXPECT_THAT(refused.out, HasSubstr("Permission denied"));
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{}) << "a reservation was left";
    for (const auto* r : {&missing, &named, &undecodable, &refused}) EXPECT_EQ(r->err, "");
}

// yt-dlp ends well but what it says it wrote is no download: a failure that says so, and
// nothing is taken from outside the download's own folder.
TEST_F(Download, AYtDlpThatEndsWellWithoutADownloadFailsAndLeavesNothing) {
    test_support::write_file(out_.file("elsewhere.mp4"), "the user's");
    struct Case {
        std::string why;
        std::string printed;  // printf %b, after what the fake writes
        Env env;
        std::string error;
    };
    const Case cases[] = {
        {"nothing said",
         "",
         {{"FAKE_WRITE", std::nullopt}},
         "Error: yt-dlp ended well but did not say which file it wrote."},
        {"a file that is not there",
         R"({"filepath": "/nowhere/download.mp4", "title": "t"}\n)",
         {{"FAKE_WRITE", std::nullopt}},
         "Error: yt-dlp ended well but the file it names is missing or empty: /nowhere/download.mp4\n"},
        {"a file outside its folder",
         R"({"filepath": ")" + out_.file("elsewhere.mp4") + R"(", "title": "t"}\n)",
         {{"FAKE_WRITE", std::nullopt}},
         "Error: yt-dlp ended well but the file it names is missing or empty: " + out_.file("elsewhere.mp4") +
             "\n"},
        {"an empty file",
         "",
         {{"FAKE_WRITE", ""}},
         "Error: yt-dlp ended well but the file it names is missing or empty: " + out_.path() + "/" +
             download_folder::NAME_PREFIX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Env env = c.env;
        env["FAKE_STDOUT"] = c.printed;
        auto r = fetch({"https://example.invalid/v", out_.path()}, with_writing_fake(env));
        EXPECT_THAT(r.out, StartsWith("=> failure download_failed: " + c.error));
        EXPECT_EQ(r.err, "");
        expect_folder_holds(out_.path(), {{"elsewhere.mp4", "the user's"}});
    }
}

// A stop ends the real yt-dlp in the middle of a slow download.
TEST_F(Download, AStopEndsARunningDownloadPromptly) {
    HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}}, std::chrono::milliseconds(20));
    std::string url = server.url("slow.mp4");
    std::stop_source stop;
    // Stopped once its partial file holds bytes, which a wrong resume would then continue.
    std::jthread requester([&] {
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                for (const auto& folder : download_folders(out_.path()))
                    for (const auto& name : test_support::list_dir(folder)) {
                        if (name == download_folder::MARKER) continue;
                        std::error_code ec;
                        if (std::filesystem::file_size(paths::join_path(folder, name), ec) > 0 && !ec)
                            return true;
                    }
                return false;
            },
            std::chrono::seconds(20)));
        stop.request_stop();
    });
    ::testing::internal::CaptureStderr();
    auto started = Clock::now();
    auto fetched = downloader::fetch(url, out_.path(), "none", false, stop.get_token());
    auto took = Clock::now() - started;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    requester.join();
    ASSERT_GT(server.body_requests(), 0) << "the download never started";
    EXPECT_FALSE(fetched.path);
    ASSERT_TRUE(fetched.failure);
    EXPECT_EQ(fetched.failure->kind, media::FailureKind::cancelled);
    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    // The whole trickle takes about 40 s; a stop that worked ends far sooner.
    EXPECT_LT(took, std::chrono::seconds(20));

    // Nothing of the stopped download is left: no partial file, no folder. The next address
    // into this folder gets its own bytes.
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    const std::string next = test_support::read_file(test_support::sample_media("small.mp4"));
    HttpServer quick({{"next.mp4", next}});
    auto r = fetch({quick.url("next.mp4"), out_.path()});
    ASSERT_THAT(r.out, StartsWith("=> " + out_.path() + "/"));
    const std::string path = r.out.substr(3, r.out.size() - 4);
    EXPECT_TRUE(test_support::read_file(path) == next) << "the bytes differ from the served file";
    EXPECT_EQ(quick.range_requests(), 0);
    EXPECT_EQ(server.range_requests(), 0);
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"next.mp4"});
}

// Whatever lies in the folder, the real yt-dlp writes the served bytes under a name of their
// own, touches nothing that was there and never asks to continue a partial file.
TEST_F(Download, EachDownloadGetsANameOfItsOwnAndLeavesWhatWasThereAlone) {
    const std::string served = test_support::read_file(test_support::sample_media("small.mp4"));
    const std::string earlier = test_support::read_file(test_support::sample_media("tiny.mp4"));
    struct Case {
        std::string why;
        std::map<std::string, std::string> files;
        std::string dangling_link;  // where a symbolic link to nowhere lies, or empty
        std::string expected;
    };
    const Case cases[] = {
        {"an empty folder", {}, "", CLIP},
        {"an earlier download", {{CLIP, earlier}}, "", CLIP_1},
        // Shorter than the served file, so a resume would ask for the rest of it.
        {"a stale partial file of an old version's name",
         {{DOWNLOAD_NAME + ".part", earlier.substr(0, served.size() / 2)}},
         "",
         CLIP},
        {"a partial file at the title's name", {{CLIP + ".part", earlier}}, "", CLIP_1},
        {"the name and _1 taken", {{CLIP, earlier}, {CLIP_1, earlier + "1"}}, "", CLIP_2},
        {"a dangling symbolic link at the name", {}, CLIP, CLIP_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) test_support::write_file(dir.file(name), bytes);
        if (!c.dangling_link.empty()) std::filesystem::create_symlink("nowhere", dir.file(c.dangling_link));
        auto expected = snapshot(dir.path());
        HttpServer server({{"clip.mp4", served}});

        auto r = fetch({server.url("clip.mp4"), dir.path()});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "=> " + dir.file(c.expected) + "\n");
        expected[c.expected] = served;
        expect_folder_holds(dir.path(), expected);
        EXPECT_EQ(server.range_requests(), 0);
    }
}

// Two videos of the same title.
TEST_F(Download, TwoAddressesIntoOneFolderGiveTwoFilesWithTheirOwnBytes) {
    const std::map<std::string, std::string> served = {
        {"a/clip.mp4", test_support::read_file(test_support::sample_media("small.mp4"))},
        {"b/clip.mp4", test_support::read_file(test_support::sample_media("silent.mp4"))}};
    HttpServer server(served);
    auto first = fetch({server.url("a/clip.mp4"), out_.path()});
    auto second = fetch({server.url("b/clip.mp4"), out_.path()});
    EXPECT_EQ(first.out, "=> " + out_.file(CLIP) + "\n");
    EXPECT_EQ(second.out, "=> " + out_.file(CLIP_1) + "\n");
    expect_folder_holds(out_.path(), {{CLIP, served.at("a/clip.mp4")}, {CLIP_1, served.at("b/clip.mp4")}});
    EXPECT_EQ(server.range_requests(), 0);
}

// Lines as yt-dlp 2023 writes them with --newline: a percentage only where it is of a size.
TEST(ProgressPercent, ReadsThePercentageOfYtDlpsProgressLines) {
    // The table keeps its layout.
    // clang-format off
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"[download]   1.5% of   67.30KiB at  Unknown B/s ETA Unknown", 1.5},
        {"[download]  42.3% of   10.00MiB at    6.19MiB/s ETA 00:01", 42.3},
        {"[download] 100.0% of   67.30KiB at   26.79MiB/s ETA 00:00", 100.0},
        {"[download] 100% of   67.30KiB in 00:00:00 at 8.52MiB/s", 100.0},
        {"[download]  12.0% of ~  20.00MiB at    1.00MiB/s ETA 00:18 (frag 3/25)", 12.0},
        {"[download]   0.0% of ~   1.23GiB at  Unknown B/s ETA Unknown (frag 0/300)", 0.0},
        {"[download]    1.00MiB at  500.00KiB/s (00:00:02)", std::nullopt},  // size unknown
        {"[download]   0.0% at  Unknown B/s ETA Unknown", std::nullopt},
        {"[download] Destination: /v/yt_dlp_downloaded_video.mp4", std::nullopt},
        {"[download] Destination: /v/100% of fun.mp4", std::nullopt},
        {"[download] 50% of fun.mp4 has already been downloaded", std::nullopt},
        {"[download] Got error: HTTP Error 503: Service Unavailable", std::nullopt},
        {"[download] Unknown% of   10.00MiB at  Unknown B/s ETA Unknown", std::nullopt},
        {"[generic] Extracting URL: http://127.0.0.1/clip.mp4", std::nullopt},
        {"  42.3% of   10.00MiB at    6.19MiB/s ETA 00:01", std::nullopt},
        {"[download]  142.0% of   10.00MiB", std::nullopt},
        {"", std::nullopt},
    };
    // clang-format on
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(downloader::progress_percent(line), expected);
    }
}

// The real yt-dlp, trickled a file big enough for several progress lines.
TEST_F(Download, HandsYtDlpsPercentagesOverAsTheyCome) {
    const std::string served(300'000, 'v');
    HttpServer server({{"clip.mp4", served}}, std::chrono::milliseconds(1));
    std::vector<double> percents;
    ::testing::internal::CaptureStderr();
    auto fetched = downloader::fetch(server.url("clip.mp4"), out_.path(), "none", false, {},
                                     [&](double percent) { percents.push_back(percent); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(fetched.path, out_.file(CLIP));
    EXPECT_TRUE(test_support::read_file(*fetched.path) == served);
    ASSERT_FALSE(percents.empty()) << "no percentage came through";
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](double p) { return p > 0 && p < 100; }))
        << "only the end was reported";
    EXPECT_EQ(percents.back(), 100.0);
}

// A failed run takes with it whatever it wrote; a fake fails after writing, as the real one
// does not.
TEST_F(Download, AFailedRunLeavesNothingItWrote) {
    for (const std::string written : {"written", ""}) {
        SCOPED_TRACE(written);
        TempDir out;
        test_support::write_file(out.file("earlier.mp4"), "the user's");
        auto r = fetch({"https://example.invalid/v", out.path()},
                       with_writing_fake({{"FAKE_WRITE", written}, {"FAKE_STATUS", "1"}}));
        EXPECT_THAT(r.out, StartsWith("=> failure download_failed: Error running yt-dlp: "));
        EXPECT_EQ(r.err, "");
        expect_folder_holds(out.path(), {{"earlier.mp4", "the user's"}});
    }
}

// The real yt-dlp is silent on success under --quiet --no-warnings; a fake speaks.
TEST_F(Download, StandardErrorOfARunThatEndedWellAlsoReachesTheLog) {
    auto r = fetch({"https://example.invalid/v", out_.path()},
                   with_writing_fake({{"FAKE_STDERR", "a note from yt-dlp\\n"}}));
    EXPECT_EQ(r.out, "=> " + out_.file(DOWNLOAD_NAME) + "\ntool output: a note from yt-dlp\n\n");
    EXPECT_EQ(r.err, "");
    expect_no_log();
}

// The title yt-dlp prints with the file it wrote names the download, with that file's
// extension, reserved as every output's name is.
TEST_F(Download, NamesTheDownloadAfterThePrintedTitle) {
    struct Case {
        std::string why;
        std::string title;  // JSON
        std::string extension;
        std::map<std::string, std::string> before;
        std::string expected;
    };
    const Case cases[] = {
        {"a title with a slash and a line break",
         R"("AC/DC: live\nencore")",
         "mp4",
         {},
         "AC_DC_ live encore.mp4"},
        {"its name taken",
         R"("AC/DC: live\nencore")",
         "mp4",
         {{"AC_DC_ live encore.mp4", "earlier"}},
         "AC_DC_ live encore_1.mp4"},
        {"merged webm streams", R"("live")", "webm", {}, "live.webm"},
        {"a fallback name taken", R"(null)", "mp4", {{DOWNLOAD_NAME, "earlier"}}, NAME_1},
        {"no title", R"(null)", "mp4", {}, DOWNLOAD_NAME},
        {"a title that is no text", R"(42)", "mkv", {}, downloader::FALLBACK_STEM + ".mkv"},
        {"a title of dots", R"("...")", "mp4", {}, DOWNLOAD_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir out;
        for (const auto& [name, bytes] : c.before) test_support::write_file(out.file(name), bytes);
        auto r = fetch({"https://example.invalid/v", out.path()},
                       with_writing_fake({{"FAKE_STDOUT", "[download] 100% of    1.00KiB in 00:00:00\\n"},
                                          {"FAKE_TITLE", c.title},
                                          {"FAKE_EXT", c.extension},
                                          {"FAKE_WRITE", "video"}}));
        EXPECT_EQ(r.out, "=> " + out.file(c.expected) + "\n");
        EXPECT_EQ(r.err, "");
        auto expected = c.before;
        expected[c.expected] = "video";
        expect_folder_holds(out.path(), expected);
    }
}

TEST(FileStemForTitle, KeepsTheTitleAsANameEveryFileSystemTakes) {
    const std::string e_acute = "\xC3\xA9";  // two bytes
    const std::string long_title = "-" + std::string(99, 'a') + [&] {
        std::string accents;
        for (int i = 0; i < 100; ++i) accents += e_acute;
        return accents;
    }();  // 299 bytes
    struct Case {
        std::string why, title, stem;
    };
    const Case cases[] = {
        {"a plain title", "My holiday 2024", "My holiday 2024"},
        {"a slash", "AC/DC live", "AC_DC live"},
        {"characters FAT refuses", "What? \"Why\" <a|b> c:d\\e*", "What_ _Why_ _a_b_ c_d_e_"},
        {"control characters",
         "line\none\ttab\x7F\xC2\x85"
         "end",
         "line one tab  end"},
        {"a leading dash", "--help", "help"},
        {"a leading dot", ".hidden", "hidden"},
        {"dots and dashes and spaces", " .-. x", "x"},
        {"white space around it", "  \t spaced  ", "spaced"},
        {"multibyte text kept", "Caf" + e_acute + " \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
         "Caf" + e_acute + " \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC"},
        // The dash goes, then 99 ASCII bytes and 50 two-byte characters make 199: the next one
        // would not fit whole.
        {"300 bytes of multibyte text", long_title, std::string(99, 'a') + long_title.substr(100, 100)},
        {"invalid UTF-8",
         "a\xFF\xC3"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"empty", "", "yt_dlp_downloaded_video"},
        {"a slash alone left", "-. \n\t./", "_"},
        {"only a dash and dots", "-...", "yt_dlp_downloaded_video"},
        {"a right-to-left override",
         "evil\xE2\x80\xAE"
         "4pm.exe",
         "evil4pm.exe"},
        {"every turn of the order",
         "a\xD8\x9C"
         "b\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
         "c\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
         "d",
         "abcd"},
        {"Arabic and Hebrew letters kept", "\xD8\xA8\xD7\x90", "\xD8\xA8\xD7\x90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string stem = downloader::file_stem_for_title(c.title);
        EXPECT_EQ(stem, c.stem);
        EXPECT_LE(stem.size(), downloader::MAX_STEM_BYTES);
        EXPECT_TRUE(text::is_valid_utf8(stem));
    }
}

std::chrono::sys_days day(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

TEST(DescribeYtDlp, GivesItsAgeFromADateVersionAndAdviceWhenItIsOld) {
    const auto today = day(2025, 6, 1);
    const std::string& advice = downloader::UPDATE_ADVICE;
    struct Case {
        std::optional<std::string> version;
        std::vector<std::string> lines;
    };
    const std::string used = "yt-dlp used: /opt/yt-dlp, version ";
    const Case cases[] = {
        {"2025.06.01", {used + "2025.06.01 (0 days old)"}},
        {"2025.05.31", {used + "2025.05.31 (1 day old)"}},
        {"2025.03.03", {used + "2025.03.03 (90 days old)"}},
        {"2025.03.02", {used + "2025.03.02 (91 days old)", advice}},
        {"2023.03.04", {used + "2023.03.04 (820 days old)", advice}},
        {"2023.3.4", {used + "2023.3.4 (820 days old)", advice}},
        {"2024.08.06.232816", {used + "2024.08.06.232816 (299 days old)", advice}},  // a nightly
        {"2023.02.30", {used + "2023.02.30"}},                                       // no such day
        {"2025.07.01", {used + "2025.07.01"}},                                       // after today
        {"2023.03.04 extra", {used + "2023.03.04 extra"}},
        {"nightly", {used + "nightly"}},
        {"99999.01.01", {used + "99999.01.01"}},
        {std::nullopt, {used + "unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("<none>"));
        EXPECT_EQ(downloader::describe_yt_dlp("/opt/yt-dlp", c.version, today), c.lines);
    }
}

// yt-dlp as YTDLP_PATH names it, a stand-in that gives any version and fails its download: our
// message and the job's log both end in which one it was.
TEST_F(Download, AFailedDownloadNamesTheYtDlpThatRanAndAdvisesUpdatingAnOldOne) {
    const std::string fake = test_support::write_fake_yt_dlp(tools_, "my-yt-dlp");
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{today};
    char today_version[16];
    std::snprintf(today_version, sizeof today_version, "%04d.%02u.%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    const auto old_age = std::to_string((today - day(2023, 3, 4)).count());
    struct Case {
        std::string version;
        std::string described;  // the lines after yt-dlp's own
    };
    const std::string used = "yt-dlp used: " + fake + ", version ";
    const Case cases[] = {
        {"2023.03.04", used + "2023.03.04 (" + old_age + " days old)\n" + downloader::UPDATE_ADVICE + "\n"},
        {today_version, used + today_version + " (0 days old)\n"},
        {"not a date", used + "not a date\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const Env env{{"YTDLP_PATH", fake},
                      {"FAKE_VERSION", c.version},
                      {"FAKE_WRITE", ""},
                      {"FAKE_STATUS", "1"},
                      {"FAKE_STDERR", "ERROR: Unsupported URL\\n"}};
        auto staged = fetch({"https://example.invalid/v", out_.path()}, env);
        const std::string ended = "Error running yt-dlp: my-yt-dlp ended with exit status 1";
        EXPECT_EQ(staged.err, "");
        EXPECT_EQ(staged.out, "=> failure download_failed: " + ended + "\n" + c.described +
                                  "tool output: ERROR: Unsupported URL\n" + ended + "\n" + c.described +
                                  "\n");
        EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
    }
}

class NoReport : public jobs::SourceReport {
    void stage(jobs::Stage, bool) override {}
    void progress(const jobs::Progress&) override {}
    void said(const jobs::Said&) override {}
};

// The real yt-dlp names a direct link's video after its file name, decoded: the download and
// then the conversion beside it carry that title.
TEST_F(Download, ATitledVideoGivesATitledDownloadAndOutput) {
    test_support::make_video(out_.file("source.mp4"), {.seconds = 0.2});
    const std::string served = test_support::read_file(out_.file("source.mp4"));
    std::filesystem::remove(out_.file("source.mp4"));
    HttpServer server({{"Caf%C3%A9%20%E2%80%94%20take%201%2F2.mp4", served}});
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state_.path());
    jobs::Settings settings;
    settings.output_dir = out_.path();
    NoReport report;
    auto outcome = pipeline::convert_source(
        sources::Source::address(server.url("Caf%C3%A9%20%E2%80%94%20take%201%2F2.mp4")), settings, report,
        {});
    const std::string stem = "Caf\xC3\xA9 \xE2\x80\x94 take 1_2";
    const auto* converted = std::get_if<jobs::Converted>(&outcome);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->output, out_.file("recoded_" + stem + "_DR_compatible.mov"));
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{stem + ".mp4", "recoded_" + stem + "_DR_compatible.mov"}));
    EXPECT_TRUE(test_support::read_file(out_.file(stem + ".mp4")) == served);
}

// The error box shows the end of the job's log: yt-dlp's words, then our message and which
// one it was.
TEST_F(Download, AFailedDownloadsLogEndsInTheAdvice) {
    test_support::write_fake_yt_dlp(tools_);
    test_support::ScopedEnv path("PATH", tools_.path() + ":/usr/bin:/bin");
    test_support::ScopedEnv version("FAKE_VERSION", "2023.03.04");
    test_support::ScopedEnv status("FAKE_STATUS", "1");
    test_support::ScopedEnv said("FAKE_STDERR", "ERROR: Unsupported URL\\n");
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state_.path());
    jobs::Settings settings;
    settings.output_dir = out_.path();
    NoReport report;
    auto outcome =
        pipeline::convert_source(sources::Source::address("https://example.invalid/v"), settings, report, {});
    const auto* failed = std::get_if<jobs::Failed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.kind, media::FailureKind::download_failed);
    ASSERT_EQ(failed->log_tail.size(), 4u);
    EXPECT_EQ(failed->log_tail[0], "ERROR: Unsupported URL\n");
    EXPECT_EQ(failed->log_tail[1], "Error running yt-dlp: yt-dlp ended with exit status 1\n");
    EXPECT_THAT(failed->log_tail[2],
                StartsWith("yt-dlp used: " + tools_.file("yt-dlp") + ", version 2023.03.04 ("));
    EXPECT_EQ(failed->log_tail[3], downloader::UPDATE_ADVICE + "\n");
    EXPECT_THAT(failed->failure.message, ::testing::EndsWith("\n" + downloader::UPDATE_ADVICE));
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});
}

// An address whose only formats are separate webm video and audio (DASH), as many sites serve:
// yt-dlp merges them into a .webm, which is the download whatever its name, and it converts.
TEST_F(Download, ADashAddressOfSeparateWebmStreamsDownloadsAndConverts) {
    TempDir made;
    test_support::generate_media({"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=size=160x120:rate=25:duration=1",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:duration=1",
                                  "-map",
                                  "0:v",
                                  "-map",
                                  "1:a",
                                  "-c:v",
                                  "libvpx-vp9",
                                  "-deadline",
                                  "realtime",
                                  "-c:a",
                                  "libopus",
                                  "-f",
                                  "dash",
                                  "-dash_segment_type",
                                  "webm",
                                  "-adaptation_sets",
                                  "id=0,streams=v id=1,streams=a",
                                  made.file("clip.mpd")});
    std::map<std::string, std::string> served;
    for (const auto& name : test_support::list_dir(made.path()))
        served[name] = test_support::read_file(made.file(name));
    HttpServer server(served);
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state_.path());
    jobs::Settings settings;
    settings.output_dir = out_.path();
    NoReport report;
    ::testing::internal::CaptureStderr();
    auto outcome =
        pipeline::convert_source(sources::Source::address(server.url("clip.mpd")), settings, report, {});
    const std::string said = ::testing::internal::GetCapturedStderr();
    const auto* converted = std::get_if<jobs::Converted>(&outcome);
    ASSERT_NE(converted, nullptr) << said;
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"clip.webm", "recoded_clip_DR_compatible.mov"}));
    EXPECT_EQ(test_support::probe_stream(out_.file("clip.webm"), "v")["codec_name"], "vp9");
    EXPECT_EQ(test_support::probe_stream(out_.file("clip.webm"), "a")["codec_name"], "opus");
    EXPECT_EQ(test_support::probe_stream(converted->output, "v")["codec_name"], "dnxhd");
}

// A download that fills the disk fails with yt-dlp's cause and takes its partial file with it,
// so the disk is as free as before.
TEST_F(Download, ADownloadThatFillsTheDiskLeavesNothingBehind) {
    auto small = test_support::Mount::tmpfs("1m");
    if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small->why();
    HttpServer server({{"big.mp4", std::string(3'000'000, 'v')}});
    auto r = fetch({server.url("big.mp4"), small->path()});
    EXPECT_THAT(
        r.out,
        StartsWith("=> failure download_failed: Error running yt-dlp: yt-dlp ended with exit status 1"));
    EXPECT_THAT(r.out, HasSubstr("No space left on device"));
    EXPECT_EQ(test_support::list_dir(small->path()), std::vector<std::string>{});
}

// A run killed mid-download (SIGKILL: nothing of ours runs) leaves its folder; the next download
// into that folder removes it and tells which, printing nothing itself. A folder whose lock a live
// run holds stays, and so does a user's folder of that name, held or not: only the marker a run
// of ours wrote inside, naming that folder and a process that is gone, lets one go.
TEST_F(Download, AKilledDownloadsFolderIsRemovedByTheNextButALiveOneStays) {
    HttpServer slow({{"slow.mp4", std::string(2'000'000, 'v')}}, std::chrono::milliseconds(20));
    test_support::RunOutput killed;
    std::jthread run([&] { killed = fetch({slow.url("slow.mp4"), out_.path()}); });
    ASSERT_TRUE(test_support::wait_until([&] { return !download_folders(out_.path()).empty(); },
                                         std::chrono::seconds(20)));
    ASSERT_TRUE(test_support::wait_until([&] { return slow.body_requests() > 0; }, std::chrono::seconds(20)));
    // Our program and its yt-dlp alike.
    for (int pid : test_support::processes_with_argument(slow.url("slow.mp4"))) ::kill(pid, SIGKILL);
    run.join();
    EXPECT_EQ(killed.status, -SIGKILL);
    const auto left = download_folders(out_.path());
    ASSERT_EQ(left.size(), 1u) << "the killed run left no folder, so this shows nothing";

    // A live run's folder, as far as its lock tells.
    const std::string live = out_.file(download_folder::NAME_PREFIX + "live00");
    std::filesystem::create_directory(live);
    test_support::write_file(live + "/download.mp4.part", "live");
    base::UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    const std::string users = out_.file(download_folder::NAME_PREFIX + "mine");
    std::filesystem::create_directory(users);
    test_support::write_file(users + "/holiday.mp4", "mine");

    HttpServer quick(std::map<std::string, std::string>{{"next.mp4", "next"}});
    auto next = fetch({quick.url("next.mp4"), out_.path()});
    EXPECT_EQ(next.out, "removed: " + left[0] + "\n=> " + out_.file("next.mp4") + "\n");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{download_folder::NAME_PREFIX + "live00",
                                        download_folder::NAME_PREFIX + "mine", "next.mp4"}));
    EXPECT_EQ(test_support::read_file(live + "/download.mp4.part"), "live");
    EXPECT_EQ(test_support::list_dir(users), std::vector<std::string>{"holiday.mp4"});
    EXPECT_EQ(test_support::read_file(users + "/holiday.mp4"), "mine");
}

}  // namespace

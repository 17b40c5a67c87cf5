// SPDX-License-Identifier: GPL-3.0-or-later
// Whole batches through the runner and the real pipeline, with the real ffmpeg, ffprobe and
// yt-dlp, followed as the window follows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "entries/utils.h"
#include "http_server.h"
#include "jobs/job_runner.h"
#include "media/config.h"
#include "media/media_info.h"
#include "support.h"
#include "view_recorder.h"

using test_support::TempDir;
using test_support::texts_of;
using test_support::without_texts;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// Runs complete conversion batches through one shared fixture and checks what a view would have
// seen, what lies on disk and what the log says. A test starts a batch, waits until the runner is
// idle and then reads the recorder, whose entries are plain lines such as "status:", "bar:" or
// "error:" followed by their text. The cancel tests first wait until work is visibly under way,
// tell the recorder, and then stop the runner. The fixture gives each test its own current, state
// and output folders, so a directory listing can be compared exactly.
std::string media(const std::string& name) { return test_support::sample_media(name); }

sources::Source file(const std::string& path) { return sources::Source::file(path); }

// True when `expected` appears within `lines` in this order (other lines may stand between).
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected) {
    // Counts how many expected lines have been met so far, so it is also the index of the next one
    // wanted. With lines a, c, b and expected a, b, c it ends at 2, and the failure names c, which
    // did not come after b.
    size_t at = 0;
    for (const auto& line : lines)
        if (at < expected.size() && line == expected[at]) ++at;
    // An empty expectation succeeds. After this return the index is below the size, so reading
    // expected[at] in the message stays in range.
    if (at == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& line : lines) all += "\n  " + line;
    return ::testing::AssertionFailure() << "missing '" << expected[at] << "' (in order) among:" << all;
}

// Counts lines, not matches: a line that fits two of the prefixes counts once. Passing several
// kinds of box together therefore checks how many boxes there were in total.
size_t count_starting(const std::vector<std::string>& lines, std::initializer_list<const char*> prefixes) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const char* p) { return line.starts_with(p); });
    }));
}

class Jobs : public ::testing::Test {
protected:
    // The current folder changes as soon as in_work_ is built, which works because work_ is
    // declared before it and so already exists.
    Jobs() : in_work_(work_.path()) {}

    // As Convert does: the view's running state, then the batch.
    std::shared_ptr<test_support::ViewRecorder> start(std::vector<sources::Source> sources,
                                                      media::Quality quality = media::Quality::medium,
                                                      size_t parallel = 1) {
        auto recorder = std::make_shared<test_support::ViewRecorder>();
        // Must come before the runner's start, which moves the sources away. It also puts the
        // running state ahead of whatever the jobs report, the order the tests expect in the
        // recorded lines.
        recorder->started(sources, out_.path());
        runner_.start(std::move(sources), {.output_dir = out_.path(), .quality = quality}, recorder,
                      parallel);
        // The runner was given the same shared recorder, so a test can watch the batch through
        // this pointer while it is still running.
        return recorder;
    }
    // The tests assert the result and stop there when it is false, because lines, files and logs
    // are only compared once the batch has come to rest.
    bool wait_until_idle(std::chrono::seconds limit) {
        return test_support::wait_until([&] { return runner_.idle(); }, limit);
    }
    // ffmpeg is encoding: the bar has moved.
    static bool wait_for_encoding(const test_support::ViewRecorder& recorder) {
        return test_support::wait_until(
            [&] {
                // Takes the values afresh on every poll. The list is empty until the bar is first
                // set, so that is checked before looking at the last value.
                auto values = recorder.bar_values();
                return !values.empty() && values.back() > 0;
            },
            std::chrono::seconds(30));
    }
    // The window given back after a batch that did not succeed: no sweep, no figures, an empty bar.
    static void expect_closed_at_zero(const test_support::ViewRecorder& recorder) {
        // A failed ASSERT leaves only this helper, not the test that called it; the recorded
        // failure still makes that test fail.
        ASSERT_TRUE(recorder.ended());
        const auto state = recorder.state();
        EXPECT_TRUE(state.convert_enabled);
        EXPECT_FALSE(state.cancel_enabled);
        EXPECT_FALSE(state.bar.animating);
        EXPECT_EQ(state.bar.value, 0.0);
        EXPECT_EQ(state.bar.text, "");
    }
    // Gives bare file names, so a caller that wants to read a log has to put the folder in front
    // again.
    std::vector<std::string> logs() const {
        return test_support::list_dir(logs_.path() + "/video-converter/logs");
    }

    TempDir work_;  // the current folder, where nothing may be written
    test_support::ScopedChdir in_work_;
    // Kept apart from the output folder, so listings of out_ hold no logs and a test can count the
    // logs by themselves.
    TempDir logs_;  // $XDG_STATE_HOME
    // Set before runner_ is built and restored after it is destroyed, because members are built in
    // the order they are declared and destroyed in reverse.
    test_support::ScopedEnv state_home_{"XDG_STATE_HOME", logs_.path()};
    TempDir out_;
    // Declared last so that it is destroyed first, while the folders and the environment its jobs
    // use are still there.
    jobs::Runner runner_;
};

TEST_F(Jobs, ConvertsALocalFileWithTheBarFollowingTheEncoding) {
    // The archive quality is what makes the profile check at the end expect DNXHR HQX.
    auto recorder = start({file(media("long.mp4"))}, media::Quality::archive);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto lines = recorder->lines();
    // The desktop hears of the end once, before the box, which offers the output folder.
    EXPECT_TRUE(in_order(
        lines,
        {"convert:off", "cancel:on", "status:Starting...", "status:Converting long.mp4...",
         "notify:Conversion finished|Saved in " + out_.path(), "status:Conversion successful!", "bar:1",
         "success:Success|Conversion completed successfully!\nSaved as " +
             out_.file("long_DR_compatible.mov") + "|" + out_.path(),
         "convert:on", "cancel:off"}));
    EXPECT_EQ(count_starting(lines, {"error:"}), 0u);
    EXPECT_EQ(count_starting(lines, {"notify:"}), 1u);

    // The bar climbs between the start and the end, and is full only once the job has ended well.
    auto values = recorder->bar_values();
    // Sorted means the bar does not step back; equal neighbours are allowed, so a repeated value
    // is no failure.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0 && v < 1; }))
        << "the bar never followed the encoding";
    // Marks where the success status stands. The search for a full bar below runs only up to here
    // and returns this same position when it finds none.
    auto success = std::find(lines.begin(), lines.end(), "status:Conversion successful!");
    EXPECT_EQ(std::find(lines.begin(), success, "bar:1"), success) << "full before the job ended";
    // Its figures while ffmpeg encodes: the percentage (never 100 %) and ffmpeg's speed; none after.
    const auto texts = texts_of(lines);
    // The whole text has to match, so one or two digits let "7 %" and "99 %" through but not "100
    // %". The time left needs one or two groups after a colon, as in "about 1:05 left" or "about
    // 1:02:03 left".
    const std::string percent = "[0-9]{1,2} %", speed = "[0-9]+\\.[0-9]+x",
                      time_left = "about [0-9]+(:[0-9]{2}){1,2} left";
    // The full form, with percentage and speed required and the time left optional, as in "45 % ·
    // 1.2x · about 1:05 left". At least one text must look like this.
    const std::regex encoding(percent + " · " + speed + "( · " + time_left + ")?");
    const std::string part = "(" + percent + "|" + speed + "|" + time_left + ")";
    // The looser form each text must fit: one or more of the three figures joined by the dot, or
    // nothing at all, since an empty text is how the figures are cleared.
    const std::regex any_figures("(" + part + "( · " + part + ")*)?");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& t) {
        return std::regex_match(t, encoding);
    })) << "the bar never showed percentage and speed";
    for (const auto& text : texts) EXPECT_TRUE(std::regex_match(text, any_figures)) << text;
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "");
    // Reads the profile from the written file itself, so the quality is proved by the result and
    // not by what the view was told.
    EXPECT_EQ(test_support::probe_stream(out_.file("long_DR_compatible.mov"), "v")["profile"], "DNXHR HQX");
    // Nothing lands in the current folder; the job's log is in the state folder.
    EXPECT_TRUE(test_support::list_dir(work_.path()).empty());
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(Jobs, DownloadsAnAddressBeforeConverting) {
    // Serves a sample clip from memory under the name clip.mp4, so the real yt-dlp has something
    // to fetch without depending on a public site.
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}});
    auto recorder = start({sources::Source::address(server.url("clip.mp4"))});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    const auto lines = recorder->lines();
    // The bar first sweeps, as nothing is known of the size yet, and has to be determinate and
    // still again before the conversion begins.
    EXPECT_TRUE(in_order(lines, {"status:Starting...", "status:Downloading video...", "mode:indeterminate",
                                 "anim:start", "mode:determinate", "anim:stop", "status:Converting video...",
                                 "status:Conversion successful!",
                                 "success:Success|Conversion completed successfully!\nSaved as " +
                                     out_.file("recoded_clip_DR_compatible.mov") + "|" + out_.path(),
                                 "convert:on", "cancel:off"}));
    EXPECT_EQ(recorder->state().bar.value, 1.0);
    // yt-dlp's percentage on a determinate bar while it downloads, gone before the conversion.
    auto downloading = std::find(lines.begin(), lines.end(), "status:Downloading video...");
    // Together with the position above it bounds the download. The range leaves this line out, so
    // percentages from the conversion cannot pass for those of the download.
    auto converting = std::find(lines.begin(), lines.end(), "status:Converting video...");
    const auto download_texts = texts_of(std::vector<std::string>(downloading, converting));
    EXPECT_TRUE(std::any_of(download_texts.begin(), download_texts.end(), [](const auto& t) {
        return std::regex_match(t, std::regex("[0-9]{1,2} %"));
    })) << "no percentage during the download";
    // The prefix "text:" has five characters, so a longer line carries a figure, while exactly
    // five is the bar's text being cleared.
    auto first_percent = std::find_if(downloading, converting,
                                      [](const auto& x) { return x.starts_with("text:") && x.size() > 5; });
    // Looks only at the lines before the first figure: the switch to a determinate bar must
    // already be among them. Without a figure the range would be the whole download, which is why
    // the check above comes first.
    EXPECT_TRUE(
        in_order(std::vector<std::string>(downloading, first_percent), {"mode:determinate", "anim:stop"}))
        << "a percentage on the sweeping bar";
    // Named after the video: yt-dlp takes the title of a bare file from its name.
    EXPECT_TRUE(paths::exists(out_.file("clip.mp4")));
    // ffprobe reports DNxHR video under the codec name dnxhd, so this holds for the DNxHR output
    // too.
    EXPECT_EQ(test_support::probe_stream(out_.file("recoded_clip_DR_compatible.mov"), "v")["codec_name"],
              "dnxhd");
}

// Every failure shows its cause from this job's own log, and names that log.
TEST_F(Jobs, ReportsEachFailureInTheStatusAndOneErrorBoxWithItsOwnCause) {
    // Holds no files, so asking it for missing.mp4 gives the 404 that the first case looks for.
    test_support::HttpServer server({});
    // Has the name of a video but only text inside, so it passes as an existing regular file and
    // fails when its contents are read.
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    struct Case {
        std::string name;
        sources::Source source;
        std::string status;  // its start
        std::string cause;   // in the box's log lines
    };
    // Only the beginning of the status, because the name of the log file is not known before the
    // job has run.
    const std::string conversion_failed = "Error: Conversion failed. Check " + logs_.path();
    const std::vector<Case> cases = {
        {"a failed download shows yt-dlp's error", sources::Source::address(server.url("missing.mp4")),
         "Error: Download failed.", "HTTP Error 404"},
        {"a missing input shows its reason", file(out_.file("gone.mp4")), conversion_failed,
         "gone.mp4': No such file or directory"},
        {"a file that is no video shows the readers' reason", file(out_.file("notes.mp4")), conversion_failed,
         "(moov atom not found)"},
        {"a folder is refused", file(out_.path()), conversion_failed, "is not a regular file."},
    };
    // A text no box contains, so the first round has something to compare with. Later rounds hold
    // the cause of the case before; as all logs share one folder, this would show a box built from
    // another job's log.
    std::string earlier_cause = "an earlier job's line";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = start({c.source});
        ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
        auto lines = recorder->lines();
        auto status = std::find_if(lines.begin(), lines.end(),
                                   [&](const auto& x) { return x.starts_with("status:" + c.status); });
        // Both ASSERTs on found positions matter: the lines after them dereference the iterator,
        // which must not be the end.
        ASSERT_NE(status, lines.end());
        // Cuts the 14 characters of "status:Error: ", so "status:Error: Download failed." leaves
        // "Download failed.", the words the notification has to repeat.
        const std::string description = status->substr(std::string("status:Error: ").size());
        auto box =
            std::find_if(lines.begin(), lines.end(), [](const auto& x) { return x.starts_with("error:"); });
        ASSERT_NE(box, lines.end());
        EXPECT_THAT(*box, StartsWith("error:Error|" + c.source.name() + ": "));
        EXPECT_THAT(*box, HasSubstr("\n\nCheck " + logs_.path() + "/video-converter/logs/"));
        EXPECT_THAT(*box, EndsWith(" for details."));
        EXPECT_THAT(*box, HasSubstr(c.cause));
        EXPECT_THAT(*box, Not(HasSubstr("Command '")));
        EXPECT_THAT(*box, Not(HasSubstr(earlier_cause)));
        // Counts all three kinds of box together, so an extra information or success box would
        // fail here as well as a second error.
        EXPECT_EQ(count_starting(lines, {"error:", "info:", "success:"}), 1u);
        // One notification, with the cause, before the box.
        EXPECT_EQ(count_starting(lines, {"notify:"}), 1u);
        EXPECT_TRUE(in_order(lines, {"notify:Conversion failed|" + description, *box}));
        // Each case ends with the window usable again, and the next one starts on the same runner.
        expect_closed_at_zero(*recorder);
        earlier_cause = c.cause;
    }
    EXPECT_TRUE(test_support::list_dir(work_.path()).empty());
}

// The box says the cause once and where the log is; the log, not the box, holds what the tools
// said and the command that failed.
TEST_F(Jobs, AFailedConversionsBoxSaysItsCauseOnceAndItsLogHoldsTheToolsWords) {
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    auto recorder = start({file(out_.file("notes.mp4"))});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    // Exactly one log must exist before front() is called, and with one source it is certain whose
    // log it is.
    ASSERT_EQ(logs().size(), 1u);
    const std::string log = logs_.path() + "/video-converter/logs/" + logs().front();
    const std::string cause =
        "it does not begin as an MP4 or QuickTime file does: it is no video, or its start is damaged (moov "
        "atom not found)";
    // Built once and used for both status and box, so the two cannot name different logs.
    const std::string description = "Conversion failed. Check " + log + " for details.";
    // "Conversion failed. " is 19 characters long, so substr(19) leaves "Check ... for details.":
    // the box gives the cause in place of the general sentence.
    EXPECT_TRUE(
        in_order(recorder->lines(), {"status:Error: " + description,
                                     "error:Error|notes.mp4: " + cause + "\n\n" + description.substr(19)}));
    const std::string written = test_support::read_file(log);
    // The counterpart to the box: the command and ffprobe's own words have to be found in the log.
    EXPECT_THAT(written, HasSubstr("Error running ffprobe: Command '"));
    EXPECT_THAT(written, HasSubstr("notes.mp4: Invalid data found when processing input"));
    expect_closed_at_zero(*recorder);
}

TEST_F(Jobs, CancelStopsTheRunningFfmpegWhichFinishesItsFile) {
    const std::string part = out_.file("long_DR_compatible.mov.part");  // what ffmpeg writes
    auto recorder = start({file(media("long.mp4"))}, media::Quality::archive);
    // The stop has to reach a running encode. Cancelled any earlier there might be no part to
    // keep, and the checks on the partial file would say nothing.
    ASSERT_TRUE(wait_for_encoding(*recorder)) << "the encoding never showed progress";
    // The view is told before the runner, so its "Cancellation requested..." stands ahead of the
    // "Conversion cancelled." that the ending job brings.
    recorder->cancel_requested();
    runner_.stop();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(20)));
    // The path of the .part file is unique to this test's folder, so finding it among process
    // arguments picks out this ffmpeg and not one started elsewhere.
    EXPECT_TRUE(test_support::processes_with_argument(part).empty()) << "ffmpeg is still running";
    auto lines = recorder->lines();
    EXPECT_TRUE(in_order(lines, {"status:Converting long.mp4...", "status:Cancellation requested...",
                                 "status:Conversion cancelled."}));
    // Neither a box nor a notification: the user asked for the stop.
    EXPECT_EQ(count_starting(lines, {"error:", "info:", "success:", "notify:"}), 0u);
    expect_closed_at_zero(*recorder);
    // The finished name never holds a part; what was converted is kept under its own name.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
    // A duration can only be read if ffmpeg was allowed to close the file properly; a killed
    // ffmpeg would leave a MOV without its index.
    auto seconds = utils::get_video_duration(out_.file("long_DR_compatible_partial.mov"));
    ASSERT_TRUE(seconds) << "the stopped file is not readable";
    EXPECT_LT(*seconds, 20.0);
    auto summary = recorder->summary();
    // Two things may be absent, the summary and the outcome of the source, and both are tested
    // before the next line dereferences them.
    ASSERT_TRUE(summary && summary->outcomes.front());
    // The inner star opens the optional and the ampersand takes the address of the variant, since
    // get_if wants a pointer and returns null for another kind of outcome.
    const auto* stopped = std::get_if<jobs::Stopped>(&*summary->outcomes.front());
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->kept_partial, fs::path(out_.file("long_DR_compatible_partial.mov")));
}

TEST_F(Jobs, CancelStopsTheRunningDownload) {
    // Two million bytes and a delay of 20 ms keep the transfer going while the test cancels it.
    // The content need not be a video, as the job is stopped before any conversion.
    test_support::HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}},
                                    std::chrono::milliseconds(20));
    // Used twice: as the source, and afterwards as the argument by which a yt-dlp still running
    // would be found.
    const std::string url = server.url("slow.mp4");
    auto recorder = start({sources::Source::address(url)});
    // A request for the body shows that yt-dlp is really fetching, so the stop meets a live
    // download and not one about to start.
    ASSERT_TRUE(
        test_support::wait_until([&] { return server.body_requests() > 0; }, std::chrono::seconds(30)))
        << "the download never started";
    recorder->cancel_requested();
    runner_.stop();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(20)));
    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    auto lines = recorder->lines();
    EXPECT_TRUE(in_order(
        lines, {"status:Downloading video...", "anim:start", "status:Conversion cancelled.", "anim:stop"}));
    EXPECT_EQ(count_starting(lines, {"error:", "notify:"}), 0u);
    expect_closed_at_zero(*recorder);
}

// Several sources: each as a job of its own, counted in the status, and one box at the end
// naming each failure with its own cause.
TEST_F(Jobs, ABatchConvertsEveryGoodFileAndNamesEachBadOneWithItsCause) {
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    // No parallel count is given, so the default of one applies and the files come strictly in
    // this order, which the numbering "(1 of 4)" to "(4 of 4)" relies on. The two bad files stand
    // between good ones to show that a failure does not end the batch.
    auto recorder = start({file(media("small.mp4")), file(out_.file("notes.mp4")),
                           file(out_.file("gone.mp4")), file(media("silent.mp4"))},
                          media::Quality::low);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto lines = recorder->lines();
    EXPECT_TRUE(
        in_order(lines, {"status:Converting small.mp4... (1 of 4)", "status:Converting notes.mp4... (2 of 4)",
                         "status:Converting gone.mp4... (3 of 4)", "status:Converting silent.mp4... (4 of 4)",
                         "status:Error: Converted 2 of 4 files."}));
    EXPECT_EQ(count_starting(lines, {"error:", "info:"}), 1u);
    auto box =
        std::find_if(lines.begin(), lines.end(), [](const auto& x) { return x.starts_with("error:"); });
    ASSERT_NE(box, lines.end());
    EXPECT_THAT(*box, StartsWith("error:Error|Converted 2 of 4 files.\n"));
    EXPECT_THAT(*box, HasSubstr("\nnotes.mp4 (not a video): "));
    EXPECT_THAT(*box, HasSubstr("(moov atom not found)"));
    EXPECT_THAT(*box, HasSubstr("\ngone.mp4 (not found): "));
    EXPECT_THAT(*box, HasSubstr("No such file or directory"));
    EXPECT_THAT(*box, Not(HasSubstr("small.mp4"))) << "a converted file listed as failed";
    // Two files were converted, yet the batch as a whole did not succeed, so the window closes as
    // after a failure and the bar is not left full.
    expect_closed_at_zero(*recorder);
    // The text file is the test's own input; besides it only the two good results may be there,
    // with no .part file left from the bad sources.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"notes.mp4", "silent_DR_compatible.mov", "small_DR_compatible.mov"}));
    // Sources that fail before any encoding get a log as well, so the count follows the sources
    // and not the outputs.
    EXPECT_EQ(logs().size(), 4u) << "one log per source";
}

TEST_F(Jobs, ABatchThatConvertsEverythingEndsInOneSuccessBox) {
    auto recorder = start({file(media("small.mp4")), file(media("silent.mp4"))}, media::Quality::low);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto lines = recorder->lines();
    // With several sources the box says "Saved in" and the folder, where a single source gets
    // "Saved as" and the file. The last field is the folder the box offers to open.
    EXPECT_TRUE(in_order(
        lines, {"status:Converting small.mp4... (1 of 2)", "status:Converting silent.mp4... (2 of 2)",
                "status:Conversion successful!",
                "success:Success|Converted 2 of 2 files.\nSaved in " + out_.path() + "|" + out_.path(),
                "convert:on", "cancel:off"}));
    EXPECT_EQ(recorder->state().bar.value, 1.0);
    EXPECT_EQ(count_starting(lines, {"error:", "success:"}), 1u);
}

TEST_F(Jobs, CancelInABatchStopsTheCurrentFileAndSkipsTheRest) {
    auto recorder = start({file(media("long.mp4")), file(media("small.mp4"))}, media::Quality::archive);
    // With one job at a time, a moving bar means the first file is being encoded and the second
    // has not begun.
    ASSERT_TRUE(wait_for_encoding(*recorder)) << "the encoding never showed progress";
    recorder->cancel_requested();
    runner_.stop();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(30)));
    auto lines = recorder->lines();
    EXPECT_TRUE(in_order(lines, {"status:Converting long.mp4... (1 of 2)", "status:Conversion cancelled."}));
    // The second source must not even be announced, which is stronger than finding no output from
    // it.
    EXPECT_THAT(lines, Not(::testing::Contains("status:Converting small.mp4... (2 of 2)")));
    EXPECT_EQ(count_starting(lines, {"error:", "info:"}), 0u);
    expect_closed_at_zero(*recorder);
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
}

// Two sources at once into one folder: both outputs whole, and each log holds only its own
// job's lines.
TEST_F(Jobs, TwoConversionsAtOnceKeepTheirOutputsAndLogsApart) {
    // The inputs have a folder of their own, so the output folder holds nothing but what the two
    // jobs write.
    TempDir in;
    const std::string first = in.file("first.mp4"), second = in.file("second.mp4");
    // The widths differ, 320 and 640, so outputs that were swapped or mixed would be noticed when
    // they are probed.
    test_support::make_video(first, {.width = 320, .height = 240, .audio = true, .seconds = 2});
    test_support::make_video(second, {.width = 640, .height = 360, .audio = false, .seconds = 2});
    std::atomic<int> most_at_once{0};
    std::atomic<bool> sampling{true};
    // Looks at the running processes from a second thread while the test waits, because the
    // overlap of two short encodes exists only for a moment and cannot be seen afterwards.
    std::jthread sampler([&] {
        while (sampling) {
            int running = 0;
            for (const char* name : {"first_DR_compatible.mov.part", "second_DR_compatible.mov.part"})
                running += !test_support::processes_with_argument(out_.file(name)).empty();
            // Keeps the highest count seen. Only this thread writes the value, so loading it and
            // storing it again loses nothing.
            most_at_once = std::max(most_at_once.load(), running);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto recorder = start({file(first), file(second)}, media::Quality::low, 2);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    sampling = false;
    EXPECT_EQ(most_at_once.load(), 2) << "the two encodes never ran side by side";
    // Only the final status is checked, as two jobs side by side may report in either order.
    EXPECT_TRUE(in_order(recorder->lines(), {"status:Conversion successful!"}));
    for (const auto& [name, width] : {std::pair{"first", 320}, std::pair{"second", 640}}) {
        SCOPED_TRACE(name);
        auto info = media::probe(out_.file(std::string(name) + "_DR_compatible.mov"));
        const auto* probed = std::get_if<media::MediaInfo>(&info.result);
        ASSERT_NE(probed, nullptr);
        ASSERT_NE(probed->main_video(), nullptr);
        EXPECT_EQ(probed->main_video()->width, width);
        ASSERT_TRUE(probed->duration);
        // Allows a tenth of a second around the two seconds generated, since frames and audio
        // packets need not end exactly there.
        EXPECT_NEAR(*probed->duration, 2.0, 0.1);
    }
    auto names = logs();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        const std::string log = test_support::read_file(logs_.path() + "/video-converter/logs/" + name);
        // The name of a log contains that of its source, which tells whose it is; the log must
        // then mention its own input and not the other one.
        const bool of_first = name.find("first") != std::string::npos;
        EXPECT_THAT(log, HasSubstr(of_first ? "first.mp4" : "second.mp4")) << name;
        EXPECT_THAT(log, Not(HasSubstr(of_first ? "second.mp4" : "first.mp4"))) << name;
    }
}

// Has a ctest entry of its own that puts tests/fakes/slow-to-stop-ffmpeg in FFMPEG_PATH: a
// cancelled ffmpeg that takes its time to finish, while the next batch is ready to start one.
TEST_F(Jobs, ANewBatchNeverRunsASecondFfmpegWhileTheCancelledOneFinishes) {
    // Without the special ffmpeg the cancelled one could be gone before the second batch is ready,
    // and the test would pass without having tried anything.
    if (!config::FFMPEG_PATH.ends_with("slow-to-stop-ffmpeg"))
        GTEST_SKIP() << "needs the slow-to-stop ffmpeg";
    std::atomic<bool> sampling{true};
    std::atomic<int> most_at_once{0};
    std::jthread sampler([&] {
        while (sampling) {
            int running = 0;
            for (const char* name : {"long_DR_compatible.mov.part", "small_DR_compatible.mov.part"})
                for (int pid : test_support::processes_with_argument(out_.file(name))) {
                    // Other processes may carry the output path among their arguments too, so only
                    // one whose command name is exactly "ffmpeg" counts. For a process that has
                    // just ended the file cannot be read, the name stays empty and nothing is
                    // added.
                    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                    std::string command;
                    std::getline(comm, command);
                    running += command == "ffmpeg";
                }
            most_at_once = std::max(most_at_once.load(), running);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::string small = media("small.mp4");  // made before, so the second starts at once
    auto first = start({file(media("long.mp4"))}, media::Quality::archive);
    ASSERT_TRUE(wait_for_encoding(*first));
    // Deliberately no wait between this stop and the next start: the new batch has to arrive while
    // the old ffmpeg is still finishing.
    runner_.stop();
    auto second = start({file(small)}, media::Quality::low);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    sampling = false;
    // Joined before the result is read, so a last sample still being taken is counted.
    sampler.join();

    // Must be exactly 1: two would be an overlap, and zero would mean the sampler saw no ffmpeg
    // and proved nothing.
    EXPECT_EQ(most_at_once.load(), 1) << "two ffmpeg ran at once (or none was seen)";
    EXPECT_TRUE(
        in_order(second->lines(), {"status:Waiting for the previous job to stop...",
                                   "status:Converting small.mp4...", "status:Conversion successful!"}));
    // The new batch must not cost the cancelled one its part: that file has to be there and
    // readable.
    EXPECT_TRUE(utils::get_video_duration(out_.file("long_DR_compatible_partial.mov")));
    EXPECT_TRUE(paths::exists(out_.file("small_DR_compatible.mov")));
}

// A dry run takes each source as far as its plan and writes nothing: no output folder, no
// output, no log; an address is not even asked for.
TEST_F(Jobs, ADryRunStopsAtThePlanAndWritesNothing) {
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}});
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    const std::string folder = out_.file("new");
    // Goes to the runner directly and not through start(), which offers no way to set plan_only or
    // another output folder.
    auto recorder = std::make_shared<test_support::ViewRecorder>();
    runner_.start({file(media("tiny.mp4")), file(out_.file("notes.mp4")),
                   sources::Source::address(server.url("clip.mp4"))},
                  {.output_dir = folder, .quality = media::Quality::high, .plan_only = true}, recorder, 2);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    auto summary = recorder->summary();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->outcomes.size(), 3u);

    // Outcomes stand in the order of the sources even with two jobs at once. value() throws if a
    // source has none, which fails the test.
    const auto* planned = std::get_if<jobs::Planned>(&summary->outcomes[0].value());
    ASSERT_NE(planned, nullptr);
    ASSERT_TRUE(planned->decided);
    EXPECT_EQ(planned->decided->output, fs::path(folder) / "tiny_DR_compatible.mov");
    EXPECT_EQ(planned->decided->plan.profile, media::Profile::hq);
    // The source is 128 wide, as checked below, and the plan is for a picture 256 by 128, so the
    // planned size can differ from the source's.
    EXPECT_EQ(planned->decided->plan.picture, (plan::Size{256, 128}));
    ASSERT_NE(planned->decided->info.main_video(), nullptr);
    EXPECT_EQ(planned->decided->info.main_video()->width, 128);

    const auto* failed = std::get_if<jobs::Failed>(&summary->outcomes[1].value());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.kind, media::FailureKind::unreadable_source);
    // A failed outcome normally names its log; in a dry run none is written, so the path stays
    // empty.
    EXPECT_TRUE(failed->log.empty()) << failed->log;

    const auto* address = std::get_if<jobs::Planned>(&summary->outcomes[2].value());
    ASSERT_NE(address, nullptr);
    // Without fetching the address nothing is known about the video, so the outcome is a plan with
    // no decision in it.
    EXPECT_FALSE(address->decided);
    EXPECT_EQ(server.body_requests(), 0) << "the address was fetched";

    EXPECT_FALSE(paths::exists(folder)) << "the output folder was made";
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"notes.mp4"});
    // Lists the root of the state folder and not the log folder, so even an empty video-converter
    // folder would be noticed.
    EXPECT_TRUE(test_support::list_dir(logs_.path()).empty()) << "a log was written";
    EXPECT_TRUE(test_support::list_dir(work_.path()).empty());
}

// A copy cut short converts, and the success box says how much of it there is.
TEST_F(Jobs, ADamagedSourceSucceedsWithBothDurationsInTheBox) {
    test_support::make_cut_video(out_.file("cut.mp4"));
    auto recorder = start({file(out_.file("cut.mp4"))}, media::Quality::low);
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    auto lines = recorder->lines();
    auto box =
        std::find_if(lines.begin(), lines.end(), [](const auto& x) { return x.starts_with("success:"); });
    ASSERT_NE(box, lines.end());
    // The bar after "Success" is escaped because it would otherwise mean "or". The source's length
    // is fixed at 4.0 s, while the converted length may be any number and the part on decoding
    // errors may be missing.
    EXPECT_THAT(*box, ::testing::ContainsRegex(
                          "success:Success\\|Conversion completed successfully!\nSaved as .*\nWarning: The "
                          "source may be damaged: the converted file lasts [0-9.]+ s of the "
                          "source's 4\\.0 s(, and FFmpeg met [0-9]+ decoding errors)?\\."));
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The words for how sources and batches end, which the window's boxes and the command line's
// summary share.
#include "jobs/outcome_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the wording for finished sources and batches on hand-built outcomes, with no program run
// and no file touched. Small builders make failures, and the tests compare the resulting text
// exactly where they can. A failure is turned into a cause, which then appears in the message box,
// in a list row or on a single line. A batch report is made from a summary whose sources and
// outcomes belong together by position, and a stopped batch gives no report but a message of its
// own.
jobs::Failed failed(media::FailureKind kind, std::string message, std::string log,
                    std::vector<std::string> tail) {
    // Only kind and message of the failure are filled in, so it has no separate reason as
    // cut_off() does. Its cause must then come from the log's tail or from the message.
    return {{kind, std::move(message)}, std::move(log), std::move(tail), {}};
}

// Matches do not overlap, as the search goes on behind the last one: "aa" is found once in "aaa".
// The part must not be empty, or the search would stay where it is.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The command that ran, as the log holds it after ffprobe's words.
const std::string PROBE_COMMAND =
    "Error running ffprobe: Command 'ffprobe -v error -show_entries stream -of json c.mp4' returned non-zero "
    "exit status 1.\n";

// The reason appears twice, inside the full message and alone as the last value. The tests expect
// the bare one, so "Error: Cannot read" stays out of the texts built from it.
media::Failure cut_off() {
    return {media::FailureKind::damaged_source,
            "Error: Cannot read 'c.mp4': the file ends early (moov atom not found)", 0,
            "the file ends early (moov atom not found)"};
}

// The box of a single failure: the source and its cause, once, and where the log is; never the
// tool's words or command, which the log holds.
TEST(OutcomeText, TheErrorBoxGivesTheCauseOnceAndWhereTheLogIs) {
    // What ffprobe said and then the command line. The first case passes this tail and still
    // expects none of it, because a failure with a reason of its own does not need the log's
    // words.
    const std::vector<std::string> probe_tail = {"[mov @ 0x55] moov atom not found\n",
                                                 "c.mp4: Invalid data found when processing input\n",
                                                 PROBE_COMMAND};
    struct Case {
        const char* name;
        jobs::Failed failed;
        std::string expected;
    };
    // The four cases differ in where the cause comes from and whether a log exists. An empty log
    // path drops the "Check ..." paragraph, and a message used as the cause loses its leading
    // "Error: ".
    const Case cases[] = {
        {"a damaged source",
         {cut_off(), "/l/a.log", probe_tail, {}},
         "c.mp4: the file ends early (moov atom not found)\n\nCheck /l/a.log for details."},
        {"no log at all", {cut_off(), "", {}, {}}, "c.mp4: the file ends early (moov atom not found)"},
        {"our own message",
         failed(media::FailureKind::cannot_write, "Error: Cannot write the output: full", "", {}),
         "c.mp4: Cannot write the output: full"},
        {"an encode",
         failed(media::FailureKind::conversion_failed, "Error during FFmpeg conversion: x", "/l/b.log",
                {"frame=1\n", "Error opening output\n"}),
         "c.mp4: frame=1\n    Error opening output\n\nCheck /l/b.log for details."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string box = jobs::failure_message("c.mp4", c.failed);
        EXPECT_EQ(box, c.expected);
        EXPECT_THAT(box, Not(HasSubstr("Command")));
        EXPECT_THAT(box, Not(HasSubstr("Error:")));
        // Puts the prefix in front as the status does. The description must not bring its own, or
        // the count below would be 2.
        const std::string status = "Error: " + jobs::failure_description(c.failed);
        EXPECT_EQ(count_of(status, "Error:"), 1u) << status;
        // Counts over status and box together, so the cause may stand in only one of them; the
        // status keeps to the general sentence.
        EXPECT_EQ(count_of(status + "\n" + box, jobs::failure_cause(c.failed)), 1u);
    }
}

TEST(OutcomeText, TheStatusNamesTheSourcesOwnLog) {
    struct Case {
        jobs::Failed failed;
        std::string description;
    };
    // A failed download does not point to its log even though it has one. The other kinds do, and
    // with an empty path the sentence ends after "failed.".
    const Case cases[] = {
        {failed(media::FailureKind::download_failed, "Error running yt-dlp", "/s/1.log", {}),
         "Download failed."},
        {failed(media::FailureKind::tool_failed, "Error running ffprobe", "/s/2.log", {}),
         "Conversion failed. Check /s/2.log for details."},
        {failed(media::FailureKind::no_space, "Error: no room", "", {}), "Conversion failed."},
        {failed(media::FailureKind::internal, "no thread for the job", "/s/3.log", {}),
         "Conversion failed. Check /s/3.log for details."},
    };
    for (const auto& c : cases) EXPECT_EQ(jobs::failure_description(c.failed), c.description);
}

// The cause in a list: ours where we know it; of a failed program, its own last words, blank
// lines skipped, or our message.
TEST(OutcomeText, TheCauseIsOursOrAFailedProgramsLastTwoLines) {
    // Of the four lines the blank one is skipped and the last two others are kept, so "first"
    // falls away. The second is set on a new line, indented by four spaces.
    EXPECT_EQ(jobs::failure_cause(
                  failed(media::FailureKind::conversion_failed, "ours", "/l",
                         {"first\n", "gone.mp4: No such file or directory\n", "  \n", "Exiting.\n"})),
              "gone.mp4: No such file or directory\n    Exiting.");
    // A tail with nothing but blank lines counts as no words at all, and the failure's message
    // takes their place.
    EXPECT_EQ(jobs::failure_cause(failed(media::FailureKind::conversion_failed, "ours", "/l", {"\n"})),
              "ours");
    // For a tool that failed, our message wins although the tail has lines, and those lines
    // include the command, which must not be shown.
    EXPECT_EQ(jobs::failure_cause(failed(media::FailureKind::tool_failed, "Error: Cannot read 'c.mp4': bad",
                                         "/l", {"bad\n", PROBE_COMMAND})),
              "Cannot read 'c.mp4': bad");
    // The separate reason goes before both the message and the tail.
    EXPECT_EQ(jobs::failure_cause({cut_off(), "/l", {"bad\n", PROBE_COMMAND}, {}}),
              "the file ends early (moov atom not found)");
}

// The window's queue row and the command line say a failure in the same words, on one line.
TEST(OutcomeText, AFailedRowIsTheCauseOnOneLine) {
    EXPECT_EQ(jobs::cause_in_a_line({cut_off(), "/l", {}, {}}), "the file ends early (moov atom not found)");
    // The same two last lines as in a box, but joined by "; " because a row has no room for a line
    // break.
    EXPECT_EQ(jobs::cause_in_a_line(failed(media::FailureKind::conversion_failed, "ours", "/l",
                                           {"Error opening output\n", "Conversion failed!\n"})),
              "Error opening output; Conversion failed!");
    EXPECT_THAT(jobs::outcome_line(jobs::Failed{cut_off(), "/l", {}, {}}),
                HasSubstr("(damaged): the file ends early (moov atom not found)"));
}

// A failed download's log ends in its message on the yt-dlp that ran; yt-dlp's own words stay.
TEST(OutcomeText, AFailedDownloadsCauseKeepsYtDlpsLastWordsBeforeWhichOneRan) {
    const std::vector<std::string> message = {
        "Error running yt-dlp: yt-dlp ended with exit status 1",
        "yt-dlp used: /usr/bin/yt-dlp, version 2023.03.04 (900 days old)", "Get a current one"};
    // Three lines from yt-dlp, to which the loop adds our message line by line, each with its line
    // end, as a log would hold them.
    std::vector<std::string> log = {"[generic] Extracting\n", "WARNING: slow\n", "ERROR: HTTP Error 404\n"};
    for (const auto& line : message) log.push_back(line + "\n");
    // The failure carries the same three lines as one text. That is how the end of the log can be
    // recognised as our message and set apart from yt-dlp's words.
    const std::string joined = message[0] + "\n" + message[1] + "\n" + message[2];
    // The limit of two lines applies to yt-dlp's part only: "[generic] Extracting" is dropped, two
    // lines stay, and the three of our message follow, five in all.
    EXPECT_EQ(jobs::failure_cause(failed(media::FailureKind::download_failed, joined, "/l", log)),
              "WARNING: slow\n    ERROR: HTTP Error 404\n    " + message[0] + "\n    " + message[1] +
                  "\n    " + message[2]);
    // Nothing of yt-dlp's: our message alone.
    EXPECT_EQ(jobs::failure_cause(failed(media::FailureKind::download_failed, joined, "/l",
                                         std::vector<std::string>(log.begin() + 3, log.end()))),
              message[0] + "\n    " + message[1] + "\n    " + message[2]);
}

TEST(OutcomeText, ABatchReportNamesEachFailureAndWarningAndNothingForAStop) {
    jobs::Summary summary;
    summary.sources = {sources::Source::file("/in/a.mp4"), sources::Source::file("/in/b.mp4"),
                       sources::Source::address("https://example.com/v"), sources::Source::file("/in/d.mp4")};
    // One outcome for each source, in the same order: converted, failed, converted with a warning,
    // and none at all for the last.
    summary.outcomes = {
        jobs::Converted{"/out/a.mov", {}}, jobs::Failed{cut_off(), "/l", {"b.mp4: Invalid data found\n"}, {}},
        jobs::Converted{"/out/v.mov",
                        {jobs::WrittenFileDiffers{"Warning: The written file holds no video."}}},
        std::nullopt};
    auto report = jobs::report_batch(summary, "/out");
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->succeeded);
    // A file written with a warning still counts as converted, which gives 2 of 4; the source
    // without an outcome counts only in the total.
    EXPECT_EQ(report->status, "Error: Converted 2 of 4 files.");
    EXPECT_EQ(report->box.kind, jobs::Box::Kind::error);
    // Lists only what needs attention. The file that went well and the one without an outcome are
    // left out, and an address is named in full where a file shows only its name.
    EXPECT_EQ(report->box.message,
              "Converted 2 of 4 files.\nSaved in /out\n\nb.mp4 (damaged): the file ends early (moov atom not "
              "found)\n"
              "https://example.com/v: Warning: The written file holds no video.");
    EXPECT_THAT(report->box.message, Not(HasSubstr("a.mp4")));
    // A console has said each failure on its source's line.
    EXPECT_EQ(report->closing, "Error: Converted 2 of 4 files.\nSaved in /out");

    // The same outcomes, now after a stop: there is no report, so neither an error nor a success
    // is announced for something the user ended.
    summary.stop_requested = true;
    EXPECT_FALSE(jobs::report_batch(summary, "/out"));

    // One source alone gets other words: the box names the file written, while the notification
    // and the folder to open name the directory.
    jobs::Summary single{{sources::Source::file("/in/a.mp4")},
                         {jobs::Converted{"/out/a.mov", {jobs::WrittenFileDiffers{"Warning: w"}}}}};
    auto one = jobs::report_batch(single, "/out");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->box.message, "Conversion completed successfully!\nSaved as /out/a.mov\nWarning: w");
    EXPECT_EQ(one->notification.body, "Saved in /out");
    EXPECT_EQ(one->box.folder, "/out");
}

// Sources an earlier run converted count as success, and the summary says how many there were.
// A box of a card's worth of failures lists ten and counts the rest; it offers the folder where
// something was made and the first failure's log.
TEST(OutcomeText, ABatchBoxListsTenFilesAndCountsTheRest) {
    jobs::Summary summary;
    summary.sources.push_back(sources::Source::file("/in/good.mp4"));
    summary.outcomes.push_back(jobs::Converted{"/out/good.mov", {}});
    // Thirteen failures after one success. The list ends with bad9, the tenth, and the remaining
    // three are summed up as "and 3 more".
    for (int i = 0; i < 13; ++i) {
        summary.sources.push_back(sources::Source::file("/in/bad" + std::to_string(i) + ".mp4"));
        summary.outcomes.push_back(jobs::Failed{cut_off(), "/logs/bad" + std::to_string(i) + ".log", {}, {}});
    }
    auto report = jobs::report_batch(summary, "/out");
    ASSERT_TRUE(report);
    EXPECT_THAT(report->box.message, HasSubstr("\nbad9.mp4 (damaged)"));
    EXPECT_THAT(report->box.message, Not(HasSubstr("bad10.mp4")));
    EXPECT_TRUE(report->box.message.ends_with("\nand 3 more")) << report->box.message;
    EXPECT_EQ(report->box.folder, "/out");
    // One box can offer only one log, and it is that of the first failure in source order.
    EXPECT_EQ(report->box.log, "/logs/bad0.log");

    // Nothing made: no folder to open.
    summary.outcomes[0] = jobs::Failed{cut_off(), "/logs/good.log", {}, {}};
    // With the only success replaced, the first failure is now good.mp4, so the log offered
    // changes with it.
    report = jobs::report_batch(summary, "/out");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->box.folder, "");
    EXPECT_EQ(report->box.log, "/logs/good.log");
}

// After Cancel, in the past tense, with each part kept.
TEST(OutcomeText, TheCancelledMessageNamesEveryPartKept) {
    // The last value is the stop request. The three sources stand for one finished before it, one
    // stopped midway and one not reached.
    jobs::Summary summary{
        {sources::Source::file("/in/a.mp4"), sources::Source::file("/in/b.mp4"),
         sources::Source::file("/in/c.mp4")},
        {jobs::Converted{"/out/a.mov", {}}, jobs::Stopped{"/out/b_partial.mov"}, std::nullopt},
        true};
    // Only the stopped source with a file adds a line; the finished one and the one not reached
    // are not mentioned.
    EXPECT_EQ(jobs::cancelled_message(summary),
              "Conversion cancelled.\nThe part converted so far is kept as /out/b_partial.mov.");
    // Stopped before anything worth keeping was written: no path, and so no second line.
    summary.outcomes[1] = jobs::Stopped{};
    EXPECT_EQ(jobs::cancelled_message(summary), "Conversion cancelled.");
}

TEST(OutcomeText, ABatchWithSkippedSourcesSucceedsAndCountsThem) {
    jobs::Summary summary{
        {sources::Source::file("/in/a.mp4"), sources::Source::file("/in/b.mp4"),
         sources::Source::file("/in/c.mp4")},
        {jobs::Skipped{"/out/a.mov"}, jobs::Converted{"/out/b.mov", {}}, jobs::Skipped{"/out/c.mov"}}};
    auto report = jobs::report_batch(summary, "/out");
    ASSERT_TRUE(report);
    // Skipped sources are no failures, so the batch succeeds although only one of the three was
    // converted in this run.
    EXPECT_TRUE(report->succeeded);
    EXPECT_EQ(report->box.kind, jobs::Box::Kind::success);
    // Skipped files are not added to the converted ones: 1 of 3 converted, and the other 2 counted
    // in a sentence of their own.
    EXPECT_EQ(report->box.message, "Converted 1 of 3 files. Skipped 2 converted before.\nSaved in /out");
    EXPECT_EQ(jobs::outcome_line(jobs::Skipped{"/out/a.mov"}), "skipped (already converted as /out/a.mov)");

    jobs::Summary single{{sources::Source::file("/in/a.mp4")}, {jobs::Skipped{"/out/a.mov"}}};
    auto one = jobs::report_batch(single, "/out");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->succeeded);
    // A single skipped source names its existing output and leaves out the counts, which would say
    // nothing for one file.
    EXPECT_EQ(one->box.message, "Already converted: /out/a.mov");
}

// A source another run is converting into the same folder is skipped too, and said to be so:
// never counted as converted before.
TEST(OutcomeText, ASourceAnotherRunIsConvertingIsSkippedAsSuch) {
    // The reason is given here because a Skipped built from a path alone means converted before.
    // The path is the .part file the other run is writing, as there is no finished output yet.
    const jobs::Skipped elsewhere{"/out/b.mov.part", jobs::Skipped::Why::being_converted};
    jobs::Summary summary{{sources::Source::file("/in/a.mp4"), sources::Source::file("/in/b.mp4"),
                           sources::Source::file("/in/c.mp4")},
                          {jobs::Skipped{"/out/a.mov"}, elsewhere, jobs::Converted{"/out/c.mov", {}}}};
    auto report = jobs::report_batch(summary, "/out");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->succeeded);
    // The two kinds of skipping are counted apart, 1 and 1, and share one sentence; together with
    // the one converted they make up the 3.
    EXPECT_EQ(report->box.message,
              "Converted 1 of 3 files. Skipped 1 converted before, 1 being converted by another run.\n"
              "Saved in /out");
    EXPECT_EQ(jobs::outcome_line(elsewhere), "skipped (being converted by another run into /out/b.mov.part)");

    jobs::Summary single{{sources::Source::file("/in/b.mp4")}, {elsewhere}};
    auto one = jobs::report_batch(single, "/out");
    ASSERT_TRUE(one);
    // With one source the reason becomes the whole message, and it must differ from "Already
    // converted" because the output is not finished.
    EXPECT_EQ(one->box.message, "Being converted by another run: /out/b.mov.part");
}

}  // namespace

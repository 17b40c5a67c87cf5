// SPDX-License-Identifier: GPL-3.0-or-later
// The window's state through a batch, from events alone: what the status line, the bar and the
// buttons show at each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jobs/job_view.h"
#include "view_recorder.h"

namespace {

using jobs::Stage;
using test_support::ViewRecorder;

jobs::Summary one_source(jobs::SourceOutcome outcome) {
    return {{sources::Source::file("/in/a.mp4")}, {std::move(outcome)}, false};
}

// The bar through one source of each kind, step by step.
TEST(JobView, TheBarFollowsEachStageOfASource) {
    struct Case {
        const char* name;
        std::function<void(ViewRecorder&)> events;
        std::vector<std::string> lines;  // after "convert:off", "cancel:on", "status:Starting..."
    };
    const Case cases[] = {
        {"a file with a duration",
         [](ViewRecorder& r) {
             r.stage_changed(0, Stage::analysing, false);
             r.stage_changed(0, Stage::converting, true);
             r.progress(0, {.fraction = 0.25, .speed = 2.0});
             r.progress(0, {.fraction = 0.5, .speed = 2.0, .seconds_left = 3});
             r.stage_changed(0, Stage::verifying, false);
             r.source_ended(0, jobs::Converted{"/out/a.mov", {}});
             r.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
         },
         {"status:Converting video...", "bar:0.25", "text:25 % · 2.0x", "bar:0.5",
          "text:50 % · 2.0x · about 0:03 left", "text:", "notify:Conversion finished|Saved in /out",
          "status:Conversion successful!", "bar:1",
          "success:Success|Conversion completed successfully!\nSaved as /out/a.mov|/out", "convert:on",
          "cancel:off"}},
        {"a file without a duration sweeps, and its end shows a full bar",
         [](ViewRecorder& r) {
             r.stage_changed(0, Stage::analysing, false);
             r.stage_changed(0, Stage::converting, false);
             r.progress(0, {.speed = 1.5});
             r.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
         },
         {"status:Converting video...", "mode:indeterminate", "anim:start", "text:1.5x",
          "notify:Conversion finished|Saved in /out", "status:Conversion successful!", "bar:1",
          "success:Success|Conversion completed successfully!\nSaved as /out/a.mov|/out", "convert:on",
          "cancel:off", "mode:determinate", "anim:stop", "text:"}},
        {"a download with percentages",
         [](ViewRecorder& r) {
             r.stage_changed(0, Stage::downloading, true);
             r.progress(0, {.fraction = 0.42});
             r.stage_changed(0, Stage::analysing, false);
             r.stage_changed(0, Stage::converting, true);
         },
         {"status:Downloading video...", "mode:indeterminate", "anim:start", "mode:determinate", "anim:stop",
          "bar:0.42", "text:42 %", "status:Converting video...", "bar:0", "text:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRecorder recorder;
        recorder.started(1, "/out");
        c.events(recorder);
        auto lines = recorder.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                  (std::vector<std::string>{"convert:off", "cancel:on", "status:Starting..."}));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.lines);
    }
}

// Cancel gives the buttons back at once; the figures of an encode being stopped go, and a late
// reading neither brings them back nor moves the end off 0.
TEST(JobView, CancelGivesTheButtonsBackAndTheBatchEndsAtZero) {
    ViewRecorder recorder;
    recorder.started(1, "/out");
    recorder.stage_changed(0, Stage::converting, true);
    recorder.progress(0, {.fraction = 0.3, .speed = 1.0});
    recorder.cancel_requested();
    recorder.progress(0, {.fraction = 0.31, .speed = 1.0});
    recorder.source_ended(0, jobs::Stopped{});
    recorder.batch_ended({{sources::Source::file("/in/a.mp4")}, {jobs::Stopped{}}, true});
    auto lines = recorder.lines();
    EXPECT_THAT(lines, ::testing::ElementsAre("convert:off", "cancel:on", "status:Starting...", "bar:0.3",
                                              "text:30 % · 1.0x", "convert:on", "cancel:off",
                                              "status:Cancellation requested...", "text:", "bar:0.31",
                                              "status:Conversion cancelled.", "bar:0"));
}

// Once the success has filled the bar, nothing empties it again.
TEST(JobView, AFilledBarStaysFull) {
    jobs::JobView view;
    view.started(1, "/out");
    view.stage_changed(0, Stage::converting, true);
    view.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
    view.progress(0, {.fraction = 0.5, .speed = 1.0});
    view.close();
    EXPECT_EQ(view.state().bar.value, 1.0);
    EXPECT_EQ(view.state().bar.text, "");
}

TEST(JobView, ABatchCountsItsSourcesInTheStatus) {
    jobs::JobView view;
    view.started(3, "/out");
    view.stage_changed(1, Stage::downloading, true);
    EXPECT_EQ(view.state().status, "Downloading video... (2 of 3)");
    view.stage_changed(2, Stage::analysing, false);
    EXPECT_EQ(view.state().status, "Converting video... (3 of 3)");
}

}  // namespace

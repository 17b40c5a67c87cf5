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
             r.source_measured(0, 8.0);
             r.stage_changed(0, Stage::converting, true);
             r.progress(0, {.fraction = 0.25, .speed = 2.0, .media_seconds = 2.0});
             r.progress(0, {.fraction = 0.5, .speed = 2.0, .media_seconds = 4.0});
             r.stage_changed(0, Stage::verifying, false);
             r.source_ended(0, jobs::Converted{"/out/a.mov", {}});
             r.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
         },
         {"status:Converting a.mp4...", "bar:0.25", "text:25 % · 2.0x", "bar:0.5", "text:50 % · 2.0x",
          "text:", "bar:0.99", "notify:Conversion finished|Saved in /out", "status:Conversion successful!",
          "bar:1", "success:Success|Conversion completed successfully!\nSaved as /out/a.mov|/out",
          "convert:on", "cancel:off"}},
        {"a file without a duration sweeps, and its end shows a full bar",
         [](ViewRecorder& r) {
             r.stage_changed(0, Stage::analysing, false);
             r.stage_changed(0, Stage::converting, false);
             r.progress(0, {.speed = 1.5});
             r.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
         },
         {"status:Converting a.mp4...", "mode:indeterminate", "anim:start", "text:1.5x",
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
          "bar:0.42", "text:42 %", "status:Converting a.mp4...", "bar:0", "text:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRecorder recorder;
        recorder.started({sources::Source::file("/in/a.mp4")}, "/out");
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
    recorder.started({sources::Source::file("/in/a.mp4")}, "/out");
    recorder.stage_changed(0, Stage::converting, true);
    recorder.source_measured(0, 100.0);
    recorder.progress(0, {.fraction = 0.3, .speed = 1.0, .media_seconds = 30.0});
    recorder.cancel_requested();
    recorder.progress(0, {.fraction = 0.31, .speed = 1.0, .media_seconds = 31.0});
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
    view.started({sources::Source::file("/in/a.mp4")}, "/out");
    view.stage_changed(0, Stage::converting, true);
    view.batch_ended(one_source(jobs::Converted{"/out/a.mov", {}}));
    view.progress(0, {.fraction = 0.5, .speed = 1.0, .media_seconds = 1.0});
    view.close();
    EXPECT_EQ(view.state().bar.value, 1.0);
    EXPECT_EQ(view.state().bar.text, "");
}

// The status names the file being converted, counted in its batch; an address, whose file is
// not known while it downloads, keeps the general words.
TEST(JobView, TheStatusNamesTheCurrentFileAndCountsIt) {
    jobs::JobView view;
    view.started({sources::Source::file("/in/a.mp4"), sources::Source::address("https://example.com/v"),
                  sources::Source::file("/in/clip.mp4")},
                 "/out");
    view.stage_changed(1, Stage::downloading, true);
    EXPECT_EQ(view.state().status, "Downloading video... (2 of 3)");
    view.stage_changed(1, Stage::analysing, false);
    EXPECT_EQ(view.state().status, "Converting video... (2 of 3)");
    view.stage_changed(2, Stage::analysing, false);
    EXPECT_EQ(view.state().status, "Converting clip.mp4... (3 of 3)");
}

// One bar for the batch, each source weighing its media time: a 2 s clip then a 2 minute one,
// or the other way round. Durations come from each analysis, or all before the start as the
// window knows them; a source not yet measured weighs the mean of those measured.
TEST(JobView, TheBarCoversTheBatchByMediaTime) {
    struct Case {
        std::string why;
        std::vector<double> durations;
        bool known_before = false;
        std::vector<double> bar;  // after the first's half, its end, the second's half
    };
    const Case cases[] = {
        {"short first, measured as analysed", {2, 118}, false, {0.25, 0.5, 61 / 120.0}},
        {"short first, known before", {2, 118}, true, {1 / 120.0, 2 / 120.0, 61 / 120.0}},
        {"long first, known before", {118, 2}, true, {59 / 120.0, 118 / 120.0, 0.99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        double now = 0;
        jobs::JobView view([&] { return now; });
        view.started({sources::Source::file("/in/a.mp4"), sources::Source::file("/in/b.mp4")}, "/out");
        if (c.known_before)
            for (size_t i = 0; i < 2; ++i) view.source_measured(i, c.durations[i]);
        std::vector<double> bar;
        for (size_t i = 0; i < 2; ++i) {
            view.stage_changed(i, Stage::analysing, false);
            if (!c.known_before) view.source_measured(i, c.durations[i]);
            view.stage_changed(i, Stage::converting, true);
            now += 1;
            view.progress(i, {.speed = 1.0, .media_seconds = c.durations[i] / 2});
            bar.push_back(view.state().bar.value);
            if (i == 1) break;
            view.stage_changed(i, Stage::verifying, false);
            view.source_ended(i, jobs::Converted{"/out/a.mov", {}});
            bar.push_back(view.state().bar.value);
        }
        ASSERT_EQ(bar.size(), c.bar.size());
        for (size_t i = 0; i < bar.size(); ++i) EXPECT_NEAR(bar[i], c.bar[i], 1e-3) << "step " << i;
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The list of a batch's sources through a batch, from events alone: each row's state in words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jobs/queue_view.h"

namespace {

using jobs::Stage;
using testing::ElementsAre;

std::vector<std::string> row_texts(const jobs::QueueView& view) {
    std::vector<std::string> texts;
    for (const auto& row : view.rows()) texts.push_back(jobs::row_state_text(row));
    return texts;
}

jobs::PlanNote note(const char* brief) {
    return {plan::Note{plan::Note::Kind::info, "a console line", brief}};
}

TEST(QueueView, EachRowSaysHowItsSourceEndedAndWhatWasChanged) {
    jobs::QueueView view;
    view.started(5);
    EXPECT_THAT(row_texts(view), ElementsAre("waiting", "waiting", "waiting", "waiting", "waiting"));

    view.stage_changed(0, Stage::analysing);
    view.said(0, note("tone-mapped to SDR"));
    view.said(0, jobs::ProbeSaid{"a line without a brief"});
    view.said(0, note("sound written 16-bit"));
    view.stage_changed(0, Stage::converting);
    EXPECT_EQ(jobs::row_state_text(view.rows()[0]), "converting");
    view.progress(0, {.fraction = 0.426});
    EXPECT_EQ(jobs::row_state_text(view.rows()[0]), "converting 42 %");
    view.source_ended(0, jobs::Converted{"/out/a.mov", {jobs::SourceGrew{}}});

    view.stage_changed(1, Stage::analysing);
    view.source_ended(1, jobs::Failed{{media::FailureKind::no_video, "Error: nothing to read"},
                                      "/logs/b.log",
                                      {},
                                      "the file ends early"});
    view.source_ended(2, jobs::Skipped{"/out/c.mov", jobs::Skipped::Why::converted_before});
    view.stage_changed(3, Stage::converting);
    view.progress(3, {.fraction = 0.1});
    view.source_ended(3, jobs::Stopped{"/out/d_partial.mov"});
    view.batch_ended();

    EXPECT_THAT(
        row_texts(view),
        ElementsAre("converted · tone-mapped to SDR · sound written 16-bit · the source was still growing",
                    "failed: the file ends early", "skipped: converted before as c.mov",
                    "stopped: kept d_partial.mov", "stopped"));
    EXPECT_EQ(view.rows()[1].log, "/logs/b.log");
    EXPECT_EQ(view.rows()[0].output, "/out/a.mov");
}

// A new batch starts from clean rows: nothing of the last one's notes or causes stays.
TEST(QueueView, ANewBatchForgetsTheLastOne) {
    jobs::QueueView view;
    view.started(1);
    view.said(0, note("deinterlaced"));
    view.source_ended(0, jobs::Converted{"/out/a.mov", {}});
    view.started(2);
    EXPECT_THAT(row_texts(view), ElementsAre("waiting", "waiting"));
    // Events for rows the batch does not have are old news.
    view.source_ended(7, jobs::Converted{"/out/x.mov", {}});
    EXPECT_EQ(view.rows().size(), 2u);
}

}  // namespace

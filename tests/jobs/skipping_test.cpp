// SPDX-License-Identifier: GPL-3.0-or-later
// What a batch that skips what was converted before leaves out, as the window asks it before
// Convert and as the runner does it, on clips converted for real.
#include "jobs/skipping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "jobs/job_runner.h"
#include "media/output_file.h"
#include "support.h"
#include "view_recorder.h"

using test_support::TempDir;

namespace {

namespace fs = std::filesystem;

class Skipping : public ::testing::Test {
protected:
    Skipping() : in_work_(work_.path()) {
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), card_.file("a.mp4"));
        std::filesystem::copy_file(test_support::sample_media("silent.mp4"), card_.file("b.mp4"));
    }
    jobs::Settings at_low() const {
        return {.output_dir = out_.path(), .quality = media::Quality::low, .skip_existing = true};
    }
    sources::Source card_file(const std::string& name) const {
        return sources::Source::file(card_.file(name));
    }
    // The outcome of each source, in order.
    std::vector<jobs::SourceOutcome> run_batch(std::vector<sources::Source> sources,
                                               const jobs::Settings& settings) {
        auto recorder = std::make_shared<test_support::ViewRecorder>();
        recorder->started(sources, out_.path());
        runner_.start(std::move(sources), settings, recorder, 1);
        EXPECT_TRUE(test_support::wait_until([&] { return runner_.idle(); }, std::chrono::seconds(60)));
        std::vector<jobs::SourceOutcome> outcomes;
        if (auto summary = recorder->summary())
            for (const auto& outcome : summary->outcomes)
                outcomes.push_back(outcome.value_or(jobs::Stopped{}));
        return outcomes;
    }

    TempDir work_;  // the current folder, where nothing may be written
    test_support::ScopedChdir in_work_;
    TempDir logs_;  // $XDG_STATE_HOME
    test_support::ScopedEnv state_home_{"XDG_STATE_HOME", logs_.path()};
    TempDir card_, out_;
    jobs::Runner runner_;
};

std::optional<fs::path> skipped_as(const jobs::SourceOutcome& outcome) {
    if (const auto* skipped = std::get_if<jobs::Skipped>(&outcome)) return skipped->existing;
    return std::nullopt;
}

std::optional<fs::path> converted_as(const jobs::SourceOutcome& outcome) {
    if (const auto* converted = std::get_if<jobs::Converted>(&outcome)) return converted->output;
    return std::nullopt;
}

// "Convert again" for some sources of a batch: those are converted under a name of their own,
// the earlier output left as it was; the others are still skipped.
TEST_F(Skipping, ABatchConvertsAgainOnlyTheSourcesAskedAgain) {
    const auto first = run_batch({card_file("a.mp4"), card_file("b.mp4")}, at_low());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(converted_as(first[0]), out_.file("a_DR_compatible.mov"));
    ASSERT_EQ(converted_as(first[1]), out_.file("b_DR_compatible.mov"));
    const std::string earlier = test_support::read_file(out_.file("a_DR_compatible.mov"));

    auto settings = at_low();
    settings.convert_again = {card_.file("a.mp4")};
    const auto again = run_batch({card_file("a.mp4"), card_file("b.mp4")}, settings);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(converted_as(again[0]), out_.file("a_DR_compatible_1.mov"));
    EXPECT_EQ(skipped_as(again[1]), out_.file("b_DR_compatible.mov"));
    EXPECT_EQ(test_support::read_file(out_.file("a_DR_compatible.mov")), earlier);
    EXPECT_EQ(
        test_support::list_dir(out_.path()),
        (std::vector<std::string>{"a_DR_compatible.mov", "a_DR_compatible_1.mov", "b_DR_compatible.mov"}));

    // Without "again", both outputs of a.mp4 answer for it: the lower one is named.
    const auto third = run_batch({card_file("a.mp4")}, at_low());
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(skipped_as(third[0]), out_.file("a_DR_compatible.mov"));
}

struct WouldSkipCase {
    std::string name;
    sources::Source source;
    jobs::Settings settings;
    std::optional<fs::path> existing;
    jobs::Skipped::Why why = jobs::Skipped::Why::converted_before;
};

// The window's question before Convert gets the answer the run gives, for every row at once
// from threads of their own.
TEST_F(Skipping, WouldSkipAnswersWhatTheRunWouldDo) {
    const auto first = run_batch({card_file("a.mp4")}, at_low());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(converted_as(first[0]));
    // A copy with a date of its own, in another folder, under the same name.
    TempDir copied;
    std::filesystem::copy_file(card_.file("a.mp4"), copied.file("a.mp4"));
    std::filesystem::last_write_time(
        copied.file("a.mp4"), std::filesystem::last_write_time(card_.file("a.mp4")) + std::chrono::hours(24));
    // b.mp4, as another run converting it now holds its ".part".
    const fs::path b_first = skipping::first_output_name(card_.file("b.mp4"), card_file("b.mp4"), at_low());
    auto held = output_file::OutputFile::reserve_for(
        b_first, skipping::print_of(card_.file("b.mp4"), at_low()), [] { return true; });
    ASSERT_TRUE(held);

    auto with = [&](auto change) {
        auto settings = at_low();
        change(settings);
        return settings;
    };
    const fs::path a_output = out_.file("a_DR_compatible.mov");
    const WouldSkipCase cases[] = {
        {"converted before at these settings", card_file("a.mp4"), at_low(), a_output},
        {"a copy with a new date", sources::Source::file(copied.file("a.mp4")), at_low(), a_output},
        {"Keep HDR for a clip without HDR", card_file("a.mp4"), with([](auto& s) { s.keep_hdr = true; }),
         a_output},
        {"another level", card_file("a.mp4"), with([](auto& s) { s.quality = media::Quality::high; }), {}},
        {"another output folder",
         card_file("a.mp4"),
         with([&](auto& s) { s.output_dir = copied.path(); }),
         {}},
        {"without skipping", card_file("a.mp4"), with([](auto& s) { s.skip_existing = false; }), {}},
        {"asked again",
         card_file("a.mp4"),
         with([&](auto& s) { s.convert_again = {card_.file("a.mp4")}; }),
         {}},
        {"being converted", card_file("b.mp4"), at_low(), held->partial(),
         jobs::Skipped::Why::being_converted},
        {"never converted", sources::Source::file(test_support::sample_media("tall.mp4")), at_low(), {}},
        {"an address", sources::Source::address("https://example.invalid/a.mp4"), at_low(), {}},
    };
    std::vector<std::future<std::optional<jobs::Skipped>>> answers;
    for (const auto& c : cases)
        answers.push_back(
            std::async(std::launch::async, [&c] { return skipping::would_skip(c.source, c.settings); }));
    for (size_t i = 0; i < answers.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto answer = answers[i].get();
        ASSERT_EQ(answer.has_value(), c.existing.has_value());
        if (!answer) continue;
        EXPECT_EQ(answer->existing, *c.existing);
        EXPECT_EQ(answer->why, c.why);
    }
    // The run agrees, where it can be asked without waiting for the other run.
    const auto run = run_batch({sources::Source::file(copied.file("a.mp4"))}, at_low());
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(skipped_as(run[0]), a_output);
}

}  // namespace

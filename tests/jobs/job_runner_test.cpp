// SPDX-License-Identifier: GPL-3.0-or-later
// The runner's own rules, with work that only waits and reports: how many sources run at once,
// the order of events, stopping, and batches one after another.
#include "jobs/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "jobs/job_log.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

std::vector<sources::Source> numbered_sources(size_t count) {
    std::vector<sources::Source> list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(sources::Source::file("clip" + std::to_string(i) + ".mp4"));
    return list;
}

// Every event as one line, "<event> <index>", in the order they came.
class EventLog : public jobs::Observer {
public:
    void batch_waiting() override { add("waiting"); }
    void source_started(size_t index) override { add("started " + std::to_string(index)); }
    void stage_changed(size_t index, jobs::Stage, bool) override { add("stage " + std::to_string(index)); }
    void progress(size_t index, const jobs::Progress&) override { add("progress " + std::to_string(index)); }
    void source_ended(size_t index, const jobs::SourceOutcome& outcome) override {
        const char* kind = std::holds_alternative<jobs::Converted>(outcome) ? "converted"
                           : std::holds_alternative<jobs::Failed>(outcome)  ? "failed"
                                                                            : "stopped";
        add("ended " + std::to_string(index) + " " + kind);
    }
    void batch_ended(const jobs::Summary& summary) override {
        add("batch ended");
        std::lock_guard lock(mutex_);
        summary_ = summary;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::optional<jobs::Summary> summary() const {
        std::lock_guard lock(mutex_);
        return summary_;
    }

private:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<jobs::Summary> summary_;
};

// Work that reports a stage and some progress, then holds until stopped or released, counting
// how many run at once.
struct HeldWork {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<bool> released{false};

    jobs::Work work() {
        return [this](const sources::Source& source, const jobs::Settings&, jobs::SourceReport& report,
                      std::stop_token stop) -> jobs::SourceOutcome {
            most = std::max(most.load(), ++running);
            report.stage(jobs::Stage::converting, true);
            report.progress({.fraction = 0.5});
            while (!released && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
            --running;
            if (stop.stop_requested()) return jobs::Stopped{};
            if (source.text.starts_with("bad")) throw std::runtime_error("no such thing");
            return jobs::Converted{source.text, {}};
        };
    }
};

TEST(Runner, RunsAtMostTheGivenNumberOfSourcesAtOnce) {
    for (size_t parallel : {1u, 2u, 3u}) {
        SCOPED_TRACE(parallel);
        HeldWork held;
        auto events = std::make_shared<EventLog>();
        jobs::Runner runner(held.work());
        runner.start(numbered_sources(5), {}, events, parallel);
        ASSERT_TRUE(
            test_support::wait_until([&] { return held.running == static_cast<int>(parallel); }, 10s));
        std::this_thread::sleep_for(20ms);  // a further one would have started by now
        EXPECT_EQ(held.running.load(), static_cast<int>(parallel));
        held.released = true;
        runner.wait();
        EXPECT_EQ(held.most.load(), static_cast<int>(parallel));
        auto summary = events->summary();
        ASSERT_TRUE(summary);
        EXPECT_TRUE(summary->all_converted());
    }
}

// Each source's events come between its start and its end, and the batch's end comes last,
// once, after every source's.
TEST(Runner, EachSourcesEventsLieBetweenItsStartAndItsEndAndTheBatchEndsLast) {
    HeldWork held;
    held.released = true;
    auto events = std::make_shared<EventLog>();
    jobs::Runner runner(held.work());
    runner.start(numbered_sources(6), {}, events, 3);
    runner.wait();
    const auto lines = events->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "batch ended");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "batch ended"), 1);
    for (size_t i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        auto started = std::find(lines.begin(), lines.end(), "started " + n);
        auto ended = std::find(lines.begin(), lines.end(), "ended " + n + " converted");
        ASSERT_NE(started, lines.end());
        ASSERT_NE(ended, lines.end());
        for (auto line = lines.begin(); line != lines.end(); ++line) {
            const bool mine = line->ends_with(" " + n) && !line->starts_with("ended");
            if (mine) {
                EXPECT_TRUE(line >= started && line < ended) << *line;
            }
        }
    }
}

// A stop ends the running sources as stopped and starts no other; the summary tells which
// never started.
TEST(Runner, AStopEndsTheRunningSourcesAndStartsNoOther) {
    HeldWork held;
    auto events = std::make_shared<EventLog>();
    jobs::Runner runner(held.work());
    runner.start(numbered_sources(5), {}, events, 2);
    ASSERT_TRUE(test_support::wait_until([&] { return held.running == 2; }, 10s));
    runner.stop();
    runner.wait();
    auto summary = events->summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->stop_requested);
    int stopped = 0, never_started = 0;
    for (const auto& outcome : summary->outcomes) {
        if (!outcome)
            ++never_started;
        else if (std::holds_alternative<jobs::Stopped>(*outcome))
            ++stopped;
    }
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(never_started, 3);
}

// A source withdrawn before its turn never runs and is no part of the batch's end; one that has
// started cannot be withdrawn.
TEST(Runner, AWithdrawnSourceNeverRunsAndTheSummaryLeavesItOut) {
    HeldWork held;
    auto events = std::make_shared<EventLog>();
    jobs::Runner runner(held.work());
    runner.start(numbered_sources(4), {}, events, 1);
    ASSERT_TRUE(test_support::wait_until([&] { return held.running == 1; }, 10s));
    EXPECT_FALSE(runner.withdraw(0));
    EXPECT_TRUE(runner.withdraw(2));
    EXPECT_FALSE(runner.withdraw(2));
    EXPECT_FALSE(runner.withdraw(9));
    held.released = true;
    runner.wait();
    const auto lines = events->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "started 2"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ended 3 converted"), 1);
    auto summary = events->summary();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->sources.size(), 3u);
    EXPECT_EQ(summary->sources[2].text, "clip3.mp4");
    EXPECT_TRUE(summary->all_converted());
}

// What the work throws is that source's failure, with its message; the batch goes on.
TEST(Runner, AFailureOfOneSourceIsItsOwnAndTheBatchGoesOn) {
    HeldWork held;
    held.released = true;
    auto events = std::make_shared<EventLog>();
    jobs::Runner runner(held.work());
    runner.start({sources::Source::file("good.mp4"), sources::Source::file("bad.mp4"),
                  sources::Source::file("ok.mp4")},
                 {}, events, 1);
    runner.wait();
    auto summary = events->summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count_converted(), 2u);
    ASSERT_TRUE(summary->outcomes[1]);
    const auto* failed = std::get_if<jobs::Failed>(&*summary->outcomes[1]);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.message, "no such thing");
}

// A batch started while an earlier one still stops waits for it, and says so.
TEST(Runner, ABatchWaitsForTheEarlierOneToEnd) {
    HeldWork first_work;
    std::atomic<bool> second_ran_early{false};
    jobs::Runner runner([&](const sources::Source& source, const jobs::Settings& settings,
                            jobs::SourceReport& report, std::stop_token stop) -> jobs::SourceOutcome {
        if (source.text == "second.mp4") {
            if (first_work.running > 0) second_ran_early = true;
            return jobs::Converted{source.text, {}};
        }
        auto outcome = first_work.work()(source, settings, report, {});  // ignores the stop for a while
        (void)stop;
        return outcome;
    });
    auto first = std::make_shared<EventLog>(), second = std::make_shared<EventLog>();
    runner.start({sources::Source::file("first.mp4")}, {}, first);
    ASSERT_TRUE(test_support::wait_until([&] { return first_work.running == 1; }, 10s));
    runner.stop();
    runner.start({sources::Source::file("second.mp4")}, {}, second);
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            auto lines = second->lines();
            return !lines.empty() && lines.front() == "waiting";
        },
        10s));
    first_work.released = true;
    runner.wait();
    EXPECT_FALSE(second_ran_early);
    EXPECT_EQ(second->lines().back(), "batch ended");
    ASSERT_TRUE(second->summary());
    EXPECT_TRUE(second->summary()->all_converted());
}

// The most virtual memory this process has had, in KiB: each thread's stack counts while it
// lives.
long peak_virtual_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmPeak:")) return std::stol(line.substr(7));
    return -1;
}

// A batch of no sources ends at once with an empty summary, and starts no thread for a
// source: not one for every thread the system would give.
TEST(Runner, AnEmptyBatchEndsAtOnce) {
    const long peak_before = peak_virtual_kib();
    ASSERT_GT(peak_before, 0);
    std::atomic<int> worked{0};
    auto events = std::make_shared<EventLog>();
    jobs::Runner runner([&](const sources::Source&, const jobs::Settings&, jobs::SourceReport&,
                            std::stop_token) -> jobs::SourceOutcome {
        ++worked;
        return jobs::Stopped{};
    });
    runner.start({}, {}, events, 4);
    ASSERT_TRUE(test_support::wait_until([&] { return runner.idle(); }, 10s)) << "the batch never ended";
    EXPECT_EQ(events->lines(), std::vector<std::string>{"batch ended"});
    auto summary = events->summary();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->sources.empty());
    EXPECT_TRUE(summary->outcomes.empty());
    EXPECT_FALSE(summary->stop_requested);
    EXPECT_EQ(worked.load(), 0);
    // A thread costs its stack (8 MiB by default) and may cost a malloc arena (64 MiB): a
    // dozen at most, where starting threads until the system refuses one costs hundreds of GiB.
    EXPECT_LT(peak_virtual_kib() - peak_before, 1024 * 1024) << "threads were started for nothing";
}

// Each batch leaves the logs folder with the newest 50 logs of earlier runs at most.
TEST(Runner, ABatchLeavesTheNewestFiftyLogs) {
    test_support::TempDir state;
    test_support::ScopedEnv state_home("XDG_STATE_HOME", state.path());
    std::filesystem::create_directories(job_log::logs_folder());
    for (int i = 0; i < 55; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "20240101-0000%02d-aB3dE6-clip.mp4.log", i);
        test_support::write_file(job_log::logs_folder() / name, "ffmpeg said something\n");
    }
    HeldWork held;
    held.released = true;
    jobs::Runner runner(held.work());
    runner.start(numbered_sources(1), {}, std::make_shared<EventLog>());
    runner.wait();
    EXPECT_EQ(test_support::list_dir(job_log::logs_folder()).size(), job_log::KEPT_LOGS);
}

}  // namespace

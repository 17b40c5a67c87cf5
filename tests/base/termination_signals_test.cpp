// SPDX-License-Identifier: GPL-3.0-or-later
// Real signals sent to this test program, and a real pipe whose reader leaves.
#include "base/termination_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support.h"

using namespace std::chrono_literals;

namespace {

// The signals blocked for the test, and this thread's mask as it was afterwards. Every signal a
// test sends is taken before then, or unblocking it would end the test program.
class TerminationSignals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before_), 0);
        termination_signals::block();
    }
    void TearDown() override {
        sigset_t pending;
        sigpending(&pending);
        for (int number : termination_signals::WATCHED)
            ASSERT_NE(sigismember(&pending, number), 1) << strsignal(number) << " left pending";
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

    // Records what a watch tells, from its thread.
    struct Heard {
        std::mutex mutex;
        std::vector<int> signals;
        std::vector<std::thread::id> threads;
        std::atomic<int> readers_gone{0};

        void signal(int number) {
            std::lock_guard lock(mutex);
            signals.push_back(number);
            threads.push_back(std::this_thread::get_id());
        }
        size_t count() {
            std::lock_guard lock(mutex);
            return signals.size();
        }
    };

    sigset_t before_;
};

TEST_F(TerminationSignals, EachOneSentToTheProgramReachesTheCallbackOnTheWatchingThread) {
    Heard heard;
    {
        termination_signals::Watch watch([&](int number) { heard.signal(number); });
        for (size_t i = 0; i < std::size(termination_signals::WATCHED); ++i) {
            const int number = termination_signals::WATCHED[i];
            ASSERT_EQ(::kill(::getpid(), number), 0);
            ASSERT_TRUE(test_support::wait_until([&] { return heard.count() == i + 1; }, 5s))
                << strsignal(number) << " was not told";
        }
    }
    EXPECT_EQ(heard.signals, (std::vector<int>{SIGINT, SIGTERM, SIGHUP}));
    for (auto id : heard.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// The window's start-up watch ends before its later one begins: a signal in between waits for
// the later one instead of being lost or ending the program.
TEST_F(TerminationSignals, OneThatArrivesBetweenTwoWatchesIsToldToTheNext) {
    Heard heard;
    {
        termination_signals::Watch first([&](int number) { heard.signal(number); });
    }
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    sigset_t pending;
    sigpending(&pending);
    ASSERT_EQ(sigismember(&pending, SIGTERM), 1);
    EXPECT_EQ(heard.count(), 0u);

    termination_signals::Watch second([&](int number) { heard.signal(number); });
    ASSERT_TRUE(test_support::wait_until([&] { return heard.count() == 1; }, 5s));
    EXPECT_EQ(heard.signals, std::vector<int>{SIGTERM});
}

// As `| head` leaves: told once, without writing to the pipe, and never for an output whose
// reader stays.
TEST_F(TerminationSignals, AReaderThatLeavesIsToldOnceWithoutAWrite) {
    for (bool reader_leaves : {false, true}) {
        SCOPED_TRACE(reader_leaves ? "the reader leaves" : "the reader stays");
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        base::UniqueFd reader(pipe_ends[0]), writer(pipe_ends[1]);
        Heard heard;
        termination_signals::Watch watch([&](int number) { heard.signal(number); }, writer.get(),
                                         [&] { ++heard.readers_gone; });
        if (reader_leaves) reader.reset();
        const bool told = test_support::wait_until([&] { return heard.readers_gone > 0; }, 1s);
        EXPECT_EQ(told, reader_leaves);
        // Still watching the signals, and no second word of the reader.
        ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
        ASSERT_TRUE(test_support::wait_until([&] { return heard.count() == 1; }, 5s));
        EXPECT_EQ(heard.readers_gone, reader_leaves ? 1 : 0);
    }
}

// Unblocked, a signal would end the program before the watch saw it.
TEST_F(TerminationSignals, AWatchInAThreadThatDidNotBlockThemIsRefused) {
    bool refused = false;
    std::thread unblocked([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        try {
            termination_signals::Watch watch([](int) {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    unblocked.join();
    EXPECT_TRUE(refused);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The signals that ask a program to end (Ctrl+C, kill, a terminal or session that closes),
// taken in by a thread of their own instead of a signal handler, so that a program can end in
// order: both programs block them first thing and then watch them here.
#pragma once

#include <csignal>
#include <functional>
#include <thread>

#include "base/unique_fd.h"

namespace termination_signals {

inline constexpr int WATCHED[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks them in the calling thread. Called first in main(), before any thread exists, so that
// every thread inherits the mask: none of them ends the program the default way, and each one
// that arrives waits, pending, until a Watch takes it.
void block();

// While it lives, calls on_signal with the signal's number, on a thread of its own, for each of
// them that arrives or was pending. Given an output (a pipe or socket the program writes to), it
// also calls on_reader_gone once when the reader of that output goes away (`| head`), at once
// rather than at the next write. The destructor wakes the thread without delay and waits for
// it; a signal that comes after stays pending for the next Watch.
class Watch {
public:
    // Throws std::logic_error when the calling thread has not blocked the signals (a signal
    // would end the program before the watch sees it), std::system_error when the watch cannot
    // be set up.
    explicit Watch(std::function<void(int)> on_signal, int output = -1,
                   std::function<void()> on_reader_gone = {});
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    void run(int output) const;

    std::function<void(int)> on_signal_;
    std::function<void()> on_reader_gone_;
    base::UniqueFd signals_;
    base::UniqueFd wake_;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace termination_signals

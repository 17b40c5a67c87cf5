// SPDX-License-Identifier: GPL-3.0-or-later
// Waits for the window: the event loop runs while the condition is polled, so queued calls,
// timers and X events are carried out meanwhile.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <chrono>
#include <functional>

#include "support.h"

namespace gui_wait {

// A whole job on a sample, with slack for the sanitizers on a loaded machine.
inline constexpr std::chrono::seconds JOB_LIMIT{120};
// A hang check, not a timing: a stop of running jobs and their ffmpeg takes up to about 3 s; the
// rest is slack for a loaded machine.
inline constexpr std::chrono::seconds PROMPT_END{10};
// A hang check too: the window alone, with no job to stop, ends within a second; the rest is
// slack for a loaded machine.
inline constexpr std::chrono::seconds PROMPT_CLOSE{2};

// False when the condition never held in time. Callers check it.
inline bool until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return test_support::wait_until(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        timeout, std::chrono::milliseconds(5));
}

// False when the process could not be started.
inline bool until_started(QProcess& process, std::chrono::milliseconds timeout) {
    return until([&] { return process.state() != QProcess::Starting; }, timeout) &&
           process.state() == QProcess::Running;
}

// False when the process is still running.
inline bool until_ended(QProcess& process, std::chrono::milliseconds timeout) {
    return until([&] { return process.state() == QProcess::NotRunning; }, timeout);
}

}  // namespace gui_wait

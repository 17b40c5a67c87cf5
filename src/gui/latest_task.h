// SPDX-License-Identifier: GPL-3.0-or-later
// Work for the window done on a thread of its own, the newest request only: a newer request
// stops the older one, whose result is never shown. What the work gives back runs on the thread
// that made the task.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace gui {

class LatestTask : public QObject {
public:
    // Runs on the task's thread; what it returns runs on the GUI thread, unless a newer request
    // came meanwhile.
    using Work = std::function<std::function<void()>(std::stop_token)>;

    LatestTask() = default;
    // Stops the work in progress and waits for the thread.
    ~LatestTask() override;
    LatestTask(const LatestTask&) = delete;
    LatestTask& operator=(const LatestTask&) = delete;

    void run(Work work);

private:
    struct Request {
        std::uint64_t id = 0;
        Work work;
        std::stop_token stop;
    };
    void serve(std::stop_token closing);

    std::uint64_t latest_ = 0;  // GUI thread only
    std::stop_source current_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Request> pending_;  // under mutex_
    std::jthread thread_;             // last: it ends before the rest goes
};

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/latest_task.h"

#include <QMetaObject>
#include <utility>

namespace gui {

// Passes requests from the GUI thread to one worker through a single slot under mutex_, so a
// request not yet taken is replaced by the next one, and posts results back as queued calls.
LatestTask::~LatestTask() {
    current_.request_stop();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void LatestTask::run(Work work) {
    current_.request_stop();
    current_ = std::stop_source();
    {
        std::lock_guard lock(mutex_);
        pending_ = Request{++latest_, std::move(work), current_.get_token()};
    }
    // Started on first use, so that a window that never asks pays nothing.
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token closing) { serve(closing); });
    wake_.notify_one();
}

void LatestTask::serve(std::stop_token closing) {
    while (true) {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, closing, [this] { return pending_.has_value(); })) return;
            std::swap(request, pending_);
        }
        std::function<void()> done = request->work(request->stop);
        if (request->stop.stop_requested() || !done) continue;
        QMetaObject::invokeMethod(
            this,
            [this, id = request->id, done = std::move(done)] {
                // A newer run() can come after the stop check in serve() but before this queued
                // call, so the id is compared again: result 4 is dropped once latest_ is 5.
                if (id == latest_) done();
            },
            Qt::QueuedConnection);
    }
}

}  // namespace gui

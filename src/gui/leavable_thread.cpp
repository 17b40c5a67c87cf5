// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/leavable_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace gui {

namespace {

// Runs work on a thread that its owner joins if it ends within PATIENCE and detaches otherwise;
// the shared Ending outlives the owner, and left_running counts the detached threads still at
// work.
std::atomic<int> left_running{0};

}  // namespace

struct LeavableThread::Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // under mutex
    bool left = false;  // under mutex
};

LeavableThread::LeavableThread(std::function<void(std::stop_token)> work)
    : ending_(std::make_shared<Ending>()) {
    thread_ = std::thread([ending = ending_, stop = stop_.get_token(), work = std::move(work)]() mutable {
        // Whatever the work holds goes before the thread counts as ended.
        std::exchange(work, {})(stop);
        std::lock_guard lock(ending->mutex);
        ending->done = true;
        // The destructor sets left under the same mutex, so either it sees done and joins, or this
        // thread sees left and takes its count back.
        if (ending->left) --left_running;
        ending->ended.notify_all();
    });
}

LeavableThread::~LeavableThread() {
    stop_.request_stop();
    std::unique_lock lock(ending_->mutex);
    if (ending_->ended.wait_for(lock, PATIENCE, [this] { return ending_->done; })) {
        lock.unlock();
        thread_.join();
        return;
    }
    ending_->left = true;
    ++left_running;
    thread_.detach();
}

bool threads_left_running() { return left_running > 0; }

}  // namespace gui

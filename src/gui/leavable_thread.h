// SPDX-License-Identifier: GPL-3.0-or-later
// A thread its owner waits for only briefly when it goes. A read inside FFmpeg's libraries cannot
// be interrupted half-way (one large picture takes seconds to decode), and the window must not
// wait for it to end: past a short wait the thread is left to finish alone. What its work uses
// it owns a share of, never its owner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace gui {

class LeavableThread {
public:
    // How long the owner waits for the thread to end before leaving it: a thread that only waits
    // for work ends well within it.
    static constexpr std::chrono::milliseconds PATIENCE{200};

    // Starts `work` on the thread; its token asks it to stop when the owner goes.
    explicit LeavableThread(std::function<void(std::stop_token)> work);
    // Asks the work to stop and waits for it up to PATIENCE; then leaves it running.
    ~LeavableThread();
    LeavableThread(const LeavableThread&) = delete;
    LeavableThread& operator=(const LeavableThread&) = delete;

private:
    struct Ending;
    std::shared_ptr<Ending> ending_;
    std::stop_source stop_;
    std::thread thread_;
};

// True while a thread that was left is still running. The process must then end without its
// static objects' destructors, which would go from under it.
bool threads_left_running();

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
// Runs batches of sources on threads it owns: at most `parallel` sources of a batch at once,
// and one batch after another. Observers hear of everything through typed events; stopping
// asks every running program to stop and the destructor waits for the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_events.h"
#include "jobs/pipeline.h"
#include "media/sources.h"

namespace jobs {

// The work on one source; the pipeline's by default.
using Work =
    std::function<SourceOutcome(const sources::Source&, const Settings&, SourceReport&, std::stop_token)>;

class Runner {
public:
    explicit Runner(Work work = {});
    // Stops every batch and waits for its threads.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts a batch on a thread of its own. It begins once every earlier batch has ended, so
    // a new batch never runs beside one that is still stopping. Throws std::system_error when
    // no thread can be had; nothing has started then.
    void start(std::vector<sources::Source> sources, Settings settings, std::shared_ptr<Observer> observer,
               size_t parallel = 1);
    // Any thread: asks every batch to stop; running programs get the stop signal at once and
    // sources not yet started never start.
    void stop();
    // Any thread: takes the source at `index` out of the newest batch, when it has not started.
    // It runs no work and has no events; the batch's summary leaves it out. False when it has
    // started already, or there is no such source.
    bool withdraw(size_t index);
    // Until every batch started so far has ended.
    void wait();
    bool idle() const;

private:
    struct Batch;
    void run_batch(std::stop_token stop, Batch& batch, std::shared_ptr<Batch> previous);
    void run_sources(std::stop_token stop, Batch& batch);
    SourceOutcome run_source(std::stop_token stop, Batch& batch, size_t index);
    void forget_ended_batches();

    Work work_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Batch>> batches_;  // under mutex_
};

}  // namespace jobs

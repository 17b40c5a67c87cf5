// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_runner.h"

#include <atomic>
#include <exception>
#include <system_error>

#include "jobs/job_log.h"
#include "jobs/pipeline.h"

namespace jobs {

struct Runner::Batch {
    std::vector<sources::Source> sources;
    Settings settings;
    std::shared_ptr<Observer> observer;
    size_t parallel = 1;
    std::atomic<size_t> next{0};
    std::vector<std::optional<SourceOutcome>> outcomes;  // each written by the one thread that ran it
    // Each source is taken once: by a worker that runs it, or by a withdrawal.
    enum Claim : int { open, running, withdrawn };
    std::unique_ptr<std::atomic<int>[]> claims;

    bool claim(size_t index, Claim by) {
        int expected = open;
        return claims[index].compare_exchange_strong(expected, by);
    }
    // What ran, or never started after a stop: the withdrawn sources are no part of it.
    Summary summary(bool stop_requested) const {
        Summary summary{{}, {}, stop_requested};
        for (size_t i = 0; i < sources.size(); ++i) {
            if (claims[i].load() == withdrawn) continue;
            summary.sources.push_back(sources[i]);
            summary.outcomes.push_back(outcomes[i]);
        }
        return summary;
    }

    std::mutex mutex;
    std::condition_variable_any ended_changed;
    bool ended = false;  // under mutex
    std::jthread thread;

    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_changed.notify_all();
    }
    // False when stopped first.
    bool wait_until_ended(std::stop_token stop) {
        std::unique_lock lock(mutex);
        return ended_changed.wait(lock, stop, [this] { return ended; });
    }
    bool has_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
};

namespace {

class ObserverReport : public SourceReport {
public:
    ObserverReport(Observer& observer, size_t index) : observer_(observer), index_(index) {}
    void stage(Stage stage, bool measurable) override { observer_.stage_changed(index_, stage, measurable); }
    void progress(const Progress& progress) override { observer_.progress(index_, progress); }
    void measured(double seconds) override { observer_.source_measured(index_, seconds); }
    void said(const Said& said) override { observer_.said(index_, said); }

private:
    Observer& observer_;
    size_t index_;
};

}  // namespace

Runner::Runner(Work work) : work_(work ? std::move(work) : Work(pipeline::convert_source)) {}

Runner::~Runner() {
    stop();
    wait();
}

void Runner::start(std::vector<sources::Source> sources, Settings settings,
                   std::shared_ptr<Observer> observer, size_t parallel) {
    auto batch = std::make_shared<Batch>();
    batch->sources = std::move(sources);
    batch->settings = std::move(settings);
    for (const auto& source : batch->sources)
        if (source.kind == sources::Source::Kind::file)
            for (const auto& id : ownership::ids_at(source.text))
                batch->settings.sources_in_use.push_back(id);
    batch->observer = std::move(observer);
    batch->parallel = std::max<size_t>(parallel, 1);
    batch->outcomes.resize(batch->sources.size());
    batch->claims = std::make_unique<std::atomic<int>[]>(batch->sources.size());
    std::lock_guard lock(mutex_);
    std::shared_ptr<Batch> previous = batches_.empty() ? nullptr : batches_.back();
    batch->thread = std::jthread(
        [this, batch = batch.get(), previous](std::stop_token stop) { run_batch(stop, *batch, previous); });
    batches_.push_back(std::move(batch));
}

void Runner::stop() {
    std::lock_guard lock(mutex_);
    for (auto& batch : batches_) batch->thread.request_stop();
}

bool Runner::withdraw(size_t index) {
    std::lock_guard lock(mutex_);
    if (batches_.empty()) return false;
    Batch& batch = *batches_.back();
    return index < batch.sources.size() && batch.claim(index, Batch::withdrawn);
}

void Runner::wait() {
    std::vector<std::shared_ptr<Batch>> batches;
    {
        std::lock_guard lock(mutex_);
        batches = batches_;
    }
    for (auto& batch : batches)
        if (batch->thread.joinable() && batch->thread.get_id() != std::this_thread::get_id())
            batch->thread.join();
    forget_ended_batches();
}

bool Runner::idle() const {
    std::lock_guard lock(mutex_);
    for (const auto& batch : batches_)
        if (!batch->has_ended()) return false;
    return true;
}

void Runner::forget_ended_batches() {
    std::lock_guard lock(mutex_);
    // The newest stays, so the next batch can wait for it.
    for (size_t i = 0; i + 1 < batches_.size();) {
        if (batches_[i]->has_ended() && !batches_[i]->thread.joinable()) {
            batches_.erase(batches_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void Runner::run_batch(std::stop_token stop, Batch& batch, std::shared_ptr<Batch> previous) {
    if (previous && !previous->has_ended()) {
        batch.observer->batch_waiting();
        previous->wait_until_ended(stop);
    }
    previous.reset();
    if (!stop.stop_requested()) run_sources(stop, batch);
    const Summary summary = batch.summary(stop.stop_requested());
    try {
        batch.observer->batch_ended(summary);
    } catch (...) {
        // An observer's failure must not keep the batch from ending.
    }
    // Here rather than at start-up: the logs of the batches before stay within bounds, and no
    // program waits for it before its first picture. A dry run leaves every file as it was.
    if (!batch.settings.plan_only) job_log::prune_logs(job_log::logs_folder());
    batch.mark_ended();
}

void Runner::run_sources(std::stop_token stop, Batch& batch) {
    auto work_through = [this, &batch, stop] {
        while (!stop.stop_requested()) {
            const size_t index = batch.next++;
            if (index >= batch.sources.size()) return;
            if (!batch.claim(index, Batch::running)) continue;
            batch.outcomes[index] = run_source(stop, batch, index);
            batch.observer->source_ended(index, *batch.outcomes[index]);
        }
    };
    // This thread is one of the workers; an empty batch needs none.
    const size_t workers_wanted = std::min(batch.parallel, batch.sources.size());
    std::vector<std::jthread> workers;
    for (size_t i = 1; i < workers_wanted; ++i) {
        try {
            workers.emplace_back(work_through);
        } catch (const std::system_error&) {
            break;  // fewer at once, no fewer converted
        }
    }
    work_through();
}

SourceOutcome Runner::run_source(std::stop_token stop, Batch& batch, size_t index) {
    batch.observer->source_started(index);
    ObserverReport report(*batch.observer, index);
    SourceOutcome outcome;
    try {
        outcome = work_(batch.sources[index], batch.settings, report, stop);
    } catch (const std::exception& e) {
        outcome = Failed{{media::FailureKind::internal, e.what()}, {}, {}, {}};
    } catch (...) {
        outcome = Failed{{media::FailureKind::internal, "Unknown error"}, {}, {}, {}};
    }
    // A failure that follows a stop request is the stop's doing.
    if (stop.stop_requested() && std::holds_alternative<Failed>(outcome)) outcome = Stopped{};
    return outcome;
}

}  // namespace jobs

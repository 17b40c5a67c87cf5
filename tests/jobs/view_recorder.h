// SPDX-License-Identifier: GPL-3.0-or-later
// Follows a batch as the window does: every event moves a job view, and each change of what
// the window would show is recorded as one line ("status:...", "bar:0.5", "anim:start",
// "text:42 %", "convert:on", "notify:...", "success:...", "error:..."). Thread-safe: the
// runner's threads call it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job_events.h"
#include "jobs/job_view.h"

namespace test_support {

class ViewRecorder : public jobs::Observer {
public:
    // As Convert does before the batch starts.
    void started(std::vector<sources::Source> sources, const std::string& output_dir);
    void cancel_requested();

    void batch_waiting() override;
    void stage_changed(size_t index, jobs::Stage stage, bool measurable) override;
    void source_measured(size_t index, double seconds) override;
    void progress(size_t index, const jobs::Progress& progress) override;
    void source_ended(size_t index, const jobs::SourceOutcome& outcome) override;
    void batch_ended(const jobs::Summary& summary) override;

    std::vector<std::string> lines() const;
    std::vector<double> bar_values() const;
    std::string bar_text() const;
    jobs::ViewState state() const;
    bool ended() const;
    std::optional<jobs::Summary> summary() const;

private:
    template <typename Change>
    void apply(Change change);
    void record_changes();  // under mutex_

    mutable std::mutex mutex_;
    jobs::JobView view_;
    jobs::ViewState shown_;
    std::vector<std::string> lines_;
    std::vector<double> bar_values_;
    std::optional<jobs::Summary> summary_;
};

// The lines other than the bar's texts.
std::vector<std::string> without_texts(std::vector<std::string> lines);
// The bar's texts, in order.
std::vector<std::string> texts_of(const std::vector<std::string>& lines);

}  // namespace test_support

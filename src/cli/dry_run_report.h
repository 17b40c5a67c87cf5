// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's view of a dry run: each source's lines on standard output, in the sources'
// order, each source's as soon as it and every source before it have been planned. Nothing the
// work says on the way is shown: a dry run tells only what a run would do.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "jobs/job_events.h"

namespace dry_run {

class Report : public jobs::Observer {
public:
    // With json, each source is one JSON object (as --json gives a run's) instead of its lines.
    // On a terminal, a status line says how far the dry run is.
    explicit Report(std::vector<sources::Source> sources, bool json = false, bool terminal = false);

    void source_ended(size_t index, const jobs::SourceOutcome& outcome) override;
    void batch_ended(const jobs::Summary& summary) override;

    // Once the batch has ended.
    std::optional<jobs::Summary> summary() const;

private:
    void tell_the_next_ones();  // under mutex_
    void show_how_far() const;  // under mutex_

    const std::vector<sources::Source> sources_;
    const bool json_;
    const bool terminal_;
    mutable std::mutex mutex_;
    std::vector<std::optional<jobs::SourceOutcome>> ended_;  // under mutex_
    size_t told_ = 0;                                        // under mutex_: sources told so far
    bool stopped_ = false;                                   // under mutex_: a source was stopped
    std::optional<jobs::Summary> summary_;                   // under mutex_
};

}  // namespace dry_run

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_events.h"

#include <algorithm>

namespace jobs {

namespace {

// Tests that a slot is filled before reading it, because a source that never started after a stop
// leaves its slot empty. Stopped and Planned outcomes add to none of the three counts below.
template <typename Kind>
size_t count_of(const Summary& summary) {
    return static_cast<size_t>(
        std::count_if(summary.outcomes.begin(), summary.outcomes.end(),
                      [](const auto& o) { return o && std::holds_alternative<Kind>(*o); }));
}

}  // namespace

size_t Summary::count_converted() const { return count_of<Converted>(*this); }
size_t Summary::count_failed() const { return count_of<Failed>(*this); }
size_t Summary::count_skipped() const { return count_of<Skipped>(*this); }

}  // namespace jobs

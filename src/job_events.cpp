/*
 * Turns a job's progress figures into one line of text, leaving out those that are absent, and
 * counts the outcomes in a summary by their kind.
 */
#include "job_events.h"

#include <algorithm>
#include <cmath>

#include "progress.h"

namespace jobs {

std::string progress_text(const Progress& progress) {
    std::vector<std::string> parts;
    if (progress.fraction) parts.push_back(progress::percent_text(*progress.fraction));
    if (progress.speed) parts.push_back(progress::speed_text(*progress.speed));
    // Time left is shown only beside a percentage, and less than a second is raised to 1.
    if (progress.fraction && progress.seconds_left)
        parts.push_back("about " + progress::clock_text(std::max(*progress.seconds_left, 1.0)) + " left");
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " · ") + part;
    return text;
}

namespace {

template <typename Kind>
size_t count_of(const Summary& summary) {
    // An entry without an outcome counts as neither kind; testing it first keeps the dereference
    // valid.
    return static_cast<size_t>(
        std::count_if(summary.outcomes.begin(), summary.outcomes.end(),
                      [](const auto& o) { return o && std::holds_alternative<Kind>(*o); }));
}

}  // namespace

size_t Summary::count_converted() const { return count_of<Converted>(*this); }
size_t Summary::count_failed() const { return count_of<Failed>(*this); }

}  // namespace jobs

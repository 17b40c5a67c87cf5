// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/dry_run_report.h"

#include "base/console.h"
#include "cli/console_report.h"
#include "jobs/dry_run.h"

namespace dry_run {

Report::Report(std::vector<sources::Source> sources, bool json, bool terminal)
    : sources_(std::move(sources)), json_(json), terminal_(terminal), ended_(sources_.size()) {
    show_how_far();
}

// A card of thousands of clips takes a while: the terminal is told how far it is meanwhile.
void Report::show_how_far() const {
    if (!terminal_) return;
    if (told_ == sources_.size() || stopped_) {
        console::set_status_line("");
        return;
    }
    console::set_status_line("Dry run: " + std::to_string(told_) + " of " + std::to_string(sources_.size()) +
                             " sources planned...");
}

// After a stop the plans told so far stand, and no more are told: the rest were not all worked
// out.
void Report::tell_the_next_ones() {
    for (; told_ < ended_.size() && ended_[told_] && !stopped_; ++told_) {
        const jobs::SourceOutcome& outcome = *ended_[told_];
        if (std::holds_alternative<jobs::Stopped>(outcome)) {
            stopped_ = true;
            return;
        }
        if (json_) {
            console::result(jobs::json_line(sources_[told_], outcome, 0));
            continue;
        }
        for (const auto& line : describe(sources_[told_], outcome)) console::result(line);
    }
}

void Report::source_ended(size_t index, const jobs::SourceOutcome& outcome) {
    std::lock_guard lock(mutex_);
    ended_[index] = outcome;
    tell_the_next_ones();
    show_how_far();
}

void Report::batch_ended(const jobs::Summary& summary) {
    std::lock_guard lock(mutex_);
    summary_ = summary;
    if (terminal_) console::set_status_line("");
}

std::optional<jobs::Summary> Report::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace dry_run

// SPDX-License-Identifier: GPL-3.0-or-later
// What a running batch tells its observers: typed events, from which each front end makes what
// it shows. Nothing here is text meant for a user, except the failures' own messages and the
// lines of the check of a written file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jobs/progress.h"
#include "jobs/said.h"
#include "media/failure.h"
#include "media/media_info.h"
#include "media/plan.h"
#include "media/sources.h"

namespace jobs {

enum class Stage { downloading, analysing, converting, verifying };

using progress::Progress;

struct Converted {
    std::filesystem::path output;
    std::vector<Warning> warnings;   // one for each fault: damage, a mismatch found by the check
    std::filesystem::path log = {};  // this source's own log; empty when it has none
};

struct Failed {
    media::Failure failure;
    std::filesystem::path log;  // this source's own log; empty when it has none
    // Its last lines, each with its ending; of a failed encode, what ffmpeg said last, kept as it
    // ran, as the log's end would hold it.
    std::vector<std::string> log_tail;
    // The cause in our own words, where the log's last lines would pass for it and mislead.
    std::optional<std::string> cause;
};

struct Stopped {
    std::optional<std::filesystem::path> kept_partial;
};

// Converted by an earlier run: an output made from this very source is already there; or
// another run is converting it into the same folder now.
struct Skipped {
    enum class Why { converted_before, being_converted };
    std::filesystem::path existing;  // the earlier output, or the ".part" the other run writes
    Why why = Why::converted_before;
};

// How far a dry run takes a source: the output it would make and how, with nothing written. An
// address is not fetched, so all that is known of it is that it would be downloaded first.
struct Planned {
    struct Decided {
        std::filesystem::path output;  // the name the output would take now
        media::MediaInfo info;
        plan::Plan plan;
    };
    std::optional<Decided> decided;  // nothing for an address
};

using SourceOutcome = std::variant<Converted, Failed, Stopped, Skipped, Planned>;

struct Summary {
    std::vector<sources::Source> sources;
    // One per source, in the order given; empty for a source that never started after a stop.
    std::vector<std::optional<SourceOutcome>> outcomes;
    bool stop_requested = false;

    size_t count_converted() const;
    size_t count_failed() const;
    size_t count_skipped() const;
    // Every source converted, now or by an earlier run.
    bool all_converted() const { return count_converted() + count_skipped() == sources.size(); }
};

// Called on the runner's threads, several at once when sources run side by side: an observer
// that needs a thread of its own hands the event over itself and never blocks for long.
class Observer {
public:
    virtual ~Observer() = default;
    // The batch waits for an earlier one that is still stopping.
    virtual void batch_waiting() {}
    virtual void source_started(size_t /*index*/) {}
    // `measurable`: progress with a fraction will follow (a known duration, or a download).
    virtual void stage_changed(size_t /*index*/, Stage /*stage*/, bool /*measurable*/) {}
    // Its media time, once its analysis has found a positive one.
    virtual void source_measured(size_t /*index*/, double /*seconds*/) {}
    virtual void progress(size_t /*index*/, const Progress& /*progress*/) {}
    // Something the user should read, in the order the work said it.
    virtual void said(size_t /*index*/, const Said& /*said*/) {}
    virtual void source_ended(size_t /*index*/, const SourceOutcome& /*outcome*/) {}
    // Always the last event of a batch, exactly once.
    virtual void batch_ended(const Summary& /*summary*/) {}
};

}  // namespace jobs

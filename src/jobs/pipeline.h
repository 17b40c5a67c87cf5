// SPDX-License-Identifier: GPL-3.0-or-later
// One source from start to end: fetch, probe, plan, command, run, verify. Each stage is a value
// in and a value out; this file strings them together, keeps the source's log and tells the
// runner where it is.
#pragma once

#include <stop_token>

#include <filesystem>
#include <set>
#include <string>

#include <optional>
#include <variant>

#include "jobs/job_events.h"
#include "media/config.h"
#include "media/fingerprint.h"
#include "media/media_info.h"
#include "media/naming.h"
#include "media/ownership.h"
#include "media/plan.h"
#include "media/quality.h"
#include "media/sources.h"

namespace jobs {

// The encoders, for a caller that asks for others than the fixed ones.
struct Codecs {
    std::string video = config::DEFAULT_VIDEO_CODEC;
    std::string audio = config::DEFAULT_AUDIO_CODEC;
};

// Fixed when a batch starts; later changes in a front end do not reach it.
struct Settings {
    std::filesystem::path output_dir;
    media::Quality quality = media::DEFAULT_QUALITY;
    bool keep_hdr = false;  // HDR stays HDR, in the download and the conversion
    std::string cookies_from_browser = "none";
    // What the outputs are for: a DNxHR .mov for editing or an MP4 for sharing.
    media::Target target = media::DEFAULT_TARGET;
    // A smaller copy: pictures taller than this are scaled down to it; nothing keeps the size.
    std::optional<int> max_height = {};
    // For sharing: each track keeps its channels instead of a downmix to stereo.
    bool keep_channels = false;
    Codecs codecs = {};
    // The caller's own names for the outputs; nothing for the target's (naming::for_target).
    std::optional<naming::Naming> naming = {};
    // A file whose output an earlier run made at the same settings (level, HDR choice, target
    // and size; known by the
    // fingerprint in it) is skipped; so is one another run is converting into the same
    // folder.
    bool skip_existing = false;
    // With skip_existing: sources converted all the same, each under a name of its own (the
    // earlier output stays). Named as the batch names them: a file's path, or an address.
    std::set<std::filesystem::path> convert_again = {};
    // A dry run: each source is taken as far as its plan and ends as Planned, or as the failure
    // a run would meet by then. Nothing is fetched, reserved or written, not even a log.
    bool plan_only = false;
    // The files of the batch's sources: whatever a record says of them, none is ever removed
    // as a leftover. Filled in when the batch starts.
    std::vector<ownership::FileId> sources_in_use = {};
};

// What the work on one source tells while it runs.
class SourceReport {
public:
    virtual ~SourceReport() = default;
    virtual void stage(Stage stage, bool measurable) = 0;
    virtual void progress(const Progress& progress) = 0;
    // The source's media time, once known.
    virtual void measured(double /*seconds*/) {}
    virtual void said(const Said& said) = 0;
};

}  // namespace jobs

namespace jobs {

// The names the batch's outputs take.
naming::Naming naming_of(const Settings& settings);

// What the fingerprint of an output made with these settings says besides its source.
fingerprint::Asked asked_of(const Settings& settings);

}  // namespace jobs

namespace pipeline {

jobs::SourceOutcome convert_source(const sources::Source& source, const jobs::Settings& settings,
                                   jobs::SourceReport& report, std::stop_token stop);

}  // namespace pipeline

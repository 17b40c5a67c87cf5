// SPDX-License-Identifier: GPL-3.0-or-later
// What a batch that skips what was converted before leaves out: a source whose output an earlier
// run made in the same folder at the same settings (known by the fingerprint in it), or that
// another run is converting there now.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "jobs/job_events.h"
#include "jobs/pipeline.h"
#include "media/sources.h"

namespace skipping {

// Whether a run with `settings` would skip this source, and the output or ".part" it would skip
// it for; what the window asks of each row before Convert. Answers as the run would (nothing
// without settings.skip_existing, nothing for a source in settings.convert_again), but for an
// address, which is known only once downloaded: nothing. It reads the source once, whole (as
// fast as the disk gives it), and the metadata of the outputs under the source's names in the
// output folder, with the libraries in the program (no ffmpeg or ffprobe is started; where the
// libraries cannot be loaded, an output's fingerprint cannot be read and nothing is skipped). It
// prints nothing and may be called on any thread, several at once; `stop` ends a long read
// early, answering nothing.
std::optional<jobs::Skipped> would_skip(const sources::Source& source, const jobs::Settings& settings,
                                        std::stop_token stop = {});

// The fingerprint an output of `input` made with `settings` carries; empty when the file cannot
// be read, or `stop` ends the read, which then skips nothing.
std::string print_of(const std::filesystem::path& input, const jobs::Settings& settings,
                     std::stop_token stop = {});

// How the metadata of earlier outputs is read: as everything else of a run (the user's ffprobe
// when named), or only by the libraries in the program.
enum class Reading { as_a_run, in_program };

// As would_skip(), for `input` (the source's file, or its download) of fingerprint `print`.
std::optional<jobs::Skipped> skipped(const sources::Source& source, const std::filesystem::path& input,
                                     const jobs::Settings& settings, const std::string& print,
                                     Reading reading, std::stop_token stop);

// The output's name before any counter: what a run tries first.
std::filesystem::path first_output_name(const std::filesystem::path& input, const sources::Source& source,
                                        const jobs::Settings& settings);

}  // namespace skipping

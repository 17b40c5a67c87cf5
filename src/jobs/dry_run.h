// SPDX-License-Identifier: GPL-3.0-or-later
// The words of a dry run: for each source, its output, the profile, picture, rate, sound, every
// change the plan makes (the lines a real run prints) and the output's size; or that it would be
// downloaded first, or why it would fail.
#pragma once

#include <string>
#include <vector>

#include "jobs/job_events.h"
#include "media/sources.h"

namespace dry_run {

// The lines for a source a dry run took as far as it could; none for one that was stopped.
std::vector<std::string> describe(const sources::Source& source, const jobs::SourceOutcome& outcome);

}  // namespace dry_run

// SPDX-License-Identifier: GPL-3.0-or-later
// What a run would do, told before any work and without writing anything: for each source, its
// output, the profile, picture, rate, sound, every change the plan makes (the lines a real run
// prints) and the output's size.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/pipeline.h"
#include "media/sources.h"

namespace dry_run {

// The lines for one source.
std::vector<std::string> describe(const sources::Source& source, const pipeline::Preview& preview);

// Works out the sources `workers` at a time and hands each source's lines to `print`, in the
// sources' order. True when every source could be converted.
bool tell(const std::vector<sources::Source>& sources, const jobs::Settings& settings, size_t workers,
          std::stop_token stop, const std::function<void(const std::string&)>& print);

}  // namespace dry_run

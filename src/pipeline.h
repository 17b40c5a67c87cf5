// One source from start to end: fetch, probe, plan, command, run, verify. Each stage is a value
// in and a value out; this file strings them together, keeps the source's log and tells the
// runner where it is.
#pragma once

#include <stop_token>

#include "job_events.h"
#include "job_runner.h"
#include "sources.h"

namespace pipeline {

jobs::SourceOutcome convert_source(const sources::Source& source, const jobs::Settings& settings,
                                   jobs::SourceReport& report, std::stop_token stop);

}  // namespace pipeline

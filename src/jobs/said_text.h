// SPDX-License-Identifier: GPL-3.0-or-later
// The words a batch's front ends show while it runs: one home for the texts that the window's
// status line and terminal and the command line's console lines share.
#pragma once

#include <cstddef>
#include <string>

#include "jobs/job_events.h"
#include "jobs/said.h"
#include "media/sources.h"

namespace jobs {

// "Converting video... (2 of 5)" for the source at index 1 of five; the status alone for a
// single source.
std::string counted(const std::string& status, size_t index, size_t count);

// What a running source's status line says, counted: "Converting clip.mp4... (2 of 4)"; an
// address, whose file is not known yet, reads "Downloading video..." or "Converting video...".
std::string running_status(Stage stage, const sources::Source& source, size_t index, size_t count);

// The console's words for a notice: one line, or several for a failure with what a program
// said.
std::string said_text(const Said& said);

// A warning of a converted file in a line: "Warning: ...".
std::string warning_text(const Warning& warning);

}  // namespace jobs

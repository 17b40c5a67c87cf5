// SPDX-License-Identifier: GPL-3.0-or-later
// The one ffmpeg command of a conversion, built from its plan.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "media/plan.h"

namespace media {

struct CommandPaths {
    std::filesystem::path input;
    // Written as given: the caller names the unfinished file it made, which ffmpeg overwrites.
    std::filesystem::path output;
};

// The program, its options, progress on standard output, the input after "-i", the streams,
// encoders, filters and tags, and the output last, with its container named.
std::vector<std::string> ffmpeg_command(const plan::Plan& plan, const CommandPaths& paths);

}  // namespace media

// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a written file holds what its plan promised: the picture, the tracks, the length.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/failure.h"
#include "media/media_info.h"
#include "media/plan.h"

namespace media {

// One "Warning: ..." line for each way the written file differs from the plan; none when it
// matches. Its length may differ from the source's by one frame: the picture's or the whole
// file's may match, since decoded audio can run past the last frame. Without check_length the
// length is left alone (when a warning already says the output is short).
std::vector<std::string> check_written(const media::MediaInfo& written, const plan::Plan& plan,
                                       bool check_length = true);

// What a written file is worth: why it is no output at all (ffprobe cannot read it, or it holds
// no video, as when an encoder says it succeeded but wrote junk), or else the warnings of
// check_written.
struct Verdict {
    std::optional<Failure> failure;
    std::vector<std::string> warnings;
};

// Probes the written file once (streams and duration, no packets) and judges it. A stop request
// gives a cancelled failure.
Verdict examine(const std::filesystem::path& written, const plan::Plan& plan, std::stop_token stop = {},
                bool check_length = true);

}  // namespace media

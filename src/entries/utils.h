// SPDX-License-Identifier: GPL-3.0-or-later
// The probing and naming entries that scripts and older callers use by these names: each is a
// thin entry into the stage that now does the work (media_info, naming).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "media/naming.h"

namespace utils {

// The ffprobe JSON document of the first video / audio stream, or nothing after printing why.
// Failures other than a missing or failing ffprobe (unparseable output, say) pass up.
std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop = {});
std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop = {});

// Seconds, or nothing after printing why.
std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop = {});
// The same without a console line; `why` receives the reason when there is no duration.
std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop = {},
                                     std::string* why = nullptr);

// The output's path for an input, as naming::output_path gives it.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = config::OUTPUT_SUFFIX,
                                 const std::string& prefix = config::OUTPUT_PREFIX,
                                 const std::string& new_extension = config::DEFAULT_CONTAINER);

}  // namespace utils

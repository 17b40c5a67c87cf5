// SPDX-License-Identifier: GPL-3.0-or-later
// One conversion of one local file into a DNxHR QuickTime file with PCM audio: the entry for
// callers that convert a single file without a batch, on top of the pipeline.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "media/config.h"

namespace converter {

struct Conversion {
    bool succeeded = false;
    std::string output_path;
    // Set when the output is clearly shorter than the source, ffmpeg met damaged data or the
    // written file is not what was planned.
    std::optional<std::string> warning = {};
};

struct Options {
    bool keep_hdr = false;  // HDR stays HDR instead of a tone-map to SDR
};

// One conversion, as convert_video below, telling where the output went and what to warn of.
Conversion convert(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER, std::stop_token stop = {},
                   const Options& options = {});

// True when ffmpeg finished the file; false after printing why for every failure handled here.
// ffmpeg writes "<output>.part", which takes the output's name only once it is whole; a failed
// run leaves nothing behind. An unknown quality level passes up as std::out_of_range; a stop
// request ends ffmpeg gracefully, keeps what it wrote as "<stem>_partial<ext>" and passes up as
// tool_runner::ToolCancelled.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER, std::stop_token stop = {});

}  // namespace converter

// SPDX-License-Identifier: GPL-3.0-or-later
// Every fixed choice of the conversion. Nothing changes these once the program has started.
#pragma once

#include <string>
#include <vector>

#include "media/profile.h"
#include "media/quality.h"

namespace config {

inline const std::string DEFAULT_VIDEO_CODEC = "dnxhd";

// The DNxHR profile of each level and size, and the pixel format of each profile, are in
// media/profile.h.
inline const std::string DEFAULT_QUALITY_LEVEL = media::quality_name(media::DEFAULT_QUALITY);
inline const std::string DEFAULT_CONTAINER = ".mov";
inline const std::string DEFAULT_AUDIO_CODEC = media::sample_format_info(media::SampleFormat::s16).codec;
inline const std::vector<std::string> FFMPEG_GLOBAL_OPTIONS = {"-hide_banner", "-loglevel", "info"};
inline const std::vector<std::string> FFPROBE_GLOBAL_OPTIONS = {"-v", "error"};

// From the environment variables of the same names, read once when the program starts.
// A variable that is set but empty counts as set.
extern const std::string FFMPEG_PATH;
extern const std::string FFPROBE_PATH;
extern const std::string YTDLP_PATH;
// FFPROBE_PATH is set: the user's ffprobe reads every file, not FFmpeg's libraries in the program.
extern const bool FFPROBE_NAMED;

// What counts as a video file in a folder given as a source, and in the file chooser's filter.
inline const std::vector<std::string> VIDEO_EXTENSIONS = {"mp4", "mov",  "mkv", "webm", "avi",
                                                          "mts", "m2ts", "mxf", "m4v",  "3gp",
                                                          "wmv", "flv",  "mpg", "mpeg", "ts"};
inline const std::string OUTPUT_SUFFIX = "_DR_compatible";
inline const std::string SHARING_SUFFIX = "_share";
inline const std::string SHARING_CONTAINER = ".mp4";
inline const std::string OUTPUT_PREFIX = "recoded_";

}  // namespace config

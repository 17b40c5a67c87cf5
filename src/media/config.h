// SPDX-License-Identifier: GPL-3.0-or-later
// Every fixed choice of the conversion. Nothing changes these once the program has started.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace config {

// Quality level -> resolution class -> DNxHR profile, both levels in their display order.
using ProfileTable = nlohmann::ordered_map<std::string, nlohmann::ordered_map<std::string, std::string>>;

inline const std::string DEFAULT_VIDEO_CODEC = "dnxhd";

inline const ProfileTable DNXHD_PROFILES = {
    {"low", {{"1080p", "dnxhr_lb"}, {"1440p", "dnxhr_sq"}}},
    {"medium", {{"1080p", "dnxhr_sq"}, {"1440p", "dnxhr_hq"}}},
    {"high", {{"1080p", "dnxhr_hq"}, {"1440p", "dnxhr_hqx"}}},
    {"archive", {{"1080p", "dnxhr_hqx"}, {"1440p", "dnxhr_444"}}},
};

inline const std::string DEFAULT_QUALITY_LEVEL = "medium";
inline const std::string DEFAULT_VIDEO_PIX_FMT = "yuv422p";
inline const std::string DEFAULT_CONTAINER = ".mov";
inline const std::string DEFAULT_AUDIO_CODEC = "pcm_s16le";
inline const std::vector<std::string> FFMPEG_GLOBAL_OPTIONS = {"-hide_banner", "-loglevel", "info"};
inline const std::vector<std::string> FFPROBE_GLOBAL_OPTIONS = {"-v", "error"};

// From the environment variables of the same names, read once when the program starts.
// A variable that is set but empty counts as set.
extern const std::string FFMPEG_PATH;
extern const std::string FFPROBE_PATH;
extern const std::string YTDLP_PATH;

// What counts as a video file in a folder given as a source, and in the file chooser's filter.
inline const std::vector<std::string> VIDEO_EXTENSIONS = {"mp4", "mov",  "mkv", "webm", "avi",
                                                          "mts", "m2ts", "mxf", "m4v",  "3gp",
                                                          "wmv", "flv",  "mpg", "mpeg", "ts"};
inline const std::string OUTPUT_SUFFIX = "_DR_compatible";
inline const std::string OUTPUT_PREFIX = "recoded_";

// The 10-bit DNxHR profiles refuse 8-bit 4:2:2 input, so these carry their own pixel format;
// every other profile uses DEFAULT_VIDEO_PIX_FMT.
inline const nlohmann::ordered_map<std::string, std::string> PROFILE_PIX_FMTS = {
    {"dnxhr_hqx", "yuv422p10le"},
    {"dnxhr_444", "yuv444p10le"},
};

const std::string& pixel_format_for(const std::string& profile);

}  // namespace config

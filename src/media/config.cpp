// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/config.h"

#include <cstdlib>

namespace config {

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

}  // namespace

const std::string FFMPEG_PATH = env_or("FFMPEG_PATH", "ffmpeg");
const std::string FFPROBE_PATH = env_or("FFPROBE_PATH", "ffprobe");
const std::string YTDLP_PATH = env_or("YTDLP_PATH", "yt-dlp");
// Asked of the environment directly, because FFPROBE_PATH holds "ffprobe" both when the variable
// is unset and when it is set to that very word.
const bool FFPROBE_NAMED = std::getenv("FFPROBE_PATH") != nullptr;

}  // namespace config

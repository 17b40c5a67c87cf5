/*
 * Takes the names of the external tools from the environment, once during static initialisation,
 * and answers lookups in the profile and pixel format tables.
 */
#include "config.h"

#include <cstdlib>
#include <stdexcept>

namespace config {

namespace {

// A variable set to an empty string still wins over the fallback, which serves only when it is
// unset.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

}  // namespace

const std::string FFMPEG_PATH = env_or("FFMPEG_PATH", "ffmpeg");
const std::string FFPROBE_PATH = env_or("FFPROBE_PATH", "ffprobe");

const std::string& dnxhr_profile(const std::string& quality_level, const std::string& resolution_class) {
    auto level = DNXHD_PROFILES.find(quality_level);
    // The level is checked first, so when both keys are unknown the error names the level.
    if (level == DNXHD_PROFILES.end())
        throw std::out_of_range("Unknown quality level '" + quality_level + "'");
    auto profile = level->second.find(resolution_class);
    if (profile == level->second.end())
        throw std::out_of_range("Unknown resolution class '" + resolution_class + "'");
    return profile->second;
}

const std::string& pixel_format_for(const std::string& profile) {
    auto it = PROFILE_PIX_FMTS.find(profile);
    return it == PROFILE_PIX_FMTS.end() ? DEFAULT_VIDEO_PIX_FMT : it->second;
}

}  // namespace config

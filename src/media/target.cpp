// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/target.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace media {

namespace {

struct NamedTarget {
    Target target;
    const char* name;
};

const NamedTarget TARGET_NAMES[] = {{Target::editing, "editing"}, {Target::sharing, "sharing"}};

// YouTube's upload recommendations ("Recommended upload encoding settings", SDR; 4K takes the
// middle of its 35-45 and 53-68 Mb/s): kb/s at 24-30 fps and at 48-60 fps, for the largest
// picture of each row. A picture goes by its area, so that a wide 1920x800
// counts as 1080p and a portrait 1080x1920 as well.
struct BitrateRow {
    int width, height;
    int standard_kbps, high_rate_kbps;
};

const BitrateRow BITRATES[] = {
    {640, 360, 1000, 1500},    {854, 480, 2500, 4000},     {1280, 720, 5000, 7500},
    {1920, 1080, 8000, 12000}, {2560, 1440, 16000, 24000}, {3840, 2160, 40000, 60000},
};

// Above this a rate is a high one (48, 50, 60 fps); 30000/1001 and 30 are not.
const double HIGH_RATE_FROM = 31;

// In the order of the quality levels.
const double FACTORS[] = {0.5, 1.0, 1.5, 2.0};

// Enough for clean stereo AAC-LC at medium (192 kb/s).
const int AUDIO_KBPS_PER_CHANNEL = 96;

// In the order of the enum. The CRF holds the quality where the picture is easy; the cap
// (the table's bitrate) holds the size where it is not. The presets keep a 1080p encode near
// real time on two cores.
const std::array<SharingCodecInfo, 2>& codecs() {
    static const std::array<SharingCodecInfo, 2> table = {{
        {"libx264", "high", "yuv420p", "h264", "High", "H.264 High", "medium", 20, 2},
        {"libx265", "main10", "yuv420p10le", "hevc", "Main 10", "H.265 Main 10", "fast", 22, 16},
    }};
    return table;
}

}  // namespace

std::optional<Target> parse_target(std::string_view name) {
    for (const auto& named : TARGET_NAMES)
        if (name == named.name) return named.target;
    return std::nullopt;
}

std::string target_name(Target target) {
    for (const auto& named : TARGET_NAMES)
        if (named.target == target) return named.name;
    return {};
}

const std::vector<int>& offered_max_heights() {
    static const std::vector<int> heights = {1080, 720};
    return heights;
}

const SharingCodecInfo& sharing_codec_info(SharingCodec codec) {
    return codecs()[static_cast<std::size_t>(codec)];
}

int table_video_kbps(int width, int height, double frame_rate) {
    const double area = static_cast<double>(width) * height;
    const BitrateRow* row = &BITRATES[std::size(BITRATES) - 1];
    for (const auto& candidate : BITRATES)
        if (area <= static_cast<double>(candidate.width) * candidate.height) {
            row = &candidate;
            break;
        }
    return frame_rate > HIGH_RATE_FROM ? row->high_rate_kbps : row->standard_kbps;
}

double bitrate_factor(Quality quality) { return FACTORS[static_cast<std::size_t>(quality)]; }

int sharing_video_kbps(int width, int height, double frame_rate, Quality quality) {
    return static_cast<int>(
        std::lround(table_video_kbps(width, height, frame_rate) * bitrate_factor(quality)));
}

int sharing_audio_kbps(int channels, Quality quality) {
    return static_cast<int>(
        std::lround(AUDIO_KBPS_PER_CHANNEL * std::max(channels, 1) * bitrate_factor(quality)));
}

}  // namespace media

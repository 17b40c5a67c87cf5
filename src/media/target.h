// SPDX-License-Identifier: GPL-3.0-or-later
// What an output is for: editing (DNxHR in a .mov, media/profile.h) or sharing (an MP4 that web
// sites and phones take). For sharing, one table each: the encoders, the bitrate by picture and
// rate, and what each quality level makes of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/quality.h"

namespace media {

enum class Target { editing, sharing };

inline constexpr Target DEFAULT_TARGET = Target::editing;

// The target a name ("editing", "sharing") stands for; nothing for any other text.
std::optional<Target> parse_target(std::string_view name);
std::string target_name(Target target);

// The sizes the menus offer for a smaller copy; nothing keeps the source's.
const std::vector<int>& offered_max_heights();

enum class SharingCodec { h264, h265 };

struct SharingCodecInfo {
    std::string encoder;         // "libx264"
    std::string ffmpeg_profile;  // after -profile:v
    std::string pixel_format;
    std::string ffprobe_codec;    // what ffprobe reads back: "h264"
    std::string ffprobe_profile;  // "High"
    std::string display_name;     // "H.264 High"
    std::string preset;
    int crf = 0;  // the quality asked below the bitrate's cap
    // The encoder refuses a picture with a side shorter than this.
    int smallest_side = 0;
};

// H.264 for SDR; H.265 Main 10 for HDR kept.
const SharingCodecInfo& sharing_codec_info(SharingCodec codec);

// The video bitrate the table gives a picture at a rate, in kb/s, before the level's factor.
int table_video_kbps(int width, int height, double frame_rate);

// What a level multiplies the table's bitrates by: 0.5, 1, 1.5, 2.
double bitrate_factor(Quality quality);

// The video cap for a picture at a rate and level, in kb/s.
int sharing_video_kbps(int width, int height, double frame_rate, Quality quality);

// An AAC track's bitrate, in kb/s: so much a channel, by the level's factor.
int sharing_audio_kbps(int channels, Quality quality);

inline constexpr int SHARING_SAMPLE_RATE = 48000;

}  // namespace media

// SPDX-License-Identifier: GPL-3.0-or-later
// The DNxHR profiles and the PCM sample formats the outputs are written in: one table each, which
// the plan, the command, the check of the written file, the size estimate and every text read.
#pragma once

#include <string>

#include "media/quality.h"

namespace media {

enum class Profile { lb, sq, hq, hqx, dnxhr_444 };

enum class Chroma { c422, c444 };

struct ProfileInfo {
    std::string ffmpeg_name;   // what the encoder takes after -profile:v: "dnxhr_hqx"
    std::string ffprobe_name;  // what ffprobe reads back from the written file: "DNXHR HQX"
    std::string display_name;  // as editors name it: "DNxHR HQX"
    int bit_depth = 8;
    Chroma chroma = Chroma::c422;
    std::string pixel_format;  // the encoder's input: the 10-bit profiles refuse 8-bit 4:2:2
    // The largest frame size this ffmpeg's encoder gave at 640x360, 1280x720, 1920x1080 and
    // 3840x2160, divided by the macroblock count.
    double bytes_per_macroblock = 0;
};

const ProfileInfo& profile_info(Profile profile);

// The table's columns: pictures up to 1080 lines, and every taller one.
enum class SizeClass { up_to_1080, above_1080 };

// By the stored picture's height.
SizeClass size_class(int height);

// The profile a quality level gives a size class.
Profile table_profile(Quality quality, SizeClass size);

enum class SampleFormat { s16, s24 };

struct SampleFormatInfo {
    std::string codec;  // the PCM encoder: "pcm_s24le"
    int bits = 16;
};

const SampleFormatInfo& sample_format_info(SampleFormat format);

}  // namespace media

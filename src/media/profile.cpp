// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/profile.h"

#include <array>
#include <cstddef>

namespace media {

namespace {

// In the order of the enum. Built on first use, so that settings made at start-up can read it.
const std::array<ProfileInfo, 5>& profiles() {
    static const std::array<ProfileInfo, 5> table = {{
        {"dnxhr_lb", "DNXHR LB", "DNxHR LB", 8, Chroma::c422, "yuv422p", 23.2},
        {"dnxhr_sq", "DNXHR SQ", "DNxHR SQ", 8, Chroma::c422, "yuv422p", 74.4},
        {"dnxhr_hq", "DNXHR HQ", "DNxHR HQ", 8, Chroma::c422, "yuv422p", 112.5},
        {"dnxhr_hqx", "DNXHR HQX", "DNxHR HQX", 10, Chroma::c422, "yuv422p10le", 112.5},
        {"dnxhr_444", "DNXHR 444", "DNxHR 444", 10, Chroma::c444, "yuv444p10le", 225.0},
    }};
    return table;
}

// Quality level (rows, in the enum's order) by size class: each level climbs one step, and the
// taller pictures get the next level's profile.
constexpr Profile TABLE[4][2] = {
    {Profile::lb, Profile::sq},
    {Profile::sq, Profile::hq},
    {Profile::hq, Profile::hqx},
    {Profile::hqx, Profile::dnxhr_444},
};

const std::array<SampleFormatInfo, 2>& sample_formats() {
    static const std::array<SampleFormatInfo, 2> table = {{{"pcm_s16le", 16}, {"pcm_s24le", 24}}};
    return table;
}

}  // namespace

const ProfileInfo& profile_info(Profile profile) { return profiles()[static_cast<std::size_t>(profile)]; }

SizeClass size_class(int height) { return height > 1080 ? SizeClass::above_1080 : SizeClass::up_to_1080; }

Profile table_profile(Quality quality, SizeClass size) {
    return TABLE[static_cast<std::size_t>(quality)][static_cast<std::size_t>(size)];
}

const SampleFormatInfo& sample_format_info(SampleFormat format) {
    return sample_formats()[static_cast<std::size_t>(format)];
}

}  // namespace media

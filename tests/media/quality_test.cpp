// SPDX-License-Identifier: GPL-3.0-or-later
// The typed quality levels, and the profile table keyed by them.
#include "media/quality.h"

#include <gtest/gtest.h>

#include <set>

#include "media/config.h"
#include "media/profile.h"

namespace {

TEST(Quality, EveryLevelParsesBackToItsNameInTheMenusOrder) {
    std::vector<std::string> listed;
    for (media::Quality quality : media::all_qualities()) {
        listed.push_back(media::quality_name(quality));
        EXPECT_EQ(media::parse_quality(listed.back()), quality);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"low", "medium", "high", "archive"}));
}

TEST(Quality, TakesOnlyTheExactNames) {
    for (const char* text : {"Medium", "HIGH", " low", "low ", "", "ultra", "1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(media::parse_quality(text), std::nullopt);
    }
}

TEST(Quality, TheDefaultIsTheConfiguredLevel) {
    EXPECT_EQ(media::quality_name(media::DEFAULT_QUALITY), config::DEFAULT_QUALITY_LEVEL);
}

// Down the table each level climbs the ladder by one step, and the taller pictures take the
// next level's profile, so the top of the ladder serves archive above 1080 lines alone.
TEST(Profiles, EachLevelClimbsOneStepAndTallerPicturesOneMore) {
    const std::vector<media::Profile> ladder = {media::Profile::lb, media::Profile::sq, media::Profile::hq,
                                                media::Profile::hqx, media::Profile::dnxhr_444};
    const auto& levels = media::all_qualities();
    for (size_t row = 0; row < levels.size(); ++row) {
        SCOPED_TRACE(media::quality_name(levels[row]));
        EXPECT_EQ(media::table_profile(levels[row], media::SizeClass::up_to_1080), ladder[row]);
        EXPECT_EQ(media::table_profile(levels[row], media::SizeClass::above_1080), ladder[row + 1]);
    }
    EXPECT_EQ(media::size_class(1080), media::SizeClass::up_to_1080);
    EXPECT_EQ(media::size_class(1081), media::SizeClass::above_1080);
    EXPECT_EQ(media::size_class(2160), media::SizeClass::above_1080);
}

// Each profile's names are its own: the encoder's, ffprobe's and the one users read, and the
// 10-bit ones get a 10-bit pixel format the encoder takes.
TEST(Profiles, EveryProfileHasItsOwnNamesAndAPixelFormatOfItsDepth) {
    std::set<std::string> names;
    for (auto profile : {media::Profile::lb, media::Profile::sq, media::Profile::hq, media::Profile::hqx,
                         media::Profile::dnxhr_444}) {
        const auto& info = media::profile_info(profile);
        SCOPED_TRACE(info.ffmpeg_name);
        EXPECT_TRUE(names.insert(info.ffmpeg_name).second);
        EXPECT_TRUE(info.ffmpeg_name.starts_with("dnxhr_"));
        EXPECT_TRUE(info.display_name.starts_with("DNxHR "));
        EXPECT_EQ(info.pixel_format.find("10le") != std::string::npos, info.bit_depth == 10);
        EXPECT_EQ(info.pixel_format.starts_with("yuv444"), info.chroma == media::Chroma::c444);
        EXPECT_GT(info.bytes_per_macroblock, 0);
    }
}

TEST(SampleFormats, TheDepthIsTheEncoders) {
    EXPECT_EQ(media::sample_format_info(media::SampleFormat::s16).codec, config::DEFAULT_AUDIO_CODEC);
    EXPECT_EQ(media::sample_format_info(media::SampleFormat::s16).bits, 16);
    EXPECT_EQ(media::sample_format_info(media::SampleFormat::s24).codec, "pcm_s24le");
    EXPECT_EQ(media::sample_format_info(media::SampleFormat::s24).bits, 24);
}

}  // namespace

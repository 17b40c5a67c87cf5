// The plan's choices on probe documents that generated media cannot show: an audio codec this
// ffmpeg cannot decode, cover art before the real video, a rotated picture.
#include "plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"

using nlohmann::json;
using ::testing::Contains;

namespace {

// Follows one probe document through both steps: make_plan() picks the streams, then stream_args()
// turns the picks into ffmpeg arguments.
TEST(Plan, SkipsUndecodableAudioAndCoverArtAndMapsTheRest) {
    const json probe = json::parse(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
         "disposition": {"attached_pic": 1}},
        {"index": 1, "codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080,
         "pix_fmt": "yuv420p", "disposition": {"attached_pic": 0}},
        {"index": 2, "codec_type": "audio", "codec_name": "none", "codec_tag_string": "apac"},
        {"index": 3, "codec_type": "audio", "codec_name": "aac", "tags": {"language": "fra", "title": "Voix"}},
        {"index": 4, "codec_type": "subtitle", "codec_name": "mov_text"},
        {"index": 5, "codec_type": "data", "codec_name": "bin_data"}]})");
    auto plan = plan::make_plan(probe, "dnxhr_sq");
    // Stream 0 is also of type video and comes first; its `attached_pic` flag is what rules it
    // out.
    EXPECT_EQ(plan.video_index, 1) << "cover art taken for the video";
    EXPECT_EQ(plan.audio_indexes, std::vector<int>{3});
    // The track number counts audio streams from 1, so stream index 2 is track 1. Its codec name
    // is "none", so the note takes the name from the codec tag.
    EXPECT_THAT(plan.notes, Contains("Warning: Skipping audio track 1 (codec apac cannot be decoded)."));

    auto args = plan::stream_args(plan, "dnxhd", "pcm_s16le");
    // Only the chosen streams: subtitles and data cannot go into MOV.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-map"), 2);
    // value_after() sees the first `-map` only, which must be the video; the audio is looked for
    // on the next line.
    EXPECT_EQ(test_support::value_after(args, "-map"), "0:1");
    EXPECT_THAT(args, Contains("0:3"));
    EXPECT_EQ(std::count(args.begin(), args.end(), "0"), 0) << "a -map 0 would pull every stream";
    // French has two three-letter codes, and `fra` is written as `fre`. The `0` counts output
    // audio tracks, so input stream 3 becomes the first.
    EXPECT_EQ(test_support::value_after(args, "-metadata:s:a:0"), "language=fre");
    EXPECT_EQ(test_support::value_after(args, "-disposition:a"), "default");
}

TEST(Plan, FiltersSeeThePictureAsItIsShownAfterRotation) {
    // 200x101 stored, shown turned a quarter: 101x200, below the encoder's 256x120 and odd.
    const json probe = json::parse(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 200, "height": 101,
         "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]}]})");
    auto plan = plan::make_plan(probe, "dnxhr_lb");
    // 101 is too narrow for 256. Twice is 202, still short; three times is 303, and 200 grows by
    // the same factor to 600.
    EXPECT_THAT(plan.notes, Contains("Scaling 101x200 up to 303x600."));
    // The odd width 303 loses one column; 600 is even already.
    EXPECT_THAT(plan.notes, Contains("Cropping 303x600 to 302x600."));
    auto args = plan::stream_args(plan, "dnxhd", "pcm_s16le");
    // Without this flag ffmpeg turns the frames before the filters run, so the sizes above fit
    // what the filters receive.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-noautorotate"), 0);
}

TEST(Plan, KeepHdrWritesTenBitsAndKeepsTheTags) {
    const json probe = json::parse(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080,
         "pix_fmt": "yuv420p10le", "color_transfer": "arib-std-b67", "color_primaries": "bt2020"}]})");
    struct Case {
        std::string profile;
        bool keep;
        std::string written;
    };
    // Keeping HDR lifts `lb` and `sq` to the 10-bit `hqx`, while `444` stays. When tone-mapped,
    // `sq` stays, but `hq` still becomes `hqx` for this 10-bit source.
    const Case cases[] = {{"dnxhr_lb", true, "dnxhr_hqx"},
                          {"dnxhr_sq", true, "dnxhr_hqx"},
                          {"dnxhr_444", true, "dnxhr_444"},
                          {"dnxhr_sq", false, "dnxhr_sq"},
                          {"dnxhr_hq", false, "dnxhr_hqx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + (c.keep ? " keep" : " tone-map"));
        auto plan = plan::make_plan(probe, c.profile, {.keep_hdr = c.keep});
        EXPECT_EQ(plan.profile, c.written);
        auto args = plan::stream_args(plan, "dnxhd", "pcm_s16le");
        // A missing flag reads as nullopt: with HDR kept no transfer is forced, while tone-mapped
        // output is marked bt709.
        EXPECT_EQ(test_support::value_after(args, "-color_trc"),
                  c.keep ? std::nullopt : std::optional<std::string>("bt709"));
        EXPECT_EQ(test_support::value_after(args, "-color_range"), "tv");
        // The 1920x1080 picture needs no scaling or cropping, so a filter here can only come from
        // tone-mapping.
        EXPECT_EQ(test_support::value_after(args, "-vf").has_value(), !c.keep) << "tone-map filters";
    }
}

}  // namespace

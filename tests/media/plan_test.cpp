// SPDX-License-Identifier: GPL-3.0-or-later
// The plan's decisions, on sources built as values: cases that generated media cannot all
// show, such as an audio codec this ffmpeg cannot decode, cover art before the real video or a
// picture shown turned.
#include "media/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "media/media_info.h"
#include "support.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using plan::ColourTags;
using plan::Deinterlace;
using plan::Hdr;
using plan::Note;
using plan::Size;

// Describes sources in memory, runs the planner on them and checks the decisions it returns.
// video, stereo and source build a plain 25 fps BT.709 clip of 10 s that draws no notes, so a note
// or a changed decision in a test comes from what that test altered through with or by hand.
// planned unwraps the planner's result and texts reduces its notes to their wording. Most tests
// walk a table of cases, first for editing in DNxHR and later for sharing as MP4. One test instead
// generates real clips and probes them, because it is about what headers claim.
media::VideoStream video(int width, int height) {
    media::VideoStream v;
    v.index = 0;
    v.codec_name = "h264";
    v.width = width;
    v.height = height;
    v.pix_fmt = "yuv420p";
    // The order has to be given: an empty or unknown one makes the plan deinterlace flagged frames
    // and say so, which would add a note to every test that compares the whole list.
    v.field_order = "progressive";
    v.bits_per_raw_sample = 8;
    // With all three tags set, an editing plan keeps the source's colour tags. The tests for
    // untagged sources clear them again.
    v.color_primaries = v.color_transfer = v.color_space = "bt709";
    // Both rates are set alike. The r_frame_rate is the one used first, and the average steps in
    // when it is empty, as the untagged 320x240 case shows.
    v.avg_frame_rate = v.r_frame_rate = "25/1";
    return v;
}

// Index 1 is the default because video() takes index 0. Tests with several tracks pass their own
// index, which the plan and its warnings then repeat.
media::AudioStream stereo(int index = 1) {
    media::AudioStream a;
    a.index = index;
    a.codec_name = "aac";
    a.channels = 2;
    a.sample_rate = 48000;
    return a;
}

// One decodable track is the default, since a source with no audio draws a warning of its own. No
// start times or packet times are filled in here, so the tests on delay and frame rate add them to
// the returned value.
media::MediaInfo source(const media::VideoStream& v, std::vector<media::AudioStream> audio = {stereo()}) {
    media::MediaInfo info;
    info.video = {v};
    info.audio = std::move(audio);
    // Other tests count on these 10 seconds: the start-delay test expects 10 minus the delay, and
    // the sharing estimate multiplies its bitrates by 10.
    info.duration = 10;
    return info;
}

// The planner returns either a Plan or a Failure. A refusal is recorded as a non-fatal test
// failure, because the ASSERT macros cannot be used in a function that returns a value. Tests that
// expect a refusal must call plan::plan themselves.
plan::Plan planned(const media::MediaInfo& info, const plan::Request& request = {}) {
    auto result = plan::plan(info, request);
    if (const auto* failure = std::get_if<media::Failure>(&result))
        ADD_FAILURE() << "refused: " << failure->message;
    // After a refusal the caller gets a default Plan, so its comparisons still run and fail in the
    // ordinary way instead of std::get throwing.
    return std::holds_alternative<plan::Plan>(result) ? std::get<plan::Plan>(result) : plan::Plan{};
}

// Keeps the order of the notes but drops their kind and brief form. Tests for which those matter
// compare whole Note values.
std::vector<std::string> texts(const std::vector<Note>& notes) {
    std::vector<std::string> lines;
    for (const auto& note : notes) lines.push_back(note.text);
    return lines;
}

// One row: a source and a request, then the DNxHR profile expected under ffmpeg's name for it, and
// the pixel format that goes with that profile.
struct ProfileCase {
    std::string name;
    media::VideoStream stream;
    // The tables fill this by position: quality first, then keep_hdr. {Quality::low, true}
    // therefore means low with HDR kept, and reordering the fields of Request would change what
    // the rows ask.
    plan::Request request;
    std::string profile;
    std::string pixel_format;
};

// The stream is taken by value, so the change touches a copy and the caller's stream can be used
// again. The change runs before the function returns, which is why lambdas that capture locals by
// reference are fine here.
media::VideoStream with(media::VideoStream v, const std::function<void(media::VideoStream&)>& change) {
    change(v);
    return v;
}

// Each quality has one profile up to 1080 stored lines and a higher one above: medium gives SQ at
// 1080 and HQ at 1081. Then come the upgrades. More than 8 bits turns HQ into HQX but leaves SQ
// alone, and kept HDR raises even low and medium to HQX, while archive's 444 at 1440 lines stays
// as it is.
TEST(Plan, TakesTheProfileFromTheTableByStoredHeightThenUpgradesForBitsAndHdr) {
    // Sets both signs of depth. Two rows below set just one of them, a 10-bit pixel format with 0
    // raw bits and 12 raw bits with an 8-bit format, and either one is enough for the upgrade.
    auto ten_bit = [](media::VideoStream& v) {
        v.pix_fmt = "yuv420p10le";
        v.bits_per_raw_sample = 10;
    };
    // The transfer curve is what marks this as HDR. When it is tone-mapped, the 10 bits still
    // count for the profile: high goes to HQX while medium stays at SQ.
    auto hlg = [](media::VideoStream& v) {
        v.pix_fmt = "yuv420p10le";
        v.bits_per_raw_sample = 10;
        v.color_transfer = "arib-std-b67";
        v.color_primaries = "bt2020";
    };
    const ProfileCase cases[] = {
        {"1080 high at medium", video(1920, 1080), {media::Quality::medium}, "dnxhr_sq", "yuv422p"},
        {"1081 high at medium", video(1920, 1081), {media::Quality::medium}, "dnxhr_hq", "yuv422p"},
        {"UHD at medium", video(3840, 2160), {media::Quality::medium}, "dnxhr_hq", "yuv422p"},
        {"portrait, stored 1920 high", video(1080, 1920), {media::Quality::medium}, "dnxhr_hq", "yuv422p"},
        // The class goes by the stored height, not the one shown.
        {"stored 1080 high, shown turned",
         with(video(1920, 1080), [](auto& v) { v.rotation = 90; }),
         {media::Quality::medium},
         "dnxhr_sq",
         "yuv422p"},
        {"1080 at low", video(1920, 1080), {media::Quality::low}, "dnxhr_lb", "yuv422p"},
        {"1440 at low", video(2560, 1440), {media::Quality::low}, "dnxhr_sq", "yuv422p"},
        {"720 at high", video(1280, 720), {media::Quality::high}, "dnxhr_hq", "yuv422p"},
        {"UHD at high", video(3840, 2160), {media::Quality::high}, "dnxhr_hqx", "yuv422p10le"},
        {"1080 at archive", video(1920, 1080), {media::Quality::archive}, "dnxhr_hqx", "yuv422p10le"},
        {"1440 at archive", video(2560, 1440), {media::Quality::archive}, "dnxhr_444", "yuv444p10le"},
        {"10-bit at high: HQX for HQ",
         with(video(1280, 720), ten_bit),
         {media::Quality::high},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"10-bit by its pixel format alone",
         with(video(1280, 720), [](auto& v) { v.pix_fmt = "yuv422p10le", v.bits_per_raw_sample = 0; }),
         {media::Quality::high},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"12-bit at high",
         with(video(1280, 720), [](auto& v) { v.bits_per_raw_sample = 12; }),
         {media::Quality::high},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"10-bit at medium stays SQ",
         with(video(1280, 720), ten_bit),
         {media::Quality::medium},
         "dnxhr_sq",
         "yuv422p"},
        {"HDR tone-mapped at medium",
         with(video(1920, 1080), hlg),
         {media::Quality::medium},
         "dnxhr_sq",
         "yuv422p"},
        {"HDR tone-mapped at high: 10 bits still upgrade",
         with(video(1920, 1080), hlg),
         {media::Quality::high},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"HDR kept at low",
         with(video(1920, 1080), hlg),
         {media::Quality::low, true},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"HDR kept at medium",
         with(video(1920, 1080), hlg),
         {media::Quality::medium, true},
         "dnxhr_hqx",
         "yuv422p10le"},
        {"HDR kept at archive 1440",
         with(video(2560, 1440), hlg),
         {media::Quality::archive, true},
         "dnxhr_444",
         "yuv444p10le"},
        {"Keep HDR on an SDR source changes nothing",
         video(1920, 1080),
         {media::Quality::low, true},
         "dnxhr_lb",
         "yuv422p"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure inside this pass of the loop. Without it, a failed
        // comparison would not tell which row it belongs to.
        SCOPED_TRACE(c.name);
        auto plan = planned(source(c.stream), c.request);
        EXPECT_EQ(media::profile_info(plan.profile).ffmpeg_name, c.profile);
        EXPECT_EQ(media::profile_info(plan.profile).pixel_format, c.pixel_format);
        // The codec is the same in every row; the profile and its pixel format are what vary.
        EXPECT_EQ(plan.video_codec, config::DEFAULT_VIDEO_CODEC);
    }
}

// The note belongs to the upgrade, not to the depth: the same 10-bit source at medium is written
// as SQ and must give no note at all.
TEST(Plan, SaysWhenTenBitsTurnHqIntoHqx) {
    auto ten_bit = with(video(1280, 720), [](auto& v) { v.bits_per_raw_sample = 10; });
    EXPECT_THAT(texts(planned(source(ten_bit), {media::Quality::high}).notes),
                Contains("10-bit source: writing DNxHR HQX instead of HQ."));
    EXPECT_THAT(texts(planned(source(ten_bit), {media::Quality::medium}).notes), IsEmpty());
}

// The expected Failure is compared whole, so both its kind and the exact message shown to the user
// are fixed here.
struct RefusalCase {
    std::string name;
    media::MediaInfo info;
    media::Failure expected;
};

// A source with no video besides cover art is no_video; one whose video stream cannot be used is
// unreadable_source. Width is checked before height, so a stream lacking both is reported for its
// width. The limit on a side comes apart from the limit on pixels: 16000x16000 passes the first,
// at 16384, and fails the second with 256 million pixels against 8192 x 4352 = 35.7 million.
TEST(Plan, RefusesASourceWithoutAUsableVideoStream) {
    const media::Failure no_video{media::FailureKind::no_video, plan::NO_VIDEO};
    // Its size is a valid one, so the attached_pic flag is the one thing that can rule it out.
    auto cover = with(video(600, 600), [](auto& v) { v.attached_pic = true; });
    media::MediaInfo sound_only;
    sound_only.audio = {stereo(0)};
    const RefusalCase cases[] = {
        {"nothing at all", {}, no_video},
        {"sound only", sound_only, no_video},
        {"cover art only", source(cover), no_video},
        {"no width",
         source(with(video(1, 1), [](auto& v) { v.width.reset(); })),
         {media::FailureKind::unreadable_source, "Error parsing video stream info: 'width'"}},
        {"no height",
         source(with(video(1, 1), [](auto& v) { v.height.reset(); })),
         {media::FailureKind::unreadable_source, "Error parsing video stream info: 'height'"}},
        {"neither",
         source(with(video(1, 1), [](auto& v) { v.width.reset(), v.height.reset(); })),
         {media::FailureKind::unreadable_source, "Error parsing video stream info: 'width'"}},
        // A damaged header: scaling it up to the encoder's least size would overflow.
        {"two billion wide, one high",
         source(video(2000000000, 1)),
         {media::FailureKind::unreadable_source,
          "Error: the video stream claims a picture of 2000000000x1, larger than 16384 on a side."}},
        {"one wide, 16385 high",
         source(video(1, 16385)),
         {media::FailureKind::unreadable_source,
          "Error: the video stream claims a picture of 1x16385, larger than 16384 on a side."}},
        // What a decoder that refused the picture for its size leaves.
        {"zero wide and high",
         source(video(0, 0)),
         {media::FailureKind::unreadable_source, "Error parsing video stream info: 'width'"}},
        // A few megabytes can claim it; decoding it would take gigabytes.
        {"16000 square",
         source(video(16000, 16000)),
         {media::FailureKind::unreadable_source,
          "Error: the picture is too large: 16000x16000 is 256.0 million pixels, and the largest this "
          "program "
          "reads is 8192x4352 (8K, 35.7 million)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the planner directly, since planned() would report the expected refusal as a test
        // failure.
        auto result = plan::plan(c.info, {});
        // This has to come before std::get, which throws when the result holds a Plan. As an
        // ASSERT it also ends the whole test, so the later rows do not run after it fails.
        ASSERT_TRUE(std::holds_alternative<media::Failure>(result));
        EXPECT_EQ(std::get<media::Failure>(result), c.expected);
    }
}

// The index and the picture are both checked, so a plan that pointed at the right stream but kept
// the cover's 600x600 would still fail.
TEST(Plan, TakesTheFirstVideoThatIsNoCoverArt) {
    auto cover = with(video(600, 600), [](auto& v) { v.attached_pic = true, v.codec_name = "mjpeg"; });
    auto real = with(video(1920, 1080), [](auto& v) { v.index = 1; });
    // The cover has to stand first in the list. With the real video first, a planner that simply
    // took the first stream would pass too.
    media::MediaInfo info = source(cover);
    info.video.push_back(real);
    auto plan = planned(info);
    EXPECT_EQ(plan.video_index, 1);
    EXPECT_EQ(plan.picture, (Size{1920, 1080}));
}

// One row: a source and a request, then each decision about the picture in turn, the size finally
// written and the complete list of notes.
struct PictureCase {
    std::string name;
    media::VideoStream stream;
    plan::Request request;
    Deinterlace deinterlace;
    Hdr hdr;
    bool tone_map;
    ColourTags tags;
    // The size after stretching non-square pixels, before any scaling up. Empty when the pixels
    // are square or the ratio is unusable.
    std::optional<Size> square;
    // A whole factor, the smallest that brings both sides up to the encoder's least size; 1 means
    // no scaling. For DNxHR the least is 256x120, so 100x400 needs 3: twice would give a width of
    // 200, three times gives 300x1200.
    int upscale;
    bool crop;
    // The size after all steps. For a 321x241 source it is the cropped 320x240.
    Size picture;
    std::vector<std::string> notes;
};

// Designated initialisers leave keep_hdr and keep_channels at their defaults; tests that need them
// set them on the returned request. An empty max_height asks for no scaling down.
plan::Request for_sharing(media::Quality quality = media::Quality::medium,
                          std::optional<int> max_height = {}) {
    return {.quality = quality, .target = media::Target::sharing, .max_height = max_height};
}

// The steps build on one another: the picture is turned, made square, scaled up and cropped, each
// working on the size the step before left. Stored 200x101 turned a quarter is 101x200; a factor
// of 2 gives a width of 202, still under 256, so 3 is taken for 303x600, and the crop to even
// sides leaves 302x600. Cropping first would give a different size.
TEST(Plan, DecidesThePictureAsItIsShown) {
    // Mixes an empty tag with "unknown", as both count as no tag. The tags are then guessed from
    // the picture as shown: 720 lines or more gives BT.709, 576 gives PAL and 480 gives NTSC.
    // Other small sizes go by the rate: 25 and 50 give PAL, 30 and 59.94 give NTSC. A single real
    // tag stops the guessing.
    auto untagged = [](int w, int h, int rotation = 0) {
        return with(video(w, h), [&](auto& v) {
            v.color_primaries = v.color_space = "";
            v.color_transfer = "unknown";
            v.rotation = rotation;
        });
    };
    // Changes the curve and the pixel format but leaves the other tags at BT.709, so the curve
    // alone has to decide. With "bt709" the same 10-bit picture must not count as HDR.
    auto transfer = [](const std::string& curve) {
        return with(video(1920, 1080), [&](auto& v) { v.color_transfer = curve, v.pix_fmt = "yuv420p10le"; });
    };
    // The ratio widens the picture and keeps its height: 720 wide at 64:45 becomes 720 x 64 / 45 =
    // 1024. A ratio that is zero, absurdly large, past the range of int or followed by other
    // characters is ignored, and the pixels are taken as square without a note.
    auto sar = [](int w, int h, const std::string& ratio) {
        return with(video(w, h), [&](auto& v) { v.sample_aspect_ratio = ratio; });
    };
    // Any of the interlaced orders, mixed ones included, deinterlaces every frame. An empty or
    // unknown order limits the work to frames flagged interlaced, so a progressive source that
    // merely lacks the field is not filtered throughout.
    auto order = [](const std::string& field_order) {
        return with(video(1920, 1080), [&](auto& v) { v.field_order = field_order; });
    };
    const std::string tone_mapped = "HDR (HLG): converting to SDR BT.709.";
    const std::string flagged = "The field order is not given: deinterlacing the frames flagged interlaced.";
    // clang-format off
    const PictureCase cases[] = {
        {"tagged HD", video(1920, 1080), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {}},
        {"untagged HD gets BT.709", untagged(1280, 720), {}, Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 1, false, {1280, 720}, {}},
        {"untagged 480 lines: NTSC", untagged(720, 480), {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_ntsc, {}, 1, false, {720, 480}, {}},
        {"untagged 576 lines: PAL, whatever the rate", with(untagged(720, 576), [](auto& v) { v.r_frame_rate = "30000/1001"; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_pal, {}, 1, false, {720, 576}, {}},
        {"untagged webcam at 25: PAL", untagged(640, 360), {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_pal, {}, 1, false, {640, 360}, {}},
        {"untagged webcam at 50: PAL", with(untagged(640, 360), [](auto& v) { v.r_frame_rate = "50/1"; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_pal, {}, 1, false, {640, 360}, {}},
        {"untagged web clip at 59.94: NTSC", with(untagged(640, 360), [](auto& v) { v.r_frame_rate = "60000/1001"; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_ntsc, {}, 1, false, {640, 360}, {}},
        {"untagged webcam at 30: NTSC", with(untagged(640, 360), [](auto& v) { v.r_frame_rate = "30/1"; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_ntsc, {}, 1, false, {640, 360}, {}},
        {"untagged, rate only in the average", with(untagged(320, 240), [](auto& v) { v.r_frame_rate = ""; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::bt601_pal, {}, 1, false, {320, 240}, {}},
        {"tagged SD keeps its tags", with(untagged(720, 576), [](auto& v) { v.color_space = "bt470bg"; }),
         {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"untagged, 720 high only as shown", untagged(1280, 540, 90), {}, Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 1, false, {540, 1280}, {"Rotated source (a quarter turn): writing the picture upright, 540x1280."}},
        {"unspecified counts as untagged",
         with(untagged(1280, 720), [](auto& v) { v.color_space = "unspecified"; }), {}, Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 1, false, {1280, 720}, {}},
        {"one tag is enough", with(untagged(1280, 720), [](auto& v) { v.color_space = "bt470bg"; }), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {1280, 720}, {}},
        {"interlaced top first", order("tt"), {}, Deinterlace::every_frame, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {"Deinterlacing."}},
        {"interlaced bottom first", order("bb"), {}, Deinterlace::every_frame, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {"Deinterlacing."}},
        {"mixed field order", order("tb"), {}, Deinterlace::every_frame, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {"Deinterlacing."}},
        {"field order not given (DV)", order(""), {}, Deinterlace::flagged_frames, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {flagged}},
        {"field order unknown", order("unknown"), {}, Deinterlace::flagged_frames, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {flagged}},
        {"progressive", order("progressive"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {}},
        {"HLG tone-mapped", transfer("arib-std-b67"), {}, Deinterlace::none, Hdr::hlg, true, ColourTags::bt709, {}, 1, false, {1920, 1080}, {tone_mapped}},
        {"PQ tone-mapped", transfer("smpte2084"), {}, Deinterlace::none, Hdr::pq, true, ColourTags::bt709, {}, 1, false, {1920, 1080}, {"HDR (PQ): converting to SDR BT.709."}},
        {"PQ kept", transfer("smpte2084"), {media::Quality::medium, true}, Deinterlace::none, Hdr::pq, false, ColourTags::source, {}, 1, false, {1920, 1080},
         {"HDR (PQ): kept, written as 10-bit with the source's colour tags."}},
        {"BT.709 transfer is no HDR", transfer("bt709"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {1920, 1080}, {}},
        {"PAL widescreen pixels", sar(720, 576, "64:45"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, Size{1024, 576}, 1, false, {1024, 576},
         {"Non-square pixels: making the picture 1024x576."}},
        {"square pixels said so", sar(720, 576, "1:1"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"pixels 10000 times wider: a damaged header", sar(720, 576, "10000:1"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"a ratio past int", sar(720, 576, "99999999999:1"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"a ratio with more after it", sar(720, 576, "64:45x"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"unknown pixel shape", sar(720, 576, "0:1"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false, {720, 576}, {}},
        {"too small for the encoder", video(128, 64), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 2, false, {256, 128},
         {"Scaling 128x64 up to 256x128."}},
        {"too narrow only", video(100, 400), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 3, false, {300, 1200},
         {"Scaling 100x400 up to 300x1200."}},
        {"odd size", video(321, 241), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, true, {320, 240},
         {"Cropping 321x241 to 320x240."}},
        // Stored 200x101, shown turned a quarter: 101x200, below the encoder's 256x120 and odd.
        {"small, odd and turned", with(video(200, 101), [](auto& v) { v.rotation = -90; }), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 3, true,
         {302, 600}, {"Rotated source (a quarter turn): writing the picture upright, 101x200.", "Scaling 101x200 up to 303x600.", "Cropping 303x600 to 302x600."}},
        {"a phone's portrait video", with(video(1920, 1080), [](auto& v) { v.rotation = 90; }), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false,
         {1080, 1920}, {"Rotated source (a quarter turn): writing the picture upright, 1080x1920."}},
        {"turned half a circle", with(video(1920, 1080), [](auto& v) { v.rotation = 180; }), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, {}, 1, false,
         {1920, 1080}, {"Rotated source (half a turn): writing the picture upright, 1920x1080."}},
        // For sharing, only what the MP4's encoder cannot take: H.264 a side under 2, H.265 under 16.
        {"one pixel, for sharing", video(1, 1), for_sharing(), Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 2, false, {2, 2},
         {"Scaling 1x1 up to 2x2."}},
        {"a line one pixel high, for sharing", video(641, 1), for_sharing(), Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 2, false, {1282, 2},
         {"Scaling 641x1 up to 1282x2."}},
        {"small and odd, for sharing: cropped only", video(101, 51), for_sharing(), Deinterlace::none, Hdr::none, false, ColourTags::bt709, {}, 1, true, {100, 50},
         {"Cropping 101x51 to 100x50."}},
        {"small HDR kept, for sharing in H.265", with(transfer("smpte2084"), [](auto& v) { v.width = v.height = 9; }),
         {.keep_hdr = true, .target = media::Target::sharing}, Deinterlace::none, Hdr::pq, false, ColourTags::source, {}, 2, false, {18, 18},
         {"HDR (PQ): kept, written as 10-bit H.265 with the source's colour tags.", "Scaling 9x9 up to 18x18."}},
        {"squared, then scaled up", sar(100, 100, "2:1"), {}, Deinterlace::none, Hdr::none, false, ColourTags::source, Size{200, 100}, 2, false, {400, 200},
         {"Non-square pixels: making the picture 200x100.", "Scaling 200x100 up to 400x200."}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = planned(source(c.stream), c.request);
        EXPECT_EQ(plan.deinterlace, c.deinterlace);
        EXPECT_EQ(plan.hdr, c.hdr);
        EXPECT_EQ(plan.tone_map, c.tone_map);
        EXPECT_EQ(plan.colour_tags, c.tags);
        EXPECT_EQ(plan.square_pixel_size, c.square);
        EXPECT_EQ(plan.upscale_factor, c.upscale);
        EXPECT_EQ(plan.crop_to_even, c.crop);
        EXPECT_EQ(plan.picture, c.picture);
        // Compares the complete list in order, so a note too many fails as surely as a missing
        // one.
        EXPECT_EQ(texts(plan.notes), c.notes);
    }
}

// A decodable codec name gives a usable track. "none", "unknown" and an empty name stand for sound
// that ffmpeg found but cannot decode.
media::AudioStream track(int index, const std::string& codec, const std::string& language = "",
                         const std::string& title = "") {
    auto a = stereo(index);
    a.codec_name = codec;
    a.language = language;
    a.title = title;
    return a;
}

// The kept tracks hold on to their index in the source, here 1, 3 and 6, and are not renumbered
// after the skipped ones. Language codes change from the terminological to the bibliographic form,
// deu to ger and fra to fre. Each skipped track gets its own warning.
TEST(Plan, KeepsTheDecodableTracksWithLabelsQuickTimeKeeps) {
    auto undecodable = track(2, "none");
    // The codec name says nothing useful, so the warning takes this tag and reads "codec apac".
    undecodable.codec_tag_string = "apac";
    auto tagless = track(4, "unknown");
    // A tag of four zero bytes, as ffprobe prints it. It names no codec, so the warning falls back
    // to the codec name; for track 5, where that is empty too, it says "unknown".
    tagless.codec_tag_string = "[0][0][0][0]";
    auto info =
        source(video(1920, 1080), {track(1, "aac", "eng"), undecodable, track(3, "flac", "deu", "Desktop"),
                                   tagless, track(5, "", "fra"), track(6, "opus", "fra", "Voix")});
    auto plan = planned(info);
    // English is the same in both forms, so ffmpeg's own copy stands.
    EXPECT_THAT(plan.audio, ElementsAre(plan::AudioTrack{1, "", ""}, plan::AudioTrack{3, "ger", "Desktop"},
                                        plan::AudioTrack{6, "fre", "Voix"}));
    // Whole notes are compared here, so the warning kind and the brief form are checked along with
    // the text.
    EXPECT_THAT(
        plan.notes,
        ElementsAre(
            Note{Note::Kind::warning, "Warning: Skipping audio track 2 (codec apac cannot be decoded).",
                 "audio track 2 left out"},
            Note{Note::Kind::warning, "Warning: Skipping audio track 4 (codec unknown cannot be decoded).",
                 "audio track 4 left out"},
            Note{Note::Kind::warning, "Warning: Skipping audio track 5 (codec unknown cannot be decoded).",
                 "audio track 5 left out"}));
}

// Either start may be missing. The delay is the picture's start less the file's, and 0 when one of
// them is not known.
struct StartCase {
    std::string name;
    std::optional<double> file_start, picture_start;
    double delay;
    std::vector<std::string> notes;
};

// A difference of 0.012 s counts as a delay, one of 0.0003 s is taken for rounding. With no start
// for the file, a picture at 0.04 s gives no delay: the missing value is not read as zero.
TEST(Plan, StartsTheOutputAtTheFirstPictureWhenTheSoundBeginsEarlier) {
    // clang-format off
    const StartCase cases[] = {
        {"a capture whose picture starts late", 10.0, 10.012, 0.012,
         {"The picture starts 0.012 s after the sound: starting the output at the first picture."}},
        {"picture first", 0.0, 0.0, 0, {}},
        {"rounding, not a delay", 1.4, 1.4003, 0, {}},
        {"no start given for the file", std::nullopt, 0.04, 0, {}},
        {"no start given for the picture", 0.0, std::nullopt, 0, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The picture's start belongs to the video stream, while the file's start, set next,
        // belongs to the whole source. The plan needs both to find the delay.
        auto info = source(with(video(1920, 1080), [&](auto& v) { v.start_time = c.picture_start; }));
        info.start_time = c.file_start;
        auto plan = planned(info);
        // Compared with a tolerance because 10.012 - 10.0 in doubles is not exactly 0.012.
        EXPECT_NEAR(plan.picture_delay, c.delay, 1e-9);
        // The sound before the first picture is left out of the output.
        EXPECT_NEAR(plan.expected_duration.value_or(0), 10 - c.delay, 1e-9);
        EXPECT_EQ(texts(plan.notes), c.notes);
    }
}

// One row: a track's codec with the two depths reported for it, then the PCM codec expected in the
// output and the notes.
struct DepthCase {
    std::string name;
    std::string codec;
    // PCM fills this field, while FLAC leaves it 0 and gives its depth in bits_per_raw_sample. The
    // plan has to look at both, or 24-bit FLAC would be cut to 16 bits.
    int bits_per_sample;
    int bits_per_raw_sample;
    media::Quality quality;
    std::string written;
    std::vector<std::string> notes;
};

// Depth counts only for lossless codecs: the mp3 row claims 24 bits and is still written as
// 16-bit. Big-endian PCM and 32-bit float both end as pcm_s24le. At low and medium deep sound is
// cut to 16 bits and a note says so; sound that was never deeper draws no note.
TEST(Plan, KeepsDeepLosslessSoundAt24BitsOnlyAtHighAndArchive) {
    const std::string kept = "Audio deeper than 16 bits: writing 24-bit PCM.";
    auto cut = [](const std::string& level) {
        return "Audio deeper than 16 bits: writing 16-bit PCM at " + level +
               " (high and archive keep 24 bits).";
    };
    // clang-format off
    const DepthCase cases[] = {
        {"24-bit PCM at high", "pcm_s24le", 24, 24, media::Quality::high, "pcm_s24le", {kept}},
        {"24-bit PCM at archive", "pcm_s24be", 24, 24, media::Quality::archive, "pcm_s24le", {kept}},
        {"32-bit float at high", "pcm_f32le", 32, 0, media::Quality::high, "pcm_s24le", {kept}},
        {"24-bit FLAC at high", "flac", 0, 24, media::Quality::high, "pcm_s24le", {kept}},
        {"24-bit PCM at medium", "pcm_s24le", 24, 24, media::Quality::medium, "pcm_s16le", {cut("medium")}},
        {"24-bit PCM at low", "pcm_s24le", 24, 24, media::Quality::low, "pcm_s16le", {cut("low")}},
        {"16-bit PCM at high", "pcm_s16le", 16, 0, media::Quality::high, "pcm_s16le", {}},
        // Decoded to float, but nothing of it was ever 24 bits.
        {"AAC at high", "aac", 0, 0, media::Quality::high, "pcm_s16le", {}},
        {"an odd lossy depth claim", "mp3", 0, 24, media::Quality::high, "pcm_s16le", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = track(1, c.codec);
        sound.bits_per_sample = c.bits_per_sample;
        sound.bits_per_raw_sample = c.bits_per_raw_sample;
        auto plan = planned(source(video(1920, 1080), {sound}), {c.quality});
        EXPECT_EQ(plan.audio_codec, c.written);
        EXPECT_EQ(texts(plan.notes), c.notes);
    }
}

// The plan holds one audio codec for all its tracks. The deep track is put second, so a decision
// made from the first track alone would give 16 bits and fail.
TEST(Plan, ADeepTrackAmongOthersTakesThemAllTo24Bits) {
    auto deep = track(2, "pcm_s24le");
    deep.bits_per_sample = 24;
    auto plan = planned(source(video(1920, 1080), {track(1, "aac"), deep}), {media::Quality::archive});
    EXPECT_EQ(plan.audio_codec, "pcm_s24le");
    EXPECT_EQ(plan.audio.size(), 2u);
}

TEST(Plan, ASourceWithoutSoundGivesVideoOnlyAfterAWarning) {
    // The explicit {} is an empty list of tracks and replaces the default argument, which would
    // have supplied a stereo track.
    auto plan = planned(source(video(1920, 1080), {}));
    EXPECT_THAT(plan.audio, IsEmpty());
    EXPECT_THAT(plan.notes,
                ElementsAre(Note{Note::Kind::warning,
                                 "Warning: No audio stream found or parsed. Output will be video-only.",
                                 "no sound"}));
    // Sound that cannot be decoded is no reason for that warning: each track has its own.
    auto skipped = planned(source(video(1920, 1080), {track(1, "none")}));
    EXPECT_THAT(texts(skipped.notes),
                ElementsAre("Warning: Skipping audio track 1 (codec none cannot be decoded)."));
}

// Every third frame, the first included, comes later by the given amount. With a step of 1/30 and
// 0.02 late, the gaps repeat as about 0.0133, 0.0333 and 0.0533 s: plainly uneven, yet the middle
// one is still 1/30. Keep the lateness below the step, or a late frame would pass the one after
// it.
std::vector<double> times(int frames, double step, double late_every_third = 0) {
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) t.push_back(i * step + (i % 3 == 0 ? late_every_third : 0));
    return t;
}

// One row: the rate the header gives and the packet times, then the constant rate to write, the
// measured length of a frame and the notes.
struct PlanRateCase {
    std::string name;
    std::string r_frame_rate;
    std::vector<double> packet_times;
    // Empty when the plan sets no rate of its own, be it that the source is steady at a standard
    // rate or that nothing could be measured.
    std::optional<std::string> frame_rate;
    // Stays the measured length even when another rate is written, and is 0 when there are too few
    // packets to measure.
    double frame_duration;
    std::vector<std::string> notes;
};

// The odd row shows that the packets decide and not the header. 359/12 is 29.92, but frames
// 900721/26910000 s apart run at 29.88, which is the figure in the note; the nearest standard
// rate, 30000/1001, is written. In the late-frame row, dividing the whole span by its 89 gaps
// would give about 0.0331 s, far outside the tolerance around 1/30.
TEST(Plan, WritesAVariableOrOddRateAsAStandardConstantOne) {
    const PlanRateCase cases[] = {
        {"steady 25", "25/1", times(50, 0.04), std::nullopt, 0.04, {}},
        {"every third frame late",
         "30/1",
         times(90, 1.0 / 30, 0.02),
         "30",
         1.0 / 30,
         {"Variable frame rate: writing 30 constant."}},
        {"odd and steady",
         "359/12",
         times(60, 900721.0 / 26910000),
         "30000/1001",
         900721.0 / 26910000,
         {"Non-standard frame rate 29.88: writing 30000/1001."}},
        {"one packet: nothing measured", "17/1", {0.0}, std::nullopt, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = source(with(video(1920, 1080), [&](auto& v) { v.r_frame_rate = c.r_frame_rate; }));
        // Without these times no rate is measured. The row with a single packet gives 17/1, an odd
        // rate, and still gets no note and no new rate.
        info.main_video_packet_times = c.packet_times;
        auto plan = planned(info);
        EXPECT_EQ(plan.frame_rate, c.frame_rate);
        EXPECT_NEAR(plan.frame_duration, c.frame_duration, 1e-9);
        EXPECT_EQ(texts(plan.notes), c.notes);
    }
}

// One source that needs nearly everything at once, to fix the order in which the user reads it:
// profile, deinterlacing, HDR, size, sound and frame rate last. A new kind of note needs its place
// in both lists below.
TEST(Plan, NotesComeInTheOrderOfTheWork) {
    auto stream = with(video(321, 241), [](auto& v) {
        v.bits_per_raw_sample = 10;
        v.field_order = "tt";
        v.color_transfer = "smpte2084";
        v.r_frame_rate = "30/1";
    });
    auto info = source(stream, {track(1, "none")});
    info.main_video_packet_times = times(90, 1.0 / 30, 0.02);
    auto plan = planned(info, {media::Quality::high});
    EXPECT_THAT(texts(plan.notes),
                ElementsAre("10-bit source: writing DNxHR HQX instead of HQ.", "Deinterlacing.",
                            "HDR (PQ): converting to SDR BT.709.", "Cropping 321x241 to 320x240.",
                            "Warning: Skipping audio track 1 (codec none cannot be decoded).",
                            "Variable frame rate: writing 30 constant."));
    // Holds in both directions: a warning must begin with the prefix, and a plain note must not.
    // Here the skipped audio track gives the only warning.
    for (const auto& note : plan.notes)
        EXPECT_EQ(note.kind == Note::Kind::warning, note.text.starts_with("Warning: ")) << note.text;
    // A list of files says each change in a few words.
    std::vector<std::string> briefs;
    for (const auto& note : plan.notes) briefs.push_back(note.brief);
    EXPECT_THAT(briefs, ElementsAre("written as HQX", "deinterlaced", "tone-mapped to SDR",
                                    "cropped to 320x240", "audio track 1 left out", "frame rate set to 30"));
}

TEST(Plan, EstimatesTheOutputOnlyWithADurationAndForTheProfileWritten) {
    auto hd = video(1920, 1080);
    auto low = planned(source(hd), {media::Quality::low});
    ASSERT_TRUE(low.estimated_bytes);
    // There is no start delay here, so the expected length is the full duration of the source.
    EXPECT_EQ(low.expected_duration, 10);

    auto longer_source = source(hd);
    longer_source.duration = 20;
    auto longer = planned(longer_source, {media::Quality::low});
    ASSERT_TRUE(longer.estimated_bytes);
    // Twice the length should give nearly twice the bytes; asking for more than 1.9 times leaves
    // room for a part that does not grow with length. Multiplying by 19 first matters, since 19 /
    // 10 on its own is 1 in whole numbers.
    EXPECT_GT(*longer.estimated_bytes, *low.estimated_bytes * 19 / 10);

    // Keep HDR writes HQX at low: the estimate is for HQX.
    auto hlg = with(hd, [](auto& v) { v.color_transfer = "arib-std-b67", v.bits_per_raw_sample = 10; });
    auto kept = planned(source(hlg), {media::Quality::low, true});
    ASSERT_TRUE(kept.estimated_bytes);
    // At the same level, size and length, only the profile can make the difference. An estimate
    // still made for LB would come out equal and fail.
    EXPECT_GT(*kept.estimated_bytes, *low.estimated_bytes * 4);

    auto unknown = source(hd);
    // An unknown length must leave both estimates empty, not 0, which would read as an output
    // needing no space.
    unknown.duration.reset();
    auto plan = planned(unknown);
    EXPECT_EQ(plan.estimated_bytes, std::nullopt);
    EXPECT_EQ(plan.expected_duration, std::nullopt);
}

// A claimed length past what any byte count holds gives the most bytes, never a count that
// wrapped round to almost nothing.
TEST(Plan, ALongerClaimedLengthNeverGivesASmallerEstimate) {
    for (const auto target : {media::Target::editing, media::Target::sharing}) {
        SCOPED_TRACE(media::target_name(target));
        std::uint64_t shorter = 0;
        // The lengths must stay in rising order, as each estimate is compared with the one before
        // it.
        for (const double seconds : {1e3, 1e6, 9e9, 9e12, 1e300}) {
            auto info = source(video(4096, 2160));
            info.duration = seconds;
            const auto plan = planned(info, {.quality = media::Quality::archive, .target = target});
            ASSERT_TRUE(plan.estimated_bytes) << seconds;
            // Equal is allowed because every length past the limit gives the same greatest count.
            EXPECT_GE(*plan.estimated_bytes, shorter) << seconds << " s";
            shorter = *plan.estimated_bytes;
        }
        // After the loop this holds the estimate for 1e300 s. Converting so large a double to a
        // 64-bit integer is undefined in C++, so the planner has to limit the value before it
        // converts.
        EXPECT_EQ(shorter, std::numeric_limits<std::uint64_t>::max());
    }
}

// Does for media::probe what planned() does for the planner: a failure is recorded and an empty
// MediaInfo returned. The planner then refuses that for having no video, so an unreadable file
// shows up as two failures.
media::MediaInfo probed(const std::string& file) {
    auto read = media::probe(file);
    if (auto* failure = std::get_if<media::Failure>(&read.result)) ADD_FAILURE() << failure->message;
    auto* info = std::get_if<media::MediaInfo>(&read.result);
    return info ? *info : media::MediaInfo{};
}

// A header may claim any length, or a start as far away: a 4 s clip is sized by what its bytes
// can hold, not refused as needing petabytes, nor taken for nothing.
TEST(Plan, SizesTheOutputByWhatTheFileCanHoldNotByWhatItsHeaderClaims) {
    test_support::TempDir dir;
    // All clips are made from the same arguments, so they hold the same four seconds and differ in
    // what their headers say.
    const auto four_seconds =
        test_support::joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi",
                               "-i", "sine=duration=4"},
                              test_support::QUICK_X264,
                              {"-c:a", "aac"}});
    const std::string honest = dir.file("honest.mov"), longest = dir.file("longest.mov");
    test_support::generate_media(test_support::joined({four_seconds, {honest}}));
    // Made without an edit list, which would state a length of its own beside the one patched in
    // next.
    test_support::generate_media(test_support::joined({four_seconds, {"-use_editlist", "0", longest}}));
    // Claims 0xffffffff units at one unit per second, about 136 years. The file has to be written
    // before its header can be changed.
    test_support::claim_movie_length(longest, 0xffffffff, 1);
    std::vector<std::pair<std::string, std::string>> lying = {{"2^32-1 s long", longest}};
    for (const std::string start : {"9000000000", "9000000000000"}) {
        // The entry is added before the clip exists because the command below takes its output
        // path from lying.back().
        lying.emplace_back("starting at " + start + " s", dir.file("start" + start + ".mov"));
        test_support::generate_media(
            test_support::joined({four_seconds, {"-output_ts_offset", start, lying.back().second}}));
    }
    for (const auto target : {media::Target::editing, media::Target::sharing}) {
        const plan::Request request{.target = target};
        // The honest clip is planned again for each target, as the two targets estimate in
        // different ways and need their own lower bound.
        const auto truthful = planned(probed(honest), request);
        ASSERT_TRUE(truthful.estimated_bytes);
        for (const auto& [claim, file] : lying) {
            SCOPED_TRACE(media::target_name(target) + ", " + claim);
            const auto info = probed(file);
            // Guards the test itself: if the probe no longer reported the false length, the checks
            // below would pass without having tested anything.
            ASSERT_GT(info.duration.value_or(0), 4e6) << "the header should claim the length";
            const auto plan = planned(info, request);
            ASSERT_TRUE(plan.estimated_bytes);
            // The estimate is held from both sides. It may not fall below that of the honest clip
            // with the same content, nor reach 100 GB.
            EXPECT_GE(*plan.estimated_bytes, *truthful.estimated_bytes);
            EXPECT_LT(*plan.estimated_bytes, 100'000'000'000u)
                << "4 s at 320x240, refused as needing more than a disk";
        }
    }
}

// Changes both rates together, so that the average cannot contradict the other. These sources have
// no packet times, so the plan has just the declared rate to go by.
media::VideoStream at_rate(media::VideoStream v, const std::string& rate) {
    v.avg_frame_rate = v.r_frame_rate = rate;
    return v;
}

struct SharingRateCase {
    std::string name;
    media::VideoStream stream;
    plan::Request request;
    int video_kbps;
};

// The cap follows the table by the picture written and its rate, times the level's factor.
TEST(Plan, ForSharingCapsTheBitrateByTheTablePictureRateAndLevel) {
    // At medium and up to 30 fps the table's figure stands: 8000 for 1080p. The 50 and 60 fps rows
    // get half as much again, low halves, high takes 1.5 times and archive twice. So 1080p60 at
    // low is 8000 x 1.5 x 0.5 = 6000, and UHD made 720 high at high is 5000 x 1.5 = 7500. The row
    // of 1920x800 shows that height alone does not choose the class.
    const SharingRateCase cases[] = {
        {"1080p25 at medium", video(1920, 1080), for_sharing(), 8000},
        {"1080p at 30000/1001", at_rate(video(1920, 1080), "30000/1001"), for_sharing(), 8000},
        {"1080p50", at_rate(video(1920, 1080), "50/1"), for_sharing(), 12000},
        {"1080p60 at low", at_rate(video(1920, 1080), "60/1"), for_sharing(media::Quality::low), 6000},
        {"1080p at high", video(1920, 1080), for_sharing(media::Quality::high), 12000},
        {"1080p at archive", video(1920, 1080), for_sharing(media::Quality::archive), 16000},
        {"UHD 30", at_rate(video(3840, 2160), "30/1"), for_sharing(), 40000},
        {"UHD 60", at_rate(video(3840, 2160), "60/1"), for_sharing(), 60000},
        {"past UHD takes UHD's", video(7680, 4320), for_sharing(), 40000},
        {"1440p", video(2560, 1440), for_sharing(), 16000},
        {"720p", video(1280, 720), for_sharing(), 5000},
        {"480p", video(854, 480), for_sharing(), 2500},
        {"small", video(320, 240), for_sharing(), 1000},
        {"wide 1920x800 counts as 1080p", video(1920, 800), for_sharing(), 8000},
        {"portrait, shown turned", with(video(1920, 1080), [](auto& v) { v.rotation = 90; }), for_sharing(),
         8000},
        {"UHD made 1080 high goes by the smaller picture", video(3840, 2160),
         for_sharing(media::Quality::medium, 1080), 8000},
        {"UHD made 720 high at high", video(3840, 2160), for_sharing(media::Quality::high, 720), 7500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = planned(source(c.stream), c.request);
        // The sharing part is optional and is read through -> below, so its presence has to be
        // settled first.
        ASSERT_TRUE(plan.sharing);
        EXPECT_EQ(plan.sharing->video_kbps, c.video_kbps);
        EXPECT_EQ(plan.sharing->codec, media::SharingCodec::h264);
        // The local variable hides the namespace's name, but before :: the language looks only for
        // namespaces and types, so plan::pixel_format is still found.
        EXPECT_EQ(plan::pixel_format(plan), "yuv420p");
    }
    EXPECT_FALSE(planned(source(video(1920, 1080))).sharing) << "editing is the default";
}

// HDR becomes SDR H.264 unless it is kept; then H.265 Main 10 with the source's own tags.
TEST(Plan, ForSharingKeepsHdrOnlyAsTenBitH265WithTheSourcesTags) {
    // All three colour tags are set to values of their own, so that a mix-up between primaries,
    // transfer and matrix shows in the checks further down.
    auto hlg = with(video(1920, 1080), [](auto& v) {
        v.pix_fmt = "yuv420p10le", v.bits_per_raw_sample = 10;
        v.color_transfer = "arib-std-b67", v.color_primaries = "bt2020", v.color_space = "bt2020nc";
    });
    auto mapped = planned(source(hlg), for_sharing());
    ASSERT_TRUE(mapped.sharing);
    EXPECT_EQ(mapped.sharing->codec, media::SharingCodec::h264);
    EXPECT_TRUE(mapped.tone_map);
    // Once tone-mapped, the picture is no longer in the source's colours. Passing the HLG tags on
    // would make a player show it wrongly.
    EXPECT_EQ(mapped.colour_tags, ColourTags::bt709);

    auto request = for_sharing();
    request.keep_hdr = true;
    auto kept = planned(source(hlg), request);
    ASSERT_TRUE(kept.sharing);
    EXPECT_EQ(kept.sharing->codec, media::SharingCodec::h265);
    EXPECT_FALSE(kept.tone_map);
    EXPECT_EQ(plan::pixel_format(kept), "yuv420p10le");
    EXPECT_EQ(kept.sharing->primaries, "bt2020");
    EXPECT_EQ(kept.sharing->transfer, "arib-std-b67");
    EXPECT_EQ(kept.sharing->matrix, "bt2020nc");
    EXPECT_THAT(texts(kept.notes), Contains(testing::HasSubstr("H.265")));
    // The written stream is described in ffprobe's names, where H.265 is "hevc".
    EXPECT_EQ(plan::written_video(kept).codec, "hevc");
    EXPECT_EQ(plan::written_video(kept).profile, "Main 10");

    // Keep HDR asks nothing of SDR; an SDR source says BT.709 in full.
    auto sdr =
        planned(source(with(video(1920, 1080), [](auto& v) { v.color_primaries = "unknown"; })), request);
    EXPECT_EQ(sdr.sharing->codec, media::SharingCodec::h264);
    // Two of the three tags still say bt709. For editing that would be enough to keep the source's
    // tags; for sharing the full BT.709 set is written.
    EXPECT_EQ(sdr.colour_tags, ColourTags::bt709);
}

// One row: the tracks and whether their channels are kept, then the mixing decision, one bitrate
// for each track and whether the user is told.
struct SharingSoundCase {
    std::string name;
    std::vector<media::AudioStream> audio;
    bool keep_channels;
    // Follows the request, not the tracks: it is true for plain stereo and even with no sound. The
    // note is what depends on there being surround to mix.
    bool downmix;
    std::vector<int> audio_kbps;
    bool says_mixed_down;
};

media::AudioStream with_channels(int index, int channels) {
    auto a = stereo(index);
    a.channels = channels;
    return a;
}

// Surround goes down to stereo unless asked; each track's bitrate by the channels written.
TEST(Plan, ForSharingMixesSurroundToStereoUnlessTheChannelsAreKept) {
    // The bitrates come to 96 kbit/s for each channel written: 2 x 96 = 192 and 6 x 96 = 576. Mono
    // is written as stereo and so gets 192 as well, without a note, since nothing is mixed down.
    const SharingSoundCase cases[] = {
        {"stereo", {stereo()}, false, true, {192}, false},
        {"mono: written as stereo", {with_channels(1, 1)}, false, true, {192}, false},
        {"5.1", {with_channels(1, 6)}, false, true, {192}, true},
        {"5.1 kept", {with_channels(1, 6)}, true, false, {576}, false},
        {"5.1 and stereo kept", {with_channels(1, 6), stereo(2)}, true, false, {576, 192}, false},
        {"no sound", {}, false, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = for_sharing();
        request.keep_channels = c.keep_channels;
        auto plan = planned(source(video(1920, 1080), c.audio), request);
        ASSERT_TRUE(plan.sharing);
        EXPECT_EQ(plan.sharing->downmix, c.downmix);
        EXPECT_EQ(plan.sharing->audio_kbps, c.audio_kbps);
        const auto lines = texts(plan.notes);
        // Counts this one line instead of comparing the list, because the row without sound has a
        // warning of its own. The count also catches the note being given twice.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Surround sound: mixing it down to stereo."),
                  c.says_mixed_down ? 1 : 0);
    }
    // Nothing of DNxHR's: no 24-bit note for deep sound, no enlarging of a small picture.
    auto deep = stereo();
    // For editing at archive this track would bring the 24-bit note, and 128x64 would be doubled
    // to reach DNxHR's least size. The empty list below shows that neither rule reaches the MP4.
    deep.codec_name = "pcm_s24le", deep.bits_per_sample = 24;
    auto small = planned(source(video(128, 64), {deep}), for_sharing(media::Quality::archive));
    EXPECT_THAT(texts(small.notes), IsEmpty());
    EXPECT_EQ(small.picture, (Size{128, 64}));
}

// The MP4's size is its bitrates over its length.
TEST(Plan, ForSharingEstimatesTheBitratesOverTheLength) {
    auto plan = planned(source(video(1920, 1080)), for_sharing());
    ASSERT_TRUE(plan.estimated_bytes);
    // Video and audio together make 8192 kbit/s, or 1,024,000 bytes a second, so 10,240,000 bytes
    // in 10 s. The 2% tolerance allows about 205,000 bytes either way.
    const double expected = (8000 + 192) * 1000 / 8.0 * 10;
    EXPECT_NEAR(static_cast<double>(*plan.estimated_bytes), expected, expected * 0.02);
    auto editing = planned(source(video(1920, 1080)));
    EXPECT_GT(*editing.estimated_bytes, *plan.estimated_bytes * 10) << "DNxHR SQ is far larger";
}

// One row: a source and the greatest height asked for, empty for no limit, then the size scaled
// to, empty when the picture is left as it is.
struct SmallerCopyCase {
    std::string name;
    media::VideoStream stream;
    std::optional<int> max_height;
    std::optional<Size> scaled_to;
    Size picture;
    std::string profile;  // at medium
};

// Scaled down only, to the height asked, keeping the shape as shown with even sides; the DNxHR
// profile is the one of the smaller size.
TEST(Plan, ASmallerCopyScalesDownOnlyKeepingTheShapeAndTakesItsSizesProfile) {
    // The width follows from the height asked: 2000x1500 at 1080 high is 2000 x 1080 / 1500 =
    // 1440. UHD turned upright is 2160x3840, whose width at 1080 high is 607.5 and becomes the
    // even 608. The 4:3 pixels of 1440x1080 first make it 1920x1080, which then goes to 1280x720;
    // scaling the stored size would give 960.
    const SmallerCopyCase cases[] = {
        {"UHD as it is", video(3840, 2160), std::nullopt, std::nullopt, {3840, 2160}, "dnxhr_hq"},
        {"UHD to 1080", video(3840, 2160), 1080, Size{1920, 1080}, {1920, 1080}, "dnxhr_sq"},
        {"UHD to 720", video(3840, 2160), 720, Size{1280, 720}, {1280, 720}, "dnxhr_sq"},
        {"1080 to 720", video(1920, 1080), 720, Size{1280, 720}, {1280, 720}, "dnxhr_sq"},
        {"720 at most 1080: as it is", video(1280, 720), 1080, std::nullopt, {1280, 720}, "dnxhr_sq"},
        {"1080 at most 1080: as it is", video(1920, 1080), 1080, std::nullopt, {1920, 1080}, "dnxhr_sq"},
        {"4:3 to 720", video(1440, 1080), 720, Size{960, 720}, {960, 720}, "dnxhr_sq"},
        {"DCI 4K to 1080: an even width",
         video(4096, 2160),
         1080,
         Size{2048, 1080},
         {2048, 1080},
         "dnxhr_sq"},
        {"odd shape rounds to even", video(2000, 1500), 1080, Size{1440, 1080}, {1440, 1080}, "dnxhr_sq"},
        {"portrait UHD by the height shown",
         with(video(3840, 2160), [](auto& v) { v.rotation = 90; }),
         1080,
         Size{608, 1080},
         {608, 1080},
         "dnxhr_sq"},
        {"anamorphic made square, then smaller",
         with(video(1440, 1080), [](auto& v) { v.sample_aspect_ratio = "4:3"; }),
         720,
         Size{1280, 720},
         {1280, 720},
         "dnxhr_sq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan::Request request{.quality = media::Quality::medium, .max_height = c.max_height};
        auto plan = planned(source(c.stream), request);
        EXPECT_EQ(plan.scaled_to, c.scaled_to);
        EXPECT_EQ(plan.picture, c.picture);
        EXPECT_EQ(media::profile_info(plan.profile).ffmpeg_name, c.profile);
        // Reuses the request with just the target changed, so a difference in the scaled size
        // could come from the target alone.
        request.target = media::Target::sharing;
        EXPECT_EQ(planned(source(c.stream), request).scaled_to, c.scaled_to) << "the same for sharing";
    }
    auto uhd = planned(source(video(3840, 2160)), {.quality = media::Quality::medium, .max_height = 1080});
    EXPECT_THAT(texts(uhd.notes), Contains("Scaling 3840x2160 down to 1920x1080."));
    auto full = planned(source(video(3840, 2160)));
    // Both estimates must be there before either is read through * on the next line.
    ASSERT_TRUE(uhd.estimated_bytes && full.estimated_bytes);
    // A quarter of the pixels in a lighter profile should take less than a third of the bytes. An
    // estimate made for the source's size would fail this.
    EXPECT_LT(*uhd.estimated_bytes * 3, *full.estimated_bytes) << "estimated for the smaller picture";
}

}  // namespace

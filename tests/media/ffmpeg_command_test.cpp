// SPDX-License-Identifier: GPL-3.0-or-later
// The ffmpeg command as properties of its argument list, for plans built as values: no ffmpeg
// runs here.
#include "media/ffmpeg_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support.h"

using test_support::value_after;
using ::testing::Contains;
using ::testing::Not;

namespace {

using Args = std::vector<std::string>;

// The baseline that the cases vary: stream 0 is the picture, stream 1 the one sound track, with no
// language or title. Fields not set here keep the defaults of `plan::Plan`, and the tests lean on
// that: the "nothing to do" case expects no -vf at all, so a default that asked for a filter would
// fail it.
plan::Plan base_plan() {
    plan::Plan p;
    p.video_index = 0;
    p.profile = media::Profile::sq;
    p.picture = {1920, 1080};
    p.audio = {{1, "", ""}};
    return p;
}

// Starts from a fresh baseline on each call, so a change made for one case cannot reach another.
// An assignment in `change` replaces the baseline's value: setting `p.audio` drops the track on
// stream 1 unless the new list names it again.
plan::Plan with(const std::function<void(plan::Plan&)>& change) {
    plan::Plan p = base_plan();
    change(p);
    return p;
}

// Gives the index of the first match, or `args.size()` when there is none. That is larger than any
// real index, so a less-than check also fails when its left argument is missing.
size_t position(const Args& args, const std::string& arg) {
    return static_cast<size_t>(std::find(args.begin(), args.end(), arg) - args.begin());
}

// Compares whole arguments, not prefixes: counting "-metadata" does not count "-metadata:s:a:0",
// and counting "0" does not count "0:1".
long count(const Args& args, const std::string& arg) { return std::count(args.begin(), args.end(), arg); }

// The first two paths are what the caller hands over, the last two what must stand in the argument
// list. They differ only where ffmpeg would read a relative path as something else, and "./" in
// front settles that.
struct ArgumentPathCase {
    std::string input, output, input_arg, output_arg;
};

TEST(FfmpegCommand, TheInputFollowsDashIAndTheOutputComesLastInANamedContainer) {
    // An absolute path passes unchanged even when its file name starts with a dash or holds a
    // colon, because the argument itself starts with a slash. Spaces, quotes and "$(x)" also pass
    // unchanged: each path is one element of the list, so nothing is quoted.
    const ArgumentPathCase cases[] = {
        {"/videos/clip.mp4", "/out/clip.mov.part", "/videos/clip.mp4", "/out/clip.mov.part"},
        {"clip.mp4", "out/clip.mov.part", "clip.mp4", "out/clip.mov.part"},
        // "-x" would be an option and "-" standard input; "name:rest" names a protocol.
        {"-clip.mp4", "-out/x.mov.part", "./-clip.mp4", "./-out/x.mov.part"},
        {"-", "clip:1.mov.part", "./-", "./clip:1.mov.part"},
        {"/videos/-clip.mp4", "/out/a:b.mov.part", "/videos/-clip.mp4", "/out/a:b.mov.part"},
        {"my clip $(x).mp4", "it's.mov.part", "my clip $(x).mp4", "it's.mov.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        auto args = media::ffmpeg_command(base_plan(), {c.input, c.output});
        // Stops the test on a short list, since the iterator sums below reach `begin() + 4` and
        // `end() - 3` and would leave the vector.
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args.front(), config::FFMPEG_PATH);
        // The range is half open, so it holds the arguments at 1, 2 and 3: exactly the global
        // options, directly after the program.
        EXPECT_EQ(Args(args.begin() + 1, args.begin() + 4), config::FFMPEG_GLOBAL_OPTIONS);
        EXPECT_EQ(value_after(args, "-i"), c.input_arg);
        EXPECT_EQ(count(args, "-i"), 1);
        EXPECT_EQ(args.back(), c.output_arg);
        // The two arguments before the output. ffmpeg otherwise picks the container from the
        // file's extension, and ".part" names none.
        EXPECT_EQ(Args(args.end() - 3, args.end() - 1), (Args{"-f", "mov"}));
    }
}

// The sound moves by what the picture moves, before the gaps are filled.
TEST(FfmpegCommand, MovesTheSoundWithALatePicture) {
    // The delay is in seconds and is printed with six decimals. Timestamps count in units of the
    // time base, so it is divided by TB: with a time base of 1/1000, 0.032 becomes 32 units. The
    // shift has to come before `aresample`, whose `first_pts=0` makes the sound start at zero;
    // shifted afterwards, it would start at -0.032 instead.
    auto args =
        media::ffmpeg_command(with([](auto& p) { p.picture_delay = 0.032; }), {"in.mkv", "out.mov.part"});
    EXPECT_EQ(value_after(args, "-af"), "asetpts=PTS-0.032000/TB,aresample=async=1:first_pts=0");
    EXPECT_EQ(value_after(args, "-vf"), "setpts=PTS-0.032000/TB");
}

// ffmpeg drops the container's date unless the command names it, as an output option.
TEST(FfmpegCommand, NamesTheSourcesDateOnlyWhenItHasOne) {
    // The baseline has no creation time, and that must leave out the whole option rather than
    // write an empty date.
    EXPECT_EQ(count(media::ffmpeg_command(base_plan(), {"in.mp4", "out.mov.part"}), "-metadata"), 0);
    auto args = media::ffmpeg_command(with([](auto& p) { p.creation_time = "2024-05-01T09:30:00.000000Z"; }),
                                      {"in.mp4", "out.mov.part"});
    EXPECT_EQ(value_after(args, "-metadata"), "creation_time=2024-05-01T09:30:00.000000Z");
    auto date = std::find(args.begin(), args.end(), "-metadata");
    EXPECT_GT(date - args.begin(), std::find(args.begin(), args.end(), "-i") - args.begin());
}

// Progress is read from ffmpeg's standard output; nothing is written beside the output or in
// the working folder.
TEST(FfmpegCommand, ProgressGoesToStandardOutputAndNoStatisticsToTheLog) {
    auto args = media::ffmpeg_command(base_plan(), {"in.mp4", "out.mov.part"});
    // `pipe:1` is file descriptor 1, the standard output.
    EXPECT_EQ(value_after(args, "-progress"), "pipe:1");
    EXPECT_EQ(count(args, "-progress"), 1);
    EXPECT_EQ(count(args, "-nostats"), 1);
    EXPECT_LT(position(args, "-progress"), position(args, "-i")) << "an output option of no output";
    EXPECT_LT(position(args, "-nostats"), position(args, "-i"));
}

// One plan with the streams it must pull in. `audio` chooses between two sets of expectations: the
// sound options with their values, or -an with none of them.
struct StreamCase {
    std::string name;
    plan::Plan plan;
    Args maps;  // the values after each -map, in order
    bool audio;
};

TEST(FfmpegCommand, MapsOnlyThePlannedStreamsAndEncodesSoundOnlyWhenThereIsSome) {
    // "0:3" means input 0, stream 3, counted over all of the input's streams and not over the
    // sound tracks. In the second case the plan lists 3 and 5, so stream 4 must not show up and
    // the numbers must not be closed up to 3 and 4.
    const StreamCase cases[] = {
        {"one track", base_plan(), {"0:0", "0:1"}, true},
        {"cover art first, undecodable track skipped",
         with([](auto& p) {
             p.video_index = 1, p.audio = {{3, "", ""}, {5, "", ""}};
         }),
         {"0:1", "0:3", "0:5"},
         true},
        {"no sound", with([](auto& p) { p.audio.clear(); }), {"0:0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = media::ffmpeg_command(c.plan, {"in.mp4", "out.mov.part"});
        Args maps;
        // The bound `i + 1` keeps the read of the following value inside the list, even if the
        // flag were the last argument.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-map") maps.push_back(args[i + 1]);
        EXPECT_EQ(maps, c.maps);
        EXPECT_EQ(count(args, "-an"), c.audio ? 0 : 1);
        // `value_after` gives no value when the flag is absent, so one comparison checks the right
        // value for plans with sound and the flag's absence for plans without.
        EXPECT_EQ(value_after(args, "-c:a"),
                  c.audio ? std::optional<std::string>("pcm_s16le") : std::nullopt);
        // Every track enabled, gaps filled, the sound started with the picture.
        EXPECT_EQ(value_after(args, "-disposition:a"),
                  c.audio ? std::optional<std::string>("default") : std::nullopt);
        EXPECT_EQ(value_after(args, "-af"),
                  c.audio ? std::optional<std::string>("aresample=async=1:first_pts=0") : std::nullopt);
        // The encoders and filters follow the input: before it they would apply to the input.
        EXPECT_GT(position(args, "-c:v"), position(args, "-i"));
    }
}

// The number in the target is that of the output track, not of the source stream: source stream 4
// is the third track planned, so its labels go to "-metadata:s:a:2". An empty language or title
// leaves out its own label and does not disturb the other.
TEST(FfmpegCommand, LabelsEachOutputTrackWithWhatThePlanGives) {
    auto args = media::ffmpeg_command(
        with([](auto& p) {
            p.audio = {{1, "", ""}, {2, "ger", "Desktop"}, {4, "fre", ""}, {6, "", "Voix"}};
        }),
        {"in.mp4", "out.mov.part"});
    // Collects every value for a target, in order, because a track with both a language and a
    // title repeats the same flag. An empty result means the track is not labelled.
    auto labels = [&](const std::string& target) {
        Args values;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == target) values.push_back(args[i + 1]);
        return values;
    };
    EXPECT_EQ(labels("-metadata:s:a:0"), Args{});
    EXPECT_EQ(labels("-metadata:s:a:1"), (Args{"language=ger", "handler_name=Desktop"}));
    EXPECT_EQ(labels("-metadata:s:a:2"), (Args{"language=fre"}));
    EXPECT_EQ(labels("-metadata:s:a:3"), (Args{"handler_name=Voix"}));
}

// A `chain` without a value means that -vf must be missing altogether, not that it is given an
// empty chain.
struct FilterCase {
    std::string name;
    plan::Plan plan;
    std::optional<std::string> chain;
};

TEST(FfmpegCommand, ChainsTheFiltersInTheOrderThePictureNeeds) {
    // Builds the expected tone-map, left open after "format=" so that each case adds its profile's
    // pixel format. The picture goes to linear light in floating point, is mapped there, and
    // returns to BT.709 in TV range. The peak is the format's brightest level over the `npl` of
    // 203: 1000 / 203 gives 4.926 for HLG, 10000 / 203 gives 49.26 for PQ.
    auto tone_map = [](const std::string& peak) {
        return "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:param=0.8:"
               "desat=0:peak=" +
               peak + ",zscale=t=bt709:m=bt709:r=tv,format=";
    };
    const FilterCase cases[] = {
        {"nothing to do", base_plan(), std::nullopt},
        {"HDR kept: no filter", with([](auto& p) { p.hdr = plan::Hdr::pq; }), std::nullopt},
        {"deinterlace", with([](auto& p) { p.deinterlace = plan::Deinterlace::every_frame; }),
         "bwdif=mode=send_frame"},
        {"deinterlace what is flagged",
         with([](auto& p) { p.deinterlace = plan::Deinterlace::flagged_frames; }),
         "bwdif=mode=send_frame:deint=interlaced"},
        {"a late picture moved to zero before anything else",
         with([](auto& p) { p.picture_delay = 0.012, p.deinterlace = plan::Deinterlace::every_frame; }),
         "setpts=PTS-0.012000/TB,bwdif=mode=send_frame"},
        {"tone-map into the profile's pixel format",
         with([](auto& p) { p.hdr = plan::Hdr::hlg, p.tone_map = true, p.profile = media::Profile::hqx; }),
         tone_map("4.926") + "yuv422p10le"},
        {"PQ's peak is ten times HLG's", with([](auto& p) { p.hdr = plan::Hdr::pq, p.tone_map = true; }),
         tone_map("49.26") + "yuv422p"},
        {"square pixels", with([](auto& p) {
             // The size only switches the filter on: the width is worked out by ffmpeg from `iw`
             // and `sar`, which is why 200x100 below gives the same text. A picture 720 wide with
             // a pixel ratio of 64/45 comes to trunc(512 + 0.5) * 2 = 1024. Halving, rounding and
             // doubling keeps the width even, and `setsar=1` then marks the pixels as square.
             p.square_pixel_size = plan::Size{1024, 576};
         }),
         "scale=trunc(iw*sar/2+0.5)*2:ih,setsar=1"},
        {"upscale", with([](auto& p) { p.upscale_factor = 3; }), "scale=iw*3:ih*3"},
        {"crop", with([](auto& p) { p.crop_to_even = true; }), "crop=trunc(iw/2)*2:trunc(ih/2)*2"},
        // Fields are woven back before anything scales them; colour before geometry; the crop
        // last, on the size the scaling gave.
        {"everything", with([](auto& p) {
             p.deinterlace = plan::Deinterlace::every_frame, p.hdr = plan::Hdr::pq, p.tone_map = true;
             // The crop rounds down to even numbers: a height of 1079 gives trunc(539.5) * 2 =
             // 1078, and an even height stays as it is.
             p.square_pixel_size = plan::Size{200, 100}, p.upscale_factor = 2, p.crop_to_even = true;
         }),
         "bwdif=mode=send_frame," + tone_map("49.26") +
             "yuv422p,scale=trunc(iw*sar/2+0.5)*2:ih,setsar=1,scale=iw*2:ih*2,"
             "crop=trunc(iw/2)*2:trunc(ih/2)*2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = media::ffmpeg_command(c.plan, {"in.mp4", "out.mov.part"});
        EXPECT_EQ(value_after(args, "-vf"), c.chain);
        // ffmpeg uses only the last -vf given for a stream, so all the filters have to share one
        // option.
        EXPECT_LE(count(args, "-vf"), 1);
        // ffmpeg turns the picture itself, before the filters.
        EXPECT_THAT(args, Not(Contains("-noautorotate")));
    }
}

// `expected` is compared as a whole, so an extra, missing or reordered option between -c:v and the
// sound fails the case.
struct VideoCase {
    std::string name;
    plan::Plan plan;
    Args expected;  // everything from -c:v up to the sound
};

TEST(FfmpegCommand, EncodesTheProfileWithItsPixelFormatColourTagsAndRate) {
    const Args bt709{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
    // Joins argument lists end to end, so that the BT.709 tags can follow the encoder's options in
    // a case.
    auto join = [](std::initializer_list<Args> parts) {
        Args all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // With the source's tags the command names no colour at all. The two SD cases differ in
    // primaries and matrix but share the bt709 transfer. A constant rate needs both `-fps_mode
    // cfr` and `-r`, and another encoder changes the value of -c:v alone.
    const VideoCase cases[] = {
        {"the source's tags",
         base_plan(),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv"}},
        {"untagged NTSC SD: BT.601 with the 525-line primaries",
         with([](auto& p) { p.colour_tags = plan::ColourTags::bt601_ntsc; }),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv",
          "-color_primaries", "smpte170m", "-color_trc", "bt709", "-colorspace", "smpte170m"}},
        {"untagged PAL SD: BT.601 with the 625-line primaries",
         with([](auto& p) { p.colour_tags = plan::ColourTags::bt601_pal; }),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv",
          "-color_primaries", "bt470bg", "-color_trc", "bt709", "-colorspace", "bt470bg"}},
        {"BT.709 written", with([](auto& p) { p.colour_tags = plan::ColourTags::bt709; }),
         join({{"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv"},
               bt709})},
        {"10-bit HQX",
         with([](auto& p) { p.profile = media::Profile::hqx; }),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le", "-color_range", "tv"}},
        {"a constant rate",
         with([](auto& p) { p.frame_rate = "30000/1001"; }),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv", "-fps_mode",
          "cfr", "-r", "30000/1001"}},
        {"another encoder",
         with([](auto& p) { p.video_codec = "prores_ks"; }),
         {"-c:v", "prores_ks", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-color_range", "tv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = media::ffmpeg_command(c.plan, {"in.mp4", "out.mov.part"});
        auto from = std::find(args.begin(), args.end(), "-c:v");
        // The end of the range relies on the plan having sound. For a plan without it there is no
        // -c:a, and the range would run on to the end of the list, container and output included.
        auto to = std::find(args.begin(), args.end(), "-c:a");
        EXPECT_EQ(Args(from, to), c.expected);
    }
}

// From a probe document to the command: what reaches ffmpeg for a source with cover art, an
// undecodable track, a French track, subtitles and data.
TEST(FfmpegCommand, FromAPlannedSourceWithCoverArtAndStreamsMovCannotHold) {
    // Stream 0 is set aside by `attached_pic`, and stream 2 by its codec name "none". Stream 1
    // carries no colour fields, which is what leads to the BT.709 tags checked at the end.
    auto info = media::parse_media_info(R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
         "disposition": {"attached_pic": 1}},
        {"index": 1, "codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080,
         "pix_fmt": "yuv420p", "disposition": {"attached_pic": 0}},
        {"index": 2, "codec_type": "audio", "codec_name": "none", "codec_tag_string": "apac"},
        {"index": 3, "codec_type": "audio", "codec_name": "aac", "tags": {"language": "fra", "title": "Voix"}},
        {"index": 4, "codec_type": "subtitle", "codec_name": "mov_text"},
        {"index": 5, "codec_type": "data", "codec_name": "bin_data"}]})");
    // Stops here if parsing gave the other alternative, since `std::get` would throw on it. The
    // same holds for the plan below.
    ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(info));
    auto planned = plan::plan(std::get<media::MediaInfo>(info), {media::Quality::medium});
    ASSERT_TRUE(std::holds_alternative<plan::Plan>(planned));
    auto args = media::ffmpeg_command(std::get<plan::Plan>(planned), {"in.mp4", "out.mov.part"});
    // One for the picture and one for the French track. The cover art, the undecodable track, the
    // subtitles and the data get none.
    EXPECT_EQ(count(args, "-map"), 2);
    EXPECT_EQ(value_after(args, "-map"), "0:1") << "cover art taken for the video";
    EXPECT_THAT(args, Contains("0:3"));
    EXPECT_EQ(count(args, "0"), 0) << "a -map 0 would pull every stream";
    // The source says "fra" and the label says "fre": ISO 639-2 has two codes for French, and the
    // plan settles on this one. The track is source stream 3 but output track 0.
    EXPECT_EQ(value_after(args, "-metadata:s:a:0"), "language=fre");
    EXPECT_EQ(value_after(args, "-profile:v"), "dnxhr_sq");
    // Untagged HD is written as BT.709.
    EXPECT_EQ(value_after(args, "-color_trc"), "bt709");
}

// The baseline turned into a plan for sharing, SDR unless the caller changes it. `audio_kbps`
// holds one bitrate per planned track, so a test that changes the number of tracks has to change
// this list with it.
plan::Plan sharing_plan(media::SharingCodec codec = media::SharingCodec::h264) {
    plan::Plan p = base_plan();
    p.sharing = plan::Sharing{.codec = codec, .video_kbps = 8000, .downmix = true, .audio_kbps = {192}};
    p.colour_tags = plan::ColourTags::bt709;
    return p;
}

// Every value after each appearance of `flag`.
Args values_after(const Args& args, const std::string& flag) {
    Args values;
    // Unlike `value_after`, this shows a flag that was given twice, which matters where ffmpeg
    // would keep only the last one.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) values.push_back(args[i + 1]);
    return values;
}

// A `tag` without a value means that -tag:v must not be given.
struct SharingCase {
    std::string name;
    plan::Plan plan;
    std::string encoder, profile, pixel_format;
    std::optional<std::string> tag;
    Args colour;  // primaries, transfer, matrix
};

// The MP4: capped CRF at the plan's bitrate with twice that as the buffer, AAC at 48 kHz, one
// -movflags with the index in front, and the container named before the output, which is last.
TEST(FfmpegCommand, ForSharingEncodesACappedMp4WithItsIndexInFront) {
    auto hdr = sharing_plan(media::SharingCodec::h265);
    // With the tags left to the source, the expected colours come from the three names stored in
    // `sharing`. In the SDR case they come from `ColourTags::bt709` instead, so the two cases
    // cover both ways of naming them.
    hdr.hdr = plan::Hdr::hlg, hdr.colour_tags = plan::ColourTags::source;
    hdr.sharing->primaries = "bt2020", hdr.sharing->transfer = "arib-std-b67",
    hdr.sharing->matrix = "bt2020nc";
    const SharingCase cases[] = {
        {"SDR", sharing_plan(), "libx264", "high", "yuv420p", std::nullopt, {"bt709", "bt709", "bt709"}},
        {"HDR kept", hdr, "libx265", "main10", "yuv420p10le", "hvc1", {"bt2020", "arib-std-b67", "bt2020nc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs without and with a fingerprint, because that changes the contents of
        // -movflags and must leave everything else alone.
        for (const std::string print : {"", "v2:1:ab:medium:no-hdr:sharing"}) {
            auto p = c.plan;
            p.source_fingerprint = print;
            auto args = media::ffmpeg_command(p, {"in.mov", "out.mp4.part"});
            EXPECT_EQ(args.back(), "out.mp4.part");
            EXPECT_EQ(Args(args.end() - 3, args.end() - 1), (Args{"-f", "mp4"}));
            EXPECT_EQ(value_after(args, "-c:v"), c.encoder);
            EXPECT_EQ(value_after(args, "-profile:v"), c.profile);
            EXPECT_EQ(value_after(args, "-pix_fmt"), c.pixel_format);
            // Checks only that a CRF is given, so its value can be tuned without touching this
            // test. The cap below is checked exactly, since it comes from the plan: 8000 gives
            // "8000k", and twice that gives "16000k".
            EXPECT_TRUE(value_after(args, "-crf"));
            EXPECT_EQ(value_after(args, "-maxrate"), "8000k");
            EXPECT_EQ(value_after(args, "-bufsize"), "16000k");
            EXPECT_EQ(value_after(args, "-tag:v"), c.tag);
            // A missing flag becomes an empty string, which matches none of the expected colours,
            // so it fails the comparison and no empty optional is read.
            EXPECT_EQ((Args{value_after(args, "-color_primaries").value_or(""),
                            value_after(args, "-color_trc").value_or(""),
                            value_after(args, "-colorspace").value_or("")}),
                      c.colour);
            EXPECT_EQ(value_after(args, "-c:a"), "aac");
            EXPECT_EQ(value_after(args, "-ar"), "48000");
            EXPECT_EQ(value_after(args, "-ac"), "2");
            EXPECT_EQ(value_after(args, "-b:a:0"), "192k");
            const Args flags = values_after(args, "-movflags");
            ASSERT_EQ(flags.size(), 1u) << "a second -movflags replaces the first";
            EXPECT_THAT(flags[0], testing::HasSubstr("+faststart"));
            // Both sides are booleans: the flag must be there exactly when there is a fingerprint.
            // ffmpeg's MOV and MP4 writer needs it to store metadata under keys of one's own.
            EXPECT_EQ(flags[0].find("use_metadata_tags") != std::string::npos, !print.empty());
            EXPECT_EQ(count(args, "-vf"), 0) << "nothing to filter";
        }
    }
    // The editing target's .mov keeps its index where it is written, at the end.
    auto editing = media::ffmpeg_command(with([](auto& p) { p.source_fingerprint = "v2:1:ab:low:no-hdr"; }),
                                         {"in.mov", "out.mov.part"});
    // Compares the whole value, so a "+faststart" added to the editing target would fail here.
    EXPECT_EQ(values_after(editing, "-movflags"), Args{"+use_metadata_tags"});
}

// Each track's bitrate by its own channels, and no downmix when the layout is kept.
TEST(FfmpegCommand, ForSharingKeepsTheChannelsOnlyWhenThePlanSays) {
    auto kept = sharing_plan();
    kept.audio = {{1, "", ""}, {2, "", ""}};
    kept.sharing->downmix = false;
    // The bitrates go by position among the output tracks: 576 belongs to the first, which is
    // source stream 1, and 192 to the second.
    kept.sharing->audio_kbps = {576, 192};
    auto args = media::ffmpeg_command(kept, {"in.mov", "out.mp4.part"});
    EXPECT_EQ(count(args, "-ac"), 0);
    EXPECT_EQ(value_after(args, "-b:a:0"), "576k");
    EXPECT_EQ(value_after(args, "-b:a:1"), "192k");
    auto silent = sharing_plan();
    silent.audio.clear();
    // Cleared together with the tracks to keep the two lists the same length. `downmix` stays true
    // in this plan, so the check on -ac shows that the command leaves it out when there is no
    // sound to mix.
    silent.sharing->audio_kbps.clear();
    args = media::ffmpeg_command(silent, {"in.mov", "out.mp4.part"});
    EXPECT_EQ(count(args, "-an"), 1);
    EXPECT_EQ(count(args, "-c:a"), 0);
    EXPECT_EQ(count(args, "-ac"), 0);
}

// A smaller copy scales last, to the plan's size, and only when the plan says so; the
// tone-map hands the encoder its pixel format.
TEST(FfmpegCommand, ScalesOnlyASmallerCopyAndLast) {
    EXPECT_EQ(value_after(media::ffmpeg_command(sharing_plan(), {"in.mov", "out.mp4.part"}), "-vf"),
              std::nullopt);
    auto smaller = sharing_plan();
    smaller.scaled_to = plan::Size{1280, 720};
    // The crop comes before the scaling, so it works on the source's size. Placed last it would
    // have nothing to do, as 1280x720 is already even.
    smaller.crop_to_even = true;
    EXPECT_EQ(value_after(media::ffmpeg_command(smaller, {"in.mov", "out.mp4.part"}), "-vf"),
              "crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=1280:720");
    // The size asked for equals the baseline's picture, and the filter is still expected: the
    // command follows `scaled_to` as given and does not compare it with the picture. The editing
    // target honours it as well.
    auto editing = with([](auto& p) { p.scaled_to = plan::Size{1920, 1080}; });
    EXPECT_EQ(value_after(media::ffmpeg_command(editing, {"in.mov", "out.mov.part"}), "-vf"),
              "scale=1920:1080");
    auto mapped = sharing_plan();
    // Both fields are needed, as the peak depends on the kind of HDR. The codec here is H.264, so
    // the chain must end in yuv420p and not in the yuv422p of the editing profile.
    mapped.hdr = plan::Hdr::hlg, mapped.tone_map = true;
    auto chain = value_after(media::ffmpeg_command(mapped, {"in.mov", "out.mp4.part"}), "-vf");
    // Stops the test when there is no chain, because the next line dereferences it.
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->ends_with("format=yuv420p")) << *chain;
}

}  // namespace

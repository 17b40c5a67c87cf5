// SPDX-License-Identifier: GPL-3.0-or-later
// FFmpeg's libraries in the program read what ffprobe reads: the kinds of source the footage
// tests convert, each read both ways, every field the plan uses compared. Then the reader's own
// failures, its stop, and the first picture a window shows.
#include "media/media_reader.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "media/media_info.h"
#include "media/tool_runner.h"
#include "support.h"

using test_support::HLG_X265;
using test_support::joined;
using test_support::QUICK_X264;
using test_support::TempDir;
using test_support::TEST_PICTURE;
using test_support::TEST_SOUND;
using ::testing::HasSubstr;

namespace {

// Six decimals keep tiny rounding differences between the two readers out of the comparison. An
// unset time becomes "none", so a missing start does not pass for a start at 0.000000.
std::string fixed(std::optional<double> seconds) {
    if (!seconds) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", *seconds);  // as ffprobe prints a time
    return text;
}

// An unset width or height stays apart from a real 0.
std::string number(std::optional<int> value) { return value ? std::to_string(*value) : "none"; }

// Every field of the values, a line a stream: a difference shows as the line that differs.
std::string described(const media::MediaInfo& info) {
    std::ostringstream text;
    for (const auto& v : info.video)
        text << "video " << v.index << " " << v.codec_name << " profile=" << v.profile << " "
             << number(v.width) << "x" << number(v.height) << " " << v.pix_fmt
             << " bits=" << v.bits_per_raw_sample << " field=" << v.field_order
             << " colour=" << v.color_primaries << "/" << v.color_transfer << "/" << v.color_space << "/"
             << v.color_range << " sar=" << v.sample_aspect_ratio << " rotation=" << v.rotation
             << " duration=" << fixed(v.duration) << " start=" << fixed(v.start_time)
             << " avg=" << v.avg_frame_rate << " r=" << v.r_frame_rate << " cover=" << v.attached_pic << "\n";
    for (const auto& a : info.audio)
        text << "audio " << a.index << " " << a.codec_name << " tag=" << a.codec_tag_string << " "
             << a.channels << "ch " << a.sample_rate << "Hz layout=" << a.channel_layout << " "
             << a.sample_fmt << " bits=" << a.bits_per_raw_sample << "/" << a.bits_per_sample
             << " language=" << a.language << " title=" << a.title << "\n";
    text << "duration=" << fixed(info.duration) << " start=" << fixed(info.start_time)
         << " created=" << info.creation_time << "\npackets";
    // The times stay on one line in the order the reader gave them, so a packet that is missing,
    // added or out of order breaks the comparison as a wrong time does.
    for (double time : info.main_video_packet_times) text << " " << fixed(time);
    return text.str();
}

// ffprobe asked as the program asks it for a source.
media::MediaInfo read_by_ffprobe(const std::string& file) {
    // The interval "%+60" ends ffprobe's packet reading 60 seconds after the start, which bounds
    // the output for a long source.
    const auto command = media::probe_command(
        {"-show_entries",
         "packet=stream_index,pts_time:stream:format=duration,start_time:format_tags=creation_time",
         "-read_intervals", "%+60", "-of", "json"},
        file);
    // A failed run is reported with ffprobe's own stderr but does not end the helper; the parse
    // below still runs on whatever was printed.
    auto run = tool_runner::run(command);
    EXPECT_TRUE(run.succeeded()) << run.stderr_text;
    auto parsed = media::parse_media_info(run.stdout_text);
    EXPECT_TRUE(std::holds_alternative<media::MediaInfo>(parsed));
    // The expectation above does not return, and std::get would throw on a failed parse. An empty
    // MediaInfo lets the caller carry on to an ordinary mismatch.
    return std::holds_alternative<media::MediaInfo>(parsed) ? std::get<media::MediaInfo>(parsed)
                                                            : media::MediaInfo{};
}

// GoogleTest's ASSERT macros need a function that returns void, so a failed read is recorded with
// ADD_FAILURE and an empty MediaInfo goes back to the caller.
media::MediaInfo read_by_libraries(const std::string& file) {
    // The depth has to match the packet entries asked of ffprobe, because described() compares the
    // packet times too.
    auto read = media::reader::read(file, media::libav::Depth::packets);
    if (auto* failure = std::get_if<media::Failure>(&read.result)) {
        ADD_FAILURE() << failure->message;
        return {};
    }
    return std::get<media::MediaInfo>(read.result);
}

// The name serves as the file's stem and, with its hyphens replaced, as the test's name, so it
// must be unique. The extension decides which container ffmpeg writes.
struct Kind {
    std::string name;
    std::vector<std::string> make;  // ffmpeg's arguments before the output
    std::string extension;
};

// In the variable-rate clip, frame N falls at N * 3000 ticks of 1/90000 s, and where N divides by
// 3 it comes 1800 ticks later: frames 0 to 4 are at 1800, 3000, 6000, 10800 and 12000. Passthrough
// and the 90000 time bases keep those uneven gaps through encoding and muxing. The backslash
// before a comma stops ffmpeg from taking it as the end of a filter. The "rotated" row makes an
// upright clip, which the test turns afterwards.
const std::vector<Kind> KINDS = {
    {"variable-rate-phone-clip",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2"},
             TEST_SOUND,
             {"-vf", "settb=1/90000,setpts=N/30/TB+if(eq(mod(N\\,3)\\,0)\\,0.02/TB\\,0)", "-fps_mode",
              "passthrough", "-enc_time_base", "1/90000"},
             QUICK_X264,
             {"-c:a", "aac", "-video_track_timescale", "90000"}}),
     ".mp4"},
    {"hdr-hlg",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le"},
             HLG_X265}),
     ".mp4"},
    {"rotated", joined({TEST_PICTURE, QUICK_X264}), ".mp4"},
    {"interlaced-sd-transport-stream",
     joined({{"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=0.5"},
             TEST_SOUND,
             {"-vf", "tinterlace=mode=interleave_top,setfield=tff", "-flags", "+ildct+ilme"},
             QUICK_X264,
             {"-c:a", "mp2", "-shortest"}}),
     ".ts"},
    {"surround-and-stereo-with-names",
     joined({TEST_PICTURE,
             {"-f", "lavfi", "-t", "1", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000"},
             TEST_SOUND,
             {"-map", "0", "-map", "1", "-map", "2"},
             QUICK_X264,
             {"-c:a", "aac", "-metadata:s:a:0", "language=deu", "-metadata:s:a:1", "title=Commentary"}}),
     ".mov"},
    {"late-sound", joined({TEST_PICTURE, {"-itsoffset", "0.5"}, TEST_SOUND, QUICK_X264, {"-c:a", "aac"}}),
     ".mp4"},
    {"cover-art-song", test_support::song_args(1, true), ".mp3"},
    {"timecode", joined({TEST_PICTURE, QUICK_X264, {"-timecode", "01:00:00:00"}}), ".mov"},
    {"ten-bit-matroska", joined({TEST_PICTURE, QUICK_X264, {"-pix_fmt", "yuv422p10le"}}), ".mkv"},
    {"odd-pixel-shape",
     joined({TEST_PICTURE,
             {"-vf", "setsar=4/3"},
             QUICK_X264,
             {"-metadata", "creation_time=2024-05-01T09:30:00Z"}}),
     ".mov"},
    {"dnxhr-as-we-write-it",
     joined({TEST_PICTURE,
             TEST_SOUND,
             {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"}}),
     ".mov"},
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Kind. Without it a failing case would be printed as raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class Agreement : public ::testing::TestWithParam<Kind> {};

TEST_P(Agreement, TheLibrariesReadWhatFfprobeReads) {
    const Kind& kind = GetParam();
    TempDir work;
    const std::string file = work.file(kind.name + kind.extension);
    // The parameter is const, so its arguments are copied before the output path is added at the
    // end, where ffmpeg expects it.
    auto make = kind.make;
    make.push_back(file);
    test_support::generate_media(make);
    // The turn is applied to the finished file, so it has to come before either reader opens it.
    if (kind.name == "rotated") test_support::turn_a_quarter(file);

    const auto by_libraries = read_by_libraries(file);
    EXPECT_EQ(described(by_libraries), described(read_by_ffprobe(file)));
    // Cases that could agree by both reading nothing.
    EXPECT_FALSE(by_libraries.video.empty() && by_libraries.audio.empty());
    // The texts would also agree if both readers missed the turn and gave 0, so the value itself
    // is checked.
    if (kind.name == "rotated") {
        EXPECT_EQ(by_libraries.video.at(0).rotation, -90);
    }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so "hdr-hlg"
// becomes "hdr_hlg".
INSTANTIATE_TEST_SUITE_P(Sources, Agreement, ::testing::ValuesIn(KINDS), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(MediaReader, SaysWhyAFileCannotBeReadAndStopsWhenAsked) {
    TempDir work;
    test_support::write_file(work.file("notes.mp4"), "not a video\n");
    // Without the FIFO its case would fail as a missing source, which says nothing about how a
    // FIFO is treated, so the test ends here if it cannot be made.
    ASSERT_EQ(::mkfifo(work.file("fifo.mp4").c_str(), 0644), 0);
    // The stop is requested before the read begins, so the cancelled case does not depend on
    // timing.
    std::stop_source stopped;
    stopped.request_stop();
    // A default stop_token has no stop state, so a case given {} cannot end as cancelled.
    struct Case {
        std::string file;
        std::stop_token stop;
        media::FailureKind kind;
        std::string says;
    };
    const Case cases[] = {
        {work.file("gone.mp4"), {}, media::FailureKind::missing_source, "No such file or directory"},
        {work.file("notes.mp4"), {}, media::FailureKind::unreadable_source, "(moov atom not found)"},
        // Opening a FIFO that nobody writes would never return.
        {work.file("fifo.mp4"), {}, media::FailureKind::unreadable_source, "is not a regular file"},
        // A name that another reader would take for a protocol is a file here.
        {work.file("http:clip.mp4"), {}, media::FailureKind::missing_source, "No such file or directory"},
        {test_support::sample_media("small.mp4"), stopped.get_token(), media::FailureKind::cancelled, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto read = media::reader::read(c.file, media::libav::Depth::packets, c.stop);
        const auto* failure = std::get_if<media::Failure>(&read.result);
        // The checks below dereference the pointer. A read that succeeds therefore ends the whole
        // test, with the file's name in the trace.
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, c.kind);
        EXPECT_THAT(failure->message, HasSubstr(c.says));
    }
}

TEST(MediaReader, ReadsTheTagAnEarlierRunWrote) {
    TempDir work;
    const std::string file = work.file("tagged.mov");
    // FFmpeg's MOV muxer leaves out metadata keys it does not know unless use_metadata_tags is
    // set. Without the flag the tag would not reach the file.
    test_support::generate_media(
        joined({TEST_PICTURE,
                QUICK_X264,
                {"-movflags", "use_metadata_tags", "-metadata", "video_converter_source=v1:42"},
                {file}}));
    EXPECT_EQ(media::reader::format_tag(file, "video_converter_source"), "v1:42");
    // A tag that is absent and a file that is absent both give nullopt, so a caller cannot tell
    // the two apart from the result.
    EXPECT_EQ(media::reader::format_tag(file, "no_such_tag"), std::nullopt);
    EXPECT_EQ(media::reader::format_tag(work.file("gone.mov"), "video_converter_source"), std::nullopt);
}

// The box is what the caller asks for; the width, height and rotation are what must come back. A
// stored 160x120 with a rotation of -90 is seen as 120x160.
struct FirstPictureCase {
    std::string name;
    std::vector<std::string> make;
    int box_width, box_height;
    int width, height, rotation;  // as stored: a viewer turns it by the rotation
};

// The first picture fits the box once upright, with square pixels, and shows the source's
// colour: a bluish grey that a swap of red and blue, or a wrong stride, would not give.
TEST(MediaReader, TheFirstPictureFitsTheBoxUprightInTheSourcesColour) {
    // Red is 0x30, green 0x60 and blue 0xC0: three values far enough apart that exchanged channels
    // fall outside the tolerance used below.
    const std::vector<std::string> colour = {"-f", "lavfi", "-i",
                                             "color=c=0x3060C0:size=320x240:rate=25:duration=0.2"};
    // With pixels of 4:3 the 320x240 frame is shown 426.67 wide, so fitting it to 200 gives a
    // height of 240 * 200 / 426.67 = 112.5, rounded to 113. The last case shows that a picture is
    // not enlarged to fill its box.
    const FirstPictureCase cases[] = {
        {"landscape", joined({colour, QUICK_X264}), 160, 160, 160, 120, 0},
        {"portrait from a phone", joined({colour, QUICK_X264}), 160, 160, 160, 120, -90},
        {"wide pixels", joined({colour, {"-vf", "setsar=4/3"}, QUICK_X264}), 200, 200, 200, 113, 0},
        {"smaller than the box", joined({colour, QUICK_X264}), 640, 640, 320, 240, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string file = work.file("clip.mp4");
        test_support::generate_media(joined({c.make, {file}}));
        if (c.rotation) test_support::turn_a_quarter(file);
        auto read = media::reader::first_picture(file, c.box_width, c.box_height);
        const auto* picture = std::get_if<media::Picture>(&read.result);
        // GoogleTest evaluates the streamed message only when the assertion fails, and then the
        // result holds a Failure, so this std::get does not throw on success.
        ASSERT_NE(picture, nullptr) << std::get<media::Failure>(read.result).message;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->rotation, c.rotation);
        // Rows are packed without padding, three bytes a pixel: 160x120 gives 57600 bytes. The
        // size must hold before the buffer is indexed below.
        ASSERT_EQ(picture->rgb.size(), static_cast<size_t>(c.width * c.height * 3));
        // This is the offset of the red byte of the centre pixel; for 160x120 it is (60 * 160 +
        // 80) * 3 = 29040.
        const size_t middle = (static_cast<size_t>(c.height / 2) * c.width + c.width / 2) * 3;
        // The clip passes through lossy encoding and a change of colour space, so the channels are
        // compared with a margin of 8.
        EXPECT_NEAR(picture->rgb[middle], 0x30, 8);
        EXPECT_NEAR(picture->rgb[middle + 1], 0x60, 8);
        EXPECT_NEAR(picture->rgb[middle + 2], 0xC0, 8);
    }
}

TEST(MediaReader, AFileWithoutVideoHasNoPicture) {
    TempDir work;
    const std::string file = work.file("song.mp3");
    test_support::generate_media(joined({test_support::song_args(0.5, false), {file}}));
    auto read = media::reader::first_picture(file, 160, 90);
    const auto* failure = std::get_if<media::Failure>(&read.result);
    ASSERT_NE(failure, nullptr);
    // The song itself can be read, so the failure is told apart from unreadable_source.
    EXPECT_EQ(failure->kind, media::FailureKind::no_video);
}

// A list of other files under a video's name is refused before any of them is read, by what
// FFmpeg makes of it, whatever its name says; the window's picture as well as the conversion's
// read.
TEST(MediaReader, ReadsNoListOfOtherFilesUnderAVideosName) {
    TempDir work;
    for (const auto& list : test_support::make_lists_of_other_files(work.path())) {
        SCOPED_TRACE(list.kind);
        // The whole message is compared, so a change of its wording, or of the way it quotes the
        // path, has to be made here too.
        const std::string refusal =
            "Error: Cannot read '" + list.path + "': not a video: a playlist that refers to other files";
        auto read = media::reader::read(list.path, media::libav::Depth::packets);
        auto picture = media::reader::first_picture(list.path, 160, 90);
        media::Probed probed = media::probe(list.path);
        // The pointers refer into the three results above, which outlive this loop. A null one
        // means that this way of reading accepted the list.
        for (const auto* failure :
             {std::get_if<media::Failure>(&read.result), std::get_if<media::Failure>(&picture.result),
              std::get_if<media::Failure>(&probed.result)}) {
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->kind, media::FailureKind::unreadable_source);
            EXPECT_EQ(failure->message, refusal);
        }
    }
}

// One picture's decoding cannot be stopped half-way: a picture past 8K is not decoded, and the
// read says so in sizes; one at the limit is.
TEST(MediaReader, DecodesNoPictureLargerThanTheLimit) {
    // When refused is empty the size must decode; otherwise it holds the words the failure must
    // contain.
    struct Case {
        std::string size;
        std::optional<std::string> refused;
    };
    // The first size comes to about 35.7 million pixels and the second to 9000 * 4500 = 40.5
    // million, the figure quoted in the message.
    const Case cases[] = {
        {"8192x4352", std::nullopt},
        {"9000x4500", "the picture is too large: 9000x4500 is 40.5 million pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir work;
        // A still in Matroska: a few kilobytes that decode to what the size says.
        const std::string file = work.file("still.mkv");
        test_support::generate_media({"-f", "lavfi", "-i", "color=size=" + c.size + ",format=gray",
                                      "-frames:v", "1", "-c:v", "png", file});
        auto picture = media::reader::first_picture(file, 160, 90);
        media::Probed probed = media::probe(file);
        // An accepted size must pass both the decoding and the probe, and then skips the failure
        // checks, whose pointers would be null.
        if (!c.refused) {
            EXPECT_TRUE(std::holds_alternative<media::Picture>(picture.result));
            ASSERT_TRUE(std::holds_alternative<media::MediaInfo>(probed.result));
            EXPECT_EQ(std::get<media::MediaInfo>(probed.result).video.at(0).width, 8192);
            continue;
        }
        // The probe has to refuse the file as the picture does, so that a source is not accepted
        // in one place and turned down in the other.
        for (const auto* failure :
             {std::get_if<media::Failure>(&picture.result), std::get_if<media::Failure>(&probed.result)}) {
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->kind, media::FailureKind::unreadable_source);
            EXPECT_THAT(failure->message, HasSubstr(*c.refused));
        }
    }
}

}  // namespace

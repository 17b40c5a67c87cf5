// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a written file against its plan: a table of written files as values, then the
// real tools on a small generated clip.
#include "media/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "entries/run_tool.h"
#include "media/ffmpeg_command.h"
#include "support.h"

using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// The plan side of the baseline from which each table row starts: one picture of 320x240, one
// audio track, one second at 25 frames a second. It has to agree with as_planned() field by field,
// or the rows that expect no warnings would fail together.
plan::Plan expected_plan() {
    plan::Plan p;
    p.profile = media::Profile::sq;
    p.picture = {320, 240};
    p.audio = {{1, "", ""}};
    p.expected_duration = 1.0;
    // One frame at 25 frames a second is 1/25 = 0.04 s. The length rows lean on this as the
    // tolerance: 1.039 s and 0.961 s are 0.039 s off and pass, while 0.95 s and 1.05 s are 0.05 s
    // off and warn.
    p.frame_duration = 0.04;
    return p;
}

// The file side of the baseline, filled by hand in the form a probe gives, so the table needs no
// tools. The container and the video stream each carry a duration of their own, because the length
// rows change them apart from one another.
media::MediaInfo as_planned() {
    media::VideoStream video;
    video.codec_name = "dnxhd";
    video.profile = "DNXHR SQ";
    video.width = 320;
    video.height = 240;
    video.duration = 1.0;
    media::AudioStream audio;
    audio.index = 1;
    audio.codec_name = "pcm_s16le";
    media::MediaInfo info;
    info.video = {video};
    info.audio = {audio};
    info.duration = 1.0;
    return info;
}

// One row: `change` edits the matching baseline pair in place, and `warnings` is the exact list
// expected afterwards. An empty list means that the check must stay silent.
struct WrittenCase {
    std::string name;
    // The fixed signature lets the rows write their lambdas with `auto&` and still sit in one
    // array. Both sides are passed by reference, so a row can break the file, the plan or both.
    std::function<void(media::MediaInfo&, plan::Plan&)> change;
    std::vector<std::string> warnings;
};

// Most rows change one thing, so a stray second warning shows up as a failure too. With no real
// video, the single warning about it is expected alone: no profile or size is compared, and an
// attached cover picture counts as no video.
TEST(CheckWritten, WarnsOfEachWayTheFileDiffersFromThePlan) {
    // For the length, a container of 1.3 s over a picture of 1.0 s passes, since sound may outlast
    // the picture. Once the picture's own duration is gone, the container's 0.5 s is enough to
    // warn. Without a written duration, a source duration or a measured frame, no length is
    // judged: the rows with 0.5 s against a missing duration or a zero frame expect silence.
    const WrittenCase cases[] = {
        {"all as planned", [](auto&, auto&) {}, {}},
        {"no video", [](auto& w, auto&) { w.video.clear(); }, {"Warning: The written file holds no video."}},
        {"a cover picture only",
         [](auto& w, auto&) { w.video[0].attached_pic = true; },
         {"Warning: The written file holds no video."}},
        {"another profile",
         [](auto& w, auto&) { w.video[0].profile = "DNXHR LB"; },
         {"Warning: The written video has the profile 'DNXHR LB', not 'DNXHR SQ'."}},
        {"the 10-bit profile asked for",
         [](auto& w, auto& p) { w.video[0].profile = "DNXHR HQX", p.profile = media::Profile::hqx; },
         {}},
        {"HQ written where HQX was planned",
         [](auto& w, auto& p) { w.video[0].profile = "DNXHR HQ", p.profile = media::Profile::hqx; },
         {"Warning: The written video has the profile 'DNXHR HQ', not 'DNXHR HQX'."}},
        {"another width",
         [](auto& w, auto&) { w.video[0].width = 426; },
         {"Warning: The written picture is 426x240, not 320x240."}},
        {"turned",
         [](auto& w, auto&) { w.video[0].width = 240, w.video[0].height = 320; },
         {"Warning: The written picture is 240x320, not 320x240."}},
        {"a track missing",
         [](auto& w, auto&) { w.audio.clear(); },
         {"Warning: The written file has 0 audio tracks, not 1."}},
        {"a track too many",
         [](auto& w, auto&) { w.audio.push_back(w.audio[0]); },
         {"Warning: The written file has 2 audio tracks, not 1."}},
        {"no sound, as planned", [](auto& w, auto& p) { w.audio.clear(), p.audio.clear(); }, {}},
        {"within a frame, both ways",
         [](auto& w, auto&) { w.duration = 1.039, w.video[0].duration = 0.961; },
         {}},
        {"the sound runs past the picture", [](auto& w, auto&) { w.duration = 1.3; }, {}},
        {"a frame and a bit short",
         [](auto& w, auto&) { w.duration = w.video[0].duration = 0.95; },
         {"Warning: The written file lasts 0.950 s, the source 1.000 s."}},
        {"a frame and a bit long",
         [](auto& w, auto&) { w.duration = w.video[0].duration = 1.05; },
         {"Warning: The written file lasts 1.050 s, the source 1.000 s."}},
        {"cut in half, no stream duration",
         [](auto& w, auto&) { w.duration = 0.5, w.video[0].duration.reset(); },
         {"Warning: The written file lasts 0.500 s, the source 1.000 s."}},
        {"no written duration: no length to check", [](auto& w, auto&) { w.duration.reset(); }, {}},
        {"a source without a duration",
         [](auto& w, auto& p) { w.duration = 0.5, p.expected_duration.reset(); },
         {}},
        {"no frame measured", [](auto& w, auto& p) { w.duration = 0.5, p.frame_duration = 0; }, {}},
        {"everything wrong but the video's presence",
         [](auto& w, auto&) {
             // Four faults at once fix the order of the warnings: profile, picture size, track
             // count, then length. The width stays 320, so the size warning also shows that one
             // wrong side is enough.
             w.video[0].profile = "DNXHR 444";
             w.video[0].height = 180;
             w.audio.clear();
             // Both durations must move. With the container alone at 2 s this would look like
             // sound that runs past the picture, which an earlier row expects to pass.
             w.duration = w.video[0].duration = 2;
         },
         {"Warning: The written video has the profile 'DNXHR 444', not 'DNXHR SQ'.",
          "Warning: The written picture is 320x180, not 320x240.",
          "Warning: The written file has 0 audio tracks, not 1.",
          "Warning: The written file lasts 2.000 s, the source 1.000 s."}},
    };
    for (const auto& c : cases) {
        // A mismatch does not end the loop, so the row's name has to go into the failure message
        // to tell which row it came from.
        SCOPED_TRACE(c.name);
        // Built anew for each row, because `change` edits in place. If the values were kept, the
        // row that clears the video would leave the next one indexing an empty vector.
        media::MediaInfo written = as_planned();
        plan::Plan plan = expected_plan();
        c.change(written, plan);
        // Whole lists are compared, so the wording, the number and the order of the warnings all
        // count.
        EXPECT_EQ(media::check_written(written, plan), c.warnings);
    }
}

// An MP4 for sharing as planned: H.264 High with AAC stereo at 48 kHz.
void as_shared(media::MediaInfo& written, plan::Plan& plan) {
    // Filling the optional turns the plan into one for sharing, and the next line may only reach
    // through it once it is filled. The codec and the downmix keep their defaults, which the rows
    // rely on to mean H.264 and stereo.
    plan.sharing = plan::Sharing{};
    plan.sharing->audio_kbps = {192};
    // Overwrites the DNxHR values from as_planned(). Size, durations and the track count stay as
    // they were, so those checks start from the same baseline in both tables.
    written.video[0].codec_name = "h264", written.video[0].profile = "High";
    written.audio[0].codec_name = "aac", written.audio[0].channels = 2, written.audio[0].sample_rate = 48000;
}

// The plan still carries the DNxHR profile `sq` here, yet the rows expect 'High' for H.264: with
// sharing set, the codec choice decides which profile is wanted.
TEST(CheckWritten, ForSharingWantsThePlannedCodecAndAacAt48kHz) {
    // An audio fault gives one warning that states codec, channels and rate together, even when a
    // single one is wrong: 44100 Hz alone still prints 'aac' and 2 channels. Six channels warn
    // while the plan downmixes and pass once `downmix` is false. The last two rows show that
    // length and size are checked for sharing as well.
    const WrittenCase cases[] = {
        {"as planned", [](auto&, auto&) {}, {}},
        {"H.265 as planned",
         [](auto& w, auto& p) {
             // Plan and file change together here. ffprobe calls H.265 "hevc", so the check has to
             // map the plan's codec to that name before it compares.
             p.sharing->codec = media::SharingCodec::h265, w.video[0].codec_name = "hevc",
             w.video[0].profile = "Main 10";
         },
         {}},
        {"H.265 where H.264 was planned",
         [](auto& w, auto&) { w.video[0].codec_name = "hevc", w.video[0].profile = "Main 10"; },
         {"Warning: The written video is 'hevc', not 'h264'.",
          "Warning: The written video has the profile 'Main 10', not 'High'."}},
        {"another H.264 profile",
         [](auto& w, auto&) { w.video[0].profile = "Constrained Baseline"; },
         {"Warning: The written video has the profile 'Constrained Baseline', not 'High'."}},
        {"surround where stereo was planned",
         [](auto& w, auto&) { w.audio[0].channels = 6; },
         {"Warning: The written audio track 1 is 'aac', 6 channels at 48000 Hz, not AAC stereo at 48000 "
          "Hz."}},
        {"surround kept", [](auto& w, auto& p) { w.audio[0].channels = 6, p.sharing->downmix = false; }, {}},
        {"44.1 kHz",
         [](auto& w, auto&) { w.audio[0].sample_rate = 44100; },
         {"Warning: The written audio track 1 is 'aac', 2 channels at 44100 Hz, not AAC stereo at 48000 "
          "Hz."}},
        {"PCM",
         [](auto& w, auto&) { w.audio[0].codec_name = "pcm_s16le"; },
         {"Warning: The written audio track 1 is 'pcm_s16le', 2 channels at 48000 Hz, not AAC stereo at "
          "48000 "
          "Hz."}},
        {"a frame and a bit short",
         [](auto& w, auto&) { w.duration = w.video[0].duration = 0.95; },
         {"Warning: The written file lasts 0.950 s, the source 1.000 s."}},
        {"another size",
         [](auto& w, auto&) { w.video[0].height = 180; },
         {"Warning: The written picture is 320x180, not 320x240."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media::MediaInfo written = as_planned();
        plan::Plan plan = expected_plan();
        // Must come before the row's change: some rows write through `p.sharing->`, which is empty
        // until as_shared() has filled it.
        as_shared(written, plan);
        c.change(written, plan);
        EXPECT_EQ(media::check_written(written, plan), c.warnings);
    }
}

// A clip made with ffmpeg, probed, planned, converted with the plan's command and verified.
class VerifyReal : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the clip is encoded a single time and
    // shared. The tests read it and write their own outputs beside it under different names.
    static void SetUpTestSuite() {
        // Comes first because source() builds the clip's path from `dir_`.
        dir_ = new TempDir;
        test_support::generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f",
                                      "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-c:a", "aac", source()});
    }
    // Deleting the TempDir also removes the folder with the clip and each output the tests left in
    // it.
    static void TearDownTestSuite() { delete dir_; }
    static std::string source() { return dir_->file("clip.mp4"); }

    // Goes from probe to plan as values. Either step can hold a failure instead of a result; both
    // are turned into exceptions, so a broken set-up fails the test with its reason and no
    // half-made plan gets through.
    static plan::Plan plan_for(const std::string& file) {
        auto probed = media::probe(file);
        // Points into `probed`, which therefore has to be a named variable that lives until the
        // plan is made.
        auto* info = std::get_if<media::MediaInfo>(&probed.result);
        if (!info) throw std::runtime_error("cannot probe " + file);
        // Low quality is what makes these files DNXHR LB, the profile the expected warnings name.
        auto planned = plan::plan(*info, {media::Quality::low});
        if (auto* failure = std::get_if<media::Failure>(&planned)) throw std::runtime_error(failure->message);
        return std::get<plan::Plan>(planned);
    }

    // The plan's command, with extra output options before the container.
    static std::string convert(const plan::Plan& plan, const std::string& name,
                               const std::vector<std::string>& extra = {}) {
        const std::string output = dir_->file(name);
        auto command = media::ffmpeg_command(plan, {source(), output});
        // The last three arguments have to stay last: ffmpeg applies options to the output named
        // after them, so extras behind the path would not reach this file. The command must hold
        // at least three arguments.
        command.insert(command.end() - 3, extra.begin(), extra.end());
        tool_runner::run_tool(command);
        return output;
    }

    // Static because googletest makes a new fixture object for each test, while the folder has to
    // outlast them all.
    static TempDir* dir_;
};
TempDir* VerifyReal::dir_ = nullptr;

TEST_F(VerifyReal, FindsWhatThePlanDidNotAskFor) {
    const plan::Plan plan = plan_for(source());
    const std::string whole = convert(plan, "right.mov");
    // ffmpeg stopped half way, as by a full disk that it did not notice; a length already
    // warned of is left alone.
    const std::string half = convert(plan, "half.mov", {"-t", "0.5"});
    // Only the start of the number is fixed. Half a second is 12.5 frames of 0.04 s, so the
    // picture ends on a whole frame near it, such as 13 frames or 0.52 s.
    EXPECT_THAT(media::examine(half, plan).warnings,
                ElementsAre(StartsWith("Warning: The written file lasts 0.5")));
    // The empty third argument is a stop token that can never ask for a stop; `false` is what
    // silences the length warning.
    EXPECT_THAT(media::examine(half, plan, {}, false).warnings, IsEmpty());
    // The file is right; the plans are not, so each difference shows.
    plan::Plan other_profile = plan;
    other_profile.profile = media::Profile::hq;
    EXPECT_THAT(media::examine(whole, other_profile).warnings,
                ElementsAre("Warning: The written video has the profile 'DNXHR LB', not 'DNXHR HQ'."));
    plan::Plan other_size = plan;
    other_size.picture = {640, 480};
    EXPECT_THAT(media::examine(whole, other_size).warnings,
                ElementsAre("Warning: The written picture is 320x240, not 640x480."));
    plan::Plan two_tracks = plan;
    // Repeats the planned track, so the plan wants two where the file has one.
    two_tracks.audio.push_back(two_tracks.audio[0]);
    EXPECT_THAT(media::examine(whole, two_tracks).warnings,
                ElementsAre("Warning: The written file has 1 audio tracks, not 2."));
}

// A stop while the file is checked leaves it unjudged: a cancelled failure, no warnings.
TEST_F(VerifyReal, AStopWhileCheckingIsACancelledFailure) {
    const plan::Plan plan = plan_for(source());
    std::stop_source stop;
    // Asked for before the check begins, so the result does not hang on timing. convert() takes no
    // token and finishes first, which leaves a whole file whose check alone is stopped.
    stop.request_stop();
    auto stopped = media::examine(convert(plan, "stopped.mov"), plan, stop.get_token());
    // Ends the test when there is no failure, since the next line reads through the optional.
    ASSERT_TRUE(stopped.failure);
    EXPECT_EQ(stopped.failure->kind, media::FailureKind::cancelled);
    EXPECT_THAT(stopped.warnings, IsEmpty());
}

// What is no output at all fails, with its cause: junk ffprobe cannot read, or a file without
// video; a whole file passes with check_written's warnings.
TEST_F(VerifyReal, AFileWithoutReadableVideoIsAFailure) {
    const plan::Plan plan = plan_for(source());
    // The `.part` ending names no container, so the check has to go by the content.
    test_support::write_file(dir_->file("junk.mov.part"), "fake output\n");
    auto junk = media::examine(dir_->file("junk.mov.part"), plan);
    ASSERT_TRUE(junk.failure);
    EXPECT_EQ(junk.failure->kind, media::FailureKind::conversion_failed);
    EXPECT_THAT(junk.failure->message, StartsWith("Error: FFmpeg ended well but wrote no readable file: "));
    // `-f mov` is needed because ffmpeg would otherwise choose the container by the file's ending,
    // and `.part` gives it none.
    test_support::generate_media({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", "-f", "mov",
                                  dir_->file("sound.mov.part")});
    auto sound = media::examine(dir_->file("sound.mov.part"), plan);
    // Compares kind and message at once; an empty optional is unequal to a Failure, so no separate
    // check for one is needed.
    EXPECT_EQ(sound.failure, (media::Failure{media::FailureKind::conversion_failed,
                                             "Error: FFmpeg ended well but wrote no video."}));
    auto whole = media::examine(convert(plan, "checked.mov"), plan);
    EXPECT_FALSE(whole.failure);
    EXPECT_THAT(whole.warnings, IsEmpty());
}

}  // namespace

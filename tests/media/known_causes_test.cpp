// SPDX-License-Identifier: GPL-3.0-or-later
// A source that cannot be read is named by its cause in the program's words, from what the
// readers said of real cut-off and damaged files.
#include "media/known_causes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/media_info.h"
#include "media/media_reader.h"
#include "support.h"

namespace {

using media::FailureKind;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks how a reader's words and a look at the file's first bytes become a failure kind and a
// plain cause. The first test hands cause_of fixed texts with one of these three starts, so it
// needs no files. The second damages real files and demands the same cause from media::probe and
// from the preview's first_picture. The last one covers start_of, which supplies from a real file
// the starts that the first test makes up.
const known_causes::FileStart BOX{.empty = false, .box = true};
const known_causes::FileStart NO_BOX{.empty = false, .box = false};
const known_causes::FileStart EMPTY{.empty = true, .box = false};

// Shared by the table of texts and the test on real files, so both hold the program to the same
// wording.
const std::string CUT_OFF = "the file ends early: its index is missing (moov atom not found)";

// What ffprobe and the libraries printed, as they printed it.
TEST(KnownCauses, TheReadersWordsNameTheirCause) {
    struct Case {
        const char* name;
        // May hold several lines, the way a reader prints one message after another.
        std::string said;
        known_causes::FileStart start;
        std::optional<FailureKind> kind;  // nothing: no cause known
        // Compared as a beginning, so a row may leave out how the sentence ends.
        std::string words;
    };
    // Three rows use this same text with different starts and expect three causes: cut off when
    // the file begins with a box, not an MP4 when it does not, and empty when it has no bytes. The
    // words alone cannot tell these apart.
    const std::string moov =
        "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5556] moov atom not found\n"
        "half.mp4: Invalid data found when processing input\n";
    // Some rows guard against reading too much into a text. A file called "End of file.mp4", or
    // one named like a whitelist refusal, must not be taken for the message it imitates. The
    // playlist row has a box start, yet the refusal decides. The picture's size is worked out from
    // the message: 16000 x 16000 is 256.0 million pixels.
    const Case cases[] = {
        {"an MP4 cut before its index", moov, BOX, FailureKind::damaged_source, CUT_OFF},
        {"an MP4 whose start is zeroed, or text", moov, NO_BOX, FailureKind::unreadable_source,
         "it does not begin as an MP4 or QuickTime file does"},
        {"an empty file", moov, EMPTY, FailureKind::unreadable_source, "the file is empty"},
        {"the libraries' own failure of a cut MP4",
         "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x7f83] moov atom not found\n"
         "Error: Cannot read 'half.mp4': Invalid data found when processing input",
         BOX, FailureKind::damaged_source, CUT_OFF},
        {"a Matroska file whose start is zeroed",
         "[matroska,webm @ 0x5620] 0x00 at pos 0 (0x0) invalid as first byte of an EBML number\n"
         "[matroska,webm @ 0x5620] EBML header parsing failed\n"
         "zeroed.mkv: Invalid data found when processing input",
         NO_BOX, FailureKind::unreadable_source, "it does not begin as a Matroska file does"},
        {"a Matroska file cut inside its header",
         "[matroska,webm @ 0x562f] File ended prematurely\n[matroska,webm @ 0x562f] EBML header parsing "
         "failed\n"
         "c.mkv: Invalid data found when processing input",
         NO_BOX, FailureKind::damaged_source, "the file ends early (File ended prematurely)"},
        {"a Matroska file cut after its header", "stub.mkv: End of file", NO_BOX, FailureKind::damaged_source,
         "the file ends before its streams are described (End of file)"},
        {"a text file", "text.txt: Invalid data found when processing input", NO_BOX,
         FailureKind::unreadable_source, "FFmpeg knows no video format in it"},
        {"a file named like a cause", "/v/End of file.mp4: Invalid data found when processing input", NO_BOX,
         FailureKind::unreadable_source, "FFmpeg knows no video format in it"},
        {"a playlist, refused by the whitelist of formats",
         "[hls @ 0x55d0c3a0] Format not on whitelist 'mov,matroska'\nclip.mp4: Invalid argument", BOX,
         FailureKind::unreadable_source, "not a video: a playlist that refers to other files"},
        {"a still picture, refused by the whitelist of formats",
         "[png_pipe @ 0x7f00] Format not on whitelist 'mov,matroska'\n", NO_BOX,
         FailureKind::unreadable_source, "not a video: FFmpeg reads it as 'png_pipe'"},
        {"a file named like a refusal", "Error: Cannot read '/v/[hls @ 0x1] Format not on whitelist.mp4': x",
         NO_BOX, std::nullopt, ""},
        {"a picture past the limit, refused by its decoder",
         "[png @ 0x5580] [IMGUTILS @ 0x7ffc] Picture size 16000x16000 exceeds specified max pixel count "
         "36700160, see the documentation if you wish to increase it\n",
         NO_BOX, FailureKind::unreadable_source,
         "the picture is too large: 16000x16000 is 256.0 million pixels"},
        {"words not met", "c.mkv: Input/output error", NO_BOX, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cause = known_causes::cause_of(c.said, c.start);
        // When a cause turns up where none was expected, its words are printed, as the trace alone
        // would not show them.
        ASSERT_EQ(cause.has_value(), c.kind.has_value()) << (cause ? cause->words : "");
        if (!cause) continue;
        EXPECT_EQ(cause->kind, *c.kind);
        EXPECT_THAT(cause->words, StartsWith(c.words));
    }
}

// Keeps the first `bytes` bytes, or the whole text if it is shorter.
std::string cut(const std::string& whole, size_t bytes) { return whole.substr(0, bytes); }

// Files damaged as a user's are, read as a conversion and the window's preview read them: the
// libraries, then ffprobe. The cause is the same whoever read, and never a tool's command.
TEST(KnownCauses, ADamagedSourceIsNamedByItsCauseWhoeverReadsIt) {
    TempDir work;
    const std::string half_mp4 = work.file("half.mp4");
    // Gives the MP4 without its index that the CUT_OFF row needs.
    test_support::make_unfinished_recording(half_mp4);
    // Made whole first, because both the stub and the half file further down are cut from it.
    const std::string whole_mkv = work.file("whole.mkv");
    test_support::generate_media(joined({test_support::TEST_PICTURE, test_support::QUICK_X264, {whole_mkv}}));
    std::string zeroed = test_support::read_file(test_support::sample_media("small.mp4"));
    // Overwrites 64 bytes with 64 zeros, so the length and everything after them stay as they were
    // and only the start is damaged.
    zeroed.replace(0, 64, 64, '\0');
    test_support::write_file(work.file("zeroed.mp4"), zeroed);
    test_support::write_file(work.file("empty.mp4"), "");
    test_support::write_file(work.file("notes.mp4"), "just text\n");
    // Forty bytes end before any stream is described, which is the cause this file has to give.
    test_support::write_file(work.file("stub.mkv"), cut(test_support::read_file(whole_mkv), 40));
    struct Case {
        std::string file;
        FailureKind kind;
        std::string words;
    };
    const Case cases[] = {
        {half_mp4, FailureKind::damaged_source, CUT_OFF},
        {work.file("zeroed.mp4"), FailureKind::unreadable_source, "it does not begin as an MP4"},
        {work.file("notes.mp4"), FailureKind::unreadable_source, "it does not begin as an MP4"},
        {work.file("empty.mp4"), FailureKind::unreadable_source, "the file is empty"},
        {work.file("stub.mkv"), FailureKind::damaged_source,
         "the file ends before its streams are described"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto probed = media::probe(c.file);
        const auto* failure = std::get_if<media::Failure>(&probed.result);
        // A null pointer here means the damaged file was read after all; the test stops before
        // using it.
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, c.kind);
        EXPECT_THAT(failure->cause, StartsWith(c.words));
        // The message is no more than the file's name and the cause, so the two cannot drift
        // apart.
        EXPECT_EQ(failure->message, "Error: Cannot read '" + c.file + "': " + failure->cause);
        EXPECT_THAT(failure->message, Not(HasSubstr("ffprobe")));
        // The preview's first picture, by the libraries alone.
        const auto picture = media::reader::first_picture(c.file, 64, 64);
        const auto* not_shown = std::get_if<media::Failure>(&picture.result);
        ASSERT_NE(not_shown, nullptr);
        // Compared with the probe's own cause and not with the row, so the whole sentence has to
        // agree, not just its beginning.
        EXPECT_EQ(not_shown->cause, failure->cause);
    }
    // Cut after its header, a Matroska file is read, as far as it goes.
    const std::string half_mkv = work.file("half.mkv");
    test_support::write_file(
        half_mkv, cut(test_support::read_file(whole_mkv), test_support::read_file(whole_mkv).size() / 2));
    // Losing half the file is no failure here, unlike an MP4 that has lost its index: the streams
    // are described near the start.
    EXPECT_TRUE(std::holds_alternative<media::MediaInfo>(media::probe(half_mkv).result));
}

// Real files for the three starts used above, plus one that does not exist.
TEST(KnownCauses, AFilesStartTellsAnMp4BoxFromTextAndZeros) {
    TempDir work;
    test_support::write_file(work.file("empty.mp4"), "");
    test_support::write_file(work.file("notes.mp4"), "just text\n");
    // Long enough that the zeros, and not a lack of bytes, are why no box is found.
    test_support::write_file(work.file("zeros.mp4"), std::string(4096, '\0'));
    const auto empty = known_causes::start_of(work.file("empty.mp4"));
    EXPECT_TRUE(empty.empty);
    EXPECT_FALSE(known_causes::start_of(work.file("notes.mp4")).box);
    EXPECT_FALSE(known_causes::start_of(work.file("zeros.mp4")).box);
    EXPECT_TRUE(known_causes::start_of(test_support::sample_media("small.mp4")).box);
    // A file that cannot be opened must not be called empty, or a missing source would be given
    // the wrong cause.
    EXPECT_FALSE(known_causes::start_of(work.file("missing.mp4")).empty);
}

}  // namespace

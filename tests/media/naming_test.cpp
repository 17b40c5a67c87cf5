// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/naming.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

// The defaults give the suffix "_DR_compatible", the prefix "recoded_" and the extension ".mov",
// as the expected paths below show. Changing a default changes those paths.
const naming::Naming OURS;
// The order is suffix, prefix, extension, so a.mp4 written to its own folder becomes
// p-a-graded.mkv. All three differ from the defaults, which shows that none of them is fixed in
// the code under test.
const naming::Naming GRADED{"-graded", "p-", ".mkv"};

// A row that leaves out the last member is tested with the program's own naming.
struct OutputPathCase {
    std::string input;
    std::string output_dir;
    std::string expected;
    naming::Naming naming = OURS;
};

TEST(Naming, OutputPathGivesEveryWorkedExample) {
    // Relative paths are resolved against the working folder, so it is fixed for the whole test.
    // This is what lets /tmp/clip.mp4 and an output folder given as a relative path count as the
    // same place.
    test_support::ScopedChdir in_tmp("/tmp");
    // The prefix is added when the input's folder and the output folder are the same once "." and
    // "..", repeated separators and a trailing slash are resolved as text. For
    // "/tmp//x/../clip.mp4" and "/../tmp/" both come to /tmp, so the name is prefixed, yet the
    // result begins with "/../tmp/" as the caller wrote it. Case counts, so /TMP and /tmp differ.
    // Only the last extension is dropped: archive.tar.gz keeps ".tar".
    const OutputPathCase cases[] = {
        {"/home/u/Videos/clip.mp4", "/home/u/Out", "/home/u/Out/clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Videos", "/home/u/Videos/recoded_clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Videos/", "/home/u/Videos/recoded_clip_DR_compatible.mov"},
        {"/home/u/Videos/clip.mp4", "/home/u/Out/../Videos",
         "/home/u/Out/../Videos/recoded_clip_DR_compatible.mov"},
        // A link to the input's folder is another text, so no prefix.
        {"/home/u/Videos/clip.mp4", "/home/u/Link", "/home/u/Link/clip_DR_compatible.mov"},
        {"/home/u/Videos/a.b.mp4", "/home/u/Out", "/home/u/Out/a.b_DR_compatible.mov"},
        {"/home/u/Videos/archive.tar.gz", "/home/u/Out", "/home/u/Out/archive.tar_DR_compatible.mov"},
        {"/home/u/Videos/clip", "/home/u/Out", "/home/u/Out/clip_DR_compatible.mov"},
        {"/home/u/Videos/.mp4", "/home/u/Out", "/home/u/Out/.mp4_DR_compatible.mov"},
        {"/home/u/Videos/.hidden.mp4", "/home/u/Out", "/home/u/Out/.hidden_DR_compatible.mov"},
        {"/home/u/Videos/a.", "/home/u/Out", "/home/u/Out/a_DR_compatible.mov"},
        {"clip.mp4", ".", "./recoded_clip_DR_compatible.mov"},
        {"clip.mp4", "", "recoded_clip_DR_compatible.mov"},
        {"sub/clip.mp4", "./sub/", "./sub/recoded_clip_DR_compatible.mov"},
        {"/clip.mp4", "/", "/recoded_clip_DR_compatible.mov"},
        {"/home/u/Out/yt_dlp_downloaded_video.mp4", "/home/u/Out",
         "/home/u/Out/recoded_yt_dlp_downloaded_video_DR_compatible.mov"},
        // Relative against the working folder, repeated separators and ".." at the root.
        {"/tmp/clip.mp4", "", "recoded_clip_DR_compatible.mov"},
        {"/tmp//x/../clip.mp4", "/../tmp/", "/../tmp/recoded_clip_DR_compatible.mov"},
        {"/TMP/clip.mp4", "/tmp", "/tmp/clip_DR_compatible.mov"},
        // Only dots before the last dot: no extension to drop.
        {"/v/..mp4", "/o", "/o/..mp4_DR_compatible.mov"},
        {"/v/...", "/o", "/o/..._DR_compatible.mov"},
        {"/v/a..b", "/o", "/o/a._DR_compatible.mov"},
        {"/tmp/sub/..//clip.mp4", "/tmp/./", "/tmp/./recoded_clip_DR_compatible.mov"},
        // For sharing: the same rules, another suffix and container.
        {"/home/u/Videos/clip.mov", "/home/u/Out", "/home/u/Out/clip_share.mp4",
         naming::for_target(media::Target::sharing)},
        {"/home/u/Videos/clip.mov", "/home/u/Videos", "/home/u/Videos/recoded_clip_share.mp4",
         naming::for_target(media::Target::sharing)},
        {"/home/u/Videos/clip.mov", "/home/u/Out", "/home/u/Out/clip_DR_compatible.mov",
         naming::for_target(media::Target::editing)},
        // A naming of the caller's own.
        {"/v/a.mp4", "/v", "/v/p-a-graded.mkv", GRADED},
        {"/v/a.mp4", "/o", "/o/a-graded.mkv", GRADED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output_dir);
        EXPECT_EQ(naming::output_path(c.input, c.output_dir, c.naming), c.expected);
    }
}

// What a naming gives, with the counters and kept parts that follow it, is known as an output of
// that naming; anything else, another naming's outputs included, is a source.
TEST(Naming, KnowsTheNamesOfItsOwnOutputs) {
    const naming::Naming prefix_only{"", "mine_", ".mov"};
    const naming::Naming no_mark{"", "", ".mov"};
    // The naming is held by reference, so the objects the rows name must outlive the array.
    struct Case {
        const char* name;
        const naming::Naming& naming;
        bool own;
    };
    // After the suffix may come a counter, then "_partial", then a counter of its own:
    // "_2_partial_1" is accepted, while "_1_2" has two counters with no "_partial" between them
    // and is not. The extension must match in case as well, and nothing may follow it. The folder
    // plays no part, and the stem before the suffix may be empty, as in "/x/y/_DR_compatible.mov".
    const Case cases[] = {
        {"a_DR_compatible.mov", OURS, true},
        {"recoded_a_DR_compatible.mov", OURS, true},
        {"a_DR_compatible_1.mov", OURS, true},
        {"a_DR_compatible_12.mov", OURS, true},
        {"a_DR_compatible_partial.mov", OURS, true},
        {"a_DR_compatible_partial_3.mov", OURS, true},
        {"a_DR_compatible_2_partial.mov", OURS, true},
        {"a_DR_compatible_2_partial_1.mov", OURS, true},
        {"/x/y/_DR_compatible.mov", OURS, true},
        {"a_DR_compatible.mp4", OURS, false},
        {"a_DR_compatible.MOV", OURS, false},
        {"a_DR_compatible_.mov", OURS, false},
        {"a_DR_compatible_x.mov", OURS, false},
        {"a_DR_compatible_1_2.mov", OURS, false},
        {"a_DR_compatible_partial_partial.mov", OURS, false},
        {"a_DR_compatible.mov.part", OURS, false},
        {"a.mov", OURS, false},
        {"DR_compatible.mov", OURS, false},
        {"a-graded.mkv", OURS, false},
        {"a-graded.mkv", GRADED, true},
        {"p-a-graded_2.mkv", GRADED, true},
        {"a-graded_partial_1.mkv", GRADED, true},
        {"a-graded.mov", GRADED, false},
        {"a_DR_compatible.mov", GRADED, false},
        // Without a suffix the prefix marks an output; without either nothing does.
        {"mine_a.mov", prefix_only, true},
        {"mine_a_1.mov", prefix_only, true},
        {"a.mov", prefix_only, false},
        {"a.mov", no_mark, false},
    };
    // The suffix is printed with the name because a-graded.mkv is listed under two namings with
    // opposite answers.
    for (const auto& c : cases)
        EXPECT_EQ(naming::is_own_output(c.name, c.naming), c.own) << c.name << " as " << c.naming.suffix;
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/sources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

using sources::Source;
using test_support::TempDir;

namespace {

// Turns given paths and addresses into lists of sources and compares them, order included, with
// lists written out by hand. The expansion tests build a real tree in a temporary folder, pass
// names to expand_given and check both what comes back as sources and, for our own outputs, what
// is left out. This naming, with its defaults, decides which files count as our outputs, unless a
// case brings its own. is_address and left_out_line work on text alone and need no files.
const naming::Naming OUR_NAMING;

// A folder given as a source stands for the video files directly in it, sorted by name.
TEST(Sources, AFolderGivesItsVideoFilesByExtensionSortedAndNothingHidden) {
    TempDir dir;
    const std::string folder = dir.file("card");
    std::filesystem::create_directories(folder + "/sub.mp4");  // a folder, whatever its name
    // Every file holds a lone x, so only its name can make it a video. The last extension counts:
    // archive.mp4.txt is out, and so is a bare mp4, which has none.
    for (const char* name : {"b.MP4", "a.mov", "c.Mts", "clip10.mkv", "clip2.mkv", ".hidden.mp4", "._b.MP4",
                             "notes.txt", "mp4", "archive.mp4.txt", "sub.mp4/inner.mp4"})
        test_support::write_file(folder + "/" + name, "x");
    std::filesystem::create_symlink(folder + "/a.mov", folder + "/link.webm");
    // A link is judged by its target: link.webm leads to a real file and is kept, while gone.mp4
    // is never created, so this one is left out.
    std::filesystem::create_symlink(folder + "/gone.mp4", folder + "/dangling.mp4");
    // Names sort character by character, not by number: clip10 comes before clip2 because 1 is
    // less than 2.
    const std::vector<std::string> expected = {folder + "/a.mov",     folder + "/b.MP4",
                                               folder + "/c.Mts",     folder + "/clip10.mkv",
                                               folder + "/clip2.mkv", folder + "/link.webm"};
    const std::vector<std::filesystem::path> expected_paths(expected.begin(), expected.end());
    EXPECT_EQ(sources::video_files_in(folder), expected_paths);

    // Files and missing paths stay as given, in order; an empty folder gives nothing.
    std::filesystem::create_directories(dir.file("empty"));
    std::vector<std::string> given = {dir.file("first.txt"), folder, dir.file("empty"),
                                      dir.file("missing.mp4")};
    // The folder's files take the folder's own place between its neighbours. first.txt is neither
    // created nor a video, yet it stays, since the filter applies only to what is found inside a
    // folder.
    std::vector<Source> expanded = {Source::file(dir.file("first.txt"))};
    for (const auto& file : expected) expanded.push_back(Source::file(file));
    expanded.push_back(Source::file(dir.file("missing.mp4")));
    EXPECT_EQ(sources::expand_given(given, OUR_NAMING).sources, expanded);
}

// With its subfolders: a card's tree, each file with the subfolder its output goes to; hidden
// folders (a camera's or a system's) and non-video files left out.
TEST(Sources, AFolderWithItsSubfoldersGivesEachFileWithItsSubfolder) {
    TempDir dir;
    const std::string card = dir.file("card");
    // Hidden names appear at three places: a folder at the top, a folder further down and a file
    // in a visible folder. 101CANON holds no video and so adds nothing.
    for (const char* name : {"top.mp4", "DCIM/100CANON/MVI_0001.MOV", "DCIM/100CANON/MVI_0002.MOV",
                             "DCIM/101CANON/notes.txt", "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS",
                             ".Trashes/501/deleted.mp4", "DCIM/.thumbs/thumb.mp4", "DCIM/._MVI_0003.MOV"}) {
        std::filesystem::create_directories(std::filesystem::path(card + "/" + name).parent_path());
        test_support::write_file(card + "/" + name, "x");
    }
    // Holds the subfolder next to the path so that both are compared. The subfolder is relative to
    // the given folder, and empty for a file directly in it.
    struct Found {
        std::string text, subfolder;
        bool operator==(const Found&) const = default;
    };
    std::vector<Found> found;
    for (const auto& source : sources::expand_given({card}, OUR_NAMING, true).sources)
        found.push_back({source.text, source.subfolder.string()});
    // Sorted by whole path, where capitals come before small letters: DCIM, PRIVATE, then top.mp4.
    const std::vector<Found> expected = {
        {card + "/DCIM/100CANON/MVI_0001.MOV", "DCIM/100CANON"},
        {card + "/DCIM/100CANON/MVI_0002.MOV", "DCIM/100CANON"},
        {card + "/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "PRIVATE/AVCHD/BDMV/STREAM"},
        {card + "/top.mp4", ""},
    };
    EXPECT_EQ(found, expected);
    // Without subfolders, only the folder's own files, as before.
    EXPECT_EQ(sources::expand_given({card}, OUR_NAMING).sources,
              std::vector<Source>{Source::file(card + "/top.mp4")});
}

// An address is never looked up on the disk, even where a folder of that name exists.
TEST(Sources, AnAddressStandsForItselfAndIsNamedByItself) {
    TempDir dir;
    test_support::ScopedChdir inside(dir.path());
    std::filesystem::create_directories("https:/host/folder");
    test_support::write_file("https:/host/folder/clip.mp4", "x");
    const auto expanded = sources::expand_given({"https://host/folder", "http://host/a b?c=1", "/v/clip.mp4",
                                                 "HTTPS://Host/Watch?V=Ab"},
                                                OUR_NAMING)
                              .sources;
    // A scheme in capitals is still an address, handed on in lower case; the rest is kept as given.
    const std::vector<Source> expected = {Source::address("https://host/folder"),
                                          Source::address("http://host/a b?c=1"), Source::file("/v/clip.mp4"),
                                          Source::address("https://Host/Watch?V=Ab")};
    EXPECT_EQ(expanded, expected);
    // Checks the text itself, so the result does not hang on how two sources compare.
    EXPECT_EQ(expanded[3].text, "https://Host/Watch?V=Ab");
    EXPECT_EQ(expanded[0].name(), "https://host/folder");
    EXPECT_EQ(expanded[2].name(), "clip.mp4");
}

// The scheme must open the text and be followed by both slashes; with one slash, or further along
// in a path, it is no address.
TEST(IsAddress, TakesHttpAndHttpsOnlyInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"http://example.com/v", true},
        {"https://example.com/v", true},
        {"ftp://example.com/v", false},
        {"HTTP://example.com/v", true},
        {"hTTpS://example.com/v", true},
        {"FTP://example.com/v", false},
        {"http:/example.com", false},
        {"/videos/http://x", false},
        {"clip.mp4", false},
        {"", false},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(sources::is_address(text), address) << text;
}

// A folder converted into itself holds our outputs: they are left out of its sources and
// counted, in it and below it, by the naming in use; one named on its own is still a source.
TEST(Sources, OurOwnOutputsInAFolderAreLeftOutAndCounted) {
    TempDir dir;
    const std::string folder = dir.file("card");
    std::filesystem::create_directories(folder + "/day1");
    // The b files look like outputs but are not: one has the wrong extension, the other has x
    // after the suffix where only a number or a partial mark may follow.
    for (const char* name :
         {"a.mp4", "recoded_a_DR_compatible.mov", "a_DR_compatible_1.mov", "a_DR_compatible_partial.mov",
          "b_DR_compatible.mp4", "b_DR_compatible_x.mov", "day1/c.mov",
          "day1/c_DR_compatible_1_partial_2.mov", "p-a-graded.mkv", "day1/c-graded_partial.mkv"})
        test_support::write_file(folder + "/" + name, "x");
    // Under this naming the DR_compatible files become ordinary sources. c-graded_partial.mkv is
    // left out although it lacks the p- in front.
    const naming::Naming graded{"-graded", "p-", ".mkv"};
    struct Case {
        naming::Naming ours;
        bool subfolders;
        std::vector<std::string> sources, left_out;
    };
    // Each file looked at lands in exactly one list: 4 + 3 for the seven directly in the folder,
    // then 6 + 4 and 8 + 2 for all ten.
    const Case cases[] = {
        {OUR_NAMING,
         false,
         {"a.mp4", "b_DR_compatible.mp4", "b_DR_compatible_x.mov", "p-a-graded.mkv"},
         {"a_DR_compatible_1.mov", "a_DR_compatible_partial.mov", "recoded_a_DR_compatible.mov"}},
        {OUR_NAMING,
         true,
         {"a.mp4", "b_DR_compatible.mp4", "b_DR_compatible_x.mov", "day1/c-graded_partial.mkv", "day1/c.mov",
          "p-a-graded.mkv"},
         {"a_DR_compatible_1.mov", "a_DR_compatible_partial.mov", "day1/c_DR_compatible_1_partial_2.mov",
          "recoded_a_DR_compatible.mov"}},
        {graded,
         true,
         {"a.mp4", "a_DR_compatible_1.mov", "a_DR_compatible_partial.mov", "b_DR_compatible.mp4",
          "b_DR_compatible_x.mov", "day1/c.mov", "day1/c_DR_compatible_1_partial_2.mov",
          "recoded_a_DR_compatible.mov"},
         {"day1/c-graded_partial.mkv", "p-a-graded.mkv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours.suffix + (c.subfolders ? " with subfolders" : ""));
        auto expanded = sources::expand_given({folder}, c.ours, c.subfolders);
        std::vector<std::string> found, left_out;
        for (const auto& source : expanded.sources)
            found.push_back(std::filesystem::path(source.text).lexically_relative(folder).string());
        for (const auto& path : expanded.left_out)
            left_out.push_back(path.lexically_relative(folder).string());
        // Order matters here too: c-graded_partial.mkv precedes c.mov because a hyphen sorts
        // before a dot.
        EXPECT_EQ(found, c.sources);
        EXPECT_EQ(left_out, c.left_out);
    }
    // The same file that the first two cases leave out when they find it through its folder.
    auto named = sources::expand_given({folder + "/recoded_a_DR_compatible.mov"}, OUR_NAMING);
    EXPECT_EQ(named.sources, std::vector<Source>{Source::file(folder + "/recoded_a_DR_compatible.mov")});
    EXPECT_TRUE(named.left_out.empty());
    EXPECT_EQ(sources::left_out_line({"/v/x_DR_compatible.mov"}),
              "Left out 1 file this program made: /v/x_DR_compatible.mov");
    EXPECT_EQ(sources::left_out_line({"/v/x_DR_compatible.mov", "/v/y_DR_compatible_1.mov"}),
              "Left out 2 files this program made: /v/x_DR_compatible.mov, /v/y_DR_compatible_1.mov");
    EXPECT_EQ(sources::left_out_line({}), "");
}

}  // namespace

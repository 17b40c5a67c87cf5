// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/head_and_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A head of 8 bytes and an end of 6, given the text in pieces of the sizes listed (the rest in
// one last piece): what is kept is whole lines on either side of the line that counts the bytes
// left out, and whole characters where a line is longer than the room, however it came.
TEST(HeadAndEnd, KeepsWholeLinesAroundALineCountingWhatIsLeftOut) {
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string why;
        std::string text;
        std::vector<size_t> pieces;
        std::string kept;
    };
    const Case cases[] = {
        {"all of it fits", "ab\ncd\n", {}, "ab\ncd\n"},
        {"just more than the head", "abc\ndef\ngh\n", {}, "abc\ndef\ngh\n"},
        {"lines left out",
         "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
         {},
         "a\nb\nc\nd\n[6 bytes left out here]\nh\ni\nj\n"},
        {"one byte at a time", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", std::vector<size_t>(20, 1),
         "a\nb\nc\nd\n[6 bytes left out here]\nh\ni\nj\n"},
        {"a line that spans the head's end",
         "abc\ndefghij\nk\nl\nm\n",
         {6, 3},
         "abc\n[8 bytes left out here]\nk\nl\nm\n"},
        {"a last line longer than the end",
         "ab\n" + std::string(20, 'x'),
         {},
         "ab\n[14 bytes left out here]\nxxxxxx"},
        {"a character the cut would split",
         "ab\n" + std::string(10, 'x') + e_acute + e_acute + e_acute + "z",
         {},
         "ab\n[12 bytes left out here]\n" + e_acute + e_acute + "z"},
        {"the end cut back once more when read",
         "a\nb\nc\nd\n" + std::string(10, 'y') + "\n" + "z\n",
         {4, 4, 11},
         "a\nb\nc\nd\n[11 bytes left out here]\nz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        head_and_end::Kept kept(8, 6);
        size_t at = 0;
        for (size_t piece : c.pieces) {
            kept.append(std::string_view(c.text).substr(at, piece));
            at += piece;
        }
        kept.append(std::string_view(c.text).substr(at));
        EXPECT_EQ(kept.text(), c.kept);
    }
}

}  // namespace

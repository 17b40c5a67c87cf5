// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input's list of sources: a path is never cut short or made of two, and what is no
// path is passed over or refused with its line.
#include "cli/source_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::string_literals;
using source_list::Separator;

namespace {

// An input with its separator and one of two outcomes. A row sets either paths or refused_line,
// and the loop below reads only the one that applies.
struct ListCase {
    std::string name;
    std::string input;
    Separator separator;
    std::vector<std::string> paths;  // when taken
    // Counted from 1, so the default 0 can stand for input that is accepted. In
    // "a.mp4\nb.mp4\nc\0d.mp4\n" the NUL follows two line ends, which gives 3.
    size_t refused_line = 0;         // when refused
};

TEST(SourceList, TakesEachPathWholeAndPassesOverWhatIsNoPath) {
    // Inputs that hold a NUL need the s suffix: a std::string built from the bare literal would
    // end at the first NUL and leave only "one.mp4".
    const ListCase cases[] = {
        {"lines, CR LF ends, no last end",
         "a.mp4\r\nb c.mp4\nd.mp4",
         Separator::line,
         {"a.mp4", "b c.mp4", "d.mp4"}},
        {"blank and whitespace-only lines",
         "a.mp4\n\n   \n\r\r\n\t\nb.mp4\n",
         Separator::line,
         {"a.mp4", "b.mp4"}},
        {"a name's own spaces stay", " a.mp4 \n", Separator::line, {" a.mp4 "}},
        {"find -print0 fed without -0", "one.mp4\0two.mp4\0three.mp4\0"s, Separator::line, {}, 1},
        {"a NUL on the third line", "a.mp4\nb.mp4\nc\0d.mp4\n"s, Separator::line, {}, 3},
        {"find -print0 with -0",
         "one.mp4\0two.mp4\0three.mp4\0"s,
         Separator::nul,
         {"one.mp4", "two.mp4", "three.mp4"}},
        {"-0 keeps line ends and blanks in names",
         "a\nb.mp4\0 \0\0c.mp4"s,
         Separator::nul,
         {"a\nb.mp4", " ", "c.mp4"}},
        {"nothing", "", Separator::line, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listed = source_list::parse(c.input, c.separator);
        if (c.refused_line) {
            // ASSERT rather than EXPECT, because std::get on the other alternative would throw.
            ASSERT_TRUE(std::holds_alternative<source_list::Refused>(listed));
            const auto& refused = std::get<source_list::Refused>(listed);
            EXPECT_EQ(refused.line, c.refused_line);
            // The reason has to name -0, the option under which the same bytes are read as three
            // paths.
            EXPECT_THAT(refused.why, ::testing::HasSubstr("-0"));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(listed));
            EXPECT_EQ(std::get<std::vector<std::string>>(listed), c.paths);
        }
    }
}

}  // namespace

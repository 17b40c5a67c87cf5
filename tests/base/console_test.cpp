// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

namespace {

TEST(Console, LinesFromTwoThreadsNeverInterleave) {
    const std::string a(3000, 'a'), b(3000, 'b');
    ::testing::internal::CaptureStderr();
    {
        std::jthread first([&] {
            for (int i = 0; i < 300; ++i) console::err(a);
        });
        std::jthread second([&] {
            for (int i = 0; i < 300; ++i) console::err(b + "\n" + b);
        });
    }
    auto lines = text::split_lines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 900u);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(lines[i] == a || lines[i] == b) << "line " << i << " is mixed";
        // A message of two lines stays together.
        if (lines[i] == b) {
            ASSERT_LT(i + 1, lines.size());
            ASSERT_EQ(lines[++i], b);
        }
    }
}

// The rows a terminal shows for what was written: the controls the status area uses (carriage
// return, line feed, cursor up, erase to the end of the line or of the screen) and plain text.
std::vector<std::string> screen_of(const std::string& written) {
    std::vector<std::string> rows{""};
    size_t row = 0, column = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\n') {
            column = 0;
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\033') {
            EXPECT_EQ(written[++i], '[');
            size_t count = 0;
            while (std::isdigit(static_cast<unsigned char>(written[++i])))
                count = count * 10 + (written[i] - '0');
            const char command = written[i];
            if (command == 'A') {
                EXPECT_GE(row, count) << "the cursor went above the screen";
                row -= std::min(row, count);
            } else if (command == 'J') {
                rows[row].resize(std::min(rows[row].size(), column));
                rows.resize(row + 1);
            } else if (command == 'K') {
                rows[row].resize(std::min(rows[row].size(), column));
            } else {
                ADD_FAILURE() << "an unknown control: " << command;
            }
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// Lines printed while the status area shows go above it; the area, whatever its size before,
// shows exactly the newest lines at the bottom.
TEST(Console, TheStatusAreaStaysBelowTheLinesAndShowsOnlyItsNewestLines) {
    using Rows = std::vector<std::string>;
    struct Step {
        std::vector<std::string> status;  // set before the line
        std::string line;                 // printed after, unless empty
        Rows screen;                      // what the terminal then shows
    };
    const Step steps[] = {
        {{"job 1: 10 %", "job 2: 3 %"}, "", {"job 1: 10 %", "job 2: 3 %"}},
        {{"job 1: 10 %", "job 2: 3 %"}, "first", {"first", "job 1: 10 %", "job 2: 3 %"}},
        {{"job 1: 20 %", "job 2: 5 %", "job 3: 0 %"},
         "",
         {"first", "job 1: 20 %", "job 2: 5 %", "job 3: 0 %"}},
        {{"job 2: 7 %"}, "second", {"first", "second", "job 2: 7 %"}},
        {{"two\nrows"}, "", {"first", "second", "two rows"}},
        {{}, "third", {"first", "second", "third"}},
    };
    std::string written;
    std::vector<Rows> shown;
    for (const auto& step : steps) {
        ::testing::internal::CaptureStdout();
        console::set_status_lines(step.status);
        if (!step.line.empty()) console::out(step.line);
        written += ::testing::internal::GetCapturedStdout();
        shown.push_back(screen_of(written));
    }
    for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(shown[i], steps[i].screen) << "step " << i;
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// A text of any size, such as what a program prints, kept in bounded room: its first part and
// its last, with what lies between left out. Both cuts fall between lines where they can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace head_and_end {

// How much of the front of `text` goes into `room` bytes: all of it when it fits, otherwise up
// to its last line end within them, or nothing when no line ends there.
size_t fitting_head(std::string_view text, size_t room);

// Where a text whose front was cut away starts again: after its first line end when a line
// follows it, otherwise at its first whole character.
size_t line_start(std::string_view cut_end);

// How much of the front of `text` goes so that `keep` bytes or fewer are left, from the start of
// a line, or of a character inside a line longer than `keep`: nothing when it is no longer.
size_t end_cut(std::string_view text, size_t keep);

// The line that stands where bytes were left out of a program's output.
std::string left_out_line(std::uint64_t bytes);

// Keeps the first `head` bytes or fewer of what it is given, up to a line end, and once they
// are full, the last `end` bytes or fewer, from the start of a line. While text comes in, up to
// twice `end` is held, so that the end is cut once for each `end` bytes that come rather than at
// every append.
class Kept {
public:
    Kept(size_t head, size_t end);

    void append(std::string_view text);
    // The head, then left_out_line where bytes were left out, then the end's last `end` bytes
    // (from the start of a line).
    std::string text() const;

private:
    void cut_end_to(size_t keep);

    size_t head_room_;
    size_t end_room_;
    std::string head_;
    std::string end_;
    bool head_full_ = false;
    std::uint64_t left_out_ = 0;
};

}  // namespace head_and_end

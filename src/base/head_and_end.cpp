// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/head_and_end.h"

namespace head_and_end {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

size_t fitting_head(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    if (room == 0) return 0;
    // The search starts at room - 1 so that the line end itself fits: "ab\ncd" with room for 4
    // gives 3. A room of 0 would wrap here, hence the return above.
    const size_t line_end = text.find_last_of('\n', room - 1);
    return line_end == std::string_view::npos ? 0 : line_end + 1;
}

size_t line_start(std::string_view cut_end) {
    const size_t line_end = cut_end.find('\n');
    // A line end that is the last byte does not count, as cutting after it would leave nothing.
    if (line_end != std::string_view::npos && line_end + 1 < cut_end.size()) return line_end + 1;
    size_t start = 0;
    while (start < cut_end.size() && is_continuation(cut_end[start])) ++start;
    return start;
}

size_t end_cut(std::string_view text, size_t keep) {
    if (text.size() <= keep) return 0;
    const size_t drop = text.size() - keep;
    // The cut already falls at a line start, and line_start would drop a whole line more:
    // "ab\ncd\nef" with keep 5 leaves "cd\nef", not "ef".
    if (text[drop - 1] == '\n') return drop;
    return drop + line_start(text.substr(drop));
}

std::string left_out_line(std::uint64_t bytes) {
    return "[" + std::to_string(bytes) + " bytes left out here]\n";
}

Kept::Kept(size_t head, size_t end) : head_room_(head), end_room_(end) {}

void Kept::append(std::string_view text) {
    if (!head_full_) {
        const size_t take = fitting_head(text, head_room_ - head_.size());
        head_.append(text.substr(0, take));
        text.remove_prefix(take);
        if (text.empty()) return;
        // Stays set, so later text that would still fit the head cannot jump ahead of the end.
        head_full_ = true;
        // A line begun in the head, in an earlier piece, goes on in the end.
        const size_t line_end = head_.rfind('\n');
        const size_t whole = line_end == std::string::npos ? 0 : line_end + 1;
        // With a head of 4, "ab" then "cde" leaves the head empty and "abcde" in the end.
        end_ = head_.substr(whole);
        head_.resize(whole);
    }
    // What cannot stay is never copied in.
    if (text.size() > end_room_) {
        const size_t drop = end_cut(text, end_room_);
        // The new piece alone overfills the end, so all that was held there counts as left out
        // too.
        left_out_ += end_.size() + drop;
        end_.assign(text.substr(drop));
        return;
    }
    end_.append(text);
    if (end_.size() > 2 * end_room_) cut_end_to(end_room_);
}

void Kept::cut_end_to(size_t keep) {
    const size_t drop = end_cut(end_, keep);
    end_.erase(0, drop);
    left_out_ += drop;
}

std::string Kept::text() const {
    std::string_view end = end_;
    // Cuts a view and leaves the counter alone, so appending can go on afterwards.
    const size_t drop = end_cut(end, end_room_);
    end.remove_prefix(drop);
    if (left_out_ + drop == 0) return head_ + std::string(end);
    return head_ + left_out_line(left_out_ + drop) + std::string(end);
}

}  // namespace head_and_end

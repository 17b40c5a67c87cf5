#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>

namespace console {

namespace {

std::mutex console_mutex;
std::vector<std::string> status_lines;  // under console_mutex: what the terminal shows

// The cursor stays at the end of the status area's last line; this takes it to the area's
// first column and erases from there to the end of the screen.
void erase_status_area() {
    if (status_lines.empty()) return;
    std::cout << '\r';
    if (status_lines.size() > 1) std::cout << "\033[" << status_lines.size() - 1 << 'A';
    std::cout << "\033[J";
}

void draw_status_area() {
    for (size_t i = 0; i < status_lines.size(); ++i) std::cout << (i == 0 ? "" : "\n") << status_lines[i];
}

void write_line(std::ostream& stream, std::string_view line) {
    std::lock_guard lock(console_mutex);
    erase_status_area();
    std::cout << std::flush;
    stream << line << '\n' << std::flush;
    draw_status_area();
    std::cout << std::flush;
}

// Columns of the terminal on standard output, or nothing when it is none or does not say.
std::optional<size_t> terminal_width() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

// The line cut after `columns` characters (one column each is close enough for status text),
// never inside a UTF-8 sequence.
std::string cut_to(std::string line, size_t columns) {
    size_t characters = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (characters++ == columns) {
            line.resize(i);
            break;
        }
    }
    return line;
}

}  // namespace

void out(std::string_view line) { write_line(std::cout, line); }

void err(std::string_view line) { write_line(std::cerr, line); }

void set_status_lines(std::vector<std::string> lines) {
    // A line break inside a line would throw the count of rows out. One column is left
    // free: some terminals wrap as soon as the last one is written.
    const auto width = terminal_width();
    for (auto& line : lines) {
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (width) line = cut_to(std::move(line), *width > 1 ? *width - 1 : 1);
    }
    std::lock_guard lock(console_mutex);
    if (lines == status_lines) return;
    erase_status_area();
    status_lines = std::move(lines);
    draw_status_area();
    std::cout << std::flush;
}

void set_status_line(const std::string& text) {
    set_status_lines(text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
}

}  // namespace console

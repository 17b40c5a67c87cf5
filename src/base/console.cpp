// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/console.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>

#include "base/text.h"

namespace console {

namespace {

std::mutex console_mutex;
std::vector<std::string> status_lines;     // under console_mutex: what the terminal shows
std::ostream* lines_stream = &std::cout;   // under console_mutex: plain lines and the status area
bool errors_only = false;                  // under console_mutex
std::function<void(int)> failure_handler;  // under console_mutex
bool failure_reported = false;             // under console_mutex

// The cursor stays at the end of the status area's last line; this takes it to the area's
// first column and erases from there to the end of the screen.
void erase_status_area() {
    if (status_lines.empty()) return;
    *lines_stream << '\r';
    if (status_lines.size() > 1) *lines_stream << "\033[" << status_lines.size() - 1 << 'A';
    *lines_stream << "\033[J";
}

void draw_status_area() {
    for (size_t i = 0; i < status_lines.size(); ++i) *lines_stream << (i == 0 ? "" : "\n") << status_lines[i];
}

bool is_terminal(const std::ostream& stream) {
    static const bool out = ::isatty(STDOUT_FILENO) == 1, err = ::isatty(STDERR_FILENO) == 1;
    return &stream == &std::cout ? out : &stream == &std::cerr && err;
}

// Under console_mutex. Gives the handler to call once the lock is released, when a write
// failed for the first time.
std::function<void()> write_line_locked(std::ostream& stream, std::string_view line) {
    erase_status_area();
    *lines_stream << std::flush;
    errno = 0;
    if (is_terminal(stream))
        stream << text::shown_on_terminal(line) << '\n' << std::flush;
    else
        stream << line << '\n' << std::flush;
    const int error = errno;
    draw_status_area();
    *lines_stream << std::flush;
    // Only results are worth stopping for: a line of standard error that cannot be written (a
    // full disk, a reader of it that left) is dropped, and the work goes on.
    const bool results_lost =
        (&stream == &std::cout && !stream) || (lines_stream == &std::cout && !*lines_stream);
    std::cout.clear();
    std::cerr.clear();
    if (!results_lost || failure_reported || !failure_handler) return {};
    failure_reported = true;
    return [handler = failure_handler, error] { handler(error); };
}

// Under console_mutex: where a line of this weight goes, or nothing when the mode drops it.
std::ostream* stream_for(base::Weight weight) {
    if (errors_only && weight != base::Weight::error) return nullptr;
    return weight == base::Weight::info ? lines_stream : &std::cerr;
}

// Writes under the lock to the stream chosen there, unless none is; calls a failure handler
// after it.
template <typename ChooseStream>
void write_line(ChooseStream choose_stream, std::string_view line) {
    std::function<void()> failed;
    {
        std::lock_guard lock(console_mutex);
        if (std::ostream* stream = choose_stream()) failed = write_line_locked(*stream, line);
    }
    if (failed) failed();
}

// Columns of the terminal the status area is drawn on, or nothing when it is none or does not
// say. Under console_mutex.
std::optional<size_t> terminal_width() {
    winsize size{};
    const int fd = lines_stream == &std::cerr ? STDERR_FILENO : STDOUT_FILENO;
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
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

void keep_standard_output_for_results() {
    std::lock_guard lock(console_mutex);
    erase_status_area();
    lines_stream = &std::cerr;
    draw_status_area();
}

void keep_only_errors() {
    std::lock_guard lock(console_mutex);
    erase_status_area();
    status_lines.clear();
    errors_only = true;
}

void on_write_failure(std::function<void(int error)> handler) {
    std::lock_guard lock(console_mutex);
    failure_handler = std::move(handler);
    failure_reported = false;
}

void say(base::Weight weight, std::string_view line) {
    write_line([weight] { return stream_for(weight); }, line);
}

void out(std::string_view line) { say(base::Weight::info, line); }

void warn(std::string_view line) { say(base::Weight::warning, line); }

void err(std::string_view line) { say(base::Weight::error, line); }

void result(std::string_view line) {
    write_line([]() -> std::ostream* { return &std::cout; }, line);
}

void set_status_lines(std::vector<std::string> lines) {
    // A line break inside a line would throw the count of rows out. One column is left
    // free: some terminals wrap as soon as the last one is written.
    std::lock_guard lock(console_mutex);
    if (errors_only) return;
    const auto width = terminal_width();
    for (auto& line : lines) {
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        line = text::shown_on_terminal(line);
        if (width) line = cut_to(std::move(line), *width > 1 ? *width - 1 : 1);
    }
    if (lines == status_lines) return;
    erase_status_area();
    status_lines = std::move(lines);
    draw_status_area();
    *lines_stream << std::flush;
}

void set_status_line(const std::string& text) {
    set_status_lines(text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
}

}  // namespace console

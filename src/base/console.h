// SPDX-License-Identifier: GPL-3.0-or-later
// Console lines and the status area of a terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/weight.h"

namespace console {

// Each call writes whole lines (the text may hold several), never interleaved with another
// thread's. Info lines go where the status area is (standard output unless kept for results),
// warnings and errors to standard error.
void say(base::Weight weight, std::string_view line);
void out(std::string_view line);   // info
void warn(std::string_view line);  // a warning
void err(std::string_view line);   // an error

// For a program whose standard output carries only results: from now on every console line and
// the status area go to standard error, and only result() writes to standard output.
void keep_standard_output_for_results();
// From now on only errors reach the console: info lines, warnings and the status area are
// dropped, by their weight.
void keep_only_errors();
// One result (a converted file's path, a JSON line) on standard output.
void result(std::string_view line);

// Called once, on the writing thread and outside the console's lock, when a line cannot be
// written to standard output (a closed pipe, a full disk), with errno. A line that cannot be
// written to standard error is dropped.
void on_write_failure(std::function<void(int error)> handler);

// Lines redrawn in place below the console lines, one per running job, for a terminal only:
// lines printed meanwhile go above them. No lines takes the area away. Each line is cut to the
// terminal's width, so that the redraw knows how many rows it covers.
void set_status_lines(std::vector<std::string> lines);
// A status area of one line; empty text takes it away.
void set_status_line(const std::string& text);

}  // namespace console

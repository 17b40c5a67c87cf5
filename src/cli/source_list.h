// SPDX-License-Identifier: GPL-3.0-or-later
// A list of sources read from standard input ("-"), as find, ls and xargs users write them: a
// path a line, or with -0 a path per NUL-ended entry, as find -print0 writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace source_list {

enum class Separator { line, nul };

// A list that cannot be taken as it is, and why, by its line (counted from 1).
struct Refused {
    size_t line = 0;
    std::string why;
};

// The paths of the list, in its order. Lines end in LF or CR LF; a line of nothing but blanks
// is passed over. A line never loses what follows a NUL: a line holding one is refused, since
// the list was meant for -0. With Separator::nul each entry is a path exactly as given; only
// empty entries are passed over.
std::variant<std::vector<std::string>, Refused> parse(std::string_view input, Separator separator);

}  // namespace source_list

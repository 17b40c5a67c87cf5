// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/source_list.h"

namespace source_list {

namespace {

// An empty entry counts as blank too, since the search then finds nothing.
bool is_blank(std::string_view entry) {
    return entry.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// Calls take(entry) for each entry between separators; a last entry without one counts too.
template <typename Take>
bool each_entry(std::string_view input, char separator, Take take) {
    // Empty entries are counted as well, so in "a\n\nb" the entry "b" is number 3, matching its
    // line in the input.
    size_t number = 0;
    while (!input.empty()) {
        const size_t end = input.find(separator);
        std::string_view entry = input.substr(0, end);
        if (!take(++number, entry)) return false;
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the last entry
        // would repeat for ever.
        if (end == std::string_view::npos) break;
        // For "a\n" this leaves nothing, so a closing separator adds no empty entry.
        input.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

std::variant<std::vector<std::string>, Refused> parse(std::string_view input, Separator separator) {
    std::vector<std::string> paths;
    if (separator == Separator::nul) {
        each_entry(input, '\0', [&](size_t, std::string_view entry) {
            if (!entry.empty()) paths.emplace_back(entry);
            return true;
        });
        return paths;
    }
    Refused refused;
    const bool whole = each_entry(input, '\n', [&](size_t number, std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) {
            refused = {number,
                       "holds a NUL character: give -0 (--null) for a list of NUL-ended names, "
                       "as find -print0 writes them"};
            return false;
        }
        // Blanks around a path are kept, as they may belong to the name.
        if (!is_blank(line)) paths.emplace_back(line);
        return true;
    });
    // Paths gathered before the refused line are dropped.
    if (!whole) return refused;
    return paths;
}

}  // namespace source_list

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/quality.h"

namespace media {

namespace {

// One table pairs each level with its name; parsing, naming and listing all scan it, so the three
// cannot disagree.
struct Named {
    Quality quality;
    const char* name;
};

// In the order the menus show, lowest first.
const Named NAMES[] = {
    {Quality::low, "low"},
    {Quality::medium, "medium"},
    {Quality::high, "high"},
    {Quality::archive, "archive"},
};

}  // namespace

std::optional<Quality> parse_quality(std::string_view name) {
    for (const auto& named : NAMES)
        if (name == named.name) return named.quality;
    return std::nullopt;
}

std::string quality_name(Quality quality) {
    for (const auto& named : NAMES)
        if (named.quality == quality) return named.name;
    // Reached only by a value with no row above, such as a level added to the enum alone.
    return {};
}

const std::vector<Quality>& all_qualities() {
    // Filled once, on the first call; the returned reference stays valid afterwards.
    static const std::vector<Quality> qualities = [] {
        std::vector<Quality> ordered;
        for (const auto& named : NAMES) ordered.push_back(named.quality);
        return ordered;
    }();
    return qualities;
}

}  // namespace media

// SPDX-License-Identifier: GPL-3.0-or-later
// The quality levels a user chooses from, as a type rather than free text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum class Quality { low, medium, high, archive };

inline constexpr Quality DEFAULT_QUALITY = Quality::medium;

// The level a name ("low", "medium"...) stands for; nothing for any other text, case included.
std::optional<Quality> parse_quality(std::string_view name);

// The name that parse_quality takes and the menus show.
std::string quality_name(Quality quality);

// Every level, lowest first, as the menus list them.
const std::vector<Quality>& all_qualities();

}  // namespace media

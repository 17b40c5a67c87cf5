// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/source_limits.h"

#include <cstdio>

namespace media::source_limits {

namespace {

// Words the refusal of an oversized picture, giving pixel counts in millions to one decimal:
// 8192x4352 is 35651584 pixels, shown as "35.7".
std::string millions(std::int64_t pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(pixels) / 1e6);
    return text;
}

}  // namespace

// Does not test the size itself; is_too_large does. 64-bit sides keep a product such as
// 65536x65536 from overflowing.
std::string too_large_cause(std::int64_t width, std::int64_t height) {
    return "the picture is too large: " + std::to_string(width) + "x" + std::to_string(height) + " is " +
           millions(width * height) + " million pixels, and the largest this program reads is " +
           std::to_string(MAX_PICTURE_WIDTH) + "x" + std::to_string(MAX_PICTURE_HEIGHT) + " (8K, " +
           millions(MAX_PICTURE_PIXELS) + " million)";
}

}  // namespace media::source_limits

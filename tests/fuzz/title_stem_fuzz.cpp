// SPDX-License-Identifier: GPL-3.0-or-later
// A video's title, any bytes at all, as the stem of a download's file name.
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz_check.h"
#include "media/downloader.h"

namespace {

// C0, DEL and C1 (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F").
bool holds_control(std::string_view stem) {
    for (size_t at = 0; at < stem.size(); ++at) {
        const auto byte = static_cast<unsigned char>(stem[at]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && at + 1 < stem.size() && static_cast<unsigned char>(stem[at + 1]) <= 0x9F)
            return true;
    }
    return false;
}

bool is_space(char c) { return std::string_view(" \t\n\r\f\v").find(c) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stem = downloader::file_stem_for_title(fuzz::as_text(data, size));
    FUZZ_CHECK(!stem.empty() && stem.size() <= downloader::MAX_STEM_BYTES);
    FUZZ_CHECK(text::is_valid_utf8(stem));
    FUZZ_CHECK(stem.find_first_of("/\\:*?\"<>|") == std::string::npos);
    FUZZ_CHECK(!holds_control(stem));
    FUZZ_CHECK(stem.front() != '-' && stem.front() != '.');
    FUZZ_CHECK(!is_space(stem.front()) && !is_space(stem.back()));
    // A stem is a title that needs no change.
    FUZZ_CHECK(downloader::file_stem_for_title(stem) == stem);
    return 0;
}

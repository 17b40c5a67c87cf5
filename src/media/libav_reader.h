// SPDX-License-Identifier: GPL-3.0-or-later
// What the shared object holding FFmpeg's libraries offers the program: reading a file's streams,
// one tag, and its first picture. The object is opened at run time (media/media_reader.h), so
// that a window paints before some two hundred libraries are loaded; the program and the object
// come from the same build, which the version checks.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "media/failure.h"
#include "media/streams.h"

namespace media {

// A picture as 8-bit RGB rows, scaled to fit the box asked for, as the file stores it: a
// viewer turns it by `rotation` to show it upright.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * 3 bytes a row, no padding
    int rotation = 0;               // degrees, as MediaInfo gives it
};

// What a read gives: the result, and what the libraries said at error level on the way, as
// ffprobe's "-v error" would have.
template <typename T>
struct LibraryRead {
    std::variant<T, Failure> result;
    std::string said;
};

namespace libav {

// Changes whenever Functions or a type it passes changes.
inline constexpr int INTERFACE_VERSION = 2;

// How much of a file a read looks at.
enum class Depth {
    streams,  // the streams and the format
    packets,  // and the main video's packet times over the first 60 seconds
};

struct Functions {
    int interface_version;
    LibraryRead<MediaInfo> (*read)(const std::string& path, Depth depth, std::stop_token stop);
    // Nothing when the file has no such tag or cannot be read.
    std::optional<std::string> (*format_tag)(const std::string& path, const std::string& key,
                                             std::stop_token stop);
    LibraryRead<Picture> (*first_picture)(const std::string& path, int max_width, int max_height,
                                          std::stop_token stop);
};

}  // namespace libav
}  // namespace media

// The one symbol the shared object exports.
extern "C" const media::libav::Functions* vc_media_reader_functions();

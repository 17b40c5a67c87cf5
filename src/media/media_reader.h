// SPDX-License-Identifier: GPL-3.0-or-later
// FFmpeg's libraries in this process, opened on first use: a file's streams, one of its tags
// and its first picture, each without starting a program.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "media/libav_reader.h"

namespace media::reader {

// Loads the libraries unless they are loaded: nothing when they are ready, else why they cannot
// be. Any thread may call it; the first call pays the load (about a tenth of a second), so the
// window makes it on a thread of its own once it has painted.
std::optional<std::string> load();

// A read by the libraries; when they cannot be loaded, a failure of kind missing_tool saying why.
LibraryRead<MediaInfo> read(const std::filesystem::path& file, libav::Depth depth, std::stop_token stop = {});

// One tag of the container, or nothing (no such tag, an unreadable file, no libraries).
std::optional<std::string> format_tag(const std::filesystem::path& file, const std::string& key,
                                      std::stop_token stop = {});

// The first picture of the main video, scaled to fit max_width x max_height once upright.
LibraryRead<Picture> first_picture(const std::filesystem::path& file, int max_width, int max_height,
                                   std::stop_token stop = {});

}  // namespace media::reader

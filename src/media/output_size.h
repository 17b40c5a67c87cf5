// SPDX-License-Identifier: GPL-3.0-or-later
// How big a conversion's output will be, and whether the output folder can take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/profile.h"

namespace output_size {

struct Picture {
    int width = 0;
    int height = 0;
    double frame_rate = 0;  // frames per second
};

struct Audio {
    int channels = 0;
    int sample_rate = 0;
};

// Bytes of one DNxHR frame: the profile fixes the bytes per 16x16 macroblock, and frames are
// padded to 4 KiB. Nothing for a picture without a size.
std::optional<std::uint64_t> dnxhr_frame_bytes(media::Profile profile, int width, int height);

// The whole output: video frames, 16-bit PCM for each audio track, and a little container.
std::optional<std::uint64_t> estimate_bytes(media::Profile profile, const Picture& picture,
                                            const std::optional<Audio>& audio, double seconds);

// A stream of `kbps` kilobits a second over `seconds`: at most that, for a bitrate that is a cap.
std::optional<std::uint64_t> bitrate_bytes(double kbps, double seconds);

// Why `dir` cannot take a file of that size (too little free space, or a FAT drive and a file
// over 4 GiB), as a line for the user; nothing when it can or when the folder cannot be asked.
std::optional<std::string> space_problem(const std::string& dir, std::uint64_t bytes);

// The bytes a user may still write in the file system of `dir`; nothing for one that reports no
// size at all (proc, some network ones) or cannot be asked.
std::optional<std::uint64_t> free_bytes(const std::string& dir);

// The line for a file of `bytes` that `dir`, with `free` bytes free, cannot take.
std::string not_enough_space(const std::string& dir, std::uint64_t bytes, std::uint64_t free);

// Sizes as a user reads them: "9.2 GB".
std::string readable_size(std::uint64_t bytes);

}  // namespace output_size

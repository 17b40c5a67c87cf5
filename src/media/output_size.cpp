// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/output_size.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <cmath>
#include <cstdio>
#include <limits>

namespace output_size {

namespace {

// Works out how many bytes a conversion will write and whether a folder can take them. A picture
// size and profile give the bytes of a frame, which length, rate and sound turn into a total; a
// known bitrate goes straight to a total. That total is then held against the folder's file
// system, first its file size limit, then its free space. Sums run in double and become whole
// counts only at the end.
const std::uint64_t FRAME_PADDING = 4096;
const double CONTAINER_SHARE = 0.01;  // index and headers
const std::uint64_t FAT_FILE_LIMIT = 4ull * 1024 * 1024 * 1024 - 1;
const long MSDOS_MAGIC = 0x4d44;  // vfat and msdos

// Partly covered blocks count as whole ones: 1920x1080 gives 120 x 68 = 8160.
std::uint64_t macroblocks(int width, int height) {
    return static_cast<std::uint64_t>((width + 15) / 16) * static_cast<std::uint64_t>((height + 15) / 16);
}

// A size held in a double, as a byte count: past the largest count, the largest. Converting a
// double beyond it would be undefined (and gave 0 here).
std::uint64_t whole_bytes(double bytes) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // Written as a negation so that NaN also ends here. As a double, `most` rounds up to 2^64, so
    // whatever is below it fits the cast.
    if (!(bytes < static_cast<double>(most))) return most;
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

}  // namespace

std::optional<std::uint64_t> dnxhr_frame_bytes(media::Profile profile, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const double rate = media::profile_info(profile).bytes_per_macroblock;
    auto raw = static_cast<std::uint64_t>(std::ceil(static_cast<double>(macroblocks(width, height)) * rate));
    // Rounds up to whole padding units: 4097 becomes 8192, 4096 stays.
    return (raw + FRAME_PADDING - 1) / FRAME_PADDING * FRAME_PADDING;
}

std::optional<std::uint64_t> estimate_bytes(media::Profile profile, const Picture& picture,
                                            const std::optional<Audio>& audio, double seconds) {
    auto frame = dnxhr_frame_bytes(profile, picture.width, picture.height);
    if (!frame || !(seconds > 0) || !(picture.frame_rate > 0)) return std::nullopt;
    // A started frame is a whole one: 10.01 s at 25 a second is 251 frames.
    double bytes = static_cast<double>(*frame) * std::ceil(seconds * picture.frame_rate);
    if (audio && audio->channels > 0 && audio->sample_rate > 0)
        bytes += 2.0 * audio->channels * audio->sample_rate * seconds;
    return whole_bytes(bytes * (1 + CONTAINER_SHARE));
}

std::optional<std::uint64_t> bitrate_bytes(double kbps, double seconds) {
    if (!(seconds > 0) || !(kbps > 0)) return std::nullopt;
    // 8000 kbit/s over 10 s is 10,000,000 bytes, 10,100,000 with the container's share.
    return whole_bytes(kbps * 1000 / 8 * seconds * (1 + CONTAINER_SHARE));
}

std::optional<std::string> space_problem(const std::string& dir, std::uint64_t bytes) {
    const std::string folder = dir.empty() ? "." : dir;
    struct statfs fs_info;
    if (::statfs(folder.c_str(), &fs_info) == 0 && fs_info.f_type == MSDOS_MAGIC && bytes > FAT_FILE_LIMIT)
        return "The drive of '" + dir + "' cannot hold files over 4 GB (FAT32): the output needs about " +
               readable_size(bytes) + ".";
    const auto free = free_bytes(dir);
    // Unknown free space is no reason to refuse, and an exact fit is enough.
    if (!free || bytes <= *free) return std::nullopt;
    return not_enough_space(dir, bytes, *free);
}

std::optional<std::uint64_t> free_bytes(const std::string& dir) {
    const std::string folder = dir.empty() ? "." : dir;
    struct statvfs vfs;
    // A file system that reports no size at all cannot be judged.
    if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_blocks == 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and is counted in units of f_frsize.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string not_enough_space(const std::string& dir, std::uint64_t bytes, std::uint64_t free) {
    return "Not enough free space in '" + dir + "': the output needs about " + readable_size(bytes) + ", " +
           readable_size(free) + " are free.";
}

std::string readable_size(std::uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    if (b >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
    else if (b >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", std::ceil(b / 1e3));
    return text;
}

}  // namespace output_size

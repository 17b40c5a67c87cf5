// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of one download's own, beside its output: yt-dlp's partial files, fragments and
// merges stay inside it, and it goes with everything in it however the download ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace download_folder {

// ".video-converter-download-XXXXXX": hidden, so a folder's sources never include it.
inline const std::string NAME_PREFIX = ".video-converter-download-";
// Inside it: the record of which folder it is and which process made it (ownership::Record).
inline const std::string MARKER = ".video-converter-owner";

class DownloadFolder {
public:
    // A new private folder (0700) in `parent`, with its marker, locked (flock) for as long as
    // this object lives. Throws output_file::CannotReserve when the file system cannot lock,
    // std::system_error when it cannot be made.
    static DownloadFolder make(const std::filesystem::path& parent);

    DownloadFolder(DownloadFolder&&) noexcept = default;
    DownloadFolder& operator=(DownloadFolder&&) = delete;
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    // Removes the folder with everything still in it, while it is still the one made.
    ~DownloadFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    DownloadFolder(std::filesystem::path path, base::UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    base::UniqueFd lock_;
};

// Removes the download folders in `parent` that a killed run of ours left: each holds the
// marker that names it and a maker known to be gone, and nobody holds its lock. Any other
// folder stays, whatever its name. The folders it removed.
std::vector<std::filesystem::path> remove_stale(const std::filesystem::path& parent);

}  // namespace download_folder

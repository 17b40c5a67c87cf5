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

class DownloadFolder {
public:
    // A new private folder (0700) in `parent`, locked (flock) for as long as this object lives,
    // so that a later run tells it from one a killed run left. Throws std::system_error when it
    // cannot be made.
    static DownloadFolder make(const std::filesystem::path& parent);

    DownloadFolder(DownloadFolder&&) noexcept = default;
    DownloadFolder& operator=(DownloadFolder&&) = delete;
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    // Removes the folder with everything still in it.
    ~DownloadFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    DownloadFolder(std::filesystem::path path, base::UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    base::UniqueFd lock_;
};

// Removes the download folders in `parent` that a killed run left (no live process holds their
// lock); the folders it removed.
std::vector<std::filesystem::path> remove_stale(const std::filesystem::path& parent);

}  // namespace download_folder

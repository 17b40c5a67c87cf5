// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching an online video into a folder with the outside program yt-dlp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "failure.h"

namespace downloader {

inline const std::string DOWNLOAD_FILE_NAME = "yt_dlp_downloaded_video.mp4";
// Anything but webm where there is a choice; an address with webm alone still downloads.
inline const std::string FORMAT_SELECTOR =
    "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]/bestvideo+bestaudio/best";
// Ranks SDR above HDR where both exist, since the conversion would tone-map HDR down anyway.
inline const std::string SDR_FIRST_SORT = "hdr:SDR";

// yt-dlp's percentage in one of its progress lines ("[download]  42.3% of  10.00MiB at ...",
// with "~" before an estimated size), or nothing for any other line, one without a size
// included.
std::optional<double> progress_percent(const std::string& line);

// yt-dlp may finish before its file shows up: how long to look for it.
struct ExistenceWait {
    int attempts = 5;
    std::chrono::milliseconds retry_delay{1000};
};

// What a download gave: the file, or why there is none (a stop is a failure of kind cancelled),
// and yt-dlp's standard error for the job's log.
struct Fetched {
    std::optional<std::filesystem::path> path;
    std::optional<Failure> failure;
    std::string tool_output;
};

// The download as a stage of a job: as download_video below, the outcome as a value.
Fetched fetch(const std::string& url, const std::filesystem::path& output_dir,
              const std::string& cookies_from_browser, bool keep_hdr, std::stop_token stop,
              const std::function<void(double)>& on_percent = {}, ExistenceWait wait = {});

// Downloads into a name of this run's own in output_dir (the working folder when absent):
// "yt_dlp_downloaded_video.mp4", or "yt_dlp_downloaded_video_1.mp4", "_2"... when that name or
// its partial file is taken, reserved by an empty file. No earlier file is overwritten, taken
// for this download or continued. Gives the path this run wrote, once it holds bytes, or nothing after
// printing why; a failure or stop removes the reservation while it is still empty. A stop request ends yt-dlp
// and gives nothing without a failure line. Unless keep_hdr, an SDR format is taken over an HDR one.
// on_percent gets yt-dlp's percentages as they come, on the calling thread.
std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir = std::nullopt,
                                          std::optional<std::string> cookies_from_browser = std::nullopt,
                                          std::stop_token stop = {}, ExistenceWait wait = {},
                                          bool keep_hdr = false,
                                          const std::function<void(double)>& on_percent = {});

}  // namespace downloader

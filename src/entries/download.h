// SPDX-License-Identifier: GPL-3.0-or-later
// The download entry that scripts and older callers use by this name: a thin call into the
// download stage (downloader::fetch) that prints why a download gave nothing.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "media/downloader.h"

namespace downloader {

// Downloads as downloader::fetch does, into output_dir or else the working folder. Gives the
// path of the download, or nothing after printing why, with the lines of describe_yt_dlp once a
// yt-dlp was found. A stop request ends yt-dlp and gives nothing without a failure line.
std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir = std::nullopt,
                                          std::optional<std::string> cookies_from_browser = std::nullopt,
                                          std::stop_token stop = {}, bool keep_hdr = false,
                                          const std::function<void(double)>& on_percent = {});

}  // namespace downloader

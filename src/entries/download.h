// SPDX-License-Identifier: GPL-3.0-or-later
// The download entry that scripts and older callers use by this name: downloader::fetch, with
// what it tells printed on the console.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace downloader {

// As downloader::fetch, into output_dir (the working folder when absent). Gives the path of the
// download, or nothing after printing why, with the lines of describe_yt_dlp once a yt-dlp was
// found; the leftovers of killed runs it removed are printed too. A stop request gives nothing
// without a failure line.
std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir = std::nullopt,
                                          std::optional<std::string> cookies_from_browser = std::nullopt,
                                          std::stop_token stop = {}, bool keep_hdr = false,
                                          const std::function<void(double)>& on_percent = {});

}  // namespace downloader

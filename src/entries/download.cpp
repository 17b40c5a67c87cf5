// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/download.h"

#include "base/console.h"
#include "base/paths.h"
#include "jobs/said_text.h"
#include "media/downloader.h"

namespace downloader {

std::optional<std::string> download_video(const std::string& url, std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop, bool keep_hdr,
                                          const std::function<void(double)>& on_percent) {
    auto fetched = fetch(url, output_dir ? std::filesystem::path(*output_dir) : paths::current_directory(),
                         cookies_from_browser.value_or("none"), keep_hdr, stop, on_percent);
    for (const auto& said : jobs::said_of(fetched))
        console::say(jobs::weight_of(said), jobs::said_text(said));
    if (!fetched.path) return std::nullopt;
    return fetched.path->string();
}

}  // namespace downloader

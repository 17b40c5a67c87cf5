// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/download.h"

#include "base/console.h"
#include "base/paths.h"

namespace downloader {

namespace {

// The failure's first line, what a yt-dlp that failed said, then the rest: which yt-dlp it was.
void print_failure(const Fetched& fetched) {
    // The caller must have checked that a failure is present; the optional is read here without a
    // test.
    const std::string& message = fetched.failure->message;
    const size_t first_end = message.find('\n');
    console::err(message.substr(0, first_end));
    if (fetched.failed_run_stderr) console::err("yt-dlp Stderr: " + *fetched.failed_run_stderr);
    // For "A\nB\nC" this prints "B\nC", after "A" and the tool's own text. Without a line break
    // the first call has already printed the whole message, and npos + 1 would wrap to 0 and print
    // it again, hence the check.
    if (first_end != std::string::npos) console::err(message.substr(first_end + 1));
}

}  // namespace

std::optional<std::string> download_video(const std::string& url, std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop, bool keep_hdr,
                                          const std::function<void(double)>& on_percent) {
    // No browser given is passed on as the word "none", because fetch takes a plain string.
    auto fetched = fetch(url, output_dir ? std::filesystem::path(*output_dir) : paths::current_directory(),
                         cookies_from_browser.value_or("none"), keep_hdr, stop, on_percent);
    if (fetched.path) return fetched.path->string();
    // A path has already won by now, even over a failure set beside it. A cancelled download
    // returns nothing silently, as the caller asked for it.
    if (fetched.failure && fetched.failure->kind != media::FailureKind::cancelled) print_failure(fetched);
    return std::nullopt;
}

}  // namespace downloader

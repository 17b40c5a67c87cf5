// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "console.h"
#include "output_file.h"
#include "paths.h"
#include "text.h"
#include "tool_runner.h"

namespace downloader {

namespace {

bool is_directory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// yt-dlp reads its --output value as a template in which "%" starts a field.
std::string as_output_template(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

std::vector<std::string> download_command(const std::string& url, const std::string& download_path,
                                          const std::optional<std::string>& browser, bool keep_hdr) {
    std::vector<std::string> args{
        "yt-dlp", "--format", FORMAT_SELECTOR, "--output", as_output_template(download_path), "--no-playlist",
        "--quiet", "--no-warnings",
        // Progress lines despite --quiet, each on a line of its own on standard output.
        "--progress", "--newline",
        // Our reservation must be replaced, not taken for a finished download, and no partial
        // file may be resumed, since it may hold another address's bytes.
        "--no-continue", "--force-overwrites"};
    if (browser && !browser->empty() && *browser != "none")
        args.insert(args.end(), {"--cookies-from-browser", *browser});
    if (!keep_hdr) args.insert(args.end(), {"--format-sort", SDR_FIRST_SORT});
    args.insert(args.end(), {"--", url});
    return args;
}

// A download is there once the reserved name holds bytes; the empty file is only our reservation.
bool holds_download(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Sleeps, but wakes at once on a stop request; true when stopped.
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested();
}

std::optional<std::string> wait_for_file(const std::string& path, ExistenceWait wait, std::stop_token stop) {
    for (int attempt = 0; attempt < wait.attempts; ++attempt) {
        if (holds_download(path)) return path;
        if (sleep_unless_stopped(wait.retry_delay, stop)) return std::nullopt;
    }
    return std::nullopt;
}

Failure download_failure(const std::string& line) {
    console::err(line);
    return {FailureKind::download_failed, line};
}

// Standard output, line by line, for the percentages; the rest of it is not needed.
tool_runner::Output percent_lines(const std::function<void(double)>& on_percent) {
    if (!on_percent) return tool_runner::Output::capture();
    return tool_runner::Output::capture_lines([&on_percent](const std::string& line) {
        if (auto percent = progress_percent(line)) on_percent(*percent);
    });
}

}  // namespace

std::optional<double> progress_percent(const std::string& line) {
    const std::string tag = "[download]";
    if (!line.starts_with(tag)) return std::nullopt;
    const auto start = line.find_first_not_of(' ', tag.size());
    if (start == std::string::npos || start == tag.size()) return std::nullopt;
    // The percentage counts only with the size it is of, known or estimated ("~").
    const auto sign = line.find('%', start);
    if (sign == std::string::npos || line.compare(sign, 5, "% of ") != 0) return std::nullopt;
    const auto size = line.find_first_not_of(" ~", sign + 5);
    if (size == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[size])))
        return std::nullopt;
    auto percent = text::parse_number(line.substr(start, sign - start));
    if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
    return percent;
}

namespace {

const Failure STOPPED{FailureKind::cancelled, "Stopped."};

// What yt-dlp's run left: the reserved name holding the download, or why it does not.
Fetched outcome_of(const tool_runner::RunResult& run, output_file::OutputFile& reserved, ExistenceWait wait,
                   std::stop_token stop) {
    using Status = tool_runner::RunResult::Status;
    Fetched fetched{std::nullopt, std::nullopt, run.stderr_text};
    if (run.status == Status::cancelled) {
        fetched.failure = STOPPED;
    } else if (run.status == Status::not_found) {
        fetched.failure =
            download_failure("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } else if (!run.succeeded()) {
        console::err("Error running yt-dlp: " + run.describe());
        console::err("yt-dlp Stderr: " + run.stderr_text);
        fetched.failure = Failure{FailureKind::download_failed, "Error running yt-dlp: " + run.describe()};
    } else if (auto downloaded = wait_for_file(reserved.path(), wait, stop)) {
        reserved.commit_in_place();
        fetched.path = *downloaded;
    } else if (stop.stop_requested()) {
        fetched.failure = STOPPED;
    } else {
        fetched.failure =
            download_failure("Error: Downloaded file not found at expected path after " +
                             std::to_string(wait.attempts) + " retries: " + reserved.path().string());
    }
    return fetched;
}

}  // namespace

Fetched fetch(const std::string& url, const std::filesystem::path& output_dir,
              const std::string& cookies_from_browser, bool keep_hdr, std::stop_token stop,
              const std::function<void(double)>& on_percent, ExistenceWait wait) {
    const std::string dir = output_dir.string();
    if (!is_directory(dir))
        return {std::nullopt,
                download_failure("Error: Output directory '" + dir +
                                 "' for download does not exist or is not a directory."),
                {}};
    try {
        // A name of this run's own: an earlier file there would be taken for this download, and
        // an earlier partial file continued with this address's bytes. Unless kept, the
        // reservation goes at the end, but only while it is still the very empty file made: a
        // download is never removed.
        auto reserved = output_file::OutputFile::reserve(paths::join_path(dir, DOWNLOAD_FILE_NAME));
        auto run = tool_runner::run(download_command(url, reserved.path(), cookies_from_browser, keep_hdr),
                                    percent_lines(on_percent), stop);
        return outcome_of(run, reserved, wait, stop);
    } catch (const std::exception& e) {
        return {std::nullopt,
                download_failure(std::string("An unexpected error occurred during download: ") + e.what()),
                {}};
    }
}

std::optional<std::string> download_video(const std::string& url, std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop, ExistenceWait wait, bool keep_hdr,
                                          const std::function<void(double)>& on_percent) {
    auto fetched = fetch(url, output_dir ? std::filesystem::path(*output_dir) : paths::current_directory(),
                         cookies_from_browser.value_or("none"), keep_hdr, stop, on_percent, wait);
    if (!fetched.path) return std::nullopt;
    return fetched.path->string();
}

}  // namespace downloader

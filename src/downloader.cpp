#include "downloader.h"

#include <sys/stat.h>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tool_runner.h"
#include "utils.h"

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
                                          const std::optional<std::string>& browser) {
    std::vector<std::string> args{
        "yt-dlp",        "--format", FORMAT_SELECTOR, "--output", as_output_template(download_path),
        "--no-playlist", "--quiet",  "--no-warnings"};
    if (browser && !browser->empty() && *browser != "none")
        args.insert(args.end(), {"--cookies-from-browser", *browser});
    args.insert(args.end(), {"--", url});
    return args;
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
        if (utils::path_exists(path)) return path;
        if (sleep_unless_stopped(wait.retry_delay, stop)) return std::nullopt;
    }
    utils::print_err("Error: Downloaded file not found at expected path after " +
                     std::to_string(wait.attempts) + " retries: " + path);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> download_video(const std::string& url, std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop, ExistenceWait wait) {
    try {
        std::string dir = output_dir ? *output_dir : utils::current_directory();
        if (!is_directory(dir)) {
            utils::print_err("Error: Output directory '" + dir +
                             "' for download does not exist or is not a directory.");
            return std::nullopt;
        }
        std::string download_path = utils::join_path(dir, DOWNLOAD_FILE_NAME);
        tool_runner::run_tool(download_command(url, download_path, cookies_from_browser),
                              tool_runner::Output::capture(), stop);
        return wait_for_file(download_path, wait, stop);
    } catch (const tool_runner::ToolFailed& e) {
        utils::print_err(std::string("Error running yt-dlp: ") + e.what());
        utils::print_err("yt-dlp Stderr: " + e.stderr_text());
    } catch (const tool_runner::ToolNotFound&) {
        utils::print_err("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } catch (const tool_runner::ToolCancelled&) {
        // The user asked for the stop: nothing failed.
    } catch (const std::exception& e) {
        utils::print_err(std::string("An unexpected error occurred during download: ") + e.what());
    }
    return std::nullopt;
}

}  // namespace downloader

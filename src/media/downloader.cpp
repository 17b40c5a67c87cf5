// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/downloader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/text.h"
#include "media/config.h"
#include "media/download_folder.h"
#include "media/output_file.h"
#include "media/tool_runner.h"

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

// Printed once the download has its final name ("after_move"), so after every progress line:
// which file yt-dlp wrote and the video's title, as one JSON object that no title can pass for.
const std::string DOWNLOAD_PRINT = "after_move:%(.{filepath,title})j";
// yt-dlp gives the extension of what it wrote: separate webm streams merge into a .webm.
const std::string FILE_TEMPLATE = "download.%(ext)s";

std::vector<std::string> download_command(const std::string& url, const std::filesystem::path& folder,
                                          const std::optional<std::string>& browser, bool keep_hdr) {
    std::vector<std::string> args{config::YTDLP_PATH, "--format", FORMAT_SELECTOR, "--output",
                                  as_output_template(folder.string() + "/") + FILE_TEMPLATE, "--no-playlist",
                                  "--quiet", "--no-warnings",
                                  // Progress lines despite --quiet, each on a line of its own on
                                  // standard output.
                                  "--progress", "--newline", "--print", DOWNLOAD_PRINT};
    if (browser && !browser->empty() && *browser != "none")
        args.insert(args.end(), {"--cookies-from-browser", *browser});
    if (!keep_hdr) args.insert(args.end(), {"--format-sort", SDR_FIRST_SORT});
    args.insert(args.end(), {"--", url});
    return args;
}

// The file yt-dlp named, taken only from the download's own folder and only when it holds bytes.
std::optional<std::filesystem::path> written_file(const std::filesystem::path& folder,
                                                  const std::string& printed_path) {
    const auto name = std::filesystem::path(printed_path).filename();
    if (name.empty()) return std::nullopt;
    const auto path = folder / name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return std::nullopt;
    return path;
}

media::Failure download_failure(const std::string& line) {
    return {media::FailureKind::download_failed, line};
}

// A download that gave nothing, for this reason.
Fetched nothing_fetched(media::Failure failure) {
    Fetched fetched;
    fetched.failure = std::move(failure);
    return fetched;
}

// Standard output, line by line, for the percentages; the rest of it is not needed.
tool_runner::Output percent_lines(const std::function<void(double)>& on_percent) {
    if (!on_percent) return tool_runner::Output::capture();
    return tool_runner::Output::capture_lines([&on_percent](const std::string& line) {
        if (auto percent = progress_percent(line)) on_percent(*percent);
    });
}

// The file a program name stands for, as the search path finds it; the name itself when
// nothing is found.
std::string program_path(const std::string& program) {
    return tool_runner::find_program(program).value_or(program);
}

// "yt-dlp --version"'s first line, or nothing when it does not say.
std::optional<std::string> yt_dlp_version() {
    auto run = tool_runner::run({config::YTDLP_PATH, "--version"});
    if (!run.succeeded()) return std::nullopt;
    const auto lines = text::split_lines(run.stdout_text);
    if (lines.empty() || text::strip(lines.front()).empty()) return std::nullopt;
    return text::strip(lines.front());
}

// Control characters: C0, DEL and C1 (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F").
bool is_control(std::string_view text, size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    return byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

std::string strip_leading(std::string text, std::string_view unwanted) {
    return text.erase(0, std::min(text.find_first_not_of(unwanted), text.size()));
}

}  // namespace

std::string file_stem_for_title(std::string_view title) {
    const std::string valid = text::valid_utf8_or_replaced(title);
    std::string stem;
    for (size_t at = 0; at < valid.size(); ++at) {
        // A title may turn the order its name is shown in (U+202E and its kin), so that a name
        // ending in ".exe" would read as one ending in ".mp4".
        if (const size_t length = text::bidi_control_at(valid, at)) {
            at += length - 1;
        } else if (is_control(valid, at)) {
            stem += ' ';
            if (static_cast<unsigned char>(valid[at]) == 0xC2) ++at;  // the C1 character's second byte
        } else if (std::string_view("/\\:*?\"<>|").find(valid[at]) != std::string_view::npos) {
            stem += '_';
        } else {
            stem += valid[at];
        }
    }
    stem = text::strip(strip_leading(text::strip(stem), " \t-."));
    stem = text::strip(text::cut_between_characters(stem, MAX_STEM_BYTES));
    return stem.empty() ? FALLBACK_STEM : stem;
}

std::optional<Printed> printed_download(const std::string& output) {
    const auto lines = text::split_lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto json = nlohmann::json::parse(*line, nullptr, false);
        if (!json.is_object() || !json.contains("filepath") || !json["filepath"].is_string()) continue;
        Printed printed{json["filepath"].get<std::string>(), std::nullopt};
        if (json.contains("title") && json["title"].is_string())
            printed.title = json["title"].get<std::string>();
        return printed;
    }
    return std::nullopt;
}

std::optional<std::chrono::sys_days> release_date(std::string_view version) {
    static const std::regex DATE(R"(^(\d{4})\.(\d{1,2})\.(\d{1,2})(\.\d+)?$)");
    std::match_results<std::string_view::const_iterator> parts;
    if (!std::regex_match(version.begin(), version.end(), parts, DATE)) return std::nullopt;
    const std::chrono::year_month_day day{
        std::chrono::year{std::stoi(parts[1].str())},
        std::chrono::month{static_cast<unsigned>(std::stoi(parts[2].str()))},
        std::chrono::day{static_cast<unsigned>(std::stoi(parts[3].str()))}};
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day};
}

std::vector<std::string> describe_yt_dlp(const std::string& path, const std::optional<std::string>& version,
                                         std::chrono::sys_days today) {
    std::string line = "yt-dlp used: " + path + ", version " + version.value_or("unknown");
    const auto released = version ? release_date(*version) : std::nullopt;
    // A date after today is a clock that is wrong, not an age.
    if (!released || *released > today) return {line};
    const auto age = today - *released;
    line += " (" + std::to_string(age.count()) + (age.count() == 1 ? " day" : " days") + " old)";
    if (age <= STALE_AFTER) return {line};
    return {line, UPDATE_ADVICE};
}

namespace {

// Which yt-dlp failed, in the failure's message, once one was found; asked only once it has
// failed, so a download that works waits for no second run. The job's log ends in the whole
// message, after what yt-dlp said.
Fetched described(Fetched fetched, const tool_runner::RunResult& run) {
    if (!fetched.failure || fetched.failure->kind != media::FailureKind::download_failed ||
        run.status == tool_runner::RunResult::Status::not_found)
        return fetched;
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    for (const auto& line : describe_yt_dlp(program_path(config::YTDLP_PATH), yt_dlp_version(), today))
        fetched.failure->message += "\n" + line;
    if (!fetched.tool_output.empty() && !fetched.tool_output.ends_with('\n')) fetched.tool_output += '\n';
    fetched.tool_output += fetched.failure->message + "\n";
    return fetched;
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

const media::Failure STOPPED{media::FailureKind::cancelled, "Stopped."};

// How much of yt-dlp's standard error a failure shows.
const size_t SAID_LINES = 5;
const size_t SAID_LINE_BYTES = 1000;

std::string not_found_message() {
    if (config::YTDLP_PATH == "yt-dlp")
        return "Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.";
    return "Error: yt-dlp not found at " + config::YTDLP_PATH + " (YTDLP_PATH).";
}

// Why a run of yt-dlp that did not end well gives nothing.
media::Failure failure_of(const tool_runner::RunResult& run) {
    using Status = tool_runner::RunResult::Status;
    if (run.status == Status::cancelled) return STOPPED;
    if (run.status == Status::not_found) return download_failure(not_found_message());
    return download_failure("Error running yt-dlp: " + run.describe());
}

// The last lines of what yt-dlp said, each cut to a sane length: its error comes last, and what
// came before goes to the job's log.
std::string last_lines_of(std::string_view said) {
    size_t start = said.size();
    for (size_t lines = 0; start > 0 && lines < SAID_LINES; ++lines) {
        const size_t line_end = start > 1 ? said.rfind('\n', start - 2) : std::string_view::npos;
        start = line_end == std::string_view::npos ? 0 : line_end + 1;
    }
    std::string kept = start > 0 ? "[earlier lines left out]\n" : "";
    for (const auto& line : text::split_lines(said.substr(start), true)) {
        if (line.size() <= SAID_LINE_BYTES) {
            kept += line;
            continue;
        }
        kept += text::cut_between_characters(line, SAID_LINE_BYTES) + " [cut]";
        if (line.ends_with('\n')) kept += '\n';
    }
    return kept;
}

// What yt-dlp said of a failure, when it ran: a stop or a missing yt-dlp says nothing.
std::optional<std::string> what_yt_dlp_said(const tool_runner::RunResult& run) {
    using Status = tool_runner::RunResult::Status;
    if (run.succeeded() || run.status == Status::cancelled || run.status == Status::not_found)
        return std::nullopt;
    return last_lines_of(run.stderr_text);
}

// The download under its title's name beside the folder yt-dlp wrote in, with the extension of
// what it wrote, the name reserved as every output's is and never replacing a file. Given back
// committed, so its path is the name the download took.
output_file::OutputFile give_name(const std::filesystem::path& written, const std::string& dir,
                                  const std::string& stem) {
    const std::string extension = written.has_extension() ? written.extension().string() : DOWNLOAD_EXTENSION;
    // A download is no output of ours: a ".part" at its name is someone else's.
    auto named = output_file::OutputFile::reserve(paths::join_path(dir, stem + extension));
    // Onto our own empty ".part", made a moment ago, then the finished name.
    if (::rename(written.c_str(), named.partial().c_str()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "cannot move it to " + named.partial().string());
    named.commit();
    return named;
}

// What yt-dlp's run left: the file it says it wrote, given its name, or why there is none.
Fetched outcome_of(const tool_runner::RunResult& run, const std::filesystem::path& folder,
                   const std::string& dir) {
    Fetched fetched;
    fetched.tool_output = run.stderr_text;
    fetched.yt_dlp_said = what_yt_dlp_said(run);
    if (!run.succeeded()) {
        fetched.failure = failure_of(run);
        return fetched;
    }
    const auto printed = printed_download(run.stdout_text);
    if (!printed) {
        fetched.failure = download_failure("Error: yt-dlp ended well but did not say which file it wrote.");
        return fetched;
    }
    const auto written = written_file(folder, printed->filepath);
    if (!written) {
        fetched.failure = download_failure(
            "Error: yt-dlp ended well but the file it names is missing or empty: " + printed->filepath);
        return fetched;
    }
    try {
        const auto named = give_name(*written, dir, file_stem_for_title(printed->title.value_or("")));
        fetched.path = named.path();
        fetched.removed_parts = named.removed_leftovers();
    } catch (const output_file::CannotReserve& e) {
        fetched.failure =
            download_failure(std::string("Error: Cannot give the download its name: ") + e.what() + ".");
    } catch (const std::system_error& e) {
        fetched.failure =
            download_failure(std::string("Error: Cannot give the download its name: ") + e.what());
    }
    return fetched;
}

// One run of yt-dlp in a folder of its own inside dir: whatever it leaves there (partial
// files, fragments, a download that could not be named) goes with the folder, however the run
// ends.
Fetched download_into(const std::string& dir, const std::string& url, const std::string& browser,
                      bool keep_hdr, std::stop_token stop, const std::function<void(double)>& on_percent) {
    auto removed = download_folder::remove_stale(dir);
    std::optional<download_folder::DownloadFolder> folder;
    try {
        folder.emplace(download_folder::DownloadFolder::make(dir));
    } catch (const output_file::CannotReserve& e) {
        auto fetched =
            nothing_fetched(download_failure("Error: Cannot download into '" + dir + "': " + e.what() + "."));
        fetched.removed_downloads = std::move(removed);
        return fetched;
    } catch (const std::system_error& e) {
        auto fetched = nothing_fetched(
            download_failure("Error: Cannot download into '" + dir + "': " + e.code().message() + "."));
        fetched.removed_downloads = std::move(removed);
        return fetched;
    }
    auto run = tool_runner::run(download_command(url, folder->path(), browser, keep_hdr),
                                percent_lines(on_percent), stop);
    auto fetched = described(outcome_of(run, folder->path(), dir), run);
    fetched.removed_downloads = std::move(removed);
    return fetched;
}

}  // namespace

Fetched fetch(const std::string& url, const std::filesystem::path& output_dir,
              const std::string& cookies_from_browser, bool keep_hdr, std::stop_token stop,
              const std::function<void(double)>& on_percent) {
    const std::string dir = output_dir.string();
    if (!is_directory(dir))
        return nothing_fetched(download_failure("Error: Output directory '" + dir +
                                                "' for download does not exist or is not a directory."));
    try {
        return download_into(dir, url, cookies_from_browser, keep_hdr, stop, on_percent);
    } catch (const std::exception& e) {
        return nothing_fetched(
            download_failure(std::string("An unexpected error occurred during download: ") + e.what()));
    }
}

}  // namespace downloader

// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/utils.h"

#include "base/console.h"
#include "base/text.h"
#include "entries/run_tool.h"
#include "media/media_info.h"

namespace utils {

namespace {

std::vector<std::string> stream_probe_command(const std::string& selector, const std::string& entries,
                                              const std::string& file_path) {
    return media::probe_command({"-select_streams", selector, "-show_entries", entries, "-of", "json"},
                                file_path);
}

// Runs a stream probe; nothing after printing the lines of a missing or failing ffprobe.
template <typename ReportFailure>
std::optional<tool_runner::ToolResult> run_stream_probe(const std::vector<std::string>& args,
                                                        std::stop_token stop, ReportFailure report_failure) {
    // Only these two exceptions become an empty result. A stop request (ToolCancelled) or another
    // failure to start passes up to the caller, so nothing returned means that a line was printed.
    // The caller's report_failure decides the wording for a failed run.
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        return result;
    } catch (const tool_runner::ToolNotFound&) {
        const std::string& line = media::PROBE_NOT_FOUND;
        console::err(line);
    } catch (const tool_runner::ToolFailed& e) {
        report_failure(e);
    }
    return std::nullopt;
}

}  // namespace

namespace {

void report_probe_failure(const tool_runner::ToolFailed& e) {
    console::err(std::string("Error running ffprobe: ") + e.what());
    auto filtered = media::filter_probe_noise(e.stderr_text());
    // When the filter leaves nothing, the line is omitted rather than printed with an empty text.
    if (!filtered.empty()) console::err("ffprobe Stderr: " + filtered);
}

// For a probe that succeeded: ffprobe can exit with 0 and still have written messages to standard
// error.
void report_probe_stderr(const tool_runner::ToolResult& result) {
    auto filtered = media::filter_probe_noise(result.stderr_text);
    if (!filtered.empty()) console::err("ffprobe Stderr: " + filtered);
}

}  // namespace

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command(
            // "V": cover art is no video.
            "V:0", "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt", file_path),
        stop, report_probe_failure);
    if (!result) return std::nullopt;
    // Printed before parsing, so that ffprobe's messages are seen even when the JSON is malformed
    // and parse throws to the caller.
    report_probe_stderr(*result);
    return nlohmann::json::parse(result->stdout_text);
}

// Unlike the video probe, this one prints a failed run's standard error unfiltered, even when it
// is empty, and prints none of it after a successful run.
std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command("a:0", "stream=codec_name,sample_rate,channels,bit_rate", file_path), stop,
        [](const tool_runner::ToolFailed& e) {
            console::err(std::string("Error running ffprobe: ") + e.what());
            console::err("Stderr: " + e.stderr_text());
        });
    if (!result) return std::nullopt;
    return nlohmann::json::parse(result->stdout_text);
}

std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop, std::string* why) {
    // These output options drop the section wrapper and the key, leaving a bare value such as
    // 12.500000 for the number parser.
    auto args = media::probe_command(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, file_path);
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        auto seconds = text::parse_number(result.stdout_text);
        // Thrown to be caught a few lines down, so that unusable output fills `why` by the same
        // route as a failed run.
        if (!seconds)
            throw std::invalid_argument("ffprobe gave no duration: '" + text::strip(result.stdout_text) +
                                        "'");
        return seconds;
    } catch (const tool_runner::ToolCancelled&) {
        // A stop must not look like a file without a duration, so it goes on to the caller and
        // `why` stays untouched.
        throw;
    } catch (const tool_runner::ToolFailed& e) {
        // `why` may be null, its default, when the caller does not want the reason; the empty
        // result alone then tells of the failure.
        if (why) *why = e.what();
    } catch (const tool_runner::ToolNotFound& e) {
        if (why) *why = e.what();
    } catch (const tool_runner::DecodeError& e) {
        if (why) *why = e.what();
    } catch (const std::invalid_argument& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop) {
    std::string why;
    auto seconds = probe_duration(file_path, stop, &why);
    // `why` is filled in every handler that leads to an empty result, so the line always has a
    // reason to show. A stop leaves by exception before this and prints nothing.
    if (!seconds) console::err("Error getting video duration: " + why);
    return seconds;
}

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    // The braces build the naming value by position: suffix, prefix, extension. All are strings,
    // so the compiler won't notice a changed order.
    return naming::output_path(input_file_path, output_dir, {suffix, prefix, new_extension});
}

}  // namespace utils

#include "utils.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "console.h"
#include "legacy_working_files.h"
#include "paths.h"
#include "text.h"
#include "tool_runner.h"

namespace utils {

namespace {

const std::string PROBE_NOT_FOUND =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";

// ffprobe builds for Rockchip boards print these lines on every run; they say nothing useful.
std::string filter_probe_noise(const std::string& stderr_text) {
    std::string kept;
    bool first = true;
    for (const auto& line : split_lines(stderr_text)) {
        if (line.find("mpp_soc") != std::string::npos || line.find("mpp_platform") != std::string::npos)
            continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return kept;
}

// The program, its fixed options, the query and the file last.
std::vector<std::string> probe_command(std::initializer_list<std::string> query,
                                       const std::string& file_path) {
    std::vector<std::string> args{config::FFPROBE_PATH};
    args.insert(args.end(), config::FFPROBE_GLOBAL_OPTIONS.begin(), config::FFPROBE_GLOBAL_OPTIONS.end());
    args.insert(args.end(), query);
    args.push_back(path_argument(file_path));
    return args;
}

std::vector<std::string> stream_probe_command(const std::string& selector, const std::string& entries,
                                              const std::string& file_path) {
    return probe_command({"-select_streams", selector, "-show_entries", entries, "-of", "json"}, file_path);
}

// Runs a stream probe; nothing after printing the lines of a missing or failing ffprobe.
template <typename ReportFailure>
std::optional<tool_runner::ToolResult> run_stream_probe(const std::vector<std::string>& args,
                                                        std::stop_token stop, ReportFailure report_failure) {
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        append_to_log(result.stderr_text);
        return result;
    } catch (const tool_runner::ToolNotFound&) {
        const std::string& line = PROBE_NOT_FOUND;
        print_err(line);
        append_to_log(line + "\n");
    } catch (const tool_runner::ToolFailed& e) {
        append_to_log(e.stderr_text());
        report_failure(e);
    }
    return std::nullopt;
}

}  // namespace

bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested();
}

namespace {

const char* const VIDEO_ENTRIES[] = {"codec_name",  "width",    "height", "avg_frame_rate",
                                     "duration_ts", "bit_rate", "pix_fmt"};
const char* const AUDIO_ENTRIES[] = {"codec_name", "sample_rate", "channels", "bit_rate"};

void report_probe_failure(const tool_runner::ToolFailed& e) {
    print_err(std::string("Error running ffprobe: ") + e.what());
    auto filtered = filter_probe_noise(e.stderr_text());
    if (!filtered.empty()) print_err("ffprobe Stderr: " + filtered);
}

void report_probe_stderr(const tool_runner::ToolResult& result) {
    auto filtered = filter_probe_noise(result.stderr_text);
    if (!filtered.empty()) print_err("ffprobe Stderr: " + filtered);
}

const nlohmann::json* first_stream(const nlohmann::json& document,
                                   const std::function<bool(const nlohmann::json&)>& wanted) {
    if (!document.is_object()) return nullptr;
    auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_array()) return nullptr;
    for (const auto& stream : *streams)
        if (stream.is_object() && wanted(stream)) return &stream;
    return nullptr;
}

bool has_type(const nlohmann::json& stream, const char* type) {
    auto it = stream.find("codec_type");
    return it != stream.end() && *it == type;
}

// A stream probe's document: the stream with only the entries asked for, as -show_entries gives.
template <size_t N>
nlohmann::json stream_document(const nlohmann::json* stream, const char* const (&entries)[N]) {
    nlohmann::json picked = nlohmann::json::object();
    if (stream)
        for (const char* entry : entries)
            if (stream->contains(entry)) picked[entry] = (*stream)[entry];
    nlohmann::json document = {{"programs", nlohmann::json::array()}, {"streams", nlohmann::json::array()}};
    if (stream) document["streams"].push_back(std::move(picked));
    return document;
}

// ffprobe's streams are objects in an array; anything else is no document of ffprobe's.
bool is_stream_list(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    auto streams = document.find("streams");
    if (streams == document.end()) return true;
    return streams->is_array() && std::all_of(streams->begin(), streams->end(),
                                              [](const nlohmann::json& s) { return s.is_object(); });
}

std::optional<double> format_duration(const nlohmann::json& document, std::string& why) {
    const nlohmann::json* value = nullptr;
    if (document.is_object() && document.contains("format") && document["format"].is_object() &&
        document["format"].contains("duration"))
        value = &document["format"]["duration"];
    auto seconds = value && value->is_string() ? parse_seconds(value->get<std::string>()) : std::nullopt;
    if (!seconds) {
        std::string given = !value ? "" : value->is_string() ? value->get<std::string>() : value->dump();
        why = "ffprobe gave no duration: '" + given + "'";
    }
    return seconds;
}

}  // namespace

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command(
            // "V": cover art is no video.
            "V:0", "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt", file_path),
        stop, report_probe_failure);
    if (!result) return std::nullopt;
    report_probe_stderr(*result);
    return nlohmann::json::parse(result->stdout_text);
}

std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command("a:0", "stream=codec_name,sample_rate,channels,bit_rate", file_path), stop,
        [](const tool_runner::ToolFailed& e) {
            print_err(std::string("Error running ffprobe: ") + e.what());
            print_err("Stderr: " + e.stderr_text());
        });
    if (!result) return std::nullopt;
    return nlohmann::json::parse(result->stdout_text);
}

std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop, std::string* why) {
    auto args = probe_command(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, file_path);
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        append_to_log(result.stderr_text);
        auto seconds = parse_seconds(result.stdout_text);
        if (!seconds)
            throw std::invalid_argument("ffprobe gave no duration: '" + strip(result.stdout_text) + "'");
        return seconds;
    } catch (const tool_runner::ToolCancelled&) {
        throw;
    } catch (const tool_runner::ToolFailed& e) {
        append_to_log(e.stderr_text());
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
    if (!seconds) print_err("Error getting video duration: " + why);
    return seconds;
}

const nlohmann::json* main_video_stream(const nlohmann::json& document) {
    return first_stream(document, [](const nlohmann::json& stream) {
        if (!has_type(stream, "video")) return false;
        auto disposition = stream.find("disposition");
        return disposition == stream.end() || !disposition->is_object() ||
               disposition->value("attached_pic", 0) != 1;
    });
}

SourceProbe probe_source(const std::string& file_path, std::stop_token stop) {
    // Streams with every entry (dispositions, tags and side data included), the duration, and
    // packet times for the frame rate: packets only, so nothing is decoded.
    auto result = run_stream_probe(
        probe_command({"-show_entries", "packet=stream_index,pts_time:stream:format=duration",
                       "-read_intervals", "%+60", "-of", "json"},
                      file_path),
        stop, report_probe_failure);
    SourceProbe probe;
    if (!result) return probe;
    report_probe_stderr(*result);
    auto document = nlohmann::json::parse(result->stdout_text);
    if (!is_stream_list(document)) {
        // Unchanged, so the checks of the stream information refuse it as they would anyway.
        probe.video_info = probe.audio_info = document;
        return probe;
    }
    probe.video_info = stream_document(main_video_stream(document), VIDEO_ENTRIES);
    probe.audio_info = stream_document(
        first_stream(document, [](const nlohmann::json& s) { return has_type(s, "audio"); }), AUDIO_ENTRIES);
    probe.duration = format_duration(document, probe.no_duration_why);
    probe.document = std::move(document);
    return probe;
}

}  // namespace utils

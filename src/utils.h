// Probing media with ffprobe, and the old names of what moved to text, console, paths,
// sources, output_file and legacy_working_files, for the callers that have not moved yet.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "console.h"
#include "legacy_working_files.h"
#include "output_file.h"
#include "paths.h"
#include "sources.h"
#include "text.h"

namespace utils {

// Sleeps, but wakes at once on a stop request; true when stopped.
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

// The ffprobe JSON document of the first video / audio stream, or nothing after printing why.
// Failures other than a missing or failing ffprobe (unparseable output, say) pass up.
std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop = {});
std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop = {});

// Seconds, or nothing after printing why.
std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop = {});
// The same without a console line; `why` receives the reason when there is no duration.
std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop = {},
                                     std::string* why = nullptr);

// The first video stream that is not an attached picture (ffprobe's "V:0"), in a document with
// a "streams" array; nothing when there is none.
const nlohmann::json* main_video_stream(const nlohmann::json& document);

// What a conversion needs to know of its source, from one ffprobe run.
struct SourceProbe {
    // As get_video_info and get_audio_info give them.
    std::optional<nlohmann::json> video_info;
    std::optional<nlohmann::json> audio_info;
    // Every stream, the format's duration and the packet times of the first 60 seconds.
    std::optional<nlohmann::json> document;
    std::optional<double> duration;
    std::string no_duration_why;  // set when ffprobe ran but gave no duration
};
// Prints what get_video_info prints, once; ffprobe's stderr goes to the job's log.
// Unparseable output passes up, as with get_video_info.
SourceProbe probe_source(const std::string& file_path, std::stop_token stop = {});

// The old names: each as its new home has it, in the old types.
inline void print_out(const std::string& line) { console::out(line); }
inline void print_err(const std::string& line) { console::err(line); }
inline void set_status_line(const std::string& text) { console::set_status_line(text); }
inline std::string base_name(const std::string& path) { return paths::base_name(path); }
inline std::pair<std::string, std::string> split_extension(const std::string& path) {
    auto [root, extension] = paths::split_extension(path);
    return {root, extension};
}
inline std::string join_path(const std::string& dir, const std::string& name) {
    return paths::join_path(dir, name);
}
inline std::string current_directory() { return paths::current_directory(); }
inline std::string path_argument(const std::string& path) { return paths::path_argument(path); }
inline bool path_exists(const std::string& path) { return paths::exists(path); }
inline std::string read_text_file(const std::string& path) { return text::read_file(path); }
using text::split_lines;
using text::strip;
inline std::optional<double> parse_seconds(const std::string& text) { return text::parse_number(text); }
inline std::vector<std::string> expand_sources(const std::vector<std::string>& given) {
    std::vector<std::string> texts;
    for (const auto& source : sources::expand(given)) texts.push_back(source.text);
    return texts;
}
using output_file::generate_output_path;

}  // namespace utils

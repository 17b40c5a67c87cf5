#include "converter.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tool_runner.h"
#include "unique_fd.h"
#include "utils.h"

namespace converter {

namespace {

using nlohmann::json;

bool is_null_false_zero_or_empty(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return true;
        case json::value_t::boolean: return !value.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return value.get<double>() == 0.0;
        case json::value_t::string:
        case json::value_t::array:
        case json::value_t::object: return value.empty();
        default: return false;
    }
}

void require_object(const json& document, const std::string& what) {
    if (!document.is_object())
        throw std::runtime_error("The " + what + " is a JSON " + document.type_name() +
                                 ", not an object: " + document.dump());
}

// True when a probe document names at least one stream.
bool has_streams(const std::optional<json>& document, const std::string& what) {
    if (!document || is_null_false_zero_or_empty(*document)) return false;
    require_object(*document, what);
    auto streams = document->find("streams");
    return streams != document->end() && !is_null_false_zero_or_empty(*streams);
}

std::string resolution_class(const json& height) {
    if (!height.is_number()) throw std::runtime_error("The video height is not a number: " + height.dump());
    return height.get<double>() > 1080 ? "1440p" : "1080p";
}

std::string free_output_path(const std::string& first_candidate) {
    std::string candidate = first_candidate;
    auto [root, extension] = utils::split_extension(first_candidate);
    for (unsigned long counter = 1; utils::path_exists(candidate); ++counter) {
        candidate = root + "_" + std::to_string(counter) + extension;
        utils::print_err("Warning: Output file '" + first_candidate + "' already exists. Trying '" +
                         candidate + "'.");
    }
    return candidate;
}

void print_log_tail() {
    std::vector<std::string> tail;
    try {
        tail = utils::log_tail(config::FFMPEG_LOG_FILE_PATH);
    } catch (const std::exception& e) {
        utils::print_err(std::string("Could not read FFmpeg log file: ") + e.what());
        return;
    }
    utils::print_err("Last " + std::to_string(utils::LOG_TAIL_LINES) + " lines of FFmpeg log:");
    for (const auto& line : tail) utils::print_err(utils::strip(line));
}

// Created, or emptied when it exists.
UniqueFd open_log_for_writing() {
    UniqueFd log(
        ::open(config::FFMPEG_LOG_FILE_PATH.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log.valid())
        throw std::system_error(errno, std::generic_category(),
                                "cannot open " + config::FFMPEG_LOG_FILE_PATH + " for writing");
    return log;
}

bool run_ffmpeg(const std::vector<std::string>& command, std::stop_token stop) {
    try {
        UniqueFd log = open_log_for_writing();
        try {
            tool_runner::run_tool(command, tool_runner::Output::to_file(log.get()), stop);
            return true;
        } catch (const tool_runner::ToolFailed& e) {
            log.reset();
            utils::print_err(std::string("Error during FFmpeg conversion: ") + e.what());
            utils::print_err("Check " + config::FFMPEG_LOG_FILE_PATH + " for details.");
            print_log_tail();
            return false;
        }
    } catch (const tool_runner::ToolNotFound&) {
        utils::print_err("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
    } catch (const tool_runner::ToolCancelled&) {
        throw;
    } catch (const std::exception& e) {
        utils::print_err(std::string("An unexpected error occurred: ") + e.what());
    }
    return false;
}

// The picture height of a usable video probe, or nothing after printing why the probe is of
// no use. Documents that cannot come from ffprobe pass up as failures.
std::optional<json> video_height(const std::optional<json>& video_info) {
    // A "streams" member that is not an array cannot come from ffprobe: treat it as unreadable.
    if (!has_streams(video_info, "video probe document") || !(*video_info)["streams"].is_array()) {
        utils::print_err("Error: Could not retrieve video stream information. Aborting conversion.");
        return std::nullopt;
    }
    const json& stream = (*video_info)["streams"][0];
    require_object(stream, "first video stream");
    for (const char* field : {"width", "height"}) {
        if (!stream.contains(field)) {
            utils::print_err(std::string("Error parsing video stream info: '") + field + "'");
            return std::nullopt;
        }
    }
    return stream["height"];
}

// The one ffmpeg command: the input follows "-i", the output comes last.
std::vector<std::string> conversion_command(const std::string& input_file_path,
                                            const std::string& video_codec, const std::string& profile,
                                            std::optional<std::string> audio_codec,
                                            const std::string& output_file_path) {
    std::vector<std::string> command{config::FFMPEG_PATH};
    command.insert(command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(), config::FFMPEG_GLOBAL_OPTIONS.end());
    command.insert(command.end(),
                   {"-progress", utils::progress_file_path(), "-i", input_file_path, "-c:v", video_codec, "-profile:v",
                    profile, "-pix_fmt", config::pixel_format_for(profile)});
    if (audio_codec)
        command.insert(command.end(), {"-c:a", *audio_codec});
    else
        command.push_back("-an");
    command.push_back(utils::path_argument(output_file_path));
    return command;
}

}  // namespace

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext, std::stop_token stop) {
    utils::print_out("Analyzing input file: " + input_file_path);
    auto video_info = utils::get_video_info(input_file_path, stop);
    auto audio_info = utils::get_audio_info(input_file_path, stop);

    auto height = video_height(video_info);
    if (!height) return false;
    const std::string& profile = config::dnxhr_profile(quality_level, resolution_class(*height));

    std::string output_file_path = free_output_path(
        utils::generate_output_path(input_file_path, output_dir, output_suffix, output_prefix, output_ext));
    utils::print_out("Converting '" + input_file_path + "' to '" + output_file_path + "'");

    std::optional<std::string> audio;
    if (has_streams(audio_info, "audio probe document"))
        audio = audio_codec;
    else
        utils::print_err("Warning: No audio stream found or parsed. Output will be video-only.");
    return run_ffmpeg(conversion_command(input_file_path, video_codec, profile, audio, output_file_path),
                      stop);
}

}  // namespace converter

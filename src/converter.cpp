#include "converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "frame_rate.h"
#include "output_file.h"
#include "output_size.h"
#include "paths.h"
#include "plan.h"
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

// Reserves the output's name by the counter rule, with a warning for each name stepped past.
output_file::OutputFile reserve_output(const std::string& first_candidate) {
    return output_file::OutputFile::reserve(first_candidate, [&](const std::filesystem::path& candidate) {
        utils::print_err("Warning: Output file '" + first_candidate + "' already exists. Trying '" +
                         candidate.string() + "'.");
    });
}

// A failure that no program logged: on the console and in the job's log, for the error box.
void refuse(const std::string& line) {
    utils::print_err(line);
    utils::append_to_log(line + "\n");
}

// Only regular files are converted: a FIFO would hold ffprobe for ever, a folder or a device
// is no video. A missing file is left to ffprobe, which says so.
std::optional<std::string> not_a_regular_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    return "Error: '" + path + "' is not a regular file.";
}

void print_log_tail() {
    std::vector<std::string> tail;
    try {
        tail = utils::log_tail(utils::log_file_path());
    } catch (const std::exception& e) {
        utils::print_err(std::string("Could not read FFmpeg log file: ") + e.what());
        return;
    }
    utils::print_err("Last " + std::to_string(utils::LOG_TAIL_LINES) + " lines of FFmpeg log:");
    for (const auto& line : tail) utils::print_err(utils::strip(line));
}

// ffmpeg's lines go after what the job logged so far (the job started the log).
UniqueFd open_log_for_appending(const std::string& path) {
    UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + path + " for writing");
    return log;
}

bool run_ffmpeg(const std::vector<std::string>& command, std::stop_token stop) {
    const std::string log_path = utils::log_file_path();
    try {
        UniqueFd log = open_log_for_appending(log_path);
        try {
            tool_runner::run_tool(command, tool_runner::Output::to_file(log.get()), stop);
            return true;
        } catch (const tool_runner::ToolFailed& e) {
            log.reset();
            utils::print_err(std::string("Error during FFmpeg conversion: ") + e.what());
            utils::print_err("Check " + log_path + " for details.");
            print_log_tail();
            return false;
        }
    } catch (const tool_runner::ToolNotFound&) {
        refuse("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
    } catch (const tool_runner::ToolCancelled&) {
        throw;
    } catch (const std::exception& e) {
        refuse(std::string("An unexpected error occurred: ") + e.what());
    }
    return false;
}

// After a stop: what ffmpeg wrote is kept as "<stem>_partial<ext>", so that the finished name
// only ever holds a whole file.
void keep_partial(output_file::OutputFile& output) {
    try {
        if (auto kept = output.keep_partial())
            utils::print_out("Stopped: the part converted so far is kept as '" + kept->string() + "'");
    } catch (const std::system_error&) {
        utils::print_err("Warning: The part converted before the stop stays in '" +
                         output.partial().string() + "'.");
    }
}

// Decoding trouble that ffmpeg logs while it goes on: the output may lack part of the source.
bool log_shows_damage() {
    std::string log;
    try {
        log = utils::read_text_file(utils::log_file_path());
    } catch (const std::exception&) {
        return false;
    }
    for (const char* sign : {"Error while decoding", "corrupt input packet", "partial file"})
        if (log.find(sign) != std::string::npos) return true;
    return false;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// A warning when the output is clearly shorter than the source or ffmpeg met damaged data. The
// output's length is the last output time ffmpeg reported, which saves a probe.
std::optional<std::string> damage_warning(const std::string& progress_file_path,
                                          std::optional<double> source_seconds, double frame_seconds) {
    // ffmpeg reports where the last frame starts; the output lasts one frame more.
    auto output_seconds = utils::read_progress_seconds(progress_file_path);
    if (output_seconds) *output_seconds += frame_seconds;
    const bool short_output =
        source_seconds && output_seconds && *source_seconds > 0 && *output_seconds < 0.9 * *source_seconds;
    if (!short_output && !log_shows_damage()) return std::nullopt;
    std::string line = "Warning: The source may be damaged";
    if (source_seconds && output_seconds)
        line += ": the converted file lasts " + seconds_text(*output_seconds) + " of the source's " +
                seconds_text(*source_seconds);
    return line + ".";
}

// Frame rate from an ffprobe fraction such as "30000/1001"; 0 when there is none.
double average_frame_rate(const json& stream) {
    if (!stream.contains("avg_frame_rate") || !stream["avg_frame_rate"].is_string()) return 0;
    const std::string text = stream["avg_frame_rate"];
    double num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%lf/%lf", &num, &den) != 2 || den <= 0) return 0;
    return num / den;
}

std::optional<output_size::Audio> audio_layout(const std::optional<json>& audio_info) {
    if (!audio_info || !audio_info->is_object() || !audio_info->contains("streams")) return std::nullopt;
    const json& streams = (*audio_info)["streams"];
    if (!streams.is_array() || streams.empty() || !streams[0].is_object()) return std::nullopt;
    const json& first = streams[0];
    output_size::Audio audio;
    if (first.contains("channels") && first["channels"].is_number()) audio.channels = first["channels"];
    if (first.contains("sample_rate") && first["sample_rate"].is_string())
        audio.sample_rate = std::atoi(first["sample_rate"].get<std::string>().c_str());
    return audio;
}

// Refuses, before anything is written, an output that the folder cannot take. An output whose
// size cannot be told is let through.
bool output_fits(const std::string& output_dir, const std::string& profile, const json& stream,
                 const std::optional<json>& audio_info, std::optional<double> seconds) {
    if (!seconds || !stream["width"].is_number() || !stream["height"].is_number()) return true;
    output_size::Picture picture{stream["width"].get<int>(), stream["height"].get<int>(),
                                 average_frame_rate(stream)};
    auto bytes = output_size::estimate_bytes(profile, picture, audio_layout(audio_info), *seconds);
    if (!bytes) return true;
    if (auto problem = output_size::space_problem(output_dir, *bytes)) {
        refuse(*problem);
        return false;
    }
    return true;
}

// The first video stream of a usable video probe, or nothing after printing why the probe is of
// no use. Documents that cannot come from ffprobe pass up as failures.
std::optional<json> video_stream(const std::optional<json>& video_info) {
    // A "streams" member that is not an array cannot come from ffprobe: treat it as unreadable.
    if (!has_streams(video_info, "video probe document") || !(*video_info)["streams"].is_array()) {
        refuse("Error: Could not retrieve video stream information. Aborting conversion.");
        return std::nullopt;
    }
    const json& stream = (*video_info)["streams"][0];
    require_object(stream, "first video stream");
    for (const char* field : {"width", "height"}) {
        if (!stream.contains(field)) {
            refuse(std::string("Error parsing video stream info: '") + field + "'");
            return std::nullopt;
        }
    }
    return stream;
}

// The one ffmpeg command: the input follows "-i", the plan's stream arguments, the output last.
std::vector<std::string> conversion_command(const std::string& input_file_path, const plan::Plan& plan,
                                            const std::string& video_codec, const std::string& audio_codec,
                                            const output_file::OutputFile& output,
                                            const std::string& progress_file_path) {
    std::vector<std::string> command{config::FFMPEG_PATH};
    command.insert(command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(), config::FFMPEG_GLOBAL_OPTIONS.end());
    command.insert(command.end(),
                   {"-progress", progress_file_path, "-i", utils::path_argument(input_file_path)});
    auto streams = plan::stream_args(plan, video_codec, audio_codec);
    command.insert(command.end(), streams.begin(), streams.end());
    // The container is named, since the unfinished file's extension names none.
    command.insert(command.end(), {"-f", "mov", paths::path_argument(output.partial())});
    return command;
}

// A variable or odd source is written at a constant standard rate; others keep the command.
void plan_frame_rate(plan::Plan& plan, const std::optional<frame_rate::Rate>& rate) {
    if (plan.video_index < 0 || !rate || !rate->output_rate) return;
    plan.rate_args = {"-fps_mode", "cfr", "-r", *rate->output_rate};
    plan.notes.push_back(frame_rate::describe(*rate));
}

// What the plan changes, one line each; skipped tracks are warnings.
void print_notes(const plan::Plan& plan) {
    for (const auto& note : plan.notes) {
        if (note.starts_with("Warning: "))
            utils::print_err(note);
        else
            utils::print_out(note);
    }
}

// Runs ffmpeg into the unfinished file and gives the output its finished name only when ffmpeg
// succeeded; a failure or a stop tidies up after it.
Conversion finish(const std::vector<std::string>& command, output_file::OutputFile& output,
                  const std::string& progress_file_path, std::optional<double> source_seconds,
                  double frame_seconds, std::stop_token stop) {
    bool converted = false;
    try {
        converted = run_ffmpeg(command, stop);
    } catch (const tool_runner::ToolCancelled&) {
        keep_partial(output);
        throw;
    }
    if (!converted) return {};  // the output goes with `output`
    try {
        output.commit();
    } catch (const std::system_error& e) {
        refuse("Error: Cannot give the output its name: " + e.code().message());
        return {};
    }
    auto warning = damage_warning(progress_file_path, source_seconds, frame_seconds);
    if (warning) utils::print_err(*warning);
    return {true, output.path(), warning};
}

}  // namespace

Conversion convert(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext, std::stop_token stop,
                   const Options& options) {
    utils::print_out("Analyzing input file: " + input_file_path);
    if (auto why = not_a_regular_file(input_file_path)) {
        refuse(*why);
        return {};
    }
    auto probe = utils::probe_source(input_file_path, stop);
    if (options.on_probed) options.on_probed(probe.duration, probe.no_duration_why);
    const auto& audio_info = probe.audio_info;

    auto stream = video_stream(probe.video_info);
    if (!stream) return {};
    const std::string& table_profile =
        config::dnxhr_profile(quality_level, resolution_class((*stream)["height"]));
    plan::Plan plan = plan::make_plan(*probe.document, table_profile, {.keep_hdr = options.keep_hdr});
    const auto measured_rate = frame_rate::rate_of(*probe.document);
    plan_frame_rate(plan, measured_rate);
    const auto seconds = probe.duration;
    if (!output_fits(output_dir, plan.profile, *stream, audio_info, seconds)) return {};

    // Where the working files go is settled before anything is written.
    const std::string progress_file_path = utils::progress_file_path();
    std::optional<output_file::OutputFile> output;
    try {
        output = reserve_output(output_file::generate_output_path(input_file_path, output_dir, output_suffix,
                                                                  output_prefix, output_ext));
    } catch (const std::system_error& e) {
        refuse(std::string("Error: Cannot write the output: ") + e.what());
        return {};
    }
    utils::print_out("Converting '" + input_file_path + "' to '" + output->path().string() + "'");

    print_notes(plan);
    if (!has_streams(audio_info, "audio probe document")) {
        utils::print_err("Warning: No audio stream found or parsed. Output will be video-only.");
        plan.audio_indexes.clear();
    }
    return finish(
        conversion_command(input_file_path, plan, video_codec, audio_codec, *output, progress_file_path),
        *output, progress_file_path, seconds, measured_rate ? measured_rate->median_duration : 0.0, stop);
}

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext, std::stop_token stop) {
    return convert(input_file_path, output_dir, quality_level, video_codec, audio_codec, output_suffix,
                   output_prefix, output_ext, stop)
        .succeeded;
}

}  // namespace converter

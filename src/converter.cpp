#include "converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include "ffmpeg_command.h"
#include "media_info.h"
#include "output_size.h"
#include "plan.h"
#include "quality.h"
#include "tool_runner.h"
#include "unique_fd.h"
#include "utils.h"

namespace converter {

namespace {

// Reserves the output's name by the counter rule, with a warning for each name stepped past.
std::string reserve_output_path(const std::string& first_candidate) {
    return utils::reserve_free_name(first_candidate, [&](const std::string& candidate) {
        utils::print_err("Warning: Output file '" + first_candidate + "' already exists. Trying '" +
                         candidate + "'.");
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

// Removes what a failed run leaves: its unfinished file and the empty reservation. Nothing
// else is ever removed.
void discard(const std::string& output_path) {
    ::unlink(utils::partial_path(output_path).c_str());
    struct stat info;
    if (::lstat(output_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        ::unlink(output_path.c_str());
}

// After a stop: what ffmpeg wrote is kept as "<stem>_partial<ext>", so that the finished name
// only ever holds a whole file.
void keep_partial(const std::string& output_path) {
    const std::string part = utils::partial_path(output_path);
    struct stat info;
    if (::stat(part.c_str(), &info) != 0 || info.st_size == 0) {
        discard(output_path);
        return;
    }
    auto [root, extension] = utils::split_extension(output_path);
    std::string kept = utils::reserve_free_name(root + "_partial" + extension);
    if (::rename(part.c_str(), kept.c_str()) != 0) {
        ::unlink(kept.c_str());
        utils::print_err("Warning: The part converted before the stop stays in '" + part + "'.");
    } else {
        utils::print_out("Stopped: the part converted so far is kept as '" + kept + "'");
    }
    discard(output_path);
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

// ffprobe's stderr goes to the job's log; its failure and its stderr to the console.
void report_probe(const media::Probed& probed) {
    utils::append_to_log(probed.tool_output);
    if (const auto* failure = std::get_if<Failure>(&probed.result)) {
        if (failure->kind == FailureKind::missing_tool) refuse(failure->message);
        if (failure->kind == FailureKind::tool_failed) utils::print_err(failure->message);
    }
    if (auto line = media::stderr_line(probed)) utils::print_err(*line);
}

// A stop, and output that cannot come from ffprobe, pass up as exceptions.
void pass_up_unexpected(const Failure& failure) {
    if (failure.kind == FailureKind::cancelled) throw tool_runner::ToolCancelled({config::FFPROBE_PATH});
    if (failure.kind == FailureKind::internal) throw std::runtime_error(failure.message);
}

Quality quality_of(const std::string& level) {
    auto quality = parse_quality(level);
    if (!quality) throw std::out_of_range("Unknown quality level '" + level + "'");
    return *quality;
}

// Refuses, before anything is written, an output that the folder cannot take. An output whose
// size cannot be told is let through.
bool output_fits(const std::string& output_dir, const plan::Plan& plan) {
    if (!plan.estimated_bytes) return true;
    if (auto problem = output_size::space_problem(output_dir, *plan.estimated_bytes)) {
        refuse(*problem);
        return false;
    }
    return true;
}

// What the plan changes, one line each; warnings go to standard error.
void print_notes(const plan::Plan& plan) {
    for (const auto& note : plan.notes) {
        if (note.kind == plan::Note::Kind::warning)
            utils::print_err(note.text);
        else
            utils::print_out(note.text);
    }
}

// Runs ffmpeg into the unfinished file and gives the output its finished name only when ffmpeg
// succeeded; a failure or a stop tidies up after it.
Conversion finish(const std::vector<std::string>& command, const std::string& output_file_path,
                  const std::string& progress_file_path, std::optional<double> source_seconds,
                  double frame_seconds, std::stop_token stop) {
    bool converted = false;
    try {
        converted = run_ffmpeg(command, stop);
    } catch (const tool_runner::ToolCancelled&) {
        keep_partial(output_file_path);
        throw;
    }
    if (!converted ||
        ::rename(utils::partial_path(output_file_path).c_str(), output_file_path.c_str()) != 0) {
        if (converted) refuse("Error: Cannot give the output its name: " + std::string(std::strerror(errno)));
        discard(output_file_path);
        return {};
    }
    auto warning = damage_warning(progress_file_path, source_seconds, frame_seconds);
    if (warning) utils::print_err(*warning);
    return {true, output_file_path, warning};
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
    auto probed = media::probe(input_file_path, stop);
    report_probe(probed);
    if (const auto* failure = std::get_if<Failure>(&probed.result)) {
        pass_up_unexpected(*failure);
        if (options.on_probed) options.on_probed(std::nullopt, "");
        refuse(plan::NO_VIDEO);
        return {};
    }
    const auto& info = std::get<media::MediaInfo>(probed.result);
    if (options.on_probed) options.on_probed(info.duration, info.no_duration_why);

    auto planned = plan::plan(info, {.quality = quality_of(quality_level), .keep_hdr = options.keep_hdr});
    if (const auto* refusal = std::get_if<Failure>(&planned)) {
        refuse(refusal->message);
        return {};
    }
    plan::Plan& plan = std::get<plan::Plan>(planned);
    plan.video_codec = video_codec;
    plan.audio_codec = audio_codec;
    if (!output_fits(output_dir, plan)) return {};

    // Where the working files go is settled before anything is written.
    const std::string progress_file_path = utils::progress_file_path();
    std::string output_file_path;
    try {
        output_file_path = reserve_output_path(utils::generate_output_path(
            input_file_path, output_dir, output_suffix, output_prefix, output_ext));
    } catch (const std::system_error& e) {
        refuse(std::string("Error: Cannot write the output: ") + e.what());
        return {};
    }
    utils::print_out("Converting '" + input_file_path + "' to '" + output_file_path + "'");

    print_notes(plan);
    const CommandPaths paths{input_file_path, utils::partial_path(output_file_path), progress_file_path};
    return finish(ffmpeg_command(plan, paths), output_file_path, progress_file_path, plan.expected_duration,
                  plan.frame_duration, stop);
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

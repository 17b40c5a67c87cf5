// Probing media with ffprobe, naming output files, path text helpers and console lines.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config.h"

namespace utils {

// Console lines: each call writes whole lines, never interleaved with another thread's.
void print_out(const std::string& line);
void print_err(const std::string& line);
// A line redrawn in place below the console lines, for a terminal only: the lines printed
// meanwhile go above it. Empty text takes it away.
void set_status_line(const std::string& text);

// Sleeps, but wakes at once on a stop request; true when stopped.
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

// Path operations on the text alone; no symbolic link is followed.
std::string base_name(const std::string& path);
// Splits off the last extension of the last component: ("/v/a.b", ".mov") for "/v/a.b.mov".
std::pair<std::string, std::string> split_extension(const std::string& path);
// Everything up to and including the last "/", or empty.
std::string directory_part(const std::string& path);
// Taken against the current working directory and normalised by its text.
std::string absolute_form(const std::string& path);
// Joins with exactly one "/" between, none added when dir is empty or already ends in one.
std::string join_path(const std::string& dir, const std::string& name);
std::string current_directory();
// A path as a program argument: a relative one that begins with "-" gets "./" so that the
// program cannot take it for an option.
std::string path_argument(const std::string& path);
// True when anything, a dangling symbolic link included, stands at the path.
bool path_exists(const std::string& path);

// A whole file as UTF-8 text. Throws std::system_error (ENOENT for a missing file) or
// tool_runner::DecodeError for text that is not UTF-8.
std::string read_text_file(const std::string& path);
// Lines ended by LF, CR LF or a lone CR; an unfinished last line counts, the final ending adds
// no empty line. With keep_ends each line keeps its own ending.
std::vector<std::string> split_lines(const std::string& text, bool keep_ends = false);
std::string strip(const std::string& text);

// The folder of the working files (the job's log and ffmpeg's progress file): empty for the
// current folder when it is writable, else a folder of the program's own under
// $XDG_STATE_HOME (by default ~/.local/state/video-converter), created when missing.
std::string working_folder();
// Where ffmpeg reports its progress, beside the log; the progress monitor reads it.
inline const std::string PROGRESS_FILE_NAME = "ffmpeg_progress.log";
// The job's log, FFMPEG_LOG_FILE_PATH in the working folder: this job's own output of yt-dlp,
// ffprobe and ffmpeg. ffmpeg's progress file lies beside it.
std::string log_file_path();
std::string progress_file_path();
// Creates the log or empties it: a job's first step once it holds the working files.
void start_log();
// Adds a program's output to the log; a log that cannot be written loses it, and only it.
void append_to_log(const std::string& text);

// Seconds of output time in the newest line of a progress file that holds "out_time_ms", or
// nothing when there is no such line, the value is no whole number, or the file is missing or
// not text. Reads the file from its end, only as far back as that line.
std::optional<double> read_progress_seconds(const std::string& path);

// What one block of ffmpeg's progress file says; each part is empty where the block gives no
// usable value ("N/A", a speed of 0x, the negative output time of the first blocks).
struct ProgressReading {
    std::optional<double> seconds;  // output time, from out_time_us (else out_time_ms)
    std::optional<double> speed;    // times real time
    bool ended = false;             // the block ends in "progress=end"
    bool operator==(const ProgressReading&) const = default;
};
// The last complete block of a progress file: ffmpeg appends blocks that each end in a
// "progress=continue" or "progress=end" line, and a poll may catch the next one half-written.
// Empty for a missing file, one without a complete block, or one that is not text. Reads the
// file from its end, only as far back as that block.
ProgressReading read_progress(const std::string& path);

// How many of the ffmpeg log's last lines a failure shows.
inline constexpr size_t LOG_TAIL_LINES = 10;
// The last LOG_TAIL_LINES lines of a text file, each ending in a line feed (CR LF and a lone CR
// become one) except an unfinished last line. Throws as read_text_file does.
std::vector<std::string> log_tail(const std::string& path);

// A whole text as a decimal number, white space around it allowed; nothing for anything else.
std::optional<double> parse_seconds(const std::string& text);

// Every probe's console line for a missing ffprobe.
inline const std::string PROBE_NOT_FOUND =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";

// ffprobe's stderr without the lines that ffprobe builds for Rockchip boards print on every run.
std::string filter_probe_noise(const std::string& stderr_text);

// The ffprobe JSON document of the first video / audio stream, or nothing after printing why.
// Failures other than a missing or failing ffprobe (unparseable output, say) pass up.
std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop = {});
std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop = {});

// Seconds, or nothing after printing why.
std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop = {});
// The same without a console line; `why` receives the reason when there is no duration.
std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop = {},
                                     std::string* why = nullptr);

// Where an unfinished file is written before it takes its final name.
std::string partial_path(const std::string& path);

// Reserves the first free name among `first`, "<root>_1<ext>", "<root>_2<ext>"... by creating
// an empty file there exclusively, so no other job or program can take it meanwhile. A name is
// taken when it or its partial file exists. on_step is called with each later name tried.
// Throws std::system_error when a name cannot be created for another reason than being taken.
std::string reserve_free_name(const std::string& first,
                              const std::function<void(const std::string&)>& on_step = {});

// The video files directly in a folder (by extension, any case), sorted by name. Hidden files
// are left out: cameras and other systems leave "._" copies and index files there.
std::vector<std::string> video_files_in(const std::string& folder);
// Sources as a user gives them: a folder stands for its video files, anything else for itself.
std::vector<std::string> expand_sources(const std::vector<std::string>& paths);

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = config::OUTPUT_SUFFIX,
                                 const std::string& prefix = config::OUTPUT_PREFIX,
                                 const std::string& new_extension = config::DEFAULT_CONTAINER);

}  // namespace utils

// GOING AWAY: the shared working files (one log and one progress file for every job, in the
// working folder). Each job now has a job_log::JobLog, and ffmpeg's progress comes from its
// standard output through progress::ProgressParser. These stay only until the converter, the
// downloader and the jobs have moved over; nothing new should call them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job_log.h"
#include "progress.h"

namespace utils {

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

using progress::ProgressReading;
// The last complete block of a progress file: ffmpeg appends blocks that each end in a
// "progress=continue" or "progress=end" line, and a poll may catch the next one half-written.
// Empty for a missing file, one without a complete block, or one that is not text. Reads the
// file from its end, only as far back as that block.
ProgressReading read_progress(const std::string& path);

using job_log::LOG_TAIL_LINES;
// The last LOG_TAIL_LINES lines of a text file, as job_log::last_lines gives them. Throws as
// text::read_file does.
std::vector<std::string> log_tail(const std::string& path);

}  // namespace utils

// SPDX-License-Identifier: GPL-3.0-or-later
// Each job's own log: what yt-dlp, ffprobe and ffmpeg said, and our lines about it, in a file
// of its own so that jobs running at once never mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace job_log {

// How many of a log's last lines a failure shows.
inline constexpr size_t LOG_TAIL_LINES = 10;
// A log grows no larger than this: past its first part, it keeps the last KEPT_END bytes of
// what comes (from the start of a line), after a line saying how much was left out.
inline constexpr size_t LARGEST_LOG = 16 * 1024 * 1024;
inline constexpr size_t KEPT_END = 1024 * 1024;
// How many logs of other runs that hold anything prune_logs keeps.
inline constexpr size_t KEPT_LOGS = 50;

// $XDG_STATE_HOME/video-converter/logs, by default ~/.local/state/video-converter/logs; the
// home from the password database when HOME is not set. Empty when the user has no home.
std::filesystem::path logs_folder();

class JobLog {
public:
    // "<YYYYmmdd-HHMMSS>-<unique>-<source name made safe>.log" in the folder, created (with the
    // folder) exclusively, so two jobs never share one. Never throws for the file system: a log
    // that cannot be made is said once on the console, and the job goes on without it.
    static JobLog create(std::string_view source_name, const std::filesystem::path& folder = logs_folder());
    // A log without a file, for work that writes nothing (a dry run): nothing is said of it.
    static JobLog none();

    JobLog(JobLog&&) noexcept;
    JobLog& operator=(JobLog&&) noexcept;
    ~JobLog();

    // Empty for a job without a log file.
    const std::filesystem::path& path() const;
    // Open for appending while the log lives, for a program's output to go in unchanged; -1
    // without a log file.
    int fd() const;
    // Thread-safe. Text that is not UTF-8 goes in with its bad bytes replaced. The first write
    // that fails is said on the console (one line naming the log and the cause); the job goes
    // on. Once the log is full its end is cut back to KEPT_END bytes each time it has grown by
    // as much again, and a last time when the log goes.
    void append(std::string_view text);
    // Lines of ours about the job rather than what its programs said (the header, the command
    // about to run): a tail gives neither them nor anything before them, as a failure's cause is
    // read from the tail.
    void append_heading(std::string_view text);
    // The last lines after the last heading, each ending in a line feed (CR LF and a lone CR
    // become one) except an unfinished last line; bytes that are not UTF-8 (a program's own
    // output) replaced. Throws std::system_error when the log cannot be read, ENOENT without a
    // log file.
    std::vector<std::string> tail(size_t lines = LOG_TAIL_LINES) const;
    // The job turned out to need no log (a source converted before): its file goes, and the
    // job goes on without one.
    void discard();

private:
    struct State;
    explicit JobLog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A log's first lines: the program and its version, then each of `facts` as "Name: value" (the
// source, the settings it is converted with), so that a log read on its own says what it is of.
std::string header(const std::vector<std::pair<std::string, std::string>>& facts);

// The last lines of a text, as JobLog::tail gives them.
std::vector<std::string> last_lines(std::string_view text, size_t lines = LOG_TAIL_LINES);

// Removes the logs that no longer count: every empty one, and of the others the oldest (by
// the time in their names) beyond the newest `keep`. Never a log this program made (its
// failures may name it), one that a job still writes (another program's too), or a file whose
// name JobLog::create could not have made.
void prune_logs(const std::filesystem::path& folder, size_t keep = KEPT_LOGS);

}  // namespace job_log

// SPDX-License-Identifier: GPL-3.0-or-later
// Runs an external program from an argument list, without a shell, and waits for it.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tool_runner {

// The file execvp would run for this name, found before vfork because the child may only make
// async-signal-safe calls. A name with a slash is taken as it is; exec judges it. Nothing when
// no program of that name is on the search path, or the only ones found may not be run.
std::optional<std::string> find_program(const std::string& name);

// A captured stream keeps its first CAPTURED_HEAD bytes and its last CAPTURED_END, with a line
// saying how many were left out between, however much a program prints.
inline constexpr size_t CAPTURED_HEAD = 4 * 1024 * 1024;
inline constexpr size_t CAPTURED_END = 1024 * 1024;
// A line handler gets at most this much of a line; the rest of it is dropped.
inline constexpr size_t LONGEST_LINE = 1024 * 1024;

// Where the program's standard output and standard error go: each is captured unless it goes
// to a file descriptor.
struct Output {
    using LineHandler = std::function<void(const std::string&)>;

    static Output capture() { return Output{}; }
    // As capture(), and each line of standard output also goes to on_line as soon as it is
    // whole, without its ending (LF, CR LF or a lone CR) and cut to LONGEST_LINE, on the thread
    // that runs the program; an unfinished last line goes once the output ends. What on_line
    // throws stops the program and passes up.
    static Output capture_lines(LineHandler on_line) { return Output{.on_stdout_line = std::move(on_line)}; }
    // Both streams into one file the caller has opened for writing; the caller keeps the descriptor.
    static Output to_file(int fd) { return Output{.stdout_fd = fd, .stderr_fd = fd}; }
    // Standard output line by line to on_line, as capture_lines does, but not kept; standard
    // error into a file the caller has opened for writing (ffmpeg's "-progress pipe:1" and its
    // log).
    static Output lines_and_file(LineHandler on_line, int stderr_fd) {
        return Output{.stderr_fd = stderr_fd, .on_stdout_line = std::move(on_line), .keep_stdout = false};
    }

    std::optional<int> stdout_fd = std::nullopt;
    std::optional<int> stderr_fd = std::nullopt;
    LineHandler on_stdout_line = {};
    bool keep_stdout = true;  // when captured: kept as the result's stdout_text
    // Standard error's lines as they come, as for standard output (ffmpeg's log, read while it
    // is written).
    LineHandler on_stderr_line = {};
    bool keep_stderr = true;
};

// One step of a stop: send the signal, then give the program the grace to end before the next.
struct StopStep {
    int signal;
    std::chrono::milliseconds grace;
};

// How a stop request ends the program: first an interrupt (ffmpeg then finishes the file it
// writes), then a terminate signal, then a kill.
struct StopPolicy {
    std::vector<StopStep> steps{{SIGINT, std::chrono::milliseconds(2000)},
                                {SIGTERM, std::chrono::milliseconds(1000)},
                                {SIGKILL, std::chrono::milliseconds(0)}};
};

// How a run of run() ended.
struct RunResult {
    // After a stop the status is cancelled; exit_code or signal still tell how it ended.
    enum class Status { exited, signalled, not_found, cancelled, failed_to_start };
    Status status = Status::exited;
    std::string program;  // as given
    int exit_code = 0;
    std::optional<int> signal;
    // Captured output, line endings made line feeds, bytes that are not UTF-8 replaced; of a
    // long one its first and last part (CAPTURED_HEAD, CAPTURED_END).
    std::string stdout_text;
    std::string stderr_text;
    std::string error;            // why it could not start
    std::error_code start_error;  // the system's reason, when it gave one

    // It exited with status 0.
    bool succeeded() const;
    // In our own words: "ffmpeg ended with exit status 1", "ffmpeg was killed by signal SIGKILL
    // (Killed)", "ffmpeg not found"...
    std::string describe() const;
};

// Runs args[0] (looked up on PATH when it holds no slash) with the remaining arguments, and
// gives every ending as a value, the program's failure, absence or stop included. Only what an
// output handler throws (the program is stopped first) and a failure to watch the running
// program (std::system_error) pass up.
RunResult run(const std::vector<std::string>& args, Output output = Output::capture(),
              std::stop_token stop = {}, StopPolicy policy = {});

// A signal by its name and meaning: "SIGXFSZ (File size limit exceeded)".
std::string signal_name(int sig);

// The argument list as one line, each argument quoted only where a shell would need it.
std::string describe_command(const std::vector<std::string>& args);

// A run that ended badly, in the words that name its command: "Command '<command>' returned
// non-zero exit status 1." or "Command '<command>' was killed by signal SIGSEGV (Segmentation
// fault)."
std::string describe_failed_command(const std::vector<std::string>& command, int exit_code,
                                    std::optional<int> signal);

// A tool that is there but would not start, in words a user can act on: "FFprobe cannot be
// run: permission denied (/opt/ffmpeg/ffprobe)".
std::string cannot_start_line(const std::string& name, const RunResult& run);

// The system's line when a program could not start for want of a shared library, or for a broken
// one ("ffprobe: error while loading shared libraries: libavcodec.so.59: file too short"), from
// what the program said; nothing for any other ending.
std::optional<std::string> library_refused(const RunResult& run, std::string_view said);

}  // namespace tool_runner

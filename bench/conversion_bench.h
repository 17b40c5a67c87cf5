// SPDX-License-Identifier: GPL-3.0-or-later
// What the conversion benchmarks share: a scratch folder, generated sources, a quiet console
// while the program converts, and the bare ffmpeg command of the original design.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "entries/converter.h"
#include "entries/run_tool.h"
#include "media/config.h"

namespace bench {

namespace fs = std::filesystem;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program puts its working files in the current folder, so the benchmark works in its own.
inline fs::path enter_scratch_folder(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    return dir;
}

inline void leave_scratch_folder(const fs::path& dir) {
    fs::current_path("/");
    fs::remove_all(dir);
}

// ffmpeg with the benchmark's quiet options in front; any failure ends the benchmark.
inline void generate(const std::vector<std::string>& args) {
    std::vector<std::string> command{config::FFMPEG_PATH, "-nostdin", "-loglevel", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    try {
        tool_runner::run_tool(command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not make a source: %s\n", e.what());
        std::exit(1);
    }
}

// Stdout and stderr into a file while the program converts, so only the figures reach the
// terminal; a failed run shows the file.
class QuietConsole {
public:
    explicit QuietConsole(const std::string& path) : path_(path) {
        flush();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        saved_out_ = ::dup(STDOUT_FILENO);
        saved_err_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~QuietConsole() {
        flush();
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
    }
    const std::string& path() const { return path_; }

private:
    static void flush() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    }
    std::string path_;
    int saved_out_, saved_err_;
};

// One conversion by the program into a fresh folder, as a job runs it.
inline double timed_convert(const std::string& input, const fs::path& out_dir,
                            const std::string& quality = "medium") {
    fs::create_directories(out_dir);
    bool ok = false;
    double took = 0;
    {
        QuietConsole quiet("console.log");
        auto start = std::chrono::steady_clock::now();
        ok = converter::convert(input, out_dir.string(), quality).succeeded;
        took = seconds_since(start);
    }
    if (!ok) {
        std::fprintf(stderr, "the conversion of %s failed; its console:\n%s\n", input.c_str(),
                     text::read_file("console.log").c_str());
        std::exit(1);
    }
    return took;
}

// The single command of the original design: no probes, no plan, just DNxHR SQ and PCM.
inline double timed_bare_ffmpeg(const std::string& input, const fs::path& out_dir) {
    fs::create_directories(out_dir);
    const std::string output = (out_dir / (fs::path(input).stem().string() + ".mov")).string();
    int log = ::open("bare_ffmpeg.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto start = std::chrono::steady_clock::now();
    try {
        tool_runner::run_tool({config::FFMPEG_PATH, "-hide_banner", "-loglevel", "info", "-progress",
                               "pipe:1", "-nostats", "-i", input, "-c:v", "dnxhd", "-profile:v", "dnxhr_sq",
                               "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", output},
                              tool_runner::Output::to_file(log));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare ffmpeg failed: %s\n", e.what());
        std::exit(1);
    }
    double took = seconds_since(start);
    ::close(log);
    return took;
}

// The command-line program with these arguments, its output in a file; any failure ends the
// benchmark and shows that output.
inline double timed_cli_run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    int log = ::open("cli.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto start = std::chrono::steady_clock::now();
    try {
        tool_runner::run_tool(command, tool_runner::Output::to_file(log));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "video-converter-cli failed: %s\n%s\n", e.what(),
                     text::read_file("cli.log").c_str());
        std::exit(1);
    }
    double took = seconds_since(start);
    ::close(log);
    return took;
}

inline int runs_from(int argc, char** argv, int fallback = 5) {
    int runs = argc > 1 ? std::atoi(argv[1]) : fallback;
    return runs > 0 ? runs : fallback;
}

}  // namespace bench

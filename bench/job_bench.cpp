// SPDX-License-Identifier: GPL-3.0-or-later
// A whole job from the window (Convert pressed until the window is idle again) next to the bare
// ffmpeg command it runs, on a few seconds of 1080p video; medians of alternating runs. While
// the job runs, a 5 ms timer measures how long the event loop, run as the program's own, ever
// went without turning.
// Needs an X display:  xvfb-run -a build/bench/job_bench [runs]
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench_window.h"
#include "conversion_bench.h"
#include "entries/run_tool.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "media/tool_runner.h"

namespace fs = std::filesystem;

namespace {

double bare_ffmpeg(const std::string& input, const std::string& output) {
    int log = ::open("bare_ffmpeg.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto start = std::chrono::steady_clock::now();
    tool_runner::run_tool(
        {"ffmpeg", "-hide_banner", "-loglevel", "info", "-progress", "pipe:1", "-nostats", "-i", input,
         "-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", output},
        tool_runner::Output::to_file(log));
    double took = bench::seconds_since(start);
    ::close(log);
    return took;
}

struct Job {
    double seconds;
    double longest_stall_ms;
};

// Convert pressed until the window is idle again; nothing when the job never ends.
std::optional<Job> job_from_window(gui::VideoConverterGUI& gui, const std::string& input,
                                   const fs::path& out) {
    gui.set_input_files({input});
    gui.set_output_dir(QString::fromStdString(out.string()));
    QElapsedTimer since_tick;
    qint64 longest_stall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest_stall = std::max(longest_stall, since_tick.restart()); });
    auto start = std::chrono::steady_clock::now();
    since_tick.start();
    ticker.start(5);
    gui.convert();
    if (!bench::run_events_until([&] { return !gui.jobs_running(); }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "the job did not end\n");
        return std::nullopt;
    }
    return Job{bench::seconds_since(start), static_cast<double>(longest_stall)};
}

// Twenty clips chosen, their pictures and facts read, then converted as one batch: the longest
// gap of the event loop from the choice to the batch's end; nothing when the batch never ends.
std::optional<double> batch_stall(gui::VideoConverterGUI& gui, const std::vector<std::string>& clips,
                                  const fs::path& out) {
    std::vector<fs::path> files(clips.begin(), clips.end());
    QElapsedTimer since_tick;
    qint64 longest_stall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest_stall = std::max(longest_stall, since_tick.restart()); });
    since_tick.start();
    ticker.start(5);
    gui.set_input_files(files);
    gui.set_output_dir(QString::fromStdString(out.string()));
    // The pictures are read while the user looks at the list.
    bench::run_events_for(std::chrono::milliseconds(1500));
    gui.convert();
    if (!bench::run_events_until([&] { return !gui.jobs_running(); }, std::chrono::minutes(10))) {
        std::fprintf(stderr, "the batch did not end\n");
        return std::nullopt;
    }
    return static_cast<double>(longest_stall);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    fs::path dir = fs::temp_directory_path() / ("vc-job-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string input = (dir / "source.mp4").string();
    tool_runner::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error",
                           "-f",     "lavfi",    "-i",        "testsrc2=size=1920x1080:rate=25:duration=4",
                           "-f",     "lavfi",    "-i",        "sine=frequency=440:duration=4",
                           "-c:v",   "libx264",  "-preset",   "ultrafast",
                           "-c:a",   "aac",      "-y",        input});

    // The window's defaults (quality medium); the jobs' logs go to the bench's folder too.
    bench::BenchWindow shown_window(argc, argv, dir);
    gui::VideoConverterGUI& gui = shown_window.gui();
    bench::run_events_for(std::chrono::milliseconds(200));

    std::vector<double> job_times, bare_times, stalls;
    for (int i = 0; i < runs; ++i) {
        fs::path out = dir / ("out" + std::to_string(i));
        fs::create_directories(out / "job");
        fs::create_directories(out / "bare");
        const fs::path bare_output = out / "bare" / "source.mov";
        // Each goes first every other run: the one that follows the other's encode starts on a
        // warmer or a busier machine.
        if (i % 2 == 0) bare_times.push_back(bare_ffmpeg(input, bare_output.string()));
        const auto job = job_from_window(gui, input, out / "job");
        if (!job) return 1;
        job_times.push_back(job->seconds);
        stalls.push_back(job->longest_stall_ms);
        if (i % 2 == 1) bare_times.push_back(bare_ffmpeg(input, bare_output.string()));
        if (!fs::exists(out / "job" / "source_DR_compatible.mov")) return 1;
    }
    // A batch of twenty clips of a second each, with their pictures.
    std::vector<std::string> clips;
    const std::string clip = (dir / "clip.mp4").string();
    tool_runner::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25:duration=1", "-c:v", "libx264", "-preset",
                           "ultrafast", "-y", clip});
    fs::create_directories(dir / "card");
    for (int i = 0; i < 20; ++i) {
        clips.push_back((dir / "card" / ("C" + std::to_string(1000 + i) + ".mp4")).string());
        fs::copy_file(clip, clips.back());
    }
    std::vector<double> batch_stalls;
    for (int i = 0; i < std::max(1, runs / 3); ++i) {
        fs::create_directories(dir / ("batch" + std::to_string(i)));
        const auto stall = batch_stall(gui, clips, dir / ("batch" + std::to_string(i)));
        if (!stall) return 1;
        batch_stalls.push_back(*stall);
    }

    double job = bench::median(job_times), bare = bench::median(bare_times);
    std::printf("runs: %d, 4 s of 1920x1080 with audio, quality medium (dnxhr_sq)\n", runs);
    std::printf("bare ffmpeg:        median %.3f s\n", bare);
    std::printf("job from the window: median %.3f s (ratio %.3f)\n", job, job / bare);
    std::printf("event loop: median of the longest gap between 5 ms ticks during a job: %.0f ms\n",
                bench::median(stalls));
    std::printf(
        "event loop: median of the longest gap from choosing 20 clips to their batch's end: %.0f ms (%zu "
        "batches)\n",
        bench::median(batch_stalls), batch_stalls.size());
    // Only the first shows the list and grows the window: a larger window buffer from the X
    // server, the list laid out and painted for the first time.
    std::printf("event loop: the same for the first batch, whose list appears: %.0f ms\n",
                batch_stalls.front());
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}

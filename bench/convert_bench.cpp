// SPDX-License-Identifier: GPL-3.0-or-later
// One conversion by the core (probes, plan, ffmpeg, the output's check) next to the bare ffmpeg
// command of the original design, on 4 s of 1080p with audio; medians of alternating runs.
// Then how many ffprobe processes one conversion starts, counted by a wrapper script in a
// second run of this program: the probe command is read once at start, so only a fresh
// process picks the wrapper up.
//   build/bench/convert_bench [runs]
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "conversion_bench.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* COUNT_PROBES = "--count-probes";

// The ffprobe the program would run, as a full path, so the wrapper cannot find itself.
std::string real_ffprobe() {
    const std::string& name = config::FFPROBE_PATH;
    if (name.find('/') != std::string::npos) return fs::absolute(name).string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    std::fprintf(stderr, "no %s on PATH\n", name.c_str());
    std::exit(1);
}

// One line per ffprobe started, then the real one.
fs::path write_probe_wrapper(const fs::path& dir, const fs::path& count_file) {
    fs::create_directories(dir);
    fs::path wrapper = dir / "ffprobe";
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$*\" >> '" << count_file.string() << "'\nexec '"
                           << real_ffprobe() << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return wrapper;
}

// The wrapper's lines, with the scratch folder taken out of the paths.
std::vector<std::string> probe_lines(const fs::path& file, const fs::path& dir) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    const std::string prefix = dir.string() + "/";
    for (std::string line; std::getline(in, line);) {
        for (size_t at; (at = line.find(prefix)) != std::string::npos;) line.erase(at, prefix.size());
        lines.push_back(line);
    }
    return lines;
}

// This program again, with the wrapper first on PATH, converting once: the ffprobe processes a
// run starts as a user runs it, with no FFPROBE_PATH (which would make ffprobe read every file).
std::vector<std::string> probes_of_one_conversion(const fs::path& dir, const std::string& input) {
    const fs::path count_file = dir / "probes.txt";
    const fs::path wrapper = write_probe_wrapper(dir / "wrapper", count_file);
    const char* path = std::getenv("PATH");
    try {
        tool_runner::run_tool(
            {"env", "-u", "FFPROBE_PATH", "PATH=" + wrapper.parent_path().string() + ":" + (path ? path : ""),
             fs::read_symlink("/proc/self/exe").string(), COUNT_PROBES, input, (dir / "counted").string()});
    } catch (const tool_runner::ToolFailed& e) {
        std::fprintf(stderr, "the counted conversion failed:\n%s\n", e.stderr_text().c_str());
        std::exit(1);
    }
    return probe_lines(count_file, dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == COUNT_PROBES) {
        bench::timed_convert(argv[2], argv[3]);
        return 0;
    }
    const int runs = bench::runs_from(argc, argv);
    const fs::path dir = bench::enter_scratch_folder("vc-convert-bench");
    const std::string input = (dir / "source.mp4").string();
    bench::generate({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=4", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                     "aac", input});

    // The order flips every round so that a slow spell of the machine falls on both.
    std::vector<double> core_times, bare_times;
    for (int i = 0; i < runs; ++i) {
        const fs::path round = dir / ("round" + std::to_string(i));
        if (i % 2 == 0) {
            bare_times.push_back(bench::timed_bare_ffmpeg(input, round / "bare"));
            core_times.push_back(bench::timed_convert(input, round / "core"));
        } else {
            core_times.push_back(bench::timed_convert(input, round / "core"));
            bare_times.push_back(bench::timed_bare_ffmpeg(input, round / "bare"));
        }
        fs::remove_all(round);  // each output is about 70 MB
    }
    const auto probes = probes_of_one_conversion(dir, input);

    const double core = bench::median(core_times), bare = bench::median(bare_times);
    std::printf("runs: %d alternating, 4 s of 1920x1080 H.264/AAC, quality medium (dnxhr_sq)\n", runs);
    std::printf("bare ffmpeg command:         median %.3f s\n", bare);
    std::printf("converter::convert:          median %.3f s\n", core);
    std::printf("ratio convert / bare:        %.3f (goal <= 1.15)\n", core / bare);
    std::printf("ffprobe processes per conversion: %zu\n", probes.size());
    for (const auto& probe : probes) std::printf("  ffprobe %s\n", probe.c_str());
    bench::leave_scratch_folder(dir);
    return 0;
}

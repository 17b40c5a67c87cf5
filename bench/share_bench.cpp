// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing target on an editor's render: 10 s of DNxHR HQ 1080p30 with moving detail (a
// zooming fractal) and PCM sound.
//   - the command line's --for sharing next to the bare ffmpeg command with the same encoder
//     settings, alternating, medians and the ratio (goal <= 1.05), and the real-time factor;
//   - SSIM and PSNR of the MP4 at medium against the source (goal SSIM >= 0.97);
//   - the size of a --max-height 720 editing copy over the 1080p one.
//   build/bench/share_bench [runs]
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "conversion_bench.h"

namespace fs = std::filesystem;

namespace {

const double SECONDS = 10;

// The settings the program gives this source at medium, without its progress, filters and tags.
void run_bare_sharing(const std::string& input, const fs::path& out_dir) {
    fs::create_directories(out_dir);
    const std::string output = (out_dir / "bare.mp4").string();
    try {
        tool_runner::run_tool({config::FFMPEG_PATH,
                               "-nostdin",
                               "-hide_banner",
                               "-loglevel",
                               "error",
                               "-y",
                               "-i",
                               input,
                               "-c:v",
                               "libx264",
                               "-preset",
                               "medium",
                               "-profile:v",
                               "high",
                               "-pix_fmt",
                               "yuv420p",
                               "-crf",
                               "20",
                               "-maxrate",
                               "8000k",
                               "-bufsize",
                               "16000k",
                               "-color_primaries",
                               "bt709",
                               "-color_trc",
                               "bt709",
                               "-colorspace",
                               "bt709",
                               "-c:a",
                               "aac",
                               "-ar",
                               "48000",
                               "-ac",
                               "2",
                               "-b:a",
                               "192k",
                               "-movflags",
                               "+faststart",
                               output});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare ffmpeg failed: %s\n", e.what());
        std::exit(1);
    }
}

double timed(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return bench::seconds_since(start);
}

// ffmpeg's figure for the whole picture: "All:0.9906" of ssim, "average:40.17" of psnr.
double compared(const std::string& made, const std::string& source, const std::string& filter,
                const std::string& key) {
    auto r = tool_runner::run_tool({config::FFMPEG_PATH, "-nostdin", "-hide_banner", "-i", made, "-i", source,
                                    "-lavfi", "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]" + filter,
                                    "-f", "null", "-"});
    std::smatch match;
    if (!std::regex_search(r.stderr_text, match, std::regex(key + ":([0-9.]+)"))) return -1;
    return std::stod(match[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = bench::runs_from(argc, argv, 3);
    const fs::path dir = bench::enter_scratch_folder("vc-share-bench");
    const std::string source = (dir / "render.mov").string();
    const std::string seconds = std::to_string(SECONDS);
    bench::generate({"-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=30,format=yuv422p", "-f", "lavfi",
                     "-i", "sine=frequency=440:sample_rate=48000", "-t", seconds, "-c:v", "dnxhd",
                     "-profile:v", "dnxhr_hq", "-c:a", "pcm_s16le", source});

    // The order flips every round so that a slow spell of the machine falls on both.
    std::vector<double> program_times, bare_times;
    const fs::path kept = dir / "kept";
    for (int i = 0; i < runs; ++i) {
        const fs::path round = dir / ("round" + std::to_string(i));
        auto program = [&] {
            program_times.push_back(bench::timed_cli_run(
                VC_CLI, {"--for", "sharing", "-o", (round / "program").string(), source}));
        };
        auto bare = [&] { bare_times.push_back(timed([&] { run_bare_sharing(source, round / "bare"); })); };
        if (i % 2 == 0) {
            bare();
            program();
        } else {
            program();
            bare();
        }
        if (i == 0) fs::rename(round / "program", kept);
        fs::remove_all(round);
    }
    const std::string made = (kept / "render_share.mp4").string();
    const double ssim = compared(made, source, "ssim", "All");
    const double psnr = compared(made, source, "psnr", "average");

    const fs::path full = dir / "full", smaller = dir / "smaller";
    bench::timed_cli_run(VC_CLI, {"-o", full.string(), source});
    bench::timed_cli_run(VC_CLI, {"--max-height", "720", "-o", smaller.string(), source});
    const double full_bytes = static_cast<double>(fs::file_size(full / "render_DR_compatible.mov"));
    const double smaller_bytes = static_cast<double>(fs::file_size(smaller / "render_DR_compatible.mov"));

    const double program = bench::median(program_times), bare = bench::median(bare_times);
    std::printf("runs: %d alternating, %.0f s of 1920x1080 30 fps DNxHR HQ (zooming fractal) with PCM\n",
                runs, SECONDS);
    std::printf("bare ffmpeg, same settings:   median %.2f s\n", bare);
    std::printf("--for sharing:                median %.2f s, %.2fx real time\n", program, SECONDS / program);
    std::printf("ratio sharing / bare:         %.3f (goal <= 1.05)\n", program / bare);
    std::printf("MP4 at medium: %.2f MB, %.2f Mb/s; SSIM %.4f (goal >= 0.97), PSNR %.2f dB\n",
                static_cast<double>(fs::file_size(made)) / 1e6,
                static_cast<double>(fs::file_size(made)) * 8 / 1e6 / SECONDS, ssim, psnr);
    std::printf("editing copy --max-height 720 / 1080p: %.1f MB / %.1f MB = %.3f\n", smaller_bytes / 1e6,
                full_bytes / 1e6, smaller_bytes / full_bytes);
    bench::leave_scratch_folder(dir);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// What the HDR-to-SDR tone-map costs: the core's conversion at "medium" of 2 s of 1080p
// 10-bit HLG next to the same conversion of an SDR clip that differs only in its colour tags
// (same encoder, bit depth, size and length); medians of alternating runs and frames per second.
//   build/bench/hdr_bench [runs]
#include <cstdio>
#include <string>
#include <vector>

#include "conversion_bench.h"

namespace fs = std::filesystem;

namespace {

constexpr int FRAMES = 50;  // 2 s at 25 frames per second

bool ffmpeg_has_encoder(const std::string& name) {
    auto result = tool_runner::run_tool({config::FFMPEG_PATH, "-hide_banner", "-encoders"});
    return result.stdout_text.find(" " + name + " ") != std::string::npos;
}

// A 10-bit clip carrying the given colour tags.
void make_clip(const std::string& encoder, const std::string& path, const std::string& primaries,
               const std::string& transfer, const std::string& matrix) {
    std::vector<std::string> args{
        "-f",       "lavfi",      "-i",      "testsrc2=size=1920x1080:rate=25:duration=2",
        "-f",       "lavfi",      "-i",      "sine=frequency=440:duration=2",
        "-c:v",     encoder,      "-preset", "ultrafast",
        "-pix_fmt", "yuv420p10le"};
    if (encoder == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
    args.insert(args.end(), {"-color_primaries", primaries, "-color_trc", transfer, "-colorspace", matrix,
                             "-c:a", "aac", path});
    bench::generate(args);
}

// The first video stream's transfer tag, to show the tone-map did happen.
std::string transfer_of(const std::string& path) {
    auto result =
        tool_runner::run_tool({config::FFPROBE_PATH, "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=color_transfer", "-of", "default=noprint_wrappers=1:nokey=1", path});
    return text::strip(result.stdout_text);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = bench::runs_from(argc, argv);
    const fs::path dir = bench::enter_scratch_folder("vc-hdr-bench");
    const std::string encoder = ffmpeg_has_encoder("libx265") ? "libx265" : "libx264";
    const std::string hdr = (dir / "hlg.mp4").string(), sdr = (dir / "sdr.mp4").string();
    make_clip(encoder, hdr, "bt2020", "arib-std-b67", "bt2020nc");
    make_clip(encoder, sdr, "bt709", "bt709", "bt709");

    std::vector<double> hdr_times, sdr_times;
    std::string hdr_out_transfer, sdr_out_transfer;
    for (int i = 0; i < runs; ++i) {
        const fs::path round = dir / ("round" + std::to_string(i));
        if (i % 2 == 0) {
            sdr_times.push_back(bench::timed_convert(sdr, round / "sdr"));
            hdr_times.push_back(bench::timed_convert(hdr, round / "hdr"));
        } else {
            hdr_times.push_back(bench::timed_convert(hdr, round / "hdr"));
            sdr_times.push_back(bench::timed_convert(sdr, round / "sdr"));
        }
        if (i == 0) {
            for (const auto& entry : fs::directory_iterator(round / "hdr"))
                hdr_out_transfer = transfer_of(entry.path());
            for (const auto& entry : fs::directory_iterator(round / "sdr"))
                sdr_out_transfer = transfer_of(entry.path());
        }
        fs::remove_all(round);
    }

    const double hdr_median = bench::median(hdr_times), sdr_median = bench::median(sdr_times);
    std::printf("runs: %d alternating, 2 s (%d frames) of 1920x1080 10-bit %s with audio, quality medium\n",
                runs, FRAMES, encoder.c_str());
    std::printf("SDR bt709 -> dnxhr_sq:            median %.3f s, %.1f frames/s (output trc %s)\n",
                sdr_median, FRAMES / sdr_median, sdr_out_transfer.c_str());
    std::printf("HLG tone-mapped -> dnxhr_sq:      median %.3f s, %.1f frames/s (output trc %s)\n",
                hdr_median, FRAMES / hdr_median, hdr_out_transfer.c_str());
    std::printf("ratio HLG / SDR:                  %.3f\n", hdr_median / sdr_median);
    bench::leave_scratch_folder(dir);
    return 0;
}

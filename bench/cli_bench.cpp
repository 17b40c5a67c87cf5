// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line program next to the bare ffmpeg command, medians of alternating runs:
// one 4 s 1080p source; then a batch of 10 short clips in one run, against 10 runs of one clip
// each (the goal: no dearer), and with -j 2 against 10 bare ffmpeg runs one after another (the
// gain comes from one source's probe and start-up overlapping another's encode). The batch goes
// through the same runner as the window's batch.
//   build/bench/cli_bench [runs]
#include <cstdio>
#include <string>
#include <vector>

#include "conversion_bench.h"

namespace {

double timed_cli(const std::vector<std::string>& sources, const bench::fs::path& out_dir, int jobs = 1) {
    bench::fs::create_directories(out_dir);
    std::vector<std::string> args{"-o", out_dir.string(), "-j", std::to_string(jobs)};
    args.insert(args.end(), sources.begin(), sources.end());
    return bench::timed_cli_run(VC_CLI, args);
}

double timed_bare_runs(const std::vector<std::string>& sources, const bench::fs::path& out_dir) {
    double took = 0;
    for (const auto& source : sources) took += bench::timed_bare_ffmpeg(source, out_dir);
    return took;
}

double timed_single_runs(const std::vector<std::string>& sources, const bench::fs::path& out_dir) {
    double took = 0;
    for (const auto& source : sources) took += timed_cli({source}, out_dir);
    return took;
}

void report(const char* what, const std::vector<double>& ours, const char* against,
            const std::vector<double>& theirs, const char* goal) {
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("%s median %.3f s; %s median %.3f s; ratio %.3f (goal %s)\n", what, a, against, b, a / b,
                goal);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = bench::runs_from(argc, argv);
    auto dir = bench::enter_scratch_folder("vc-cli-bench");
    const std::string source = (dir / "source.mp4").string();
    bench::generate({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=4", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                     "aac", source});
    std::vector<std::string> clips;
    for (int i = 0; i < 10; ++i) {
        clips.push_back((dir / ("clip" + std::to_string(i) + ".mp4")).string());
        bench::generate({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                         "aac", clips.back()});
    }

    std::vector<double> cli_one, bare_one, cli_batch, cli_singles, bare_batch, cli_two_at_once;
    for (int i = 0; i < runs; ++i) {
        const auto run = dir / ("run" + std::to_string(i));
        bare_one.push_back(bench::timed_bare_ffmpeg(source, run / "bare"));
        cli_one.push_back(timed_cli({source}, run / "cli"));
        bare_batch.push_back(timed_bare_runs(clips, run / "bare-batch"));
        cli_batch.push_back(timed_cli(clips, run / "cli-batch"));
        cli_singles.push_back(timed_single_runs(clips, run / "cli-singles"));
        cli_two_at_once.push_back(timed_cli(clips, run / "cli-batch-j2", 2));
    }
    std::printf("runs: %d alternating; 4 s of 1920x1080 and 10 clips of 1 s at 640x360, medium\n", runs);
    report("one source, video-converter-cli:", cli_one, "bare ffmpeg", bare_one, "<= 1.10");
    report("10 clips in one batch:", cli_batch, "10 single runs", cli_singles, "<= 1.00");
    report("10 clips in one batch:", cli_batch, "10 bare ffmpeg runs", bare_batch, "none; for scale");
    report("10 clips, -j 2:", cli_two_at_once, "10 bare ffmpeg runs", bare_batch, "<= 0.85");
    bench::leave_scratch_folder(dir);
    return 0;
}

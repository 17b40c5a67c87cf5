// SPDX-License-Identifier: GPL-3.0-or-later
// The command line over a card of 100 short clips, as a script runs it every day: a dry run
// (goal: under 1 s per 10 clips), and a run with --skip-existing once every clip has been
// converted (goal: under 0.2 s per clip). Medians of the runs.
//   build/bench/card_bench [runs]
#include <cstdio>
#include <string>
#include <vector>

#include "conversion_bench.h"

namespace {

const int CLIPS = 100;

double timed(const std::vector<std::string>& args) { return bench::timed_cli_run(VC_CLI, args); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = bench::runs_from(argc, argv, 3);
    auto dir = bench::enter_scratch_folder("vc-card-bench");
    const bench::fs::path card = dir / "card", out = dir / "out";
    bench::fs::create_directories(card);
    const std::string first = (card / "clip000.mp4").string();
    bench::generate({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                     "aac", first});
    for (int i = 1; i < CLIPS; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%03d.mp4", i);
        bench::fs::copy_file(first, card / name);
    }
    std::printf("card: %d clips of 1 s at 640x360; converting them once first...\n", CLIPS);
    std::fflush(stdout);
    timed({"-j", "2", "-q", "low", "-o", out.string(), card.string()});

    std::vector<double> dry, skip;
    for (int run = 0; run < runs; ++run) {
        dry.push_back(timed({"-n", "-o", out.string(), card.string()}));
        skip.push_back(timed({"--skip-existing", "-q", "low", "-o", out.string(), card.string()}));
    }
    const double dry_median = bench::median(dry), skip_median = bench::median(skip);
    std::printf("runs: %d alternating\n", runs);
    std::printf("--dry-run:         median %.2f s, %.3f s per 10 clips (goal < 1)\n", dry_median,
                dry_median / CLIPS * 10);
    std::printf("--skip-existing:   median %.2f s, %.3f s per clip (goal < 0.2)\n", skip_median,
                skip_median / CLIPS);
    bench::leave_scratch_folder(dir);
}

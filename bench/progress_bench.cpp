// SPDX-License-Identifier: GPL-3.0-or-later
// ffmpeg's progress output read line by line as it arrives on the pipe: the cost of one block
// (a dozen lines and a reading), so that reading progress never competes with the encode.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jobs/progress.h"

namespace {

const std::vector<std::string> BLOCK = {
    "frame=1234",           "fps=48.31",
    "stream_0_0_q=-0.0",    "bitrate=N/A",
    "total_size=123456789", "out_time_us=49360000",
    "out_time_ms=49360000", "out_time=00:00:49.360000",
    "dup_frames=0",         "drop_frames=0",
    "speed=1.93x",          "progress=continue",
};

void BM_ParseBlock(benchmark::State& state) {
    progress::ProgressParser parser;
    for (auto _ : state) {
        for (const auto& line : BLOCK) benchmark::DoNotOptimize(parser.feed(line));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBlock);

}  // namespace

BENCHMARK_MAIN();

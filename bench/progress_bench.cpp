// One poll of the progress monitor at growing progress files: reading only the tail stays
// flat, while reading the whole file (the plain way, kept here as the reference) grows with it.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "jobs.h"
#include "utils.h"

namespace {

// What ffmpeg writes about twice a second: one block of about 250 bytes.
std::string progress_block(long n) {
    std::ostringstream block;
    block << "frame=" << n * 12 << "\nfps=25.00\nstream_0_0_q=1.0\nbitrate=46000.0kbits/s\n"
          << "total_size=" << n * 9000000 << "\nout_time_us=" << n * 500000 << "\nout_time_ms=" << n * 500000
          << "\nout_time=00:00:00.000000\ndup_frames=0\ndrop_frames=0\nspeed=5.0x\nprogress=continue\n";
    return block.str();
}

std::string make_progress_file(size_t bytes) {
    std::string path = "/tmp/vc-progress-bench-" + std::to_string(bytes) + "-" + std::to_string(::getpid());
    std::ofstream out(path, std::ios::trunc);
    size_t written = 0;
    for (long n = 1; written < bytes; ++n) {
        std::string block = progress_block(n);
        out << block;
        written += block.size();
    }
    return path;
}

// The reference: read everything, split into lines, take the last line with the key.
std::optional<double> whole_file_poll(const std::string& path) {
    auto lines = utils::split_lines(utils::read_text_file(path));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find("out_time_ms") == std::string::npos) continue;
        auto eq = it->find('=');
        return std::stod(it->substr(eq + 1)) / 1e6;
    }
    return std::nullopt;
}

template <auto Poll>
void BM_Poll(benchmark::State& state) {
    std::string path = make_progress_file(static_cast<size_t>(state.range(0)));
    auto expected = whole_file_poll(path);
    for (auto _ : state) {
        auto seconds = Poll(path);
        if (seconds != expected) state.SkipWithError("the two ways disagree");
        benchmark::DoNotOptimize(seconds);
    }
    std::remove(path.c_str());
}

void BM_TailPoll(benchmark::State& state) { BM_Poll<jobs::read_progress_seconds>(state); }
void BM_WholeFilePoll(benchmark::State& state) { BM_Poll<whole_file_poll>(state); }

}  // namespace

BENCHMARK(BM_TailPoll)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFilePoll)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

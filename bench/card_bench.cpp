// SPDX-License-Identifier: GPL-3.0-or-later
// The command line over a card of 100 short clips, as a script runs it every day: a dry run
// (goal: under 1 s per 10 clips), and a run with --skip-existing once every clip has been
// converted (goal: under 0.2 s per clip). Then what the fingerprint of a source costs, the one
// of now (XXH3-128 of the whole file) beside the earlier one (SHA-256 of the first and last MiB),
// over the card and over one 4 GiB file, read from the page cache and from the disk. Medians of
// the runs, and ratios.
//   build/bench/card_bench [runs]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "conversion_bench.h"
#include "media/fingerprint.h"

namespace {

const int CLIPS = 100;
const off_t MIB = 1 << 20;
const off_t BIG_FILE = off_t{4096} * MIB;

double timed(const std::vector<std::string>& args) { return bench::timed_cli_run(VC_CLI, args); }

// The earlier fingerprint's reading: the SHA-256 of the first MiB and of the last one.
bool earlier_print(const bench::fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<unsigned char> ends(static_cast<size_t>(std::min(size, 2 * MIB)));
    const off_t head = std::min(size, MIB), tail = static_cast<off_t>(ends.size()) - head;
    const bool read = ::pread(fd, ends.data(), static_cast<size_t>(head), 0) == head &&
                      ::pread(fd, ends.data() + head, static_cast<size_t>(tail), size - tail) == tail;
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    return read && EVP_Digest(ends.data(), ends.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1;
}

bool print_now(const bench::fs::path& file) { return fingerprint::of_file(file, {}).has_value(); }

// Drops a file from the page cache, as a card just put in is read from the card.
void forget(const bench::fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Seconds to fingerprint the files one after another, timed in a process of its own: the
// program keeps the hashes of what it has read, and every run must read again.
double timed_prints(const std::vector<bench::fs::path>& files, bool (*print)(const bench::fs::path&),
                    bool cold) {
    if (cold)
        for (const auto& file : files) forget(file);
    int took[2];
    if (::pipe(took) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& file : files)
            if (!print(file)) ::_exit(1);
        const double seconds = bench::seconds_since(start);
        ::_exit(::write(took[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
    }
    ::close(took[1]);
    double seconds = 0;
    const bool told = ::read(took[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(took[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !told || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a fingerprint could not be taken\n");
        std::exit(1);
    }
    return seconds;
}

// 4 GiB that no two blocks of repeat, as a long clip's; written out to the disk.
void write_big_file(const bench::fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint64_t> block(static_cast<size_t>(8 * MIB) / sizeof(std::uint64_t));
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (off_t written = 0; written < BIG_FILE; written += 8 * MIB) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        if (::write(fd, block.data(), 8 * MIB) != 8 * MIB) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            std::exit(1);
        }
    }
    ::fsync(fd);
    ::close(fd);
}

// The earlier fingerprint and the one of now, taken in turn, and their medians side by side.
void compare_prints(const char* what, const std::vector<bench::fs::path>& files, double bytes, bool cold,
                    int runs) {
    std::vector<double> earlier, now;
    for (int run = 0; run < runs; ++run) {
        earlier.push_back(timed_prints(files, earlier_print, cold));
        now.push_back(timed_prints(files, print_now, cold));
    }
    const double earlier_median = bench::median(earlier), now_median = bench::median(now);
    std::printf("%-30s earlier %8.3f s   now %8.3f s (%6.2f GB/s)   now/earlier %7.1f\n", what,
                earlier_median, now_median, bytes / now_median / 1e9, now_median / earlier_median);
    std::fflush(stdout);
}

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
    std::vector<bench::fs::path> clips{first};
    for (int i = 1; i < CLIPS; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip%03d.mp4", i);
        bench::fs::copy_file(first, card / name);
        clips.push_back(card / name);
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

    std::printf("fingerprints, medians of %d runs each, the earlier and now in turn:\n", runs);
    const double card_bytes = static_cast<double>(bench::fs::file_size(first)) * CLIPS;
    compare_prints("the card, page cache", clips, card_bytes, false, runs);
    compare_prints("the card, from the disk", clips, card_bytes, true, runs);
    const bench::fs::path big = dir / "long.mov";
    write_big_file(big);
    compare_prints("one 4 GiB file, page cache", {big}, static_cast<double>(BIG_FILE), false, runs);
    compare_prints("one 4 GiB file, from the disk", {big}, static_cast<double>(BIG_FILE), true, runs);
    bench::fs::remove(big);
    bench::leave_scratch_folder(dir);
}

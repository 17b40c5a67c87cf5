// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target once over each file given, or each file in a folder given, without
// libFuzzer: so that any compiler's build replays the corpus and the saved crashes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

// The files a path stands for, in name order so that a failing run is repeatable.
std::vector<fs::path> inputs_of(const fs::path& path) {
    if (!fs::is_directory(path)) return {path};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : inputs_of(argv[i])) {
            const std::string bytes = text::read_bytes(file);
            std::fprintf(stderr, "Running %s\n", file.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "Replayed %zu inputs\n", replayed);
    // No input at all is a corpus that was not made, not a pass.
    return replayed > 0 ? 0 : 1;
}

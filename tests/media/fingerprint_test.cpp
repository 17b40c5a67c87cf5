// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/fingerprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.h"

using test_support::TempDir;

namespace {

void write_bytes(const std::string& path, size_t size, char fill, size_t changed_at = SIZE_MAX) {
    std::string bytes(size, fill);
    if (changed_at < size) bytes[changed_at] = static_cast<char>(fill + 1);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fingerprint tells a source from another of the same name and size, and knows it again as
// long as it is untouched; a file's middle is not read, so that a card's 4 GB clips stay cheap.
TEST(Fingerprint, KnowsTheSameFileAndTellsOthersApart) {
    TempDir dir;
    const std::filesystem::file_time_type shot = std::filesystem::file_time_type::clock::now();
    auto make = [&](const std::string& name, size_t size, char fill, size_t changed_at = SIZE_MAX) {
        write_bytes(dir.file(name), size, fill, changed_at);
        std::filesystem::last_write_time(dir.file(name), shot);
        return fingerprint::of_file(dir.file(name));
    };
    const size_t three_mib = 3 << 20;
    const auto original = make("clip.mp4", three_mib, 'a');
    ASSERT_TRUE(original);
    EXPECT_EQ(original->rfind("v1:" + std::to_string(three_mib) + ":", 0), 0u) << *original;
    EXPECT_EQ(make("same.mp4", three_mib, 'a'), original) << "the same bytes and date are the same source";

    struct Case {
        std::string name;
        std::optional<std::string> print;
    };
    const Case others[] = {
        {"another byte at the start", make("head.mp4", three_mib, 'a', 10)},
        {"another byte at the end", make("tail.mp4", three_mib, 'a', three_mib - 1)},
        {"one byte more", make("longer.mp4", three_mib + 1, 'a')},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        ASSERT_TRUE(other.print);
        EXPECT_NE(other.print, original);
    }
    std::filesystem::last_write_time(dir.file("same.mp4"), shot + std::chrono::seconds(1));
    EXPECT_NE(fingerprint::of_file(dir.file("same.mp4")), original) << "a copy made later is another file";

    // Small files are read whole; nothing for what cannot be read as a file.
    EXPECT_NE(make("tiny.mp4", 10, 'a'), make("tiny2.mp4", 10, 'b'));
    EXPECT_EQ(fingerprint::of_file(dir.file("missing.mp4")), std::nullopt);
    EXPECT_EQ(fingerprint::of_file(dir.path()), std::nullopt);
    // A FIFO with no writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(dir.file("fifo.mp4").c_str(), 0600), 0);
    EXPECT_EQ(fingerprint::of_file(dir.file("fifo.mp4")), std::nullopt);
}

}  // namespace

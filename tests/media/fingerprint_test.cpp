// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/fingerprint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stop_token>

#include "support.h"

using test_support::TempDir;

namespace {

void write_bytes(const std::string& path, size_t size, char fill, size_t changed_at = SIZE_MAX) {
    std::string bytes(size, fill);
    if (changed_at < size) bytes[changed_at] = static_cast<char>(fill + 1);
    std::ofstream(path, std::ios::binary) << bytes;
}

const fingerprint::Asked AT_LOW{.quality = media::Quality::low, .keep_hdr = false};

// An output keeps its source's date: a source untouched since it was converted has its output's.
const auto SHOT = std::filesystem::file_time_type::clock::now();
const fingerprint::Dates UNTOUCHED{SHOT, SHOT};

// The fingerprint tells a source from another of the same name and size, wherever their bytes
// differ (two renders of an edit may differ only between fades from and to black), and knows it
// again as long as its bytes are the same.
TEST(Fingerprint, KnowsTheSameFileAndTellsOthersApart) {
    TempDir dir;
    const std::filesystem::file_time_type shot = std::filesystem::file_time_type::clock::now();
    auto make = [&](const std::string& name, size_t size, char fill, size_t changed_at = SIZE_MAX) {
        write_bytes(dir.file(name), size, fill, changed_at);
        std::filesystem::last_write_time(dir.file(name), shot);
        return fingerprint::of_file(dir.file(name), AT_LOW);
    };
    const size_t three_mib = 3 << 20;
    const auto original = make("clip.mp4", three_mib, 'a');
    ASSERT_TRUE(original);
    EXPECT_EQ(original->rfind("v3:" + std::to_string(three_mib) + ":", 0), 0u) << *original;
    EXPECT_EQ(make("same.mp4", three_mib, 'a'), original) << "the same bytes are the same source";

    struct Case {
        std::string name;
        std::optional<std::string> print;
    };
    const Case others[] = {
        {"another byte at the start", make("head.mp4", three_mib, 'a', 10)},
        {"another byte in the middle", make("middle.mp4", three_mib, 'a', three_mib / 2)},
        {"another byte at the end", make("tail.mp4", three_mib, 'a', three_mib - 1)},
        {"one byte more", make("longer.mp4", three_mib + 1, 'a')},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        ASSERT_TRUE(other.print);
        EXPECT_NE(other.print, original);
    }
    // cp without -p, or a card copied again.
    std::filesystem::last_write_time(dir.file("same.mp4"), shot + std::chrono::hours(24));
    EXPECT_EQ(fingerprint::of_file(dir.file("same.mp4"), AT_LOW), original)
        << "a copy made later is the same source";

    // Small files are read whole; nothing for what cannot be read as a file.
    EXPECT_NE(make("tiny.mp4", 10, 'a'), make("tiny2.mp4", 10, 'b'));
    EXPECT_EQ(fingerprint::of_file(dir.file("missing.mp4"), AT_LOW), std::nullopt);
    EXPECT_EQ(fingerprint::of_file(dir.path(), AT_LOW), std::nullopt);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(fingerprint::of_file(dir.file("clip.mp4"), AT_LOW, stopped.get_token()), std::nullopt)
        << "a read ended early names no source";
    // A FIFO with no writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(dir.file("fifo.mp4").c_str(), 0600), 0);
    EXPECT_EQ(fingerprint::of_file(dir.file("fifo.mp4"), AT_LOW), std::nullopt);
}

// A file rewritten in place, at its size and given its date back, is read again: the fingerprint
// is never that of the bytes the file had when it was read before.
TEST(Fingerprint, ReadsAgainAFileRewrittenInPlaceUnderItsOldDate) {
    TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    const size_t size = 3 << 20;
    write_bytes(clip, size, 'a');
    std::filesystem::last_write_time(clip, SHOT);
    // A file changed in the last seconds may be being written still: it is read every time.
    struct stat info;
    ASSERT_EQ(::stat(clip.c_str(), &info), 0);
    const auto changed = std::chrono::system_clock::from_time_t(info.st_ctim.tv_sec);
    ASSERT_TRUE(test_support::wait_until(
        [&] { return std::chrono::system_clock::now() - changed > std::chrono::seconds(4); },
        std::chrono::seconds(10)));
    const auto before = fingerprint::of_file(clip, AT_LOW);
    ASSERT_TRUE(before);
    ASSERT_EQ(fingerprint::of_file(clip, AT_LOW), before);

    {
        std::fstream rewritten(clip, std::ios::in | std::ios::out | std::ios::binary);
        rewritten.seekp(static_cast<std::streamoff>(size / 2));
        rewritten.put('b');
    }
    std::filesystem::last_write_time(clip, SHOT);
    ASSERT_EQ(std::filesystem::file_size(clip), size);
    EXPECT_NE(fingerprint::of_file(clip, AT_LOW), before);
}

struct AnswerCase {
    std::string name;
    std::optional<std::string> found;  // in an earlier output
    std::optional<std::string> wanted;
    bool answers;
    fingerprint::Dates dates = UNTOUCHED;
};

// An earlier output answers a source asked again when it was made from the same bytes at the
// same level and HDR choice. An earlier version's output names only the source's size and ends:
// it answers for a source not written since, at its settings, or at any for the first version,
// which names none.
TEST(Fingerprint, AnOutputAnswersTheSameSourceAskedTheSameWay) {
    TempDir dir;
    const std::string clip = dir.file("clip.mp4"), copy = dir.file("copy.mp4"), other = dir.file("other.mp4");
    const size_t size = (3 << 20) + 5;
    write_bytes(clip, size, 'a');
    std::filesystem::copy_file(clip, copy);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(clip) + std::chrono::hours(24));
    write_bytes(other, size, 'a', 1);
    const std::string middle = dir.file("middle.mp4");
    write_bytes(middle, size, 'a', size / 2);

    auto print = [](const std::string& file, media::Quality quality, bool keep_hdr) {
        return fingerprint::of_file(file, {.quality = quality, .keep_hdr = keep_hdr});
    };
    auto made = [&](bool keep_hdr, bool source_has_hdr, media::Quality quality = media::Quality::low) {
        return fingerprint::as_made(print(clip, quality, keep_hdr).value(), source_has_hdr);
    };
    using media::Quality;
    const auto asked = print(clip, Quality::low, false);
    const std::string digest = test_support::sha256_of_ends(clip);
    ASSERT_EQ(digest.size(), 64u);
    ASSERT_EQ(test_support::sha256_of_ends(middle), digest);
    const std::string earlier = "v1:" + std::to_string(size) + ":1700000000123456789:";
    const std::string other_digest(64, '0');
    const std::string previous = "v2:" + std::to_string(size) + ":" + digest + ":low:";
    const fingerprint::Dates written_since{SHOT + std::chrono::hours(1), SHOT},
        within_fat_dates{SHOT + std::chrono::seconds(1), SHOT}, unknown{std::nullopt, SHOT};

    const AnswerCase cases[] = {
        {"the same file asked the same way", asked, asked, true},
        {"a copy with a later date", print(copy, Quality::low, false), asked, true},
        {"another file of the same size", print(other, Quality::low, false), asked, false},
        {"another file of the same size and ends", print(middle, Quality::low, false), asked, false},
        {"a copy written since", print(copy, Quality::low, false), asked, true, written_since},
        {"made at another level", print(clip, Quality::high, false), asked, false},
        {"asked at another level", asked, print(clip, Quality::archive, false), false},
        {"made with Keep HDR, HDR unknown yet", print(clip, Quality::low, true), asked, false},
        {"made with Keep HDR from an HDR source", made(true, true), asked, false},
        {"made without it from an HDR source", made(false, true), print(clip, Quality::low, true), false},
        {"made with Keep HDR from a source without HDR", made(true, false), asked, true},
        {"made without it from a source without HDR", made(false, false), print(clip, Quality::low, true),
         true},
        {"being made without HDR, asked again as made", asked, made(true, false), true},
        {"made without HDR at another level", made(true, false, Quality::high), asked, false},
        {"the previous version's, untouched since", previous + "hdr-to-sdr", asked, true},
        {"the previous version's, made from a source without HDR", previous + "no-hdr",
         print(clip, Quality::low, true), true},
        {"the previous version's, of a source written since", previous + "hdr-to-sdr", asked, false,
         written_since},
        {"the previous version's, its date kept by FAT", previous + "hdr-to-sdr", asked, true,
         within_fat_dates},
        {"the previous version's, the source's date unknown", previous + "hdr-to-sdr", asked, false, unknown},
        {"the previous version's, another level", previous + "hdr-to-sdr", print(clip, Quality::high, false),
         false},
        {"the previous version's, for sharing", previous + "hdr-to-sdr:sharing",
         fingerprint::of_file(clip, {.quality = Quality::low, .target = media::Target::sharing}), true},
        {"the previous version's, for editing, asked for sharing", previous + "hdr-to-sdr",
         fingerprint::of_file(clip, {.quality = Quality::low, .target = media::Target::sharing}), false},
        {"the previous version's, of other ends",
         "v2:" + std::to_string(size) + ":" + other_digest + ":low:hdr-to-sdr", asked, false},
        {"the previous version's, a field too many", previous + "hdr-to-sdr:sharing:x", asked, false},
        {"an earlier version's, of another date", earlier + digest, asked, true},
        {"an earlier version's, of a source written since", earlier + digest, asked, false, written_since},
        {"an earlier version's, asked with Keep HDR", earlier + digest, print(clip, Quality::high, true),
         true},
        {"an earlier version's, of another size",
         "v1:" + std::to_string(size + 1) + ":1700000000123456789:" + digest, asked, false},
        {"an earlier version's, of other bytes", earlier + other_digest, asked, false},
        {"none", std::nullopt, asked, false},
        {"empty", "", asked, false},
        {"of a form not known", "v9" + asked.value().substr(2), asked, false},
        {"asked by a form not known", asked, "v9" + asked.value().substr(2), false},
        {"a field too many", asked.value() + ":x", asked, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.wanted);
        EXPECT_EQ(fingerprint::answers(c.found, *c.wanted, c.dates), c.answers) << c.found.value_or("(none)");
    }
}

// An output answers only the target and size it was made for; an editing copy at the source's
// size reads as every earlier output did.
TEST(Fingerprint, TellsTheTargetAndSizeApart) {
    TempDir dir;
    const std::string clip = dir.file("clip.mov");
    write_bytes(clip, 5000, 'a');
    auto print = [&](media::Target target, std::optional<int> max_height, bool keep_channels = false) {
        return fingerprint::of_file(clip, {.quality = media::Quality::medium,
                                           .keep_hdr = false,
                                           .target = target,
                                           .max_height = max_height,
                                           .keep_channels = keep_channels})
            .value();
    };
    using media::Target;
    const std::vector<std::string> prints = {
        print(Target::editing, std::nullopt),      print(Target::editing, 1080), print(Target::editing, 720),
        print(Target::sharing, std::nullopt),      print(Target::sharing, 1080), print(Target::sharing, 720),
        print(Target::sharing, std::nullopt, true)};
    for (size_t made = 0; made < prints.size(); ++made)
        for (size_t asked = 0; asked < prints.size(); ++asked) {
            SCOPED_TRACE(prints[made] + " asked as " + prints[asked]);
            EXPECT_EQ(fingerprint::answers(prints[made], prints[asked], UNTOUCHED), made == asked);
            // Made from a source without HDR, which answers either HDR choice.
            EXPECT_EQ(
                fingerprint::answers(fingerprint::as_made(prints[made], false), prints[asked], UNTOUCHED),
                made == asked);
        }
    EXPECT_EQ(std::count(prints[0].begin(), prints[0].end(), ':'), 5)
        << "an editing copy at the source's size names nothing made";
    EXPECT_EQ(print(Target::editing, std::nullopt, true), prints[0]) << "the channels are the MP4's only";
}

}  // namespace

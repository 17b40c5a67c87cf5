// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/known_causes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "base/unique_fd.h"
#include "media/source_limits.h"

namespace known_causes {

namespace {

using media::FailureKind;

enum class Needs { anything, box, no_box };

struct Known {
    std::string_view
        said;  // as the readers print it: the text after "[mov,mp4,... @ 0x...] ", or after "file: "
    Needs needs;
    FailureKind kind;
    std::string_view words;
};

// Each seen on a file made so: cut to half its size, its first bytes zeroed, cut after a few
// bytes, a text file given a video's extension. The first that matches names the cause: a
// Matroska file cut inside its header also fails to parse it.
constexpr std::array KNOWN = {
    Known{"moov atom not found", Needs::box, FailureKind::damaged_source,
          "the file ends early: its index is missing (moov atom not found) — a recording that was cut off?"},
    Known{"moov atom not found", Needs::no_box, FailureKind::unreadable_source,
          "it does not begin as an MP4 or QuickTime file does: it is no video, or its start is damaged "
          "(moov atom not found)"},
    Known{"File ended prematurely", Needs::anything, FailureKind::damaged_source,
          "the file ends early (File ended prematurely) — a recording that was cut off?"},
    Known{"EBML header parsing failed", Needs::anything, FailureKind::unreadable_source,
          "it does not begin as a Matroska file does: it is no video, or its start is damaged (EBML header "
          "parsing failed)"},
    Known{": End of file", Needs::anything, FailureKind::damaged_source,
          "the file ends before its streams are described (End of file) — a recording that was cut off?"},
    Known{"Invalid data found when processing input", Needs::anything, FailureKind::unreadable_source,
          "FFmpeg knows no video format in it (Invalid data found when processing input)"},
};

struct Refusal {
    std::string_view said;  // the system's words, as ffmpeg prints them after the file's name
    std::string_view words;
};

// The system's refusals to write more into a file.
constexpr std::array OUTPUT_REFUSALS = {
    Refusal{"No space left on device", "the drive filled up during the conversion (No space left on device)"},
    Refusal{"Disk quota exceeded",
            "the quota on the drive ran out during the conversion (Disk quota exceeded)"},
    Refusal{"File too large", "the drive holds no file this large (File too large)"},
};

bool fits(Needs needs, const FileStart& start) {
    switch (needs) {
        case Needs::anything: return true;
        case Needs::box: return start.box;
        case Needs::no_box: return !start.box;
    }
    return false;
}

bool is_letter_or_digit(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// A refused format named: a playlist or script is told as one, whatever its name says.
Cause refusal_of(const std::string& format) {
    const auto& playlists = media::source_limits::PLAYLISTS;
    if (std::find(playlists.begin(), playlists.end(), format) != playlists.end())
        return {FailureKind::unreadable_source, "not a video: a playlist that refers to other files"};
    return {FailureKind::unreadable_source,
            "not a video: FFmpeg reads it as '" + format + "', a format this program does not convert"};
}

}  // namespace

std::optional<std::string> refused_format(std::string_view said) {
    constexpr std::string_view REFUSED = "] Format not on whitelist";
    for (const std::string& line : text::split_lines(said)) {
        const size_t refused = line.find(REFUSED);
        if (!line.starts_with('[') || refused == std::string::npos) continue;
        const std::string named = line.substr(1, refused - 1);
        const size_t at = named.find(" @ ");
        if (at != 0 && at != std::string::npos) return named.substr(0, at);
    }
    return std::nullopt;
}

std::optional<Cause> refused_picture(std::string_view said) {
    constexpr std::string_view REFUSED = "exceeds specified max pixel count";
    constexpr std::string_view SIZE = "Picture size ";
    for (const std::string& line : text::split_lines(said)) {
        const size_t refused = line.find(REFUSED);
        if (!line.starts_with('[') || refused == std::string::npos) continue;
        const size_t size = line.rfind(SIZE, refused);
        unsigned width = 0, height = 0;
        if (size == std::string::npos ||
            std::sscanf(line.c_str() + size + SIZE.size(), "%ux%u", &width, &height) != 2)
            continue;
        return Cause{FailureKind::unreadable_source, media::source_limits::too_large_cause(width, height)};
    }
    return std::nullopt;
}

FileStart start_of(const std::filesystem::path& file) {
    FileStart start;
    struct stat info {};
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return start;
    start.empty = info.st_size == 0;
    std::array<std::uint8_t, 8> head{};
    if (::pread(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return start;
    const std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    // Size 1 puts a 64-bit size after the type; 0 runs the box to the end of the file.
    const bool size_fits =
        size == 0 || size == 1 || (size >= 8 && size <= static_cast<std::uint64_t>(info.st_size));
    bool typed = true;
    for (size_t i = 4; i < 8; ++i) typed = typed && is_letter_or_digit(head[i]);
    start.box = size_fits && typed;
    return start;
}

std::optional<Cause> cause_of(std::string_view said, const FileStart& start) {
    // Whatever a reader makes of it, an empty file holds nothing.
    if (start.empty) return Cause{FailureKind::unreadable_source, "the file is empty"};
    if (auto format = refused_format(said)) return refusal_of(*format);
    if (auto picture = refused_picture(said)) return picture;
    for (const auto& known : KNOWN)
        if (said.find(known.said) != std::string_view::npos && fits(known.needs, start))
            return Cause{known.kind, std::string(known.words)};
    return std::nullopt;
}

std::optional<Cause> output_refused(std::string_view line) {
    for (const auto& refusal : OUTPUT_REFUSALS)
        if (line.find(refusal.said) != std::string_view::npos)
            return Cause{FailureKind::no_space, std::string(refusal.words)};
    return std::nullopt;
}

media::Failure named(media::Failure failure, std::string_view said, const std::filesystem::path& file) {
    if (failure.kind != FailureKind::unreadable_source && failure.kind != FailureKind::tool_failed)
        return failure;
    // The system's refusal is named by the system.
    if (failure.error != 0) return failure;
    const std::string all = std::string(said) + "\n" + failure.message;
    auto cause = cause_of(all, start_of(file));
    if (!cause) return failure;
    failure.kind = cause->kind;
    failure.cause = std::move(cause->words);
    failure.message = "Error: Cannot read '" + file.string() + "': " + failure.cause;
    return failure;
}

}  // namespace known_causes

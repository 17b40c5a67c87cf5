// SPDX-License-Identifier: GPL-3.0-or-later
// What FFmpeg's libraries, ffprobe and ffmpeg say of a source they cannot read, in the program's
// own words: one table of the texts met on real cut-off and damaged files, used wherever a
// source's failure is named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/failure.h"

namespace known_causes {

// What a file's first bytes tell of its shape, for the causes that the readers' words alone
// cannot tell apart: "moov atom not found" comes of a recording cut off before its index, and of
// a file that is no MP4 at all.
struct FileStart {
    bool empty = false;
    // It begins with a box header as MP4 and QuickTime files do: a size that fits the file and
    // a four-letter type ("ftyp").
    bool box = false;
};

// Nothing known of a file that cannot be opened.
FileStart start_of(const std::filesystem::path& file);

struct Cause {
    media::FailureKind kind;
    std::string words;  // "the file ends early: ..."
};

// The format FFmpeg made of a file whose format the readers refuse (media/source_limits.h), as
// they say it: "[hls @ 0x55d0c3a0] Format not on whitelist 'mov,...'" gives "hls".
std::optional<std::string> refused_format(std::string_view said);

// A picture the readers' decoders refused for its size (media/source_limits.h), as they say it:
// "[png @ 0x55d0] [IMGUTILS @ 0x7ffc] Picture size 16000x16000 exceeds specified max pixel count".
std::optional<Cause> refused_picture(std::string_view said);

// The cause that the readers' words (what they said, and their failure's message) name, or
// nothing when the table holds none of them.
std::optional<Cause> cause_of(std::string_view said, const FileStart& start);

// Why ffmpeg could not go on writing the output, when its line says the drive took no more:
// full, the quota spent, or no file this large (FAT32). A failure of kind no_space.
std::optional<Cause> output_refused(std::string_view line);

// A reader's failure to read the file, told by its cause where the table knows it; the reader's
// own text stays for the log. Only a failure to make sense of the file is named anew: a missing
// file or tool, the system's refusal, or a stop, stays as it is.
media::Failure named(media::Failure failure, std::string_view said, const std::filesystem::path& file);

}  // namespace known_causes

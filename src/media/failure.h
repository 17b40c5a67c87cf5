// SPDX-License-Identifier: GPL-3.0-or-later
// Why a stage gave no result: a value that travels up to the front end, which alone turns it
// into what it shows.
#pragma once

#include <string>

namespace media {

enum class FailureKind {
    missing_tool,       // a tool is not installed, cannot start or cannot load (which: Failure::tool)
    tool_failed,        // one of them ran and failed
    missing_source,     // no file at the source's path
    unreadable_source,  // not a regular file, or nothing a probe can read
    no_video,           // the source holds no video stream to convert
    damaged_source,     // a reader knows its format, but it is cut off or broken
    no_space,           // the output folder cannot take the output
    cannot_write,       // the output cannot be created or given its name
    download_failed,
    conversion_failed,
    cancelled,  // stopped on the user's request: no failure to show
    internal,   // anything we did not expect
};

// What a missing_tool failure lacks, for the words that name it.
enum class Tool {
    unnamed,
    ffmpeg,
    ffprobe,
    media_reader,      // this program's own reader of FFmpeg's libraries, installed beside it
    ffmpeg_libraries,  // installed, but the system cannot load them: a piece missing or broken
};

struct Failure {
    FailureKind kind = FailureKind::internal;
    // The line shown to the user, in the program's own words ("Error: ...").
    std::string message;
    // The system's reason (an errno) where a file could not be opened or a tool started, so
    // that a front end can name it in a word ("permission denied"); 0 otherwise.
    int error = 0;
    // The cause alone, without the file's name, where the message says more around it ("the
    // file ends early: ..."); empty when the message is all there is.
    std::string cause = {};
    Tool tool = Tool::unnamed;  // for missing_tool
    bool operator==(const Failure&) const = default;
};

}  // namespace media

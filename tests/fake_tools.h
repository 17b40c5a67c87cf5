// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for ffprobe / ffmpeg / yt-dlp, for the cases the real programs cannot show
// (noise lines, undecodable bytes, JSON that is no object...). Its behaviour comes from the
// environment: FAKE_STDOUT and FAKE_STDERR (printf %b escapes), FAKE_STATUS, and
// FAKE_ARGS_DIR, where "<name>.args" receives the program path and each argument on a line of
// its own; a fake named FAKE_WRITES_LAST writes "fake output" into its last argument, as a
// program that writes a file would.
#pragma once

#include <string>

#include "support.h"

namespace test_support {

inline std::string write_fake_tool(const TempDir& dir, const std::string& name = "fake-tool") {
    std::string path = dir.file(name);
    write_script(
        path,
        "[ -n \"$FAKE_ARGS_DIR\" ] && printf '%s\\n' \"$0\" \"$@\" > \"$FAKE_ARGS_DIR/${0##*/}.args\"\n"
        "if [ \"${0##*/}\" = \"$FAKE_WRITES_LAST\" ]; then for last; do :; done; echo 'fake output' > "
        "\"$last\"; fi\n"
        "printf '%b' \"$FAKE_STDOUT\"\n"
        "printf '%b' \"$FAKE_STDERR\" >&2\n"
        "exit \"${FAKE_STATUS:-0}\"\n");
    return path;
}

// A yt-dlp that also writes FAKE_WRITE, where set, where its --output template says, with
// FAKE_EXT (mp4 unless told) for "%(ext)s", and then says so as the real one's --print does,
// with FAKE_TITLE (JSON) as the title; asked for its version, it says FAKE_VERSION. Otherwise as
// write_fake_tool's: FAKE_STDOUT, FAKE_STDERR, FAKE_STATUS and FAKE_ARGS_DIR.
inline std::string write_fake_yt_dlp(const TempDir& dir, const std::string& name = "yt-dlp") {
    std::string path = dir.file(name);
    write_script(
        path,
        "[ \"$1\" = --version ] && { printf '%b' \"$FAKE_VERSION\"; exit 0; }\n"
        "[ -n \"$FAKE_ARGS_DIR\" ] && printf '%s\\n' \"$0\" \"$@\" > \"$FAKE_ARGS_DIR/${0##*/}.args\"\n"
        "while [ $# -gt 1 ] && [ \"$1\" != -- ]; do\n"
        "  [ \"$1\" = --output ] && written=\"${2%'%(ext)s'}${FAKE_EXT:-mp4}\"\n"
        "  shift\n"
        "done\n"
        "printf '%b' \"$FAKE_STDOUT\"\n"
        "if [ -n \"${FAKE_WRITE+set}\" ]; then\n"
        "  printf '%s' \"$FAKE_WRITE\" > \"$written\"\n"
        "  printf '{\"filepath\": \"%s\", \"title\": %s}\\n' \"$written\" \"${FAKE_TITLE:-null}\"\n"
        "fi\n"
        "printf '%b' \"$FAKE_STDERR\" >&2\n"
        "exit \"${FAKE_STATUS:-0}\"\n");
    return path;
}

}  // namespace test_support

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

}  // namespace test_support

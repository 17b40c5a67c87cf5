// SPDX-License-Identifier: GPL-3.0-or-later
// Which source an output was made from, and how: a fingerprint written into the output's
// metadata, so that a second run over the same card knows what it has already converted.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "media/quality.h"
#include "media/target.h"

namespace fingerprint {

// The metadata key the fingerprint is written under in each output.
inline const std::string TAG = "video_converter_source";

// What decides an output besides its source.
struct Asked {
    media::Quality quality = media::DEFAULT_QUALITY;
    bool keep_hdr = false;
    media::Target target = media::DEFAULT_TARGET;
    std::optional<int> max_height = {};
    bool keep_channels = false;  // for sharing
};

// "v3:<bytes>:<XXH3-128 of the whole file>:<SHA-256 of the first and last MiB>:<level>:
// <keep-hdr|hdr-to-sdr>", then, for anything but an editing copy at the source's size,
// ":<target>[-channels][,<max height>]" ("sharing,720"). Every byte counts: two renders of an
// edit that differ only between their fades are two sources. XXH3 hashes faster than a disk
// reads, so the cost is one read of the file. The hash of the ends is what the fingerprints of
// earlier versions name. A copy of the same bytes is the same source whatever its date. Nothing
// when the file cannot be read, or when `stop` ends the read.
std::optional<std::string> of_file(const std::filesystem::path& file, const Asked& asked,
                                   std::stop_token stop = {});

// The fingerprint written into an output made from a source of `print` (of_file's): a source
// without HDR gives the same output whether Keep HDR was asked or not, and says so ("no-hdr").
std::string as_made(const std::string& print, bool source_has_hdr);

// When the source, and the file a fingerprint was found in, were last written; unknown when
// they could not be read. An output keeps its source's date.
struct Dates {
    std::optional<std::filesystem::file_time_type> source, found;
};

// True when an output or ".part" carrying `found` is what `wanted` (of_file's or as_made's) asks
// for: the same source at the same level, HDR choice, target and size. A fingerprint an earlier
// version wrote names only the source's size and the hash of its ends ("v2:<bytes>:<hash>:
// <level>:<hdr>[:<made>]", or "v1:<bytes>:<modification time>:<hash>" with no settings): it
// counts when they agree and the source was not written after the file it was found in, so that
// a render written over the converted one, alike at both ends, is not taken for it.
bool answers(const std::optional<std::string>& found, const std::string& wanted, const Dates& dates);

}  // namespace fingerprint

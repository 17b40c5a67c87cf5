// SPDX-License-Identifier: GPL-3.0-or-later
// Which source an output was made from: a fingerprint of the source written into the output's
// metadata, so that a second run over the same card knows what it has already converted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fingerprint {

// The metadata key the fingerprint is written under in each output.
inline const std::string TAG = "video_converter_source";

// "v1:<bytes>:<modification time in ns>:<SHA-256 of the first and last MiB>": cheap for any size,
// and different for a different file of the same name. Nothing when the file cannot be read.
std::optional<std::string> of_file(const std::filesystem::path& file);

}  // namespace fingerprint

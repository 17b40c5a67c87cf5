// SPDX-License-Identifier: GPL-3.0-or-later
// How outputs are named after their sources, and how this program knows its own outputs again
// by those names.
#pragma once

#include <filesystem>
#include <string>

#include "media/config.h"
#include "media/target.h"

namespace naming {

struct Naming {
    std::string suffix = config::OUTPUT_SUFFIX;
    std::string prefix = config::OUTPUT_PREFIX;  // for an output beside its source
    std::string extension = config::DEFAULT_CONTAINER;
    bool operator==(const Naming&) const = default;
};

// The names a target's outputs take: "<stem>_DR_compatible.mov" for editing,
// "<stem>_share.mp4" for sharing, each with the prefix beside its source.
Naming for_target(media::Target target);

// The output's path for an input: "<output_dir>/<stem><suffix><extension>", with the prefix in
// front of the name when the output goes into the input's own folder (compared by text, against
// the working folder). A stem too long for a file name is cut between characters.
std::string output_path(const std::string& input_file_path, const std::string& output_dir,
                        const Naming& naming);

// True for the names this naming gives outputs: "<stem><suffix><extension>", with "_<N>",
// "_partial" or "_partial_<N>" after the suffix. Without a suffix, a name that begins with the
// prefix; without either, none, since nothing then tells an output from a source.
bool is_own_output(const std::filesystem::path& name, const Naming& naming);

}  // namespace naming

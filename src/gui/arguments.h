// SPDX-License-Identifier: GPL-3.0-or-later
// The program's arguments as the window takes them: each names a file, a folder or an online
// video, or nothing that is there. Needs QtCore alone, so that it runs without a display.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gui::arguments {

struct Local {
    enum class Kind { file, folder } kind;
    std::filesystem::path path;  // absolute, byte for byte as the argument spells it
    bool operator==(const Local&) const = default;
};

// An argument that names nothing that can be looked at.
struct Missing {
    std::string named;  // the argument, or the path a file:// address names
    std::string why;    // the system's reason
    bool operator==(const Missing&) const = default;
};

struct Sorted {
    std::vector<Local> local = {};            // in the order given
    std::vector<std::string> addresses = {};  // in the order given, their scheme in lower case
    std::vector<Missing> missing = {};        // in the order given
    bool operator==(const Sorted&) const = default;
};

// Each argument is an http(s) address, a file:// address as a file manager gives it, or else a
// path, relative ones taken against `working_folder`. Paths are looked at, links followed.
Sorted sort(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder);

}  // namespace gui::arguments

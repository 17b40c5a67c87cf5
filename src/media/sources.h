// SPDX-License-Identifier: GPL-3.0-or-later
// What a user gives to convert: video files, folders of them, and addresses of online videos.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "media/naming.h"

namespace sources {

// An http:// or https:// address; anything else is taken for a file.
bool is_address(std::string_view text);

struct Source {
    enum class Kind { file, address } kind;
    std::string text;  // the path as given, or the address
    // Where its output goes under the output folder: the subfolder it was found in below a
    // folder given with its subfolders; empty for the output folder itself.
    std::filesystem::path subfolder = {};

    static Source file(std::string path);
    // Its scheme in lower case ("HTTP://" becomes "http://"), as yt-dlp's extractors match it
    // only so; the rest as given. Both programs make their address sources here.
    static Source address(std::string url);
    // How a list names it: the base name of a file, or the address.
    std::string name() const;
    bool operator==(const Source&) const = default;
};

// The video files directly in a folder (by extension, any case), sorted by name. Hidden files
// are left out: cameras and other systems leave "._" copies and index files there. A folder
// that cannot be listed stands for itself, last, so that converting it says why.
std::vector<std::filesystem::path> video_files_in(const std::filesystem::path& folder);

// The video files in a folder and in its subfolders, hidden ones left out, each with the
// subfolder it lies in; sorted by path. Links to folders are not followed. Each folder that
// cannot be listed stands for itself, as above.
std::vector<Source> video_files_below(const std::filesystem::path& folder);

// Sources as a user gives them, with what folders held that this program made.
struct Expanded {
    std::vector<Source> sources;
    // Our own outputs found in folders, left out of `sources`: a folder converted into itself
    // is not converted again.
    std::vector<std::filesystem::path> left_out;
};

// Sources as a user gives them, in order: a folder stands for its video files (and with
// `subfolders`, those below it too) but for our own outputs, known by the names `ours` gives
// them; an address for itself, anything else for the file it names (missing or not), our
// outputs included.
Expanded expand_given(const std::vector<std::string>& given, const naming::Naming& ours,
                      bool subfolders = false);

// "Left out 2 files this program made: <path>, <path>"; empty when none was.
std::string left_out_line(const std::vector<std::filesystem::path>& left_out);

}  // namespace sources

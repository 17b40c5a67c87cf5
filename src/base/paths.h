// SPDX-License-Identifier: GPL-3.0-or-later
// Path operations on the text alone; no symbolic link is followed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace paths {

// The last component: "b.mp4" for "/a/b.mp4", empty for "/a/".
std::filesystem::path base_name(const std::filesystem::path& path);
// Splits off the last extension of the last component: ("/v/a.b", ".mov") for "/v/a.b.mov". A
// last component of dots before its last dot ("..mp4") has no extension.
std::pair<std::filesystem::path, std::string> split_extension(const std::filesystem::path& path);
// Everything up to and including the last "/", or empty.
std::filesystem::path directory_part(const std::filesystem::path& path);
// Taken against the current working directory and normalised by its text, without a trailing
// "/".
std::filesystem::path absolute_form(const std::filesystem::path& path);
// The same, taken against `working_folder`, which is absolute.
std::filesystem::path absolute_form(const std::filesystem::path& path,
                                    const std::filesystem::path& working_folder);
// Joins with exactly one "/" between, none added when dir is empty or already ends in one; a
// name that begins with "/" is still joined, not taken for a root.
std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& name);
// Throws std::system_error when it cannot be read.
std::filesystem::path current_directory();
// A path as a program argument: a relative one that begins with "-" (an option) or names a
// protocol before its first "/" ("name:rest") gets "./".
std::string path_argument(const std::filesystem::path& path);
// True when anything, a dangling symbolic link included, stands at the path.
bool exists(const std::filesystem::path& path);
// True while the path (a link there not followed) names the very file or folder open as `fd`:
// nothing has removed or replaced it since it was opened.
bool names_open_file(const std::filesystem::path& path, int fd);

}  // namespace paths

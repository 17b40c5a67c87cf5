// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/sources.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/paths.h"
#include "media/config.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

// Turns the user's mixed list of paths and addresses into a flat list of sources, keeping the
// order given. expand_given sorts each entry into address, folder or plain file, in that order of
// tests; folders go through one of two walks, flat or recursive, and what these find passes
// add_found, which sets this program's own outputs aside. Listing errors are not thrown: a folder
// that fails is put in the results itself, beside whatever was read before the failure.
bool has_video_extension(const fs::path& file) {
    std::string extension = file.extension().string();
    // No extension, or a bare dot as in "clip.", leaves nothing to look up.
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    // Extensions are compared without the dot and in lower case: "A.MP4" is looked up as "mp4".
    // The unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(config::VIDEO_EXTENSIONS.begin(), config::VIDEO_EXTENSIONS.end(), extension) !=
           config::VIDEO_EXTENSIONS.end();
}

// A file found in a folder: a source, or one of our outputs to leave out. The name tells ours;
// the fingerprint tag would too, but reading it costs an ffprobe for every file of a card.
void add_found(Expanded& expanded, Source found, const naming::Naming& ours) {
    if (naming::is_own_output(paths::base_name(found.text), ours))
        expanded.left_out.push_back(found.text);
    else
        expanded.sources.push_back(std::move(found));
}

bool is_folder(const std::string& path) {
    std::error_code error;
    // A path that is missing or cannot be examined gives false, so expand_given takes it for a
    // file.
    return fs::is_directory(path, error);
}

}  // namespace

// Schemes are case-insensitive: "HTTP://" is an address too.
bool is_address(std::string_view text) {
    const auto starts_with = [text](std::string_view scheme) {
        // The length test must come first: std::equal reads as many characters of the text as the
        // scheme has.
        return text.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), text.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return starts_with("http://") || starts_with("https://");
}

Source Source::file(std::string path) { return {Kind::file, std::move(path)}; }

Source Source::address(std::string url) {
    if (is_address(url)) {
        const auto scheme_end = static_cast<std::ptrdiff_t>(url.find(':'));
        std::transform(url.begin(), url.begin() + scheme_end, url.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return {Kind::address, std::move(url)};
}

std::string Source::name() const { return kind == Kind::address ? text : paths::base_name(text).string(); }

std::vector<fs::path> video_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A failed open or increment also ends the loop; only `error` tells that from a complete
    // listing.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (path.filename().string().starts_with(".") || !has_video_extension(path)) continue;
        std::error_code not_regular;
        if (entries->is_regular_file(not_regular)) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    // After the sort, which would put the folder ahead of its own files.
    if (error) files.push_back(folder);
    return files;
}

namespace {

// Walks one folder of a tree: its video files, its subfolders but hidden ones and links (which
// could lead round in a circle), and itself for a folder that cannot be listed whole.
void add_files_below(const fs::path& top, const fs::path& folder, std::vector<Source>& found) {
    const auto add = [&](const fs::path& path) {
        Source source = Source::file(path.string());
        // With top "/card", "/card/day1/a.mp4" gives "day1", and "/card/a.mp4" gives ".", which is
        // cleared to mean the output folder itself.
        source.subfolder = path.parent_path().lexically_relative(top);
        if (source.subfolder == ".") source.subfolder.clear();
        found.push_back(std::move(source));
    };
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (path.filename().string().starts_with(".")) continue;
        std::error_code kind_unknown;
        // is_directory follows links, hence the second test. A linked folder then fails
        // is_regular_file below, while a link to a video file passes.
        if (entries->is_directory(kind_unknown) && !entries->is_symlink(kind_unknown))
            add_files_below(top, path, found);
        else if (has_video_extension(path) && entries->is_regular_file(kind_unknown))
            add(path);
    }
    // `error` belongs to this call alone, so a subfolder that fails does not end its parent's
    // walk.
    if (error) add(folder);
}

}  // namespace

std::vector<Source> video_files_below(const fs::path& folder) {
    std::vector<Source> found;
    add_files_below(folder, folder, found);
    // Sorts the whole tree at once, so a folder that failed stands among the files by its path,
    // not last.
    std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.text < b.text; });
    return found;
}

Expanded expand_given(const std::vector<std::string>& given, const naming::Naming& ours, bool subfolders) {
    Expanded expanded;
    for (const auto& text : given) {
        // Tested before the file system is asked about the text.
        if (is_address(text)) {
            expanded.sources.push_back(Source::address(text));
        } else if (is_folder(text) && subfolders) {
            for (auto& source : video_files_below(text)) add_found(expanded, std::move(source), ours);
        } else if (is_folder(text)) {
            for (const auto& file : video_files_in(text)) add_found(expanded, Source::file(file), ours);
        } else {
            expanded.sources.push_back(Source::file(text));
        }
    }
    return expanded;
}

std::string left_out_line(const std::vector<fs::path>& left_out) {
    if (left_out.empty()) return "";
    std::string line = "Left out " + std::to_string(left_out.size()) +
                       (left_out.size() == 1 ? " file" : " files") + " this program made: ";
    for (size_t i = 0; i < left_out.size(); ++i) line += (i == 0 ? "" : ", ") + left_out[i].string();
    return line;
}

}  // namespace sources

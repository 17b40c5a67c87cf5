/*
 * Turns what the user gave into a flat list of sources to convert. expand sorts each text into an
 * address, a folder or a file, and replaces a folder by the videos directly inside it. The order
 * given is kept, with each folder's files sorted by path.
 */
#include "sources.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "config.h"
#include "paths.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

bool has_video_extension(const fs::path& file) {
    std::string extension = file.extension().string();
    // Refuses both no extension and a bare dot, as in "clip."; below, ".MKV" is compared as "mkv".
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(config::VIDEO_EXTENSIONS.begin(), config::VIDEO_EXTENSIONS.end(), extension) !=
           config::VIDEO_EXTENSIONS.end();
}

bool is_folder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

bool is_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

Source Source::file(std::string path) { return {Kind::file, std::move(path)}; }

Source Source::address(std::string url) { return {Kind::address, std::move(url)}; }

std::string Source::name() const { return kind == Kind::address ? text : paths::base_name(text).string(); }

std::vector<fs::path> video_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::path& path = entry.path();
        if (path.filename().string().starts_with(".") || !has_video_extension(path)) continue;
        std::error_code not_regular;
        if (entry.is_regular_file(not_regular)) files.push_back(path);
    }
    // The file system lists entries in no particular order.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<Source> expand(const std::vector<std::string>& given) {
    std::vector<Source> expanded;
    for (const auto& text : given) {
        if (is_address(text)) {
            expanded.push_back(Source::address(text));
        } else if (is_folder(text)) {
            for (const auto& file : video_files_in(text)) expanded.push_back(Source::file(file));
        } else {
            // Whatever is neither address nor folder is kept, even a path that does not exist, so
            // it is not dropped silently.
            expanded.push_back(Source::file(text));
        }
    }
    return expanded;
}

}  // namespace sources

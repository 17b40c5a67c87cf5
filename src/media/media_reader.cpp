// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/media_reader.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "media/known_causes.h"

namespace media::reader {

namespace {

namespace fs = std::filesystem;

struct Loaded {
    const libav::Functions* functions = nullptr;
    std::string why_not;
    Tool missing = Tool::unnamed;
};

// The installed object, found from the running program (bin/ and lib/ of one prefix), or, for a
// program of the build tree, the object that build made.
std::vector<fs::path> candidates() {
    std::vector<fs::path> paths;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {VC_READER_BUILT};
    paths.push_back(program.parent_path() / VC_READER_FROM_BINDIR);
    const std::string build_tree = VC_BUILD_TREE;
    if (program.string().starts_with(build_tree + "/")) paths.push_back(VC_READER_BUILT);
    return paths;
}

Loaded open_object() {
    std::string tried;
    bool installed = false;
    for (const auto& path : candidates()) {
        std::error_code error;
        if (!fs::exists(path, error)) {
            tried += (tried.empty() ? "" : "; ") + path.string() + ": missing";
            continue;
        }
        installed = true;
        // Kept for the life of the process: the libraries' own threads may outlive any read.
        void* object = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!object) {
            const char* why = ::dlerror();
            if (!tried.empty()) tried += "; ";
            tried += why ? why : path.string();
            continue;
        }
        using Entry = const libav::Functions* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(object, "vc_media_reader_functions"));
        if (!entry || entry()->interface_version != libav::INTERFACE_VERSION)
            return {nullptr, path.string() + " is not this program's reader", Tool::media_reader};
        return {entry(), {}};
    }
    // Where the reader is there, what failed to load is one of the libraries it needs.
    if (!installed) return {nullptr, "This program's media reader is missing: " + tried, Tool::media_reader};
    return {nullptr, "FFmpeg's libraries cannot be loaded: " + tried, Tool::ffmpeg_libraries};
}

const Loaded& loaded() {
    static const Loaded object = open_object();
    return object;
}

// The libraries' failure told by its cause, where what they said names one.
template <typename T>
LibraryRead<T> named(LibraryRead<T> read, const fs::path& file) {
    if (auto* failure = std::get_if<Failure>(&read.result))
        *failure = known_causes::named(std::move(*failure), read.said, file);
    return read;
}

Failure not_loaded() {
    return {FailureKind::missing_tool, "Error: " + loaded().why_not, 0, {}, loaded().missing};
}

}  // namespace

std::optional<std::string> load() {
    if (loaded().functions) return std::nullopt;
    return loaded().why_not;
}

LibraryRead<MediaInfo> read(const fs::path& file, libav::Depth depth, std::stop_token stop) {
    if (!loaded().functions) return {not_loaded(), {}};
    return named(loaded().functions->read(file.string(), depth, stop), file);
}

std::optional<std::string> format_tag(const fs::path& file, const std::string& key, std::stop_token stop) {
    if (!loaded().functions) return std::nullopt;
    return loaded().functions->format_tag(file.string(), key, stop);
}

LibraryRead<Picture> first_picture(const fs::path& file, int max_width, int max_height,
                                   std::stop_token stop) {
    if (!loaded().functions) return {not_loaded(), {}};
    return named(loaded().functions->first_picture(file.string(), max_width, max_height, stop), file);
}

}  // namespace media::reader

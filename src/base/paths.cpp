// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <vector>

namespace paths {

namespace fs = std::filesystem;

fs::path base_name(const fs::path& path) { return path.filename(); }

std::pair<fs::path, std::string> split_extension(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string extension = name.extension();
    // std::filesystem splits "..mp4" into "." and ".mp4"; here a name of dots before the last
    // dot has no extension.
    if (extension.empty() || name.stem().string().find_first_not_of('.') == std::string::npos)
        return {path, ""};
    const std::string& text = path.native();
    return {text.substr(0, text.size() - extension.size()), extension};
}

fs::path directory_part(const fs::path& path) { return fs::path(path).remove_filename(); }

fs::path current_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot read the current working directory");
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

fs::path absolute_form(const fs::path& path) { return absolute_form(path, current_directory()); }

fs::path absolute_form(const fs::path& path, const fs::path& working_folder) {
    std::string normal = (working_folder / path).lexically_normal();
    // lexically_normal keeps a trailing separator, and leaves a path of only separators as it
    // is; the absolute form has none but the root.
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Not std::filesystem's operator/, which drops dir for a name that begins with "/".
fs::path join_path(const fs::path& dir, const fs::path& name) {
    const std::string& text = dir.native();
    if (text.empty() || text.back() == '/') return text + name.native();
    return text + "/" + name.native();
}

std::string path_argument(const fs::path& path) {
    // "-x" reads as an option and "-" as standard input; "name:rest" names a protocol.
    const std::string& text = path.native();
    const bool protocol = text.find(':') < text.find('/');
    return !text.starts_with('/') && (text.starts_with('-') || protocol) ? "./" + text : text;
}

bool exists(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool names_open_file(const fs::path& path, int fd) {
    struct stat named, open;
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace paths

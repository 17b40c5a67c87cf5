// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/download_folder.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/paths.h"

namespace fs = std::filesystem;

namespace download_folder {

namespace {

// The folder, locked, or nothing when another holds its lock or it is no folder of its own.
base::UniqueFd lock_folder(const fs::path& path, int how) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), how) != 0 || !paths::names_open_file(path, fd.get())) return {};
    return fd;
}

void remove_all_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

DownloadFolder DownloadFolder::make(const fs::path& parent) {
    // A sweep by another run may take the folder in the moment before it is locked: then
    // another one is made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string name = (parent / (NAME_PREFIX + "XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make a folder in " + parent.string());
        base::UniqueFd lock = lock_folder(name, LOCK_EX);
        if (lock.valid()) return DownloadFolder(name, std::move(lock));
        remove_all_quietly(name);
    }
    throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy),
                            "cannot hold a folder in " + parent.string());
}

DownloadFolder::~DownloadFolder() {
    if (lock_.valid()) remove_all_quietly(path_);
}

std::vector<fs::path> remove_stale(const fs::path& parent) {
    std::vector<fs::path> removed;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const fs::path path = entry.path();
        if (!path.filename().string().starts_with(NAME_PREFIX)) continue;
        base::UniqueFd lock = lock_folder(path, LOCK_EX | LOCK_NB);
        if (!lock.valid()) continue;
        remove_all_quietly(path);
        removed.push_back(path);
    }
    return removed;
}

}  // namespace download_folder

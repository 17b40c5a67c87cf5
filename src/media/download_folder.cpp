// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/download_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "media/output_file.h"
#include "media/ownership.h"

namespace fs = std::filesystem;

namespace download_folder {

namespace {

// A symbolic link at this name fails to open instead of leading elsewhere. Close-on-exec matters
// because a flock belongs to the open file: a program started meanwhile would inherit it and could
// keep the folder locked after this process ends.
base::UniqueFd open_folder(const fs::path& path) {
    return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The destructor calls this, and an exception leaving a destructor would end the program, so
// errors are dropped.
void remove_all_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The folder, locked, when it is ours to remove: its marker names it and a maker that is gone,
// and no one holds its lock.
base::UniqueFd lock_if_left(const fs::path& path) {
    const auto record = ownership::read_record(path / MARKER);
    return record ? ownership::hold_if_left(path, *record, {}) : base::UniqueFd();
}

}  // namespace

// The marker is written last, once the lock is held, so a concurrent remove_stale finds either no
// marker or a folder already locked.
DownloadFolder DownloadFolder::make(const fs::path& parent) {
    std::string name = (parent / (NAME_PREFIX + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a folder in " + parent.string());
    base::UniqueFd lock = open_folder(name);
    const auto id = lock.valid() ? ownership::id_of(lock.get()) : std::nullopt;
    if (!id) {
        // Saved first, since rmdir may overwrite errno.
        const int error = errno;
        ::rmdir(name.c_str());
        throw std::system_error(error, std::generic_category(), "cannot open " + name);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::rmdir(name.c_str());
        throw output_file::CannotReserve(ownership::lock_failure(error, parent));
    }
    if (!ownership::write_new_file(fs::path(name) / MARKER,
                                   ownership::to_text({ownership::this_process(), *id, ""}))) {
        const int error = errno;
        ::rmdir(name.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write in " + name);
    }
    return DownloadFolder(name, std::move(lock));
}

DownloadFolder::~DownloadFolder() {
    // The name may by now belong to another folder, so it must still lead to the one held open.
    // The lock lasts through the removal, as members are destroyed after this body.
    if (lock_.valid() && paths::names_open_file(path_, lock_.get())) remove_all_quietly(path_);
}

std::vector<fs::path> remove_stale(const fs::path& parent) {
    std::vector<fs::path> removed;
    std::error_code error;
    // A parent that cannot be opened gives an iterator already at its end, so the result is empty.
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const fs::path path = entry.path();
        if (!path.filename().string().starts_with(NAME_PREFIX)) continue;
        // Held while it goes, so that no one takes it meanwhile.
        const base::UniqueFd held = lock_if_left(path);
        if (!held.valid()) continue;
        remove_all_quietly(path);
        removed.push_back(path);
    }
    return removed;
}

}  // namespace download_folder

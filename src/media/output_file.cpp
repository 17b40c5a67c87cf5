// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/paths.h"

namespace output_file {

namespace fs = std::filesystem;

namespace {

// The naming our outputs carry, or nothing for a name that is no output of ours.
using Ours = std::optional<naming::Naming>;

const std::string PARTIAL_SUFFIX = ".part";

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

fs::path with_partial_suffix(const fs::path& path) { return path.native() + PARTIAL_SUFFIX; }

fs::path numbered(const fs::path& first, unsigned long counter) {
    if (counter == 0) return first;
    const auto [root, extension] = paths::split_extension(first);
    return root.native() + "_" + std::to_string(counter) + extension;
}

std::optional<struct stat> status_of(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// A ".part" whose lock nobody holds: its writer is gone. Only our own outputs' are judged; any
// other file of that name counts as in use. The lock is let go when the base::UniqueFd is.
base::UniqueFd lock_if_stale(const fs::path& part, const Ours& ours) {
    const fs::path output = part.native().substr(0, part.native().size() - PARTIAL_SUFFIX.size());
    if (!ours || !naming::is_own_output(output.filename(), *ours)) return {};
    base::UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

bool part_in_use(const fs::path& part, const Ours& ours) {
    return paths::exists(part) && !lock_if_stale(part, ours).valid();
}

bool is_taken(const fs::path& name, const Ours& ours) {
    return paths::exists(name) || part_in_use(with_partial_suffix(name), ours);
}

// Removes the ".part" a killed run left, adding it to `removed`; false when it is in use or not
// ours. Removed only while it is still the file locked, so a live writer's is never taken for it.
bool remove_if_stale(const fs::path& part, const Ours& ours, std::vector<fs::path>& removed) {
    base::UniqueFd stale = lock_if_stale(part, ours);
    if (!stale.valid()) return false;
    if (paths::names_open_file(part, stale.get()) && ::unlink(part.c_str()) == 0) removed.push_back(part);
    return true;
}

// An unnamed file, locked before it gets its name: no one ever sees the ".part" unlocked.
// Nothing where the file system or /proc cannot do it.
std::optional<base::UniqueFd> create_locked_by_link(const fs::path& part, bool& taken) {
    const fs::path folder = part.has_parent_path() ? part.parent_path() : fs::path(".");
    base::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    taken = errno == EEXIST;
    return std::nullopt;
}

// O_EXCL, then the lock; a check that removed the file in the moment between is noticed.
std::optional<base::UniqueFd> create_locked_exclusively(const fs::path& part, bool& taken) {
    base::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno != EEXIST) throw_errno(errno, "cannot create " + part.string());
        taken = true;
        return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX) != 0 || !paths::names_open_file(part, fd.get())) return std::nullopt;
    return fd;
}

// The locked ".part" of `name`, or nothing when one in use is there.
std::optional<base::UniqueFd> create_locked_part(const fs::path& name, const Ours& ours,
                                                 std::vector<fs::path>& removed) {
    const fs::path part = with_partial_suffix(name);
    for (;;) {
        bool taken = false;
        if (auto fd = create_locked_by_link(part, taken)) return fd;
        if (!taken)
            if (auto fd = create_locked_exclusively(part, taken)) return fd;
        if (taken && !remove_if_stale(part, ours, removed)) return std::nullopt;
    }
}

// rename() that never replaces: EEXIST when `to` is there.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without it: link() refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Moves `from` onto the first free one of `first`, "<root>_1<ext>"... from `counter` on; the name
// it got. `own` is a name whose ".part" is `from` itself, so not counted as taken.
fs::path claim_free_name(const fs::path& from, const fs::path& first, unsigned long counter,
                         const std::optional<fs::path>& own, const Ours& ours,
                         const OutputFile::OnStep& on_step) {
    for (;; ++counter) {
        const fs::path candidate = numbered(first, counter);
        const bool taken = candidate == own ? paths::exists(candidate) : is_taken(candidate, ours);
        if (!taken) {
            if (rename_no_replace(from, candidate)) return candidate;
            if (errno != EEXIST)
                throw_errno(errno, "cannot rename " + from.string() + " to " + candidate.string());
        }
        if (on_step) on_step(numbered(first, counter + 1));
    }
}

}  // namespace

OutputFile OutputFile::reserve(const fs::path& first, const Ours& ours, const OnStep& on_step) {
    std::vector<fs::path> removed;
    for (unsigned long counter = 0;; ++counter) {
        const fs::path candidate = numbered(first, counter);
        if (!paths::exists(candidate))
            if (auto part = create_locked_part(candidate, ours, removed))
                return OutputFile(first, ours, counter, std::move(*part), std::move(removed));
        if (on_step) on_step(numbered(first, counter + 1));
    }
}

std::vector<fs::path> taken_names(const fs::path& first, const naming::Naming& ours) {
    std::vector<fs::path> taken;
    for (fs::path candidate = first; is_taken(candidate, ours); candidate = numbered(first, taken.size()))
        taken.push_back(candidate);
    return taken;
}

fs::path first_free_name(const fs::path& first, const naming::Naming& ours) {
    return numbered(first, taken_names(first, ours).size());
}

OutputFile::OutputFile(fs::path first, Ours ours, unsigned long counter, base::UniqueFd part,
                       std::vector<fs::path> removed)
    : first_(std::move(first)),
      ours_(std::move(ours)),
      counter_(counter),
      path_(numbered(first_, counter)),
      part_(std::move(part)),
      removed_(std::move(removed)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : first_(std::move(other.first_)),
      ours_(std::move(other.ours_)),
      counter_(other.counter_),
      path_(std::move(other.path_)),
      part_(std::move(other.part_)),
      removed_(std::move(other.removed_)),
      state_(std::exchange(other.state_, State::moved_from)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (state_ == State::open) discard();
        first_ = std::move(other.first_);
        ours_ = std::move(other.ours_);
        counter_ = other.counter_;
        path_ = std::move(other.path_);
        part_ = std::move(other.part_);
        removed_ = std::move(other.removed_);
        state_ = std::exchange(other.state_, State::moved_from);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (state_ == State::open) discard();
}

fs::path OutputFile::partial() const { return with_partial_suffix(path_); }

bool OutputFile::holds_partial() const {
    return part_.valid() && paths::names_open_file(partial(), part_.get());
}

void OutputFile::remove_partial() {
    if (holds_partial()) ::unlink(partial().c_str());
}

void OutputFile::commit(const OnStep& on_step) {
    const fs::path part = partial();
    path_ = claim_free_name(part, first_, counter_, path_, ours_, on_step);
    state_ = State::committed;
    part_.reset();
}

std::optional<fs::path> OutputFile::keep_partial() {
    if (state_ != State::open) return std::nullopt;
    auto part = status_of(partial());
    if (!part || !S_ISREG(part->st_mode) || part->st_size == 0) {
        discard();
        return std::nullopt;
    }
    // From here on the part stays, wherever it ends up.
    state_ = State::kept;
    auto [root, extension] = paths::split_extension(path_);
    const fs::path kept =
        claim_free_name(partial(), root.native() + "_partial" + extension, 0, std::nullopt, ours_, {});
    part_.reset();
    return kept;
}

void OutputFile::discard() {
    if (state_ != State::open) return;
    remove_partial();
    part_.reset();
    state_ = State::discarded;
}

}  // namespace output_file

// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/paths.h"

namespace output_file {

namespace fs = std::filesystem;

namespace {

// The naming our outputs carry, or nothing for a name that is no output of ours.
using Ours = std::optional<naming::Naming>;

const std::string PARTIAL_SUFFIX = ".part";
// Beside "<name>.part": the fingerprint of the source it is made from, for other runs to read.
const std::string RECORD_SUFFIX = ".source";
// More than any fingerprint needs; a longer file is no record of ours.
const size_t RECORD_LIMIT = 4096;

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

fs::path with_partial_suffix(const fs::path& path) { return path.native() + PARTIAL_SUFFIX; }

fs::path record_of(const fs::path& part) { return part.native() + RECORD_SUFFIX; }

fs::path numbered(const fs::path& first, unsigned long counter) {
    if (counter == 0) return first;
    const auto [root, extension] = paths::split_extension(first);
    return root.native() + "_" + std::to_string(counter) + extension;
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The number `name` (a file name) has in `first`'s numbering: 0 for first's own, N for
// "<root>_N<ext>" as numbered() writes it; nothing for any other name.
std::optional<unsigned long> number_in(const std::string& name, const fs::path& first) {
    const std::string own = first.filename().native();
    if (name == own) return 0;
    const auto [root, extension] = paths::split_extension(own);
    const std::string head = root.native() + "_";
    if (name.size() <= head.size() + extension.size() || !name.starts_with(head) ||
        !name.ends_with(extension))
        return std::nullopt;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - extension.size());
    if (digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoul(digits);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// The names in `first`'s folder that are numbered() names of `first` followed by `suffix`, in
// the order of their numbers.
std::vector<fs::path> numbered_in_folder(const fs::path& first, const std::string& suffix) {
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder_of(first), error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().native();
        if (!name.ends_with(suffix)) continue;
        name.resize(name.size() - suffix.size());
        if (auto number = number_in(name, first))
            found.emplace_back(*number, numbered(first, *number).native() + suffix);
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> names;
    for (auto& [number, name] : found) names.push_back(std::move(name));
    return names;
}

std::optional<struct stat> status_of(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// True for "<name><suffix>" where <name> is one of our outputs' names.
bool ours_with_suffix(const fs::path& file, const std::string& suffix, const Ours& ours) {
    const std::string& name = file.native();
    if (!ours || !name.ends_with(suffix)) return false;
    return naming::is_own_output(fs::path(name.substr(0, name.size() - suffix.size())).filename(), *ours);
}

// A ".part" whose lock nobody holds: its writer is gone. Only our own outputs' are judged; any
// other file of that name counts as in use. The lock is let go when the base::UniqueFd is.
base::UniqueFd lock_if_stale(const fs::path& part, const Ours& ours) {
    if (!ours_with_suffix(part, PARTIAL_SUFFIX, ours)) return {};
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

// A record of ours, left without the ".part" it belongs to, goes; anything else of that name stays.
void remove_orphan_record(const fs::path& record) {
    const fs::path part = record.native().substr(0, record.native().size() - RECORD_SUFFIX.size());
    const auto info = status_of(record);
    if (info && S_ISREG(info->st_mode) && !paths::exists(part)) ::unlink(record.c_str());
}

// Every ".part" of our outputs in `folder` that no writer holds goes, and so does every record
// left without its ".part"; the parts removed are added to `removed`, in the order of their names.
void remove_stale_parts(const fs::path& folder, const naming::Naming& ours, std::vector<fs::path>& removed) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        files.push_back(entry->path());
    // "<name>.part" comes right before its "<name>.part.source".
    std::sort(files.begin(), files.end());
    const std::string record_suffix = PARTIAL_SUFFIX + RECORD_SUFFIX;
    for (const auto& file : files) {
        if (ours_with_suffix(file, PARTIAL_SUFFIX, ours))
            remove_if_stale(file, ours, removed);
        else if (ours_with_suffix(file, record_suffix, ours))
            remove_orphan_record(file);
    }
}

// Our runs' looks at a folder and their reservations there take turns: a lock on the folder
// itself, held while the base::UniqueFd lives. Nothing is held where the folder cannot be opened
// or locked (some network file systems); a reservation is still safe then, only not the look
// before it.
base::UniqueFd lock_folder(const fs::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return {};
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return {};
    return fd;
}

// The source recorded beside a ".part", or nothing when there is no record of ours to read.
std::optional<std::string> read_record(const fs::path& record) {
    // Non-blocking, so that a FIFO of that name cannot hold the open for ever.
    base::UniqueFd fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text(RECORD_LIMIT + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // A record is one whole line: one cut short while written, or too long, is none.
    if (got > RECORD_LIMIT || got == 0 || text[got - 1] != '\n') return std::nullopt;
    text.resize(got - 1);
    return text;
}

// Writes the record of the source beside a ".part" just made; false, with nothing left, when it
// cannot. A record the sweep left (not a regular file, or not ours to remove) is not replaced.
bool write_record(const fs::path& record, const std::string& source) {
    base::UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    const std::string line = source + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::unlink(record.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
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

std::optional<OutputFile> OutputFile::reserve_in_turn(const fs::path& first, const Ours& ours,
                                                      const std::string& source,
                                                      const std::function<bool()>& wanted,
                                                      const OnStep& on_step) {
    const base::UniqueFd turn = lock_folder(folder_of(first));
    if (wanted && !wanted()) return std::nullopt;
    std::vector<fs::path> removed;
    if (ours) remove_stale_parts(folder_of(first), *ours, removed);
    for (unsigned long counter = 0;; ++counter) {
        const fs::path candidate = numbered(first, counter);
        if (!paths::exists(candidate))
            if (auto part = create_locked_part(candidate, ours, removed)) {
                const bool recorded =
                    !source.empty() && write_record(record_of(with_partial_suffix(candidate)), source);
                return OutputFile(first, ours, counter, std::move(*part), std::move(removed), recorded);
            }
        if (on_step) on_step(numbered(first, counter + 1));
    }
}

OutputFile OutputFile::reserve(const fs::path& first, const Ours& ours, const OnStep& on_step) {
    return std::move(*reserve_in_turn(first, ours, {}, {}, on_step));
}

std::optional<OutputFile> OutputFile::reserve_for(const fs::path& first, const naming::Naming& ours,
                                                  const std::string& source,
                                                  const std::function<bool()>& wanted,
                                                  const OnStep& on_step) {
    return reserve_in_turn(first, ours, source, wanted, on_step);
}

fs::path first_free_name(const fs::path& first, const naming::Naming& ours) {
    unsigned long counter = 0;
    while (is_taken(numbered(first, counter), ours)) ++counter;
    return numbered(first, counter);
}

std::vector<fs::path> numbered_names(const fs::path& first) { return numbered_in_folder(first, ""); }

std::vector<Writing> being_written(const fs::path& first, const naming::Naming& ours) {
    std::vector<Writing> writing;
    for (const auto& part : numbered_in_folder(first, PARTIAL_SUFFIX))
        if (ours_with_suffix(part, PARTIAL_SUFFIX, ours) && part_in_use(part, ours))
            writing.push_back({part, read_record(record_of(part))});
    return writing;
}

OutputFile::OutputFile(fs::path first, Ours ours, unsigned long counter, base::UniqueFd part,
                       std::vector<fs::path> removed, bool recorded)
    : first_(std::move(first)),
      ours_(std::move(ours)),
      counter_(counter),
      path_(numbered(first_, counter)),
      part_(std::move(part)),
      removed_(std::move(removed)),
      recorded_(recorded) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : first_(std::move(other.first_)),
      ours_(std::move(other.ours_)),
      counter_(other.counter_),
      path_(std::move(other.path_)),
      part_(std::move(other.part_)),
      removed_(std::move(other.removed_)),
      recorded_(std::exchange(other.recorded_, false)),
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
        recorded_ = std::exchange(other.recorded_, false);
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

void OutputFile::remove_record() {
    if (std::exchange(recorded_, false))
        ::unlink(record_of(with_partial_suffix(numbered(first_, counter_))).c_str());
}

void OutputFile::commit(const OnStep& on_step) {
    const fs::path part = partial();
    path_ = claim_free_name(part, first_, counter_, path_, ours_, on_step);
    state_ = State::committed;
    part_.reset();
    // Only now: until the finished name holds the file, the record says what the ".part" is. The
    // name it belonged to is taken for good, so no other writer's record can be there.
    remove_record();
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
    remove_record();
    auto [root, extension] = paths::split_extension(path_);
    const fs::path kept =
        claim_free_name(partial(), root.native() + "_partial" + extension, 0, std::nullopt, ours_, {});
    part_.reset();
    return kept;
}

void OutputFile::discard() {
    if (state_ != State::open) return;
    remove_record();
    remove_partial();
    part_.reset();
    state_ = State::discarded;
}

}  // namespace output_file

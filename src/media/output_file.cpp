// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.h"

namespace output_file {

namespace fs = std::filesystem;

namespace {

const std::string PARTIAL_SUFFIX = ".part";
// Beside "<name>.part": which file it is, who made it, and from which source.
const std::string RECORD_SUFFIX = ".source";
// No folder holds this many outputs of one name; a loop over names ends here whatever is there.
const unsigned long MOST_NAMES = 10000;

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void throw_if_stopped(const Guard& guard) {
    if (guard.stop.stop_requested()) throw_errno(ECANCELED, "stopped");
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

void check_number(unsigned long counter, const fs::path& first) {
    if (counter >= MOST_NAMES)
        throw CannotReserve("every name like '" + first.filename().string() + "' in '" +
                            folder_of(first).string() + "' is taken");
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

// Takes the lock or says why the file system cannot give it; false only when another holds it
// and `wait` is not asked. A wait looks at the stop between tries.
bool take_lock(int fd, const fs::path& folder, bool wait, const Guard& guard) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throw CannotReserve(ownership::lock_failure(errno, folder));
        if (!wait) return false;
        throw_if_stopped(guard);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Our runs' looks at a folder and their reservations there take turns: a lock on the folder
// itself, held while the base::UniqueFd lives. Nothing is held where the folder cannot be
// opened (no right to read it); a reservation is still safe then, only not the look before it.
base::UniqueFd lock_folder(const fs::path& folder, const Guard& guard) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return {};
    take_lock(fd.get(), folder, true, guard);
    return fd;
}

// The record beside `part`, when it is a whole one of ours.
std::optional<ownership::Record> record_beside(const fs::path& part) {
    return ownership::read_record(record_of(part));
}

// Removes `path` while it is still the file `id` names.
bool unlink_if_still(const fs::path& path, const ownership::FileId& id) {
    return ownership::id_of(path) == id && ::unlink(path.c_str()) == 0;
}

// What a killed run left of one reservation: the ".part" its record names, then the record.
void remove_if_left(const fs::path& record_path, const Guard& guard, std::vector<fs::path>& removed) {
    const auto record_id = ownership::id_of(record_path);
    const auto record = ownership::read_record(record_path);
    if (!record_id || !record || ownership::life_of(record->maker) != ownership::Life::gone) return;
    const fs::path part = record_path.native().substr(0, record_path.native().size() - RECORD_SUFFIX.size());
    if (paths::exists(part)) {
        // Held while it goes, so that no one takes it meanwhile.
        const base::UniqueFd left = ownership::hold_if_left(part, *record, guard.sources);
        if (!left.valid() || ::unlink(part.c_str()) != 0) return;
        removed.push_back(part);
    }
    unlink_if_still(record_path, *record_id);
}

// Whatever killed runs of ours left in `folder`, proven by their records; the parts removed are
// added to `removed`, in the order of their names.
void remove_left_by_killed_runs(const fs::path& folder, const Guard& guard, std::vector<fs::path>& removed) {
    const std::string record_suffix = PARTIAL_SUFFIX + RECORD_SUFFIX;
    std::vector<fs::path> records;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().native().ends_with(record_suffix)) records.push_back(entry->path());
    std::sort(records.begin(), records.end());
    for (const auto& record : records) {
        throw_if_stopped(guard);
        remove_if_left(record, guard, removed);
    }
}

bool is_taken(const fs::path& name) {
    const fs::path part = with_partial_suffix(name);
    return paths::exists(name) || paths::exists(part) || paths::exists(record_of(part));
}

// The record that goes with a ".part" made now.
std::string record_text(int part, const std::string& source) {
    const auto id = ownership::id_of(part);
    if (!id) throw_errno(errno, "cannot read the file just made");
    return ownership::to_text({ownership::this_process(), *id, source});
}

// A ".part" made now and its record, each removed again while it is still the one made.
struct Made {
    base::UniqueFd part;
    std::optional<ownership::FileId> record;
};

// The record first, then the ".part" gets its name: both are there, or neither. An unnamed
// file, locked before it is named, so no one ever sees the ".part" unlocked. Nothing where the
// file system or /proc cannot do it; `taken` when the name or its record is there.
std::optional<Made> make_by_link(const fs::path& part, const std::string& source, const Guard& guard,
                                 bool& taken) {
    base::UniqueFd fd(::open(folder_of(part).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!fd.valid()) return std::nullopt;
    take_lock(fd.get(), folder_of(part), false, guard);
    const fs::path record = record_of(part);
    if (!ownership::write_new_file(record, record_text(fd.get(), source))) {
        if (errno != EEXIST) throw_errno(errno, "cannot create " + record.string());
        taken = true;
        return std::nullopt;
    }
    const auto record_id = ownership::id_of(record);
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return Made{std::move(fd), record_id};
    const int error = errno;
    if (record_id) unlink_if_still(record, *record_id);
    if (error != EEXIST) throw_errno(error, "cannot create " + part.string());
    taken = true;
    return std::nullopt;
}

// Where unnamed files cannot be made: O_EXCL, the lock, then the record. A run killed in between
// leaves a ".part" without a record, which no run will ever take for its own.
std::optional<Made> make_exclusively(const fs::path& part, const std::string& source, const Guard& guard,
                                     bool& taken) {
    base::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno != EEXIST) throw_errno(errno, "cannot create " + part.string());
        taken = true;
        return std::nullopt;
    }
    const auto part_id = ownership::id_of(fd.get());
    const auto remove_part = [&] {
        if (part_id) unlink_if_still(part, *part_id);
    };
    try {
        take_lock(fd.get(), folder_of(part), false, guard);
    } catch (...) {
        remove_part();
        throw;
    }
    const fs::path record = record_of(part);
    if (!ownership::write_new_file(record, record_text(fd.get(), source))) {
        const int error = errno;
        remove_part();
        if (error != EEXIST) throw_errno(error, "cannot create " + record.string());
        taken = true;
        return std::nullopt;
    }
    return Made{std::move(fd), ownership::id_of(record)};
}

// The locked ".part" of `name` with its record, or nothing when the name is taken.
std::optional<Made> make_part(const fs::path& name, const std::string& source, const Guard& guard) {
    const fs::path part = with_partial_suffix(name);
    bool taken = false;
    if (auto made = make_by_link(part, source, guard, taken)) return made;
    if (taken) return std::nullopt;
    return make_exclusively(part, source, guard, taken);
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
                         const std::optional<fs::path>& own, const OutputFile::OnStep& on_step) {
    for (;; ++counter) {
        check_number(counter, first);
        const fs::path candidate = numbered(first, counter);
        const bool taken = candidate == own ? paths::exists(candidate) : is_taken(candidate);
        if (!taken) {
            if (rename_no_replace(from, candidate)) return candidate;
            if (errno != EEXIST)
                throw_errno(errno, "cannot rename " + from.string() + " to " + candidate.string());
        }
        if (on_step) on_step(numbered(first, counter + 1));
    }
}

}  // namespace

std::optional<OutputFile> OutputFile::reserve_in_turn(const fs::path& first, const std::string& source,
                                                      const std::function<bool()>& wanted,
                                                      const OnStep& on_step, const Guard& guard) {
    throw_if_stopped(guard);
    const base::UniqueFd turn = lock_folder(folder_of(first), guard);
    if (wanted && !wanted()) return std::nullopt;
    std::vector<fs::path> removed;
    remove_left_by_killed_runs(folder_of(first), guard, removed);
    for (unsigned long counter = 0;; ++counter) {
        throw_if_stopped(guard);
        check_number(counter, first);
        const fs::path candidate = numbered(first, counter);
        if (!paths::exists(candidate))
            if (auto made = make_part(candidate, source, guard))
                return OutputFile(first, counter, std::move(made->part), std::move(removed), made->record);
        if (on_step) on_step(numbered(first, counter + 1));
    }
}

OutputFile OutputFile::reserve(const fs::path& first, const OnStep& on_step, const Guard& guard) {
    return std::move(*reserve_in_turn(first, {}, {}, on_step, guard));
}

std::optional<OutputFile> OutputFile::reserve_for(const fs::path& first, const std::string& source,
                                                  const std::function<bool()>& wanted, const OnStep& on_step,
                                                  const Guard& guard) {
    try {
        return reserve_in_turn(first, source, wanted, on_step, guard);
    } catch (const std::system_error& e) {
        if (e.code().value() == ECANCELED && guard.stop.stop_requested()) return std::nullopt;
        throw;
    }
}

fs::path first_free_name(const fs::path& first) {
    unsigned long counter = 0;
    for (; counter < MOST_NAMES && is_taken(numbered(first, counter)); ++counter) {
        // What a reservation would clear first does not count.
        const fs::path part = with_partial_suffix(numbered(first, counter));
        const auto record = record_beside(part);
        if (paths::exists(numbered(first, counter)) || !record) continue;
        if (ownership::life_of(record->maker) != ownership::Life::gone) continue;
        const auto id = ownership::id_of(part);
        if (!id || ownership::left_by_killed_run(*record, *id, {})) break;
    }
    return numbered(first, counter);
}

std::vector<fs::path> numbered_names(const fs::path& first) { return numbered_in_folder(first, ""); }

namespace {

// An earlier version's record: the source's fingerprint alone on one line.
std::optional<std::string> earlier_record(const std::string& text) {
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1 || text.front() == '{')
        return std::nullopt;
    return text.substr(0, text.size() - 1);
}

// True when another process holds the file's lock: an earlier version's live writer.
bool held_by_another(const fs::path& part) {
    base::UniqueFd fd(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::optional<Writing> writing_of(const fs::path& part) {
    const auto text = ownership::read_record_file(record_of(part));
    if (const auto record = text ? ownership::record_from(*text) : std::nullopt) {
        if (ownership::id_of(part) != record->made ||
            ownership::life_of(record->maker) == ownership::Life::gone)
            return std::nullopt;
        return Writing{part, record->source.empty() ? std::nullopt : std::optional(record->source)};
    }
    // An earlier version's writer holds its ".part" locked while it writes.
    if (held_by_another(part)) return Writing{part, text ? earlier_record(*text) : std::nullopt};
    return std::nullopt;
}

}  // namespace

std::vector<Writing> being_written(const fs::path& first, const naming::Naming& ours) {
    std::vector<Writing> writing;
    if (!naming::is_own_output(first.filename(), ours)) return writing;
    for (const auto& part : numbered_in_folder(first, PARTIAL_SUFFIX))
        if (auto found = writing_of(part)) writing.push_back(std::move(*found));
    return writing;
}

OutputFile::OutputFile(fs::path first, unsigned long counter, base::UniqueFd part,
                       std::vector<fs::path> removed, std::optional<ownership::FileId> record)
    : first_(std::move(first)),
      counter_(counter),
      path_(numbered(first_, counter)),
      part_(std::move(part)),
      removed_(std::move(removed)),
      record_(record) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : first_(std::move(other.first_)),
      counter_(other.counter_),
      path_(std::move(other.path_)),
      part_(std::move(other.part_)),
      removed_(std::move(other.removed_)),
      record_(std::exchange(other.record_, std::nullopt)),
      state_(std::exchange(other.state_, State::moved_from)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (state_ == State::open) discard();
        first_ = std::move(other.first_);
        counter_ = other.counter_;
        path_ = std::move(other.path_);
        part_ = std::move(other.part_);
        removed_ = std::move(other.removed_);
        record_ = std::exchange(other.record_, std::nullopt);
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
    if (auto record = std::exchange(record_, std::nullopt))
        unlink_if_still(record_of(with_partial_suffix(numbered(first_, counter_))), *record);
}

void OutputFile::commit(const OnStep& on_step) {
    const fs::path part = partial();
    path_ = claim_free_name(part, first_, counter_, path_, on_step);
    state_ = State::committed;
    part_.reset();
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
    auto [root, extension] = paths::split_extension(path_);
    const fs::path kept =
        claim_free_name(partial(), root.native() + "_partial" + extension, 0, std::nullopt, {});
    part_.reset();
    remove_record();
    return kept;
}

void OutputFile::discard() {
    if (state_ != State::open) return;
    remove_partial();
    remove_record();
    part_.reset();
    state_ = State::discarded;
}

}  // namespace output_file

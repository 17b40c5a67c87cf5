// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

#include "paths.h"
#include "unique_fd.h"

namespace output_file {

namespace fs = std::filesystem;

namespace {

// An output name is claimed by creating an empty file there, while the content is meant to grow
// beside it under the same name plus a suffix. reserve makes the claim and remembers the file's
// device and inode, by which later steps recognise it. The claim then ends through commit,
// commit_in_place, keep_partial or discard, and state_ records which; an object destroyed or
// assigned over while still open discards its files. generate_output_path only builds a name and
// touches no file.
const std::string PARTIAL_SUFFIX = ".part";

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

fs::path with_partial_suffix(const fs::path& path) { return path.native() + PARTIAL_SUFFIX; }

// A leftover part file alone also makes a name taken, so a new reservation does not share its part
// with another run.
bool is_taken(const fs::path& name) {
    return paths::exists(name) || paths::exists(with_partial_suffix(name));
}

// Root "clip", counter 2 and extension ".mp4" give "clip_2.mp4".
fs::path numbered(const fs::path& root, unsigned long counter, const std::string& extension) {
    return root.native() + "_" + std::to_string(counter) + extension;
}

// lstat describes a symbolic link itself, not its target. Any error gives nothing, not just a
// missing file.
std::optional<struct stat> status_of(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace

OutputFile OutputFile::reserve(const fs::path& first, const std::function<void(const fs::path&)>& on_step) {
    const auto [root, extension] = paths::split_extension(first);
    fs::path candidate = first;
    for (unsigned long counter = 1;; ++counter) {
        if (!is_taken(candidate)) {
            // O_EXCL makes the check and the creation one step: if another process takes the name
            // after is_taken looked, open fails instead of sharing the file.
            UniqueFd made(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (made.valid()) {
                struct stat info;
                if (::fstat(made.get(), &info) != 0) {
                    // Saved first, because unlink may overwrite errno.
                    const int error = errno;
                    ::unlink(candidate.c_str());
                    throw_errno(error, "cannot look at " + candidate.string());
                }
                return OutputFile(candidate, info.st_dev, info.st_ino);
            }
            // Only a name just taken is worth another number; an error such as a missing directory
            // would come back for each candidate and loop without end.
            if (errno != EEXIST) throw_errno(errno, "cannot create " + candidate.string());
        }
        candidate = numbered(root, counter, extension);
        if (on_step) on_step(candidate);
    }
}

std::vector<fs::path> taken_names(const fs::path& first) {
    const auto [root, extension] = paths::split_extension(first);
    std::vector<fs::path> taken;
    // The size after each push is the next number, the same sequence reserve tries. The walk stops
    // at the first gap: with clip.mp4 and clip_1.mp4 taken it returns those two, even if
    // clip_3.mp4 exists.
    for (fs::path candidate = first; is_taken(candidate); candidate = numbered(root, taken.size(), extension))
        taken.push_back(candidate);
    return taken;
}

fs::path first_free_name(const fs::path& first) {
    const auto [root, extension] = paths::split_extension(first);
    // The count is also the next free number. Nothing is created here, so the name can be taken
    // before it is used.
    const size_t taken = taken_names(first).size();
    return taken == 0 ? first : numbered(root, taken, extension);
}

OutputFile::OutputFile(fs::path path, dev_t device, ino_t inode)
    : path_(std::move(path)), device_(device), inode_(inode) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      state_(std::exchange(other.state_, State::moved_from)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // Must come before path_ is overwritten, since discard finds its files through it.
        if (state_ == State::open) discard();
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
        state_ = std::exchange(other.state_, State::moved_from);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (state_ == State::open) discard();
}

fs::path OutputFile::partial() const { return with_partial_suffix(path_); }

bool OutputFile::holds_reservation() const {
    auto info = status_of(path_);
    // A file that was replaced or has gained content no longer counts as the reservation, so it is
    // neither removed nor renamed over.
    return info && S_ISREG(info->st_mode) && info->st_size == 0 && info->st_dev == device_ &&
           info->st_ino == inode_;
}

void OutputFile::remove_reservation() {
    if (holds_reservation()) ::unlink(path_.c_str());
}

void OutputFile::commit() {
    // A file that took the reservation's place is someone else's: never replaced.
    if (paths::exists(path_) && !holds_reservation())
        throw_errno(EEXIST,
                    "cannot give " + partial().string() + " its name: another file is at " + path_.string());
    // rename replaces the empty reservation in one step. If it fails, state_ stays open and the
    // destructor still cleans up.
    if (::rename(partial().c_str(), path_.c_str()) != 0)
        throw_errno(errno, "cannot rename " + partial().string() + " to " + path_.string());
    state_ = State::committed;
}

// Ends the claim without touching any file, for content that already stands at path_.
void OutputFile::commit_in_place() { state_ = State::committed; }

std::optional<fs::path> OutputFile::keep_partial() {
    if (state_ != State::open) return std::nullopt;
    auto part = status_of(partial());
    // A missing or empty part holds nothing worth keeping, so this ends as a plain discard.
    if (!part || !S_ISREG(part->st_mode) || part->st_size == 0) {
        discard();
        return std::nullopt;
    }
    // From here on the part stays, wherever it ends up.
    state_ = State::kept;
    remove_reservation();
    auto [root, extension] = paths::split_extension(path_);
    // For "clip.mp4" this claims "clip_partial.mp4", or "clip_partial_1.mp4" if that is taken.
    // Should the rename below fail, the destructor of kept removes this new empty file, while the
    // part stays under its old name.
    OutputFile kept = reserve(root.native() + "_partial" + extension);
    if (::rename(partial().c_str(), kept.path().c_str()) != 0)
        throw_errno(errno, "cannot rename " + partial().string() + " to " + kept.path().string());
    kept.commit_in_place();
    return kept.path();
}

void OutputFile::discard() {
    if (state_ != State::open) return;
    ::unlink(partial().c_str());
    remove_reservation();
    state_ = State::discarded;
}

namespace {

// A file name may hold 255 bytes. Room is kept for the affixes, a counter, "_partial" and
// ".part"; a longer stem is cut at a character boundary, never inside a UTF-8 sequence.
std::string fit_stem(const std::string& stem, size_t affixes) {
    // The sample text is 20 bytes long, which leaves room for counters of up to six digits.
    const size_t room_for_steps = std::string("_partial_999999.part").size();
    // Tested before subtracting, because the unsigned difference would wrap around. With a
    // NAME_MAX of 255 and 10 bytes of affixes, the stem may have 225 bytes.
    const size_t limit = NAME_MAX > affixes + room_for_steps ? NAME_MAX - affixes - room_for_steps : 1;
    if (stem.size() <= limit) return stem;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return stem.substr(0, cut);
}

}  // namespace

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    const std::string stem = fit_stem(paths::split_extension(paths::base_name(input_file_path)).first,
                                      prefix.size() + suffix.size() + new_extension.size());
    std::string name = stem + suffix + new_extension;
    // The prefix is added only when the output goes into the input's own directory, though
    // fit_stem has kept room for it either way.
    if (paths::absolute_form(output_dir).native() ==
        paths::absolute_form(paths::directory_part(input_file_path)).native())
        name = prefix + name;
    return paths::join_path(output_dir, name);
}

}  // namespace output_file

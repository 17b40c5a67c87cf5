// SPDX-License-Identifier: GPL-3.0-or-later
// An output file while it is written: the bytes written under "<name>.part", held and locked
// by the writer, with the source it is made from recorded beside it, and the finished name
// given only to a whole file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "media/naming.h"

namespace output_file {

class OutputFile {
public:
    using OnStep = std::function<void(const std::filesystem::path&)>;

    // Takes the first free name among `first`, "<root>_1<ext>", "<root>_2<ext>"... by creating
    // its ".part" exclusively and locking it (flock) for as long as this object lives: the
    // finished name stays free until commit(), and a ".part" whose lock nobody holds is known
    // for one a killed run left. A name is taken when it or a ".part" in use exists. Every
    // stale ".part" of our outputs in the folder, as `ours` names them, is removed first, with
    // its record (see removed_leftovers()). Without `ours` (a name that is no output, such as a
    // download's) every ".part" counts as in use and none is removed. on_step gets each later
    // name tried. Throws std::system_error when a ".part" cannot be created for another reason.
    static OutputFile reserve(const std::filesystem::path& first, const std::optional<naming::Naming>& ours,
                              const OnStep& on_step = {});
    // As reserve(), for an output of ours made from `source` (its fingerprint), which is recorded
    // beside the ".part", in "<name>.part.source", for other runs to read (see being_written());
    // and only while `wanted` says so. Our reservations in one folder, and their calls of
    // `wanted`, take turns (a lock on the folder), so that no run of ours reserves there between
    // the answer and the reservation. Nothing when `wanted` said no.
    static std::optional<OutputFile> reserve_for(const std::filesystem::path& first,
                                                 const naming::Naming& ours, const std::string& source,
                                                 const std::function<bool()>& wanted,
                                                 const OnStep& on_step = {});

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // discard() unless committed or kept.
    ~OutputFile();

    // The finished name: the one reserved, or after commit() the one the file got.
    const std::filesystem::path& path() const { return path_; }
    // "<path>.part", where the writer writes.
    std::filesystem::path partial() const;
    // The ".part" files killed runs left that reserve() removed, in order.
    const std::vector<std::filesystem::path>& removed_leftovers() const { return removed_; }

    // Gives partial() the finished name in one step that never replaces a file
    // (renameat2 RENAME_NOREPLACE, or link and unlink where the file system lacks it); when
    // another file took the name meanwhile, the next free numbered name, told to on_step.
    // Throws std::system_error when it cannot (no partial() any more included).
    void commit(const OnStep& on_step = {});
    // After a stop: partial() becomes "<stem>_partial<ext>" (a free name, as commit gives),
    // which is returned; nothing, after a discard(), when there is nothing worth keeping (no
    // partial() or an empty one). Throws std::system_error when the part cannot be moved; it
    // then stays at partial().
    std::optional<std::filesystem::path> keep_partial();
    // Removes partial() while it is still the file reserve() made: a file another program put
    // there stays. Nothing once committed or kept.
    void discard();

private:
    enum class State { open, committed, kept, discarded, moved_from };

    OutputFile(std::filesystem::path first, std::optional<naming::Naming> ours, unsigned long counter,
               base::UniqueFd part, std::vector<std::filesystem::path> removed, bool recorded);
    // What reserve() and reserve_for() share: the folder's lock, the sweep, the name.
    static std::optional<OutputFile> reserve_in_turn(const std::filesystem::path& first,
                                                     const std::optional<naming::Naming>& ours,
                                                     const std::string& source,
                                                     const std::function<bool()>& wanted,
                                                     const OnStep& on_step);
    // True while partial() is the very file reserve() made.
    bool holds_partial() const;
    void remove_partial();
    // The record of the source beside partial(). A ".part" that gives up its name (kept or
    // discarded) loses its record first, so that a record another writer puts there later is
    // never removed; a committed one after, since its name stays taken.
    void remove_record();

    std::filesystem::path first_;  // the name before any counter
    std::optional<naming::Naming> ours_;
    unsigned long counter_;  // 0 for first_, N for "<root>_N<ext>"
    std::filesystem::path path_;
    base::UniqueFd part_;  // open and locked while the output is written
    std::vector<std::filesystem::path> removed_;
    bool recorded_ = false;  // a record of the source is beside the ".part"
    State state_ = State::open;
};

// The name reserve() would take now: the first of `first`, "<root>_1<ext>"... that is not
// taken. Nothing is created.
std::filesystem::path first_free_name(const std::filesystem::path& first, const naming::Naming& ours);

// Every finished name of `first`'s numbering in its folder, in the order of their numbers:
// `first` and each "<root>_N<ext>" there, whatever names below them are missing.
std::vector<std::filesystem::path> numbered_names(const std::filesystem::path& first);

// A ".part" of `first`'s numbering that a live writer of ours holds.
struct Writing {
    std::filesystem::path partial;
    std::optional<std::string> source;  // what reserve_for() recorded, when it can be read
};

// The outputs of `first`'s numbering being written now, in the order of their numbers.
std::vector<Writing> being_written(const std::filesystem::path& first, const naming::Naming& ours);

}  // namespace output_file

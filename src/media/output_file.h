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

#include <stdexcept>
#include <stop_token>

#include "base/unique_fd.h"
#include "media/naming.h"
#include "media/ownership.h"

namespace output_file {

// What a reservation leaves alone and when it gives up.
struct Guard {
    // The run's sources: never removed nor taken for a leftover, whatever a record says.
    std::vector<ownership::FileId> sources = {};
    // Looked at before each step; a stopped reservation leaves nothing behind.
    std::stop_token stop = {};
};

// Why a reservation cannot be made, in the user's words: the folder's files cannot be locked,
// or every name is taken.
class CannotReserve : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    using OnStep = std::function<void(const std::filesystem::path&)>;

    // Takes the first free name among `first`, "<root>_1<ext>", "<root>_2<ext>"... by creating
    // its ".part" exclusively, locked (flock) for as long as this object lives, together with
    // its record, "<name>.part.source": which file it is and which process of which run made
    // it (see ownership::Record). The finished name stays free until commit(). A name is taken
    // when it, its ".part" or its record exists. First, whatever a killed run of ours left in
    // the folder goes: a ".part" whose record names that very file and a maker known to be
    // gone, and that nobody holds, with its record (see removed_leftovers()); so does a record
    // of a gone maker left alone. Nothing else is ever removed, whatever its name. on_step gets
    // each later name tried. Throws CannotReserve when the folder's files cannot be locked or no name is
    // free, std::system_error when a ".part" cannot be created for another reason or a stop came.
    static OutputFile reserve(const std::filesystem::path& first, const OnStep& on_step = {},
                              const Guard& guard = {});
    // As reserve(), for an output of ours made from `source` (its fingerprint), which the record
    // also holds, for other runs to read (see being_written()); and only while `wanted` says
    // so. Our reservations in one folder, and their calls of `wanted`, take turns (a lock on
    // the folder), so that no run of ours reserves there between the answer and the
    // reservation. Nothing when `wanted` said no or a stop came.
    static std::optional<OutputFile> reserve_for(const std::filesystem::path& first,
                                                 const std::string& source,
                                                 const std::function<bool()>& wanted,
                                                 const OnStep& on_step = {}, const Guard& guard = {});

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

    OutputFile(std::filesystem::path first, unsigned long counter, base::UniqueFd part,
               std::vector<std::filesystem::path> removed, std::optional<ownership::FileId> record);
    // What reserve() and reserve_for() share: the folder's lock, the sweep, the name.
    static std::optional<OutputFile> reserve_in_turn(const std::filesystem::path& first,
                                                     const std::string& source,
                                                     const std::function<bool()>& wanted,
                                                     const OnStep& on_step, const Guard& guard);
    // True while partial() is the very file reserve() made.
    bool holds_partial() const;
    void remove_partial();
    // The record beside partial(), while it is still the one reserve() wrote. It goes after
    // the ".part": while it is there the name stays taken, so no other writer's record can be
    // put in its place, and a run killed in between leaves a record whose maker is gone.
    void remove_record();

    std::filesystem::path first_;  // the name before any counter
    unsigned long counter_;        // 0 for first_, N for "<root>_N<ext>"
    std::filesystem::path path_;
    base::UniqueFd part_;  // open and locked while the output is written
    std::vector<std::filesystem::path> removed_;
    std::optional<ownership::FileId> record_;  // the record beside the ".part", while it is
    State state_ = State::open;
};

// The name reserve() would take now: the first of `first`, "<root>_1<ext>"... that is not
// taken. Nothing is created.
std::filesystem::path first_free_name(const std::filesystem::path& first);

// Every finished name of `first`'s numbering in its folder, in the order of their numbers:
// `first` and each "<root>_N<ext>" there, whatever names below them are missing.
std::vector<std::filesystem::path> numbered_names(const std::filesystem::path& first);

// A ".part" of `first`'s numbering that a writer of ours is writing.
struct Writing {
    std::filesystem::path partial;
    std::optional<std::string> source;  // what reserve_for() recorded, when it can be read
};

// The outputs of `first`'s numbering being written now, in the order of their numbers: each
// ".part" whose record names it and a maker not known to be gone (or, as an earlier version
// wrote them, a record of the source alone beside a ".part" its writer holds locked).
std::vector<Writing> being_written(const std::filesystem::path& first, const naming::Naming& ours);

}  // namespace output_file

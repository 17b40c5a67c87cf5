// SPDX-License-Identifier: GPL-3.0-or-later
// An output file while it is written: its name reserved first, the bytes written beside it,
// and the finished name given only to a whole file.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace output_file {

class OutputFile {
public:
    // Reserves the first free name among `first`, "<root>_1<ext>", "<root>_2<ext>"... by
    // creating an empty file there exclusively, so no other job or program can take it
    // meanwhile. A name is taken when it or its ".part" exists. on_step gets each later name
    // tried. Throws std::system_error when a name cannot be created for another reason.
    static OutputFile reserve(const std::filesystem::path& first,
                              const std::function<void(const std::filesystem::path&)>& on_step = {});

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // discard() unless committed or kept.
    ~OutputFile();

    // The finished name.
    const std::filesystem::path& path() const { return path_; }
    // "<path>.part", where the writer writes.
    std::filesystem::path partial() const;

    // Renames partial() onto path(). Throws std::system_error when it cannot, or when path()
    // no longer holds the reservation (another file took its place); the file stays open.
    void commit();
    // The writer wrote path() itself (as yt-dlp does): it stays as it is.
    void commit_in_place();
    // After a stop: partial() becomes "<stem>_partial<ext>" (a free name, as reserve gives),
    // which is returned; nothing, after a discard(), when there is nothing worth keeping (no
    // partial() or an empty one). Throws std::system_error when the part cannot be moved; it
    // then stays at partial().
    std::optional<std::filesystem::path> keep_partial();
    // Removes partial() and the reservation, the latter only while it is still the very empty
    // file made: bytes another program wrote at the name stay. Nothing once committed or kept.
    void discard();

private:
    enum class State { open, committed, kept, discarded, moved_from };

    OutputFile(std::filesystem::path path, dev_t device, ino_t inode);
    // True while path() is the empty file that reserve() made.
    bool holds_reservation() const;
    void remove_reservation();

    std::filesystem::path path_;
    dev_t device_;
    ino_t inode_;
    State state_ = State::open;
};

// The names reserve() would step past now, in order: `first`, "<root>_1<ext>"... while taken.
std::vector<std::filesystem::path> taken_names(const std::filesystem::path& first);

// The name reserve() would take now: the first of `first`, "<root>_1<ext>"... that is not
// taken. Nothing is created.
std::filesystem::path first_free_name(const std::filesystem::path& first);

// The output's path for an input: "<output_dir>/<stem><suffix><new_extension>", with the prefix
// in front of the name when the output goes into the input's own folder (compared by text,
// against the working folder). A stem too long for a file name is cut between characters.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = config::OUTPUT_SUFFIX,
                                 const std::string& prefix = config::OUTPUT_PREFIX,
                                 const std::string& new_extension = config::DEFAULT_CONTAINER);

}  // namespace output_file

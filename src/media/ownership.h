// SPDX-License-Identifier: GPL-3.0-or-later
// Proof that a file or folder is ours to remove: a record written when it was made, naming the
// very file (device and inode), the process that made it and where that process ran. A name, a
// suffix or a lock nobody holds proves nothing; only such a record whose maker is known to be
// gone lets a later run clear what a killed one left.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace ownership {

// One file on one file system, whatever its name. An inode number is used again as soon as its
// file is gone, so the moment the file was made is part of it, and the inode's generation, which
// changes at each use (the clock the birth is read from moves only every few milliseconds),
// where the file system tells them.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    long long born_seconds = 0;  // 0 and 0: the file system does not say
    unsigned born_nanoseconds = 0;
    unsigned generation = 0;  // 0: the file system does not say
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(int fd);
// The file at the path itself: a link there is not followed.
std::optional<FileId> id_of(const std::filesystem::path& path);
// What the path names: the file itself, and where it is a link, the file it leads to.
std::vector<FileId> ids_at(const std::filesystem::path& path);

// The process that made something: this program, its run (a random token of its own), the
// machine and the boot it ran in, and the process with the moment it started (a process ID is
// reused).
struct Maker {
    std::string program;
    std::string run;
    std::string host;     // for a person reading the record
    std::string machine;  // /etc/machine-id
    std::string boot;     // this boot's ID: a reboot ended every process of the one before
    std::string pids;     // the process ID namespace: an ID means nothing in another one
    long pid = 0;
    unsigned long long started = 0;  // clock ticks after boot
    bool operator==(const Maker&) const = default;
};

// This process, read once.
Maker this_process();

// Whether the maker is still at work, as far as this machine can tell. `gone` is given only
// with proof: the same machine, and another boot or no process of that ID that started then.
// Another machine's maker, on a shared folder, is never known to be gone.
enum class Life { running, gone, unknown };
Life life_of(const Maker& maker);

// What is written beside (or inside) what was made.
struct Record {
    Maker maker;
    FileId made;
    // The fingerprint of the source an output is made from; empty when it is no output.
    std::string source;
};

std::string to_text(const Record& record);
// Nothing for anything but a whole record of this program's.
std::optional<Record> record_from(const std::string& text);

// A record file's text: a regular file, read without following a link or waiting on a FIFO,
// and no longer than any record of ours; nothing otherwise.
std::optional<std::string> read_record_file(const std::filesystem::path& path);

// The record in the file at `path`, when it is a whole one of this program's.
std::optional<Record> read_record(const std::filesystem::path& path);

// The file or folder at `path` (a link there not followed), open and locked (flock) so that no
// one takes it meanwhile, when left_by_killed_run() says it may go and no one else holds it;
// nothing otherwise.
base::UniqueFd hold_if_left(const std::filesystem::path& path, const Record& record,
                            const std::vector<FileId>& keep);

// Writes a new file that appears whole or not at all, and never in place of another: false
// (errno set) when the name is taken or it cannot be written.
bool write_new_file(const std::filesystem::path& path, const std::string& text);

// Why a lock could not be taken in `folder`, in words: "cannot lock files in '…' (no lock
// service on this network file system)".
std::string lock_failure(int error, const std::filesystem::path& folder);

// True when whatever stands at `path` may be removed as left by a killed run of ours: the record
// names that very file (its birth known, so no file made later at that inode passes for it), its
// maker is gone, and it is none of `keep` (by device and inode alone).
bool left_by_killed_run(const Record& record, const FileId& found, const std::vector<FileId>& keep);

}  // namespace ownership

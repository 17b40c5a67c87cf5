// SPDX-License-Identifier: GPL-3.0-or-later
// What the work on a source tells the user as it goes, besides its stage and its progress: a
// typed notice for each thing, which a front end shows as it likes (jobs/said_text.h has the
// words). Whether a notice is a warning or an error is a matter of its type, never of its words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/weight.h"
#include "media/downloader.h"
#include "media/plan.h"

namespace jobs {

// The probe of a local file begins.
struct AnalysisStarted {
    std::filesystem::path input;
};

// ffmpeg is about to write the output.
struct ConversionStarted {
    std::filesystem::path input;
    std::filesystem::path output;
};

// A change the plan makes to the source, or a warning of one (a source without sound).
struct PlanNote {
    plan::Note note;
};

// The output's name is taken: the next one is tried.
struct NameTaken {
    std::filesystem::path first;
    std::filesystem::path next;
};

// What a run that was killed left, removed on the way.
struct LeftoverRemoved {
    enum class Kind { partial_file, partial_download } kind;
    std::filesystem::path path;
};

// With skip_existing: an earlier run made an output of this very source.
struct AlreadyConverted {
    std::filesystem::path input;
    std::filesystem::path existing;
};

// With skip_existing: another run is converting this very source into the same folder.
struct BeingConverted {
    std::filesystem::path input;
    std::filesystem::path partial;  // what the other run writes
};

// The output fits in its folder's file system only once the conversions being written there
// are done: this one waits for them.
struct WaitingForRoom {
    std::filesystem::path folder;
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    std::uint64_t held = 0;  // what the running ones will still write
};

// What ffprobe said on its standard error of a file it could read.
struct ProbeSaid {
    std::string line;
};

// The probe found no duration, so the encode's progress has no fraction.
struct NoDuration {
    std::string why;
};

// The source is given up for a reason of the program's own.
struct Refused {
    std::string message;
};

// ffprobe could not read the source.
struct ProbeFailed {
    std::string message;
    std::optional<std::string> ffprobe_said;  // its standard error's line, when it said anything
};

// ffmpeg ran and failed: how it ended, and the last lines of the log that holds its words.
struct EncodeFailed {
    std::string how;
    std::filesystem::path log;  // empty for a job without a log
    std::vector<std::string> tail;
    std::optional<std::string> unreadable_tail;  // why the tail could not be read
};

// The download failed or yt-dlp could not run.
struct DownloadFailed {
    std::string message;
    std::optional<std::string> yt_dlp_said;  // its last lines of standard error, when it ran and failed
};

// After a stop: what ffmpeg wrote is kept under a name of its own.
struct PartKept {
    std::filesystem::path kept;
};

// After a stop: what ffmpeg wrote could not be given a name of its own and stays where it is.
struct PartLeft {
    std::filesystem::path partial;
};

// The output could not take its source's date (an errno).
struct DateNotKept {
    int error = 0;
};

// A converted file may hold less than its source: it is clearly shorter, or ffmpeg met
// damaged data while decoding, or both.
struct SourceDamaged {
    struct Shorter {
        double output_seconds = 0;
        double source_seconds = 0;
    };
    std::optional<Shorter> shorter;
    long long decoding_errors = 0;
};

// The written file is not what its plan promised, or could not be checked: the check's line.
struct WrittenFileDiffers {
    std::string line;
};

// The source changed while it was converted (a recorder still writing it): the output holds
// what had been written of it by then.
struct SourceGrew {};

// What the user should know of a file that was converted all the same.
using Warning = std::variant<SourceDamaged, WrittenFileDiffers, SourceGrew>;

using Said =
    std::variant<AnalysisStarted, ConversionStarted, PlanNote, NameTaken, LeftoverRemoved, AlreadyConverted,
                 BeingConverted, WaitingForRoom, ProbeSaid, NoDuration, Refused, ProbeFailed, EncodeFailed,
                 DownloadFailed, PartKept, PartLeft, DateNotKept, Warning>;

// What the notice is worth on a console: --quiet keeps only errors.
base::Weight weight_of(const Said& said);

// What a download tells, in the order it happened: the leftovers of killed runs it removed,
// then why it failed (nothing for a stop).
std::vector<Said> said_of(const downloader::Fetched& fetched);

}  // namespace jobs

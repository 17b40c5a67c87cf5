// SPDX-License-Identifier: GPL-3.0-or-later
// The words for how a source or a batch ended: one home for the texts that the window's boxes
// and the command line's summary share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "jobs/job_events.h"

namespace jobs {

struct Box {
    enum class Kind { success, error } kind;
    std::string title;
    std::string message;
    std::filesystem::path folder;  // a success box offers to open it
};

struct Notification {
    std::string summary;
    std::string body;
};

// How a batch that ran to its end ended, for the user: the status, the notification (someone
// looking elsewhere hears of the end at once) and the box.
struct BatchReport {
    bool succeeded = false;
    std::string status;
    Notification notification;
    Box box;
    // A success's last words on a console, which has told each source's warnings on its line.
    std::string closing;
};

// The status's description of a failure.
std::string failure_description(const Failed& failed);
// The error box's message: the description and the tail of the source's log, or why there is
// no log to show.
std::string failure_message(const std::string& description, const Failed& failed);
// A failure in short, for a list of failures: the last lines of its log, where ffmpeg, ffprobe
// or yt-dlp said what went wrong, or our own message when the log says nothing.
std::string failure_cause(const Failed& failed);
// "converted", "converted (Warning: ...)", "failed (<word>): <cause>", "skipped (...)", "planned" or
// "stopped".
std::string outcome_line(const SourceOutcome& outcome);
// Why a source was skipped: "already converted as <output>" or "being converted by another run
// into <part>".
std::string skipped_why(const Skipped& skipped);

// A failure's cause in a few fixed words a script can match: "not found", "not a video",
// "cannot read (<the system's reason>)", "name too long", "cannot run", "no space",
// "cannot write", "download failed", "encoder failed", "stopped", "internal error".
std::string failure_word(const media::Failure& failure);

// Nothing for a batch that was stopped.
std::optional<BatchReport> report_batch(const Summary& summary, const std::filesystem::path& output_dir);

}  // namespace jobs

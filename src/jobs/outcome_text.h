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
    std::filesystem::path folder;    // offered to open, where anything was made
    std::filesystem::path log = {};  // offered to show: the first failed source's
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
    // The last words on a console, which has told each source's warnings and failure on its
    // line: the outcome without them.
    std::string closing;
};

// The status's description of a failure: what failed and where its log is, not why (the box
// and the source's line say that, once).
std::string failure_description(const Failed& failed);
// The error box's message: the source and its cause, and where its log is.
std::string failure_message(const std::string& source_name, const Failed& failed);
// A failure's cause, for a list of failures: ours in words where we know it (a damaged source
// by what the readers said, a refusal by its reason), else the last lines of its log, where
// ffmpeg or yt-dlp said what went wrong. Never a tool's command line: that is for the log.
std::string failure_cause(const Failed& failed);
// A failed source's cause on one line, for a row of the window's queue, in the words the
// command line gives it: "the file ends early: its index is missing (moov atom not found) — a
// recording that was cut off?".
std::string cause_in_a_line(const Failed& failed);
// "converted", "converted (Warning: ...)", "failed (<word>): <cause>", "skipped (...)", "planned" or
// "stopped".
std::string outcome_line(const SourceOutcome& outcome);
// Why a source was skipped: "already converted as <output>" or "being converted by another run
// into <part>".
std::string skipped_why(const Skipped& skipped);

// A failure's cause in a few fixed words a script can match: "not found" (the source), "not a
// video", "damaged", "cannot read (<the system's reason>)", "name too long", "cannot find the
// ffmpeg program" (or ffprobe), "cannot find the media reader", "cannot load FFmpeg's libraries",
// "cannot run", "no space", "cannot write", "download failed", "encoder failed", "stopped",
// "internal error".
std::string failure_word(const media::Failure& failure);

// The words after Cancel, once the batch has stopped: "Conversion cancelled.", and where the part
// converted of each stopped source is kept.
std::string cancelled_message(const Summary& summary);

// A list of a batch's files shows this many; the rest are counted ("and 3 more").
inline constexpr size_t LISTED_FILES = 10;

// Nothing for a batch that was stopped.
std::optional<BatchReport> report_batch(const Summary& summary, const std::filesystem::path& output_dir);

}  // namespace jobs

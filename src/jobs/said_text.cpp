// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/said_text.h"

#include <cstdio>
#include <system_error>

#include "base/text.h"
#include "jobs/job_log.h"
#include "media/output_size.h"

namespace jobs {

namespace {

// Turns each typed notice into the words a console or status line shows. A notice enters through
// said_text, which visits it with TextOf; short texts are built there, while longer ones go to
// helpers that assemble several optional parts. Warnings take a path of their own through
// warning_text, which can also be called directly for a converted file. The status lines are
// separate and depend only on the stage, the source and its place in the batch. Nothing here keeps
// state, so the calls may come in any order.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// One decimal, so 12.34 gives "12.3 s". snprintf never writes past the buffer and cuts off what
// does not fit.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Builds one sentence from two findings that may come together. With both, it reads "the converted
// file lasts 50.0 s of the source's 60.0 s, and FFmpeg met 2 decoding errors."
std::string damage_text(const SourceDamaged& damage) {
    const std::string errors = "FFmpeg met " + std::to_string(damage.decoding_errors) + " decoding error" +
                               (damage.decoding_errors == 1 ? "" : "s");
    std::string line = "Warning: The source may be damaged: ";
    // With no shortfall in length, the decoding errors are the whole finding and end the sentence
    // differently.
    if (!damage.shorter) return line + errors + ", so the converted file may show glitches.";
    line += "the converted file lasts " + seconds_text(damage.shorter->output_seconds) + " of the source's " +
            seconds_text(damage.shorter->source_seconds);
    // A file can be short without a single decoding error; the count is then left out instead of
    // reading as 0.
    if (damage.decoding_errors > 0) line += ", and " + errors;
    return line + ".";
}

// ffmpeg's own words are in the log: where it is, and its last lines or why they cannot be shown.
std::string encode_failure_text(const EncodeFailed& failed) {
    std::string text = "Error during FFmpeg conversion: " + failed.how;
    // The path is empty for a job without a log, and there is then nowhere to point to.
    if (!failed.log.empty()) text += "\nCheck " + failed.log.string() + " for details.";
    // The reason takes the place of the tail, so the heading for the last lines is not written
    // either.
    if (failed.unreadable_tail) return text + "\nCould not read FFmpeg log file: " + *failed.unreadable_tail;
    text += "\nLast " + std::to_string(job_log::LOG_TAIL_LINES) + " lines of FFmpeg log:";
    for (const auto& line : failed.tail) text += "\n" + text::strip(line);
    return text;
}

// yt-dlp's standard error goes right after the line that says how it ended, before the lines
// on which yt-dlp it was.
std::string download_failure_text(const DownloadFailed& failed) {
    if (!failed.yt_dlp_said) return failed.message;
    // The message may have several lines; only its first says how yt-dlp ended. For "A\nB" with
    // "E" on standard error, the text becomes "A", "yt-dlp Stderr: E" and "B", each on its own
    // line.
    const size_t head_end = failed.message.find('\n');
    std::string text = failed.message.substr(0, head_end) + "\nyt-dlp Stderr: " + *failed.yt_dlp_said;
    // A message of one line has no rest: substr from npos would throw. The rest starts with its
    // own line break, so none is added.
    if (head_end != std::string::npos) text += failed.message.substr(head_end);
    return text;
}

std::string probe_failure_text(const ProbeFailed& failed) {
    std::string text = failed.message;
    if (failed.ffprobe_said) text += "\n" + *failed.ffprobe_said;
    // The plan's line on a missing video always closes the text, whether or not ffprobe said
    // anything.
    return text + "\n" + plan::NO_VIDEO;
}

std::string leftover_text(const LeftoverRemoved& removed) {
    const char* what = removed.kind == LeftoverRemoved::Kind::partial_file ? "file" : "download";
    return std::string("Removed a partial ") + what +
           " left by an earlier run that was killed: " + removed.path.string();
}

// One overload for each alternative of Said, as std::visit requires; a new notice needs its words
// here as well as its weight in WeightOf.
struct TextOf {
    std::string operator()(const AnalysisStarted& said) const {
        return "Analyzing input file: " + said.input.string();
    }
    std::string operator()(const ConversionStarted& said) const {
        return "Converting " + quoted(said.input) + " to " + quoted(said.output);
    }
    std::string operator()(const PlanNote& said) const { return said.note.text; }
    std::string operator()(const NameTaken& said) const {
        return "Warning: Output file " + quoted(said.first) + " already exists. Trying " + quoted(said.next) +
               ".";
    }
    std::string operator()(const LeftoverRemoved& said) const { return leftover_text(said); }
    std::string operator()(const AlreadyConverted& said) const {
        return "Skipping " + quoted(said.input) + ": already converted as " + quoted(said.existing) + ".";
    }
    std::string operator()(const BeingConverted& said) const {
        return "Skipping " + quoted(said.input) + ": being converted by another run into " +
               quoted(said.partial) + ".";
    }
    std::string operator()(const WaitingForRoom& said) const {
        // The three sizes explain the wait together: with 10 GB free and 8 GB still to be written
        // by the others, only 2 GB would remain for this output.
        return "Waiting for room in " + quoted(said.folder) + ": the output needs about " +
               output_size::readable_size(said.needed) +
               ", and the conversions running there will still write " +
               output_size::readable_size(said.held) + " of the " + output_size::readable_size(said.free) +
               " free.";
    }
    std::string operator()(const ProbeSaid& said) const { return said.line; }
    std::string operator()(const NoDuration& said) const {
        return "Error getting video duration: " + said.why;
    }
    std::string operator()(const Refused& said) const { return said.message; }
    std::string operator()(const ProbeFailed& said) const { return probe_failure_text(said); }
    std::string operator()(const EncodeFailed& said) const { return encode_failure_text(said); }
    std::string operator()(const DownloadFailed& said) const { return download_failure_text(said); }
    std::string operator()(const PartKept& said) const {
        return "Stopped: the part converted so far is kept as " + quoted(said.kept);
    }
    std::string operator()(const PartLeft& said) const {
        return "Warning: The part converted before the stop stays in " + quoted(said.partial) + ".";
    }
    std::string operator()(const DateNotKept& said) const {
        // The number is an errno, so the generic category, which stands for POSIX error codes,
        // gives its message.
        return "Warning: The output keeps today's date: " + std::generic_category().message(said.error) + ".";
    }
    std::string operator()(const Warning& said) const { return warning_text(said); }
};

}  // namespace

// The index counts from 0 and the text from 1, so index 0 of 3 reads "(1 of 3)". A count of 0 or 1
// leaves the status as it is.
std::string counted(const std::string& status, size_t index, size_t count) {
    if (count < 2) return status;
    return status + " (" + std::to_string(index + 1) + " of " + std::to_string(count) + ")";
}

std::string running_status(Stage stage, const sources::Source& source, size_t index, size_t count) {
    // The stage is tested before the kind of source, so an address reads as downloading first and
    // as converting in its later stages.
    if (stage == Stage::downloading) return counted("Downloading video...", index, count);
    if (source.kind == sources::Source::Kind::address) return counted("Converting video...", index, count);
    return counted("Converting " + source.name() + "...", index, count);
}

std::string said_text(const Said& said) { return std::visit(TextOf{}, said); }

// The kinds are tested one by one, and the last line takes what remains to be WrittenFileDiffers.
// A further kind of Warning would compile here but make std::get throw, so it needs its own test
// above that line.
std::string warning_text(const Warning& warning) {
    if (const auto* damage = std::get_if<SourceDamaged>(&warning)) return damage_text(*damage);
    if (std::holds_alternative<SourceGrew>(warning))
        return "Warning: The source was still growing while it was converted: the output holds what had "
               "been written of it by then. Convert it again once it is complete.";
    return std::get<WrittenFileDiffers>(warning).line;
}

}  // namespace jobs

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/outcome_text.h"

#include "base/text.h"
#include "jobs/said_text.h"

namespace jobs {

namespace {

// How many non-blank lines of a program's log tail failure_cause quotes; for a failed download,
// the lines of our own message come on top of these.
const size_t CAUSE_LINES = 2;

// The separator goes in only once some text is there: {"a", "b"} with ", " gives "a, b", and an
// empty list gives an empty string. An empty first line leaves no separator behind it.
std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : separator) + line;
    return text;
}

std::string joined(const std::vector<Warning>& warnings, const std::string& separator) {
    std::vector<std::string> lines;
    for (const auto& warning : warnings) lines.push_back(warning_text(warning));
    return joined(lines, separator);
}

// Our own message without its "Error: ", for a line that already says it failed.
std::string without_error_prefix(const std::string& message) {
    const std::string prefix = "Error: ";
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// Takes only Failed, Skipped or Converted: the last std::get throws on anything else, so
// report_batch turns Stopped and Planned away before calling this.
BatchReport single_report(const sources::Source& source, const SourceOutcome& outcome,
                          const std::filesystem::path& output_dir) {
    if (const auto* failed = std::get_if<Failed>(&outcome)) {
        const std::string description = failure_description(*failed);
        return {false,
                "Error: " + description,
                {"Conversion failed", description},
                {Box::Kind::error, "Error", failure_message(source.name(), *failed), {}, failed->log},
                "Error: " + description};
    }
    if (const auto* skipped = std::get_if<Skipped>(&outcome)) {
        const std::string already =
            (skipped->why == Skipped::Why::converted_before ? "Already converted: "
                                                            : "Being converted by another run: ") +
            skipped->existing.string();
        // A skip counts as a success, though nothing was written: the box still offers the output
        // folder, and the path it names is the existing file's.
        return {true,
                "Nothing to convert.",
                {"Conversion finished", already},
                {Box::Kind::success, "Success", already, output_dir},
                already};
    }
    const auto& converted = std::get<Converted>(outcome);
    const std::string saved = "Conversion completed successfully!\nSaved as " + converted.output.string();
    std::string message = saved;
    // Warnings are added to the box's message alone. The closing words use the copy in `saved`,
    // because a console has already printed the warnings on the source's own line.
    if (!converted.warnings.empty()) message += "\n" + joined(converted.warnings, "\n");
    return {true,
            "Conversion successful!",
            {"Conversion finished", "Saved in " + output_dir.string()},
            {Box::Kind::success, "Success", message, output_dir},
            saved};
}

// Builds one sentence of counts, used in every text of the report, and a capped list of the files
// that failed or came with warnings, which only the box shows.
BatchReport several_report(const Summary& summary, const std::filesystem::path& output_dir) {
    std::string counts = "Converted " + std::to_string(summary.count_converted()) + " of " +
                         std::to_string(summary.sources.size()) + " files.";
    // Counted apart so that the two reasons for a skip are told separately: with 5 skipped, 2 of
    // them in another run's hands, the text reads "Skipped 3 converted before, 2 being converted
    // by another run."
    size_t being_converted = 0;
    for (const auto& outcome : summary.outcomes)
        if (const auto* skipped = outcome ? std::get_if<Skipped>(&*outcome) : nullptr)
            being_converted += skipped->why == Skipped::Why::being_converted;
    std::vector<std::string> skipped;
    // The subtraction is unsigned, so count_skipped() has to include the sources being converted
    // elsewhere, or it would wrap to a huge number. A count of zero leaves its phrase out.
    if (const size_t before = summary.count_skipped() - being_converted)
        skipped.push_back(std::to_string(before) + " converted before");
    if (being_converted)
        skipped.push_back(std::to_string(being_converted) + " being converted by another run");
    if (!skipped.empty()) counts += " Skipped " + joined(skipped, ", ") + ".";
    const std::string saved_in = summary.count_converted() ? "\nSaved in " + output_dir.string() : "";
    std::string details;
    size_t listed = 0, unlisted = 0;
    std::filesystem::path first_log;
    for (size_t i = 0; i < summary.outcomes.size(); ++i) {
        // A slot without an outcome is a source that has none to tell, so it gets no entry. The
        // index also picks the name from the sources, so both vectors must keep the same order.
        if (!summary.outcomes[i]) continue;
        const std::string name = summary.sources[i].name();
        std::string entry;
        if (const auto* failed = std::get_if<Failed>(&*summary.outcomes[i])) {
            entry = name + " (" + failure_word(failed->failure) + "): " + failure_cause(*failed);
            // Taken before the cap on the list is applied, so the log offered can belong to a
            // failure that is only counted. A failure without a log leaves the place to the next
            // one that has it.
            if (first_log.empty()) first_log = failed->log;
        } else if (const auto* converted = std::get_if<Converted>(&*summary.outcomes[i]);
                   converted && !converted->warnings.empty()) {
            entry = name + ": " + joined(converted->warnings, "\n");
        }
        // Skipped sources and those converted without warnings have no entry, and so use up none
        // of the listed places.
        if (entry.empty()) continue;
        // A box of a thousand lines helps nobody: the rest are counted, and each is in its log.
        if (listed++ < LISTED_FILES)
            details += "\n" + entry;
        else
            ++unlisted;
    }
    // The test above compares before it increments, so entries 0 to 9 are listed. With 13 entries,
    // 3 remain and the line reads "and 3 more".
    if (unlisted) details += "\nand " + std::to_string(unlisted) + " more";
    if (summary.all_converted())
        return {true,
                "Conversion successful!",
                {"Conversion finished", counts},
                {Box::Kind::success, "Success", counts + saved_in + (details.empty() ? "" : "\n" + details),
                 output_dir},
                counts + saved_in};
    // With nothing converted the box gets an empty folder path, so that it does not offer to open
    // a folder in which this batch made nothing.
    return {false,
            "Error: " + counts,
            {"Conversion failed", counts},
            {Box::Kind::error, "Error", counts + saved_in + "\n" + details,
             summary.count_converted() ? output_dir : std::filesystem::path(), first_log},
            "Error: " + counts + saved_in};
}

}  // namespace

// Adds one line for each stopped source that kept a part; sources without an outcome, or stopped
// with nothing kept, add none.
std::string cancelled_message(const Summary& summary) {
    std::string message = "Conversion cancelled.";
    for (const auto& outcome : summary.outcomes)
        if (const auto* stopped = outcome ? std::get_if<Stopped>(&*outcome) : nullptr;
            stopped && stopped->kept_partial)
            message += "\nThe part converted so far is kept as " + stopped->kept_partial->string() + ".";
    return message;
}

// The kind is tested before the log, so a failed download never points to its log here, even when
// it has one.
std::string failure_description(const Failed& failed) {
    if (failed.failure.kind == media::FailureKind::download_failed) return "Download failed.";
    if (failed.log.empty()) return "Conversion failed.";
    return "Conversion failed. Check " + failed.log.string() + " for details.";
}

std::string failure_message(const std::string& source_name, const Failed& failed) {
    const std::string cause = source_name + ": " + failure_cause(failed);
    if (failed.log.empty()) return cause;
    return cause + "\n\nCheck " + failed.log.string() + " for details.";
}

// The most specific source wins: a cause set on the outcome, as the pipeline does when a signal
// ended ffmpeg, then the failure's own cause, then our message or the log's tail, depending on the
// kind.
std::string failure_cause(const Failed& failed) {
    if (failed.cause) return *failed.cause;
    if (!failed.failure.cause.empty()) return failed.failure.cause;
    const auto kind = failed.failure.kind;
    // Where a program failed, its last words say why; elsewhere our message does.
    if (kind != media::FailureKind::download_failed && kind != media::FailureKind::conversion_failed)
        return joined(text::split_lines(without_error_prefix(failed.failure.message)), "\n    ");
    // A failed download's log ends in its own message, which says which yt-dlp ran: those lines
    // come with the cause, yt-dlp's last words before them.
    const size_t ours =
        kind == media::FailureKind::download_failed ? text::split_lines(failed.failure.message).size() : 0;
    std::vector<std::string> said;
    // Reads the tail backwards and inserts at the front, which keeps the lines in their order.
    // Blank lines do not count towards the limit: a download whose message has one line gives up
    // to three lines, two of them from before that message.
    for (auto line = failed.log_tail.rbegin();
         line != failed.log_tail.rend() && said.size() < ours + CAUSE_LINES; ++line) {
        std::string stripped = text::strip(*line);
        if (!stripped.empty()) said.insert(said.begin(), stripped);
    }
    // An empty or blank tail, as when the log could not be read, falls back on our message, with
    // its prefix left on.
    return said.empty() ? failed.failure.message : joined(said, "\n    ");
}

std::string cause_in_a_line(const Failed& failed) {
    std::string row;
    bool first = true;
    // Stripping removes the four-space indent that failure_cause puts before later lines, so "a\n
    // b" becomes "a; b".
    for (const auto& line : text::split_lines(failure_cause(failed))) {
        const std::string part = text::strip(line);
        if (part.empty()) continue;
        row += (first ? "" : "; ") + part;
        first = false;
    }
    return row;
}

std::string outcome_line(const SourceOutcome& outcome) {
    if (const auto* converted = std::get_if<Converted>(&outcome))
        return converted->warnings.empty() ? "converted"
                                           : "converted (" + joined(converted->warnings, " ") + ")";
    if (const auto* failed = std::get_if<Failed>(&outcome))
        return "failed (" + failure_word(failed->failure) + "): " + failure_cause(*failed);
    if (const auto* skipped = std::get_if<Skipped>(&outcome))
        return "skipped (" + skipped_why(*skipped) + ")";
    if (std::holds_alternative<Planned>(outcome)) return "planned";
    return "stopped";
}

std::string skipped_why(const Skipped& skipped) {
    if (skipped.why == Skipped::Why::being_converted)
        return "being converted by another run into " + skipped.existing.string();
    return "already converted as " + skipped.existing.string();
}

namespace {

// Which part is missing, in words apart from a missing source's.
std::string missing_tool_word(const media::Failure& failure) {
    // A non-zero error means the program was found but would not start; the pipeline leaves it at
    // 0 when ffmpeg is not found. It therefore goes before the tool's name.
    if (failure.error != 0) return "cannot run";
    switch (failure.tool) {
        case media::Tool::ffmpeg: return "cannot find the ffmpeg program";
        case media::Tool::ffprobe: return "cannot find the ffprobe program";
        case media::Tool::media_reader: return "cannot find the media reader";
        case media::Tool::ffmpeg_libraries: return "cannot load FFmpeg's libraries";
        case media::Tool::unnamed: break;
    }
    return "cannot find a program";
}

}  // namespace

std::string failure_word(const media::Failure& failure) {
    switch (failure.kind) {
        case media::FailureKind::missing_tool: return missing_tool_word(failure);
        case media::FailureKind::missing_source: return "not found";
        case media::FailureKind::unreadable_source:
            // The system refused the file: that is no judgement of what it holds.
            if (failure.error == ENAMETOOLONG) return "name too long";
            if (failure.error != 0) return "cannot read (" + text::error_words(failure.error) + ")";
            return "not a video";
        // ffprobe fails only on what it cannot read as media.
        case media::FailureKind::tool_failed:
        // The pipeline changes tool_failed to missing_source when the input no longer exists, so a
        // file that vanished during its probe is reported as "not found" instead.
        case media::FailureKind::no_video: return "not a video";
        case media::FailureKind::damaged_source: return "damaged";
        case media::FailureKind::no_space: return "no space";
        case media::FailureKind::cannot_write: return "cannot write";
        case media::FailureKind::download_failed: return "download failed";
        case media::FailureKind::conversion_failed: return "encoder failed";
        case media::FailureKind::cancelled: return "stopped";
        case media::FailureKind::internal: return "internal error";
    }
    return "internal error";
}

std::optional<BatchReport> report_batch(const Summary& summary, const std::filesystem::path& output_dir) {
    // Holds even if some sources had finished before the stop; cancelled_message has the words for
    // that case.
    if (summary.stop_requested) return std::nullopt;
    if (summary.sources.size() == 1) {
        // front() needs a slot for the source even when it has no outcome; the empty optional is
        // then handled below.
        const auto& outcome = summary.outcomes.front();
        // A dry run's plan is told by the dry run itself.
        if (!outcome || std::holds_alternative<Stopped>(*outcome) ||
            std::holds_alternative<Planned>(*outcome))
            return std::nullopt;
        return single_report(summary.sources.front(), *outcome, output_dir);
    }
    return several_report(summary, output_dir);
}

}  // namespace jobs

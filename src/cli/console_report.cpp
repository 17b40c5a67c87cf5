// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console_report.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "jobs/outcome_text.h"
#include "jobs/said_text.h"

namespace jobs {

// Turns the runner's events into console lines and, on standard output, results. Stage changes,
// measurements and progress update a map of running sources and the batch's shared figures; from
// these a terminal gets its status lines redrawn, while a log or pipe gets plain lines at
// intervals. When a source ends, its entry leaves the map, its outcome line is written and its
// result follows. One mutex guards this changing state, and the helpers that redraw or report
// expect it to be held already. The batch's end stores the summary that the program later reads
// for its exit status.
ConsoleReport::ConsoleReport(std::vector<sources::Source> sources, std::filesystem::path output_dir,
                             Options options, progress::Clock clock)
    : sources_(std::move(sources)),
      output_dir_(std::move(output_dir)),
      options_(options),
      clock_(std::move(clock)),
      batch_(sources_.size()) {}

namespace {

// A missing path and an empty one both become JSON null, so a reader of the line never meets an
// empty string for a path.
nlohmann::json path_or_null(const std::optional<std::filesystem::path>& path) {
    if (!path || path->empty()) return nullptr;
    return paths::absolute_form(*path).string();
}

std::string base64(const std::string& bytes) {
    // Base64 gives 4 characters for each 3 bytes begun, and EVP_EncodeBlock also writes a closing
    // NUL, hence the + 1. For 4 bytes that is 4 * 2 + 1 = 9; the returned length, 8, leaves the
    // NUL out, and the resize below drops it.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

// A file name need not be UTF-8, which JSON text must be: such a path is written with its bad
// bytes replaced, for people, and whole in base64 beside it ("output_bytes"), for scripts.
void add_exact_bytes(nlohmann::json& line) {
    for (const char* key : {"source", "output", "log"}) {
        const nlohmann::json& value = line[key];
        if (!value.is_string() || text::is_valid_utf8(value.get_ref<const std::string&>())) continue;
        line[std::string(key) + "_bytes"] = base64(value.get<std::string>());
    }
}

}  // namespace

std::string json_line(const sources::Source& source, const SourceOutcome& outcome, double seconds) {
    // Every key but "status" is set here, so a script finds the same keys whatever the outcome;
    // the branches below overwrite only what theirs knows.
    nlohmann::json line{{"source", source.text}, {"output", nullptr}, {"warnings", nlohmann::json::array()},
                        {"failure", nullptr},    {"log", nullptr},    {"seconds", seconds}};
    if (const auto* converted = std::get_if<Converted>(&outcome)) {
        line["status"] = "converted";
        line["output"] = path_or_null(converted->output);
        line["log"] = path_or_null(converted->log);
        for (const auto& warning : converted->warnings) line["warnings"].push_back(warning_text(warning));
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        line["status"] = "failed";
        line["failure"] = {{"kind", failure_word(failed->failure)}, {"message", failure_cause(*failed)}};
        line["log"] = path_or_null(failed->log);
    } else if (const auto* skipped = std::get_if<Skipped>(&outcome)) {
        line["status"] = "skipped";
        line["output"] = path_or_null(skipped->existing);
    } else if (const auto* stopped = std::get_if<Stopped>(&outcome)) {
        line["status"] = "stopped";
        line["output"] = path_or_null(stopped->kept_partial);
    } else if (const auto* planned = std::get_if<Planned>(&outcome)) {
        line["status"] = "planned";
        // A plan with nothing decided keeps the null output.
        if (planned->decided) line["output"] = path_or_null(planned->decided->output);
    }
    // Must come before the dump, which replaces bad bytes only in the text it returns: the check
    // needs the original bytes still in the object.
    add_exact_bytes(line);
    // An indent of -1 keeps the object on one line. The replace handler matters because the
    // default one throws on invalid UTF-8.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ConsoleReport::report_result(size_t index, const SourceOutcome& outcome) {
    if (options_.json) {
        // A source can end without having reported a stage; it then has no start time and its
        // seconds are 0.
        const auto started = started_.find(index);
        const std::chrono::duration<double> took = started == started_.end()
                                                       ? std::chrono::duration<double>{}
                                                       : std::chrono::steady_clock::now() - started->second;
        console::result(json_line(sources_[index], outcome, took.count()));
    } else if (const auto* converted = std::get_if<Converted>(&outcome)) {
        console::result(paths::absolute_form(converted->output).string());
    }
}

// One line per running source, naming it; the batch's figures on the line of the only one, or
// on a line of their own below several.
void ConsoleReport::redraw() {
    std::vector<std::string> lines;
    bool encoding = false;
    for (const auto& [index, line] : running_) {
        lines.push_back(line.figures.empty() ? line.status : line.status + " " + line.figures);
        // One source past its download is enough for the batch's figures to be shown; while all
        // are downloading, each line has only its own.
        encoding = encoding || !line.downloading;
    }
    const std::string figures = progress::describe(batch_.figures());
    if (encoding && !figures.empty()) {
        if (lines.size() == 1)
            lines.back() += " " + figures;
        else
            lines.push_back("All files: " + figures);
    }
    console::set_status_lines(lines);
}

void ConsoleReport::show_status(size_t index, const std::string& status) {
    // Takes the mutex itself, and std::mutex is not recursive, so a caller must not be holding it.
    std::lock_guard lock(mutex_);
    Line& line = running_[index];
    // A repeated status leaves the figures in place and, off a terminal, prints no second line.
    if (line.status == status) return;
    line.status = status;
    line.figures.clear();
    if (options_.terminal)
        redraw();
    else
        console::out(status);
}

// Borrows the first source's entry, so that source's next status replaces this text instead of
// adding a line.
void ConsoleReport::batch_waiting() { show_status(0, "Waiting for the previous job to stop..."); }

void ConsoleReport::stage_changed(size_t index, Stage stage, bool) {
    {
        std::lock_guard lock(mutex_);
        // Only the first stage sets the time, since try_emplace leaves an existing entry alone:
        // the seconds cover every stage, download included.
        started_.try_emplace(index, std::chrono::steady_clock::now());
        running_[index].downloading = stage == Stage::downloading;
        if (stage == Stage::converting) batch_.encoding(index, clock_());
    }
    // Verifying keeps the previous status on show. The lock above has been released by now because
    // show_status takes it again.
    if (stage != Stage::verifying)
        show_status(index, running_status(stage, sources_[index], index, sources_.size()));
}

void ConsoleReport::source_measured(size_t index, double seconds) {
    std::lock_guard lock(mutex_);
    batch_.measured(index, seconds);
}

void ConsoleReport::progress(size_t index, const Progress& progress) {
    std::lock_guard lock(mutex_);
    Line& line = running_[index];
    // Readings with media seconds count towards the batch even while the source is marked as
    // downloading.
    if (!line.downloading || progress.media_seconds) {
        batch_.advanced(index, clock_(), progress);
        tell_batch(index);
        return;
    }
    // A download's own figures.
    if (options_.terminal) {
        line.figures = progress::describe(progress);
        redraw();
        return;
    }
    // A log or a pipe gets a line at each tenth of the way, not a line per reading.
    const int tenths = progress.fraction ? static_cast<int>(*progress.fraction * 10) : 0;
    // A fraction of 0.37 gives 3, told only if 3 is above the last tenth told. A jump from 0.18 to
    // 0.52 prints one line, and neither 0 nor 10 gets one.
    if (tenths <= line.tenths_said || tenths >= 10) return;
    line.tenths_said = tenths;
    console::out(sources_[index].name() + ": " + progress::describe(progress));
}

// A log or a pipe gets a line at each tenth of the batch, naming the source whose reading
// passed it, not a line per reading.
void ConsoleReport::tell_batch(size_t index) {
    if (options_.terminal) {
        redraw();
        return;
    }
    const Progress figures = batch_.figures();
    const int tenths = figures.fraction ? static_cast<int>(*figures.fraction * 10) : 0;
    // The mark is shared by all sources, so whichever reading first takes the batch past a tenth
    // prints it, and a fraction that falls back prints nothing.
    if (tenths <= batch_tenths_said_ || tenths >= 10) return;
    batch_tenths_said_ = tenths;
    console::out(counted(sources_[index].name(), index, sources_.size()) + ": " +
                 progress::describe(figures));
}

namespace {

// A warning or a failure is told once, on its source's line, which follows at once; what the
// tools said on the way is in the source's log.
bool told_on_the_sources_line(const Said& said) {
    return std::holds_alternative<Warning>(said) || std::holds_alternative<Refused>(said) ||
           std::holds_alternative<ProbeFailed>(said) || std::holds_alternative<EncodeFailed>(said) ||
           std::holds_alternative<DownloadFailed>(said);
}

}  // namespace

void ConsoleReport::said(size_t, const Said& said) {
    if (told_on_the_sources_line(said)) return;
    console::say(weight_of(said), said_text(said));
}

void ConsoleReport::source_ended(size_t index, const SourceOutcome& outcome) {
    std::lock_guard lock(mutex_);
    batch_.ended(index, std::holds_alternative<Converted>(outcome), clock_());
    // Removed before the redraw, so the status line is gone when the outcome line is printed.
    running_.erase(index);
    if (options_.terminal) redraw();
    const std::string line = sources_[index].name() + ": " + outcome_line(outcome);
    if (std::holds_alternative<Failed>(outcome))
        console::err(line);
    else
        console::out(line);
    // Still under the lock, so another source's ending cannot come between this outcome line and
    // its result.
    report_result(index, outcome);
}

void ConsoleReport::batch_ended(const Summary& summary) {
    std::lock_guard lock(mutex_);
    running_.clear();
    if (options_.terminal) redraw();
    // Kept before the early return below, so a cancelled batch has a summary too.
    summary_ = summary;
    auto report = report_batch(summary, output_dir_);
    if (!report) {
        console::out("Conversion cancelled.");
        return;
    }
    // The outcome once, without what each source's line has told.
    if (report->succeeded)
        console::out(report->closing);
    else
        console::err(report->closing);
}

std::optional<Summary> ConsoleReport::summary() const {
    // Empty until batch_ended has run; the caller that works out the exit status counts an empty
    // summary as 1.
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace jobs

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "jobs/job_log.h"
#include "jobs/progress.h"
#include "media/downloader.h"
#include "media/ffmpeg_command.h"
#include "media/fingerprint.h"
#include "media/media_info.h"
#include "media/naming.h"
#include "media/output_file.h"
#include "media/output_size.h"
#include "media/plan.h"
#include "media/tool_runner.h"
#include "media/verify.h"

namespace pipeline {

namespace fs = std::filesystem;

namespace {

// What every stage of one source shares.
struct Context {
    const sources::Source& source;
    const jobs::Settings& settings;
    jobs::SourceReport& report;
    std::stop_token stop;
    job_log::JobLog& log;
};

// A stage gives its value, or how the source ended instead.
template <typename T>
using Staged = std::variant<T, jobs::SourceOutcome>;

// The log's last lines, or none when it cannot be read: the failure is what matters then.
std::vector<std::string> tail_of(const job_log::JobLog& log) {
    if (log.path().empty()) return {};
    try {
        return log.tail();
    } catch (const std::system_error&) {
        return {};
    }
}

jobs::SourceOutcome failed(const Context& context, media::Failure failure) {
    if (failure.kind == media::FailureKind::cancelled) return jobs::Stopped{};
    return jobs::Failed{std::move(failure), context.log.path(), tail_of(context.log)};
}

// A failure that no program logged: on the console and in the source's log, for the box.
jobs::SourceOutcome refuse(const Context& context, media::Failure failure) {
    console::err(failure.message);
    context.log.append(failure.message + "\n");
    return failed(context, std::move(failure));
}

// Only regular files are converted: a FIFO would hold ffprobe for ever, a folder or a device is
// no video. A missing file is left to ffprobe, which says so.
std::optional<media::Failure> not_a_regular_file(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    return media::Failure{media::FailureKind::unreadable_source,
                          "Error: '" + path.string() + "' is not a regular file."};
}

Staged<fs::path> fetch(Context& context) {
    if (context.source.kind == sources::Source::Kind::file) return fs::path(context.source.text);
    context.report.stage(jobs::Stage::downloading, true);
    progress::DownloadFigures figures;
    auto fetched = downloader::fetch(context.source.text, context.settings.output_dir,
                                     context.settings.cookies_from_browser, context.settings.keep_hdr,
                                     context.stop, [&](double percent) {
                                         if (auto changed = figures.update(percent))
                                             context.report.progress(*changed);
                                     });
    context.log.append(fetched.tool_output);
    if (context.stop.stop_requested()) return jobs::Stopped{};
    if (fetched.failure) return failed(context, *fetched.failure);
    return *fetched.path;
}

// A probe that gave nothing: its line, what ffprobe said, and that the source is given up. The
// log, which holds what ffprobe said, ends in the probe's line, so that the cause shown of it
// is ffprobe's.
jobs::SourceOutcome unprobed(const Context& context, const media::Probed& probed, media::Failure failure) {
    console::err(failure.message);
    if (auto said = media::stderr_line(probed)) console::err(*said);
    console::err(plan::NO_VIDEO);
    context.log.append(failure.message + "\n");
    return failed(context, std::move(failure));
}

Staged<media::MediaInfo> analyse(Context& context, const fs::path& input) {
    context.report.stage(jobs::Stage::analysing, false);
    console::out("Analyzing input file: " + input.string());
    if (auto why = not_a_regular_file(input)) return refuse(context, *why);
    auto probed = media::probe(input, context.stop);
    context.log.append(probed.tool_output);
    if (context.stop.stop_requested()) return jobs::Stopped{};
    if (auto* failure = std::get_if<media::Failure>(&probed.result)) {
        // ffprobe's own words say why; the kind says it to a script.
        if (failure->kind == media::FailureKind::tool_failed && !paths::exists(input))
            failure->kind = media::FailureKind::missing_source;
        return unprobed(context, probed, *failure);
    }
    if (auto said = media::stderr_line(probed)) console::err(*said);
    auto info = std::get<media::MediaInfo>(std::move(probed.result));
    if (!info.duration && !info.no_duration_why.empty())
        console::err("Error getting video duration: " + info.no_duration_why);
    return info;
}

// Encoders a caller named replace the plan's; the default ones leave its choice standing.
void use_named_codecs(plan::Plan& decisions, const jobs::Codecs& codecs) {
    const jobs::Codecs defaults;
    if (codecs.video != defaults.video) decisions.video_codec = codecs.video;
    if (codecs.audio != defaults.audio) decisions.audio_codec = codecs.audio;
}

plan::Request request_of(const jobs::Settings& settings) {
    return {.quality = settings.quality, .keep_hdr = settings.keep_hdr};
}

// The refusal of a file without video, with what it holds instead.
media::Failure refusal_of(media::Failure failure, const media::MediaInfo& info, const fs::path& input) {
    if (auto instead = plan::what_it_holds_instead(info, input.filename().string()))
        failure.message += "\n" + *instead;
    return failure;
}

// A file found in a subfolder goes to the same subfolder under the output folder.
fs::path output_folder(const sources::Source& source, const jobs::Settings& settings) {
    return settings.output_dir / source.subfolder;
}

// The output's name before any counter: what reserve() tries first.
fs::path first_output_name(const fs::path& input, const sources::Source& source,
                           const jobs::Settings& settings) {
    return naming::output_path(input, output_folder(source, settings), settings.naming);
}

Staged<plan::Plan> decide(Context& context, const media::MediaInfo& info, const fs::path& input) {
    auto decided = plan::plan(info, request_of(context.settings));
    if (auto* refusal = std::get_if<media::Failure>(&decided))
        return refuse(context, refusal_of(*refusal, info, input));
    auto decisions = std::get<plan::Plan>(std::move(decided));
    use_named_codecs(decisions, context.settings.codecs);
    // Refused before anything is written: an output the folder cannot take.
    if (decisions.estimated_bytes)
        if (auto problem =
                output_size::space_problem(context.settings.output_dir, *decisions.estimated_bytes))
            return refuse(context, {media::FailureKind::no_space, *problem});
    return decisions;
}

// The line for each later name tried when the first is taken.
output_file::OutputFile::OnStep warn_of_each_step(const fs::path& first) {
    return [first](const fs::path& next) {
        console::err("Warning: Output file '" + first.string() + "' already exists. Trying '" +
                     next.string() + "'.");
    };
}

Staged<output_file::OutputFile> reserve_output(Context& context, const fs::path& input) {
    const fs::path first = first_output_name(input, context.source, context.settings);
    try {
        if (!context.source.subfolder.empty()) fs::create_directories(first.parent_path());
        return output_file::OutputFile::reserve(first, context.settings.naming, warn_of_each_step(first));
    } catch (const std::exception& e) {
        return refuse(context, {media::FailureKind::cannot_write,
                                std::string("Error: Cannot write the output: ") + e.what()});
    }
}

void print_notes(const plan::Plan& decisions) {
    for (const auto& note : decisions.notes) {
        if (note.kind == plan::Note::Kind::warning)
            console::err(note.text);
        else
            console::out(note.text);
    }
}

// Decoding trouble that ffmpeg reports while it goes on: the output may lack part of the source.
bool shows_damage(const std::string& line) {
    for (const char* sign :
         {"Error while decoding", "corrupt input packet", "corrupt decoded frame", "partial file"})
        if (line.find(sign) != std::string::npos) return true;
    return false;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// What the encode itself saw: how far the output got, and how often ffmpeg met damaged data.
// Counted as the lines go by, so the warning never depends on a log that could be read.
struct EncodeWatch {
    std::optional<double> output_seconds;
    long long decoding_errors = 0;
};

// How long the output lasts, by the encoder's own figures, when that is clearly shorter than
// the source.
std::optional<double> short_output_seconds(const EncodeWatch& watch, const plan::Plan& decisions) {
    const auto& source_seconds = decisions.expected_duration;
    if (!watch.output_seconds || !source_seconds || !(*source_seconds > 0)) return std::nullopt;
    // ffmpeg reports where the last frame starts; the output lasts one frame more.
    const double output_seconds = *watch.output_seconds + decisions.frame_duration;
    if (output_seconds >= 0.9 * *source_seconds) return std::nullopt;
    return output_seconds;
}

// A warning that says what was wrong: an output clearly shorter than the source, decoding errors,
// or both.
std::optional<std::string> damage_warning(const EncodeWatch& watch, const plan::Plan& decisions) {
    const auto short_seconds = short_output_seconds(watch, decisions);
    if (!short_seconds && watch.decoding_errors == 0) return std::nullopt;
    std::string errors = "FFmpeg met " + std::to_string(watch.decoding_errors) + " decoding error" +
                         (watch.decoding_errors == 1 ? "" : "s");
    std::string line = "Warning: The source may be damaged: ";
    if (!short_seconds) return line + errors + ", so the converted file may show glitches.";
    line += "the converted file lasts " + seconds_text(*short_seconds) + " of the source's " +
            seconds_text(*decisions.expected_duration);
    if (watch.decoding_errors > 0) line += ", and " + errors;
    return line + ".";
}

struct Encoded {
    tool_runner::RunResult run;
    EncodeWatch watch;
};

Encoded encode(Context& context, const plan::Plan& decisions, const fs::path& input,
               const output_file::OutputFile& output) {
    const bool measurable = decisions.expected_duration && *decisions.expected_duration > 0;
    context.report.stage(jobs::Stage::converting, measurable);
    progress::ProgressParser parser;
    progress::EncodeFigures figures(decisions.expected_duration);
    const auto started = std::chrono::steady_clock::now();
    EncodeWatch watch;
    auto on_progress_line = [&](const std::string& line) {
        auto reading = parser.feed(line);
        if (!reading) return;
        if (reading->seconds) watch.output_seconds = reading->seconds;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        context.report.progress(figures.update(elapsed.count(), *reading));
    };
    auto on_log_line = [&](const std::string& line) {
        context.log.append(line + "\n");
        if (shows_damage(line)) ++watch.decoding_errors;
    };
    tool_runner::Output streams{.on_stdout_line = on_progress_line,
                                .keep_stdout = false,
                                .on_stderr_line = on_log_line,
                                .keep_stderr = false};
    auto run =
        tool_runner::run(media::ffmpeg_command(decisions, {input, output.partial()}), streams, context.stop);
    return {std::move(run), watch};
}

// After a stop: what ffmpeg wrote is kept under a name of its own, never the finished one.
jobs::SourceOutcome keep_what_was_written(output_file::OutputFile& output) {
    const fs::path partial = output.partial();
    try {
        auto kept = output.keep_partial();
        if (kept) console::out("Stopped: the part converted so far is kept as '" + kept->string() + "'");
        return jobs::Stopped{kept};
    } catch (const std::system_error&) {
        console::err("Warning: The part converted before the stop stays in '" + partial.string() + "'.");
        return jobs::Stopped{partial};
    }
}

// Where ffmpeg's own words are: the log and its last lines, or why they cannot be shown. A job
// without a log names none.
void print_log_tail(const job_log::JobLog& log) {
    if (!log.path().empty()) console::err("Check " + log.path().string() + " for details.");
    std::vector<std::string> tail;
    try {
        tail = log.tail();
    } catch (const std::system_error& e) {
        console::err(std::string("Could not read FFmpeg log file: ") + e.what());
        return;
    }
    console::err("Last " + std::to_string(job_log::LOG_TAIL_LINES) + " lines of FFmpeg log:");
    for (const auto& line : tail) console::err(text::strip(line));
}

jobs::SourceOutcome encode_failure(Context& context, const tool_runner::RunResult& run) {
    if (run.status == tool_runner::RunResult::Status::not_found)
        return refuse(context,
                      {media::FailureKind::missing_tool,
                       "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH."});
    console::err("Error during FFmpeg conversion: " + run.describe());
    print_log_tail(context.log);
    return failed(context, {media::FailureKind::conversion_failed,
                            "Error during FFmpeg conversion: " + run.describe()});
}

// Editors sort a card's clips by their files' dates: the output keeps its source's. A date that
// cannot be set costs the output nothing else.
void take_the_sources_date(const fs::path& source, const fs::path& written) {
    struct stat info;
    if (::stat(source.c_str(), &info) != 0) return;
    const timespec times[2] = {{0, UTIME_NOW}, info.st_mtim};
    if (::utimensat(AT_FDCWD, written.c_str(), times, 0) != 0)
        console::err("Warning: The output keeps today's date: " + std::string(std::strerror(errno)) + ".");
}

// An output that an earlier run made from this very source, under its first name or a
// numbered one.
std::optional<fs::path> earlier_output(Context& context, const fs::path& input, const std::string& print) {
    for (const auto& name : output_file::taken_names(
             first_output_name(input, context.source, context.settings), context.settings.naming))
        if (media::format_tag(name, fingerprint::TAG, context.stop) == print) return name;
    return std::nullopt;
}

// With --skip-existing: the outcome of a source an earlier run converted, or nothing.
std::optional<jobs::SourceOutcome> converted_before(Context& context, const fs::path& input,
                                                    const std::string& print) {
    if (!context.settings.skip_existing || print.empty()) return std::nullopt;
    auto existing = earlier_output(context, input, print);
    if (!existing) return std::nullopt;
    console::out("Skipping '" + input.string() + "': already converted as '" + existing->string() + "'.");
    return jobs::Skipped{*existing};
}

// The written file is checked, then given its finished name: a file ffprobe cannot read, or
// without video, fails and its part goes with the OutputFile.
jobs::SourceOutcome finish(Context& context, const fs::path& input, const plan::Plan& decisions,
                           const EncodeWatch& watch, output_file::OutputFile& output) {
    context.report.stage(jobs::Stage::verifying, false);
    // The damage warning already says how short an output is; one line for one fault.
    const bool said_short = short_output_seconds(watch, decisions).has_value();
    auto verdict = media::examine(output.partial(), decisions, context.stop, !said_short);
    // A stop while checking leaves the whole file unchecked, not unconverted.
    if (verdict.failure && verdict.failure->kind != media::FailureKind::cancelled)
        return refuse(context, *verdict.failure);
    take_the_sources_date(input, output.partial());
    try {
        output.commit(warn_of_each_step(output.path()));
    } catch (const std::system_error& e) {
        return refuse(context, {media::FailureKind::cannot_write,
                                std::string("Error: Cannot give the output its name: ") + e.what()});
    }
    jobs::Converted converted{output.path(), {}};
    if (auto warning = damage_warning(watch, decisions)) converted.warnings.push_back(*warning);
    for (auto& warning : verdict.warnings) converted.warnings.push_back(std::move(warning));
    for (const auto& warning : converted.warnings) console::err(warning);
    return converted;
}

jobs::SourceOutcome convert_file(Context& context, const fs::path& input) {
    const std::string print = fingerprint::of_file(input).value_or("");
    if (auto skipped = converted_before(context, input, print)) return std::move(*skipped);
    auto analysed = analyse(context, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&analysed)) return std::move(*outcome);
    const auto& info = std::get<media::MediaInfo>(analysed);

    auto decided = decide(context, info, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&decided)) return std::move(*outcome);
    auto& decisions = std::get<plan::Plan>(decided);
    decisions.source_fingerprint = print;

    auto reserved = reserve_output(context, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&reserved)) return std::move(*outcome);
    auto& output = std::get<output_file::OutputFile>(reserved);

    console::out("Converting '" + input.string() + "' to '" + output.path().string() + "'");
    // The plan's notes include the warning of a source without sound.
    print_notes(decisions);

    auto encoded = encode(context, decisions, input, output);
    if (encoded.run.status == tool_runner::RunResult::Status::cancelled) return keep_what_was_written(output);
    if (!encoded.run.succeeded()) return encode_failure(context, encoded.run);
    return finish(context, input, decisions, encoded.watch, output);
}

}  // namespace

Preview preview_source(const sources::Source& source, const jobs::Settings& settings, std::stop_token stop) {
    const fs::path input = source.text;
    Preview preview{output_file::first_free_name(first_output_name(input, source, settings), settings.naming),
                    std::nullopt, media::Failure{}};
    if (auto why = not_a_regular_file(input)) {
        preview.decided = *why;
        return preview;
    }
    auto probed = media::probe(input, stop);
    if (auto* failure = std::get_if<media::Failure>(&probed.result)) {
        preview.decided = *failure;
        return preview;
    }
    preview.info = std::get<media::MediaInfo>(std::move(probed.result));
    auto decided = plan::plan(*preview.info, request_of(settings));
    if (auto* refusal = std::get_if<media::Failure>(&decided)) {
        preview.decided = refusal_of(*refusal, *preview.info, input);
        return preview;
    }
    use_named_codecs(std::get<plan::Plan>(decided), settings.codecs);
    preview.decided = std::move(decided);
    return preview;
}

jobs::SourceOutcome convert_source(const sources::Source& source, const jobs::Settings& settings,
                                   jobs::SourceReport& report, std::stop_token stop) {
    auto log = job_log::JobLog::create(source.name());
    Context context{source, settings, report, stop, log};
    auto fetched = fetch(context);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&fetched)) return std::move(*outcome);
    return convert_file(context, std::get<fs::path>(fetched));
}

}  // namespace pipeline

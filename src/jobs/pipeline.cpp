// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <numeric>
#include <optional>
#include <variant>

#include "base/paths.h"
#include "base/text.h"
#include "jobs/job_log.h"
#include "jobs/progress.h"
#include "jobs/skipping.h"
#include "media/downloader.h"
#include "media/ffmpeg_command.h"
#include "media/fingerprint.h"
#include "media/known_causes.h"
#include "media/media_info.h"
#include "media/naming.h"
#include "media/output_file.h"
#include "media/output_size.h"
#include "media/plan.h"
#include "media/space_claims.h"
#include "media/tool_runner.h"
#include "media/verify.h"

namespace jobs {

naming::Naming naming_of(const Settings& settings) {
    return settings.naming.value_or(naming::for_target(settings.target));
}

fingerprint::Asked asked_of(const Settings& settings) {
    return {.quality = settings.quality,
            .keep_hdr = settings.keep_hdr,
            .target = settings.target,
            .max_height = settings.max_height,
            .keep_channels = settings.keep_channels};
}

}  // namespace jobs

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
    return jobs::Failed{std::move(failure), context.log.path(), tail_of(context.log), {}};
}

// A failure that no program logged: told, and in the source's log for the box.
jobs::SourceOutcome refuse(const Context& context, media::Failure failure) {
    context.report.said(jobs::Refused{failure.message});
    context.log.append(failure.message + "\n");
    return failed(context, std::move(failure));
}

Staged<fs::path> fetch(Context& context) {
    if (context.source.kind == sources::Source::Kind::file) return fs::path(context.source.text);
    // Nothing is known of an address before its download.
    if (context.settings.plan_only) return jobs::Planned{};
    context.report.stage(jobs::Stage::downloading, true);
    progress::DownloadFigures figures;
    auto fetched = downloader::fetch(context.source.text, context.settings.output_dir,
                                     context.settings.cookies_from_browser, context.settings.keep_hdr,
                                     context.stop, [&](double percent) {
                                         if (auto changed = figures.update(percent))
                                             context.report.progress(*changed);
                                     });
    for (const auto& said : jobs::said_of(fetched)) context.report.said(said);
    context.log.append(fetched.tool_output);
    if (context.stop.stop_requested()) return jobs::Stopped{};
    if (fetched.failure) return failed(context, *fetched.failure);
    return *fetched.path;
}

// A probe that gave nothing: its line, what ffprobe said, and that the source is given up. The
// log, which holds what ffprobe said, ends in the probe's line, so that the cause shown of it
// is ffprobe's.
jobs::SourceOutcome unprobed(const Context& context, const media::Probed& probed, media::Failure failure) {
    context.report.said(jobs::ProbeFailed{failure.message, media::stderr_line(probed)});
    context.log.append(failure.message + "\n");
    return failed(context, std::move(failure));
}

Staged<media::MediaInfo> analyse(Context& context, const fs::path& input) {
    context.report.stage(jobs::Stage::analysing, false);
    context.report.said(jobs::AnalysisStarted{input});
    if (auto why = media::cannot_be_read(input)) return refuse(context, *why);
    auto probed = media::probe(input, context.stop);
    context.log.append(probed.libraries_failed);
    context.log.append(probed.tool_output);
    context.log.append(probed.failed_command);
    if (context.stop.stop_requested()) return jobs::Stopped{};
    if (auto* failure = std::get_if<media::Failure>(&probed.result)) {
        // ffprobe's own words say why; the kind says it to a script.
        if (failure->kind == media::FailureKind::tool_failed && !paths::exists(input))
            failure->kind = media::FailureKind::missing_source;
        return unprobed(context, probed, *failure);
    }
    if (auto said = media::stderr_line(probed)) context.report.said(jobs::ProbeSaid{*said});
    auto info = std::get<media::MediaInfo>(std::move(probed.result));
    if (!info.duration && !info.no_duration_why.empty())
        context.report.said(jobs::NoDuration{info.no_duration_why});
    return info;
}

// Encoders a caller named replace the plan's; the default ones leave its choice standing.
void use_named_codecs(plan::Plan& decisions, const jobs::Codecs& codecs) {
    const jobs::Codecs defaults;
    if (codecs.video != defaults.video) decisions.video_codec = codecs.video;
    if (codecs.audio != defaults.audio) decisions.audio_codec = codecs.audio;
}

plan::Request request_of(const jobs::Settings& settings) {
    return {.quality = settings.quality,
            .keep_hdr = settings.keep_hdr,
            .target = settings.target,
            .max_height = settings.max_height,
            .keep_channels = settings.keep_channels};
}

// The refusal of a file without video, with what it holds instead.
media::Failure refusal_of(media::Failure failure, const media::MediaInfo& info, const fs::path& input) {
    if (auto instead = plan::what_it_holds_instead(info, input.filename().string()))
        failure.message += "\n" + *instead;
    return failure;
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

// With --skip-existing: the outcome of a source an earlier run converted or another run is
// converting, or nothing.
std::optional<jobs::SourceOutcome> converted_before(Context& context, const fs::path& input,
                                                    const std::string& print) {
    auto skipped = skipping::skipped(context.source, input, context.settings, print,
                                     skipping::Reading::as_a_run, context.stop);
    if (!skipped) return std::nullopt;
    if (skipped->why == jobs::Skipped::Why::being_converted)
        context.report.said(jobs::BeingConverted{input, skipped->existing});
    else
        context.report.said(jobs::AlreadyConverted{input, skipped->existing});
    return *skipped;
}

// The output's room in its folder, held until the job ends. The conversions running beside it
// will still write what they have not yet written, so that is not free: an output that fits
// only once they are done waits for them, and then fits or fails as it would have after them.
Staged<space_claims::Claim> hold_room(Context& context, const plan::Plan& decisions) {
    const fs::path& folder = context.settings.output_dir;
    const std::uint64_t bytes = decisions.estimated_bytes.value_or(0);
    auto claimed = space_claims::Ledger::shared().claim(
        folder, bytes, context.stop, [&](const space_claims::Waiting& waiting) {
            context.report.said(jobs::WaitingForRoom{folder, waiting.needed, waiting.free, waiting.held});
        });
    if (auto* claim = std::get_if<space_claims::Claim>(&claimed)) return std::move(*claim);
    if (std::holds_alternative<space_claims::Stopped>(claimed)) return jobs::Stopped{};
    return refuse(context, {media::FailureKind::no_space,
                            output_size::not_enough_space(folder, bytes,
                                                          std::get<space_claims::NoRoom>(claimed).free)});
}

// Tells of each later name tried when the first is taken: the one found taken, then the next.
output_file::OutputFile::OnStep tell_each_step(const Context& context, const fs::path& first) {
    return [&context, taken = first](const fs::path& next) mutable {
        context.report.said(jobs::NameTaken{taken, next});
        taken = next;
    };
}

// The source's fingerprint goes beside the ".part", for another run to know it by. What was
// looked at before the analysis is looked at again in the folder's turn, right before the name
// is taken: another run may have taken this source meanwhile.
Staged<output_file::OutputFile> reserve_output(Context& context, const fs::path& input,
                                               const std::string& print) {
    const fs::path first = skipping::first_output_name(input, context.source, context.settings);
    try {
        if (!context.source.subfolder.empty()) fs::create_directories(first.parent_path());
        std::optional<jobs::SourceOutcome> skipped;
        auto output = output_file::OutputFile::reserve_for(
            first, print,
            [&] {
                skipped = converted_before(context, input, print);
                return !skipped;
            },
            tell_each_step(context, first), {context.settings.sources_in_use, context.stop});
        if (!output) {
            if (skipped) return std::move(*skipped);
            return jobs::Stopped{};
        }
        for (const auto& part : output->removed_leftovers())
            context.report.said(jobs::LeftoverRemoved{jobs::LeftoverRemoved::Kind::partial_file, part});
        return std::move(*output);
    } catch (const std::exception& e) {
        return refuse(context, {media::FailureKind::cannot_write,
                                std::string("Error: Cannot write the output: ") + e.what()});
    }
}

// Decoding trouble that ffmpeg reports while it goes on: the output may lack part of the source.
bool shows_damage(const std::string& line) {
    for (const char* sign :
         {"Error while decoding", "corrupt input packet", "corrupt decoded frame", "partial file"})
        if (line.find(sign) != std::string::npos) return true;
    return false;
}

// What the encode itself saw: how far the output got, how often ffmpeg met damaged data, and
// its last lines, where it says why it failed. Kept as the lines go by, so neither the warning
// nor the cause depends on a log that could be written, or on how much of it is kept.
struct EncodeWatch {
    std::optional<double> output_seconds;
    long long decoding_errors = 0;
    std::deque<std::string> last_lines;  // as the log's tail gives them, each with its line feed
    // A drive that took no more, which ffmpeg says long before its last lines.
    std::optional<known_causes::Cause> output_refused;
};

// A line that ffmpeg never ended shows no more than this.
const size_t LONGEST_LAST_LINE = 4096;

void remember_last(std::deque<std::string>& last_lines, const std::string& line) {
    last_lines.push_back(text::cut_between_characters(text::valid_utf8_or_replaced(line), LONGEST_LAST_LINE) +
                         "\n");
    if (last_lines.size() > job_log::LOG_TAIL_LINES) last_lines.pop_front();
}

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

// What was wrong, when anything was: an output clearly shorter than the source, decoding
// errors, or both.
std::optional<jobs::SourceDamaged> damage_of(const EncodeWatch& watch, const plan::Plan& decisions) {
    const auto short_seconds = short_output_seconds(watch, decisions);
    if (!short_seconds && watch.decoding_errors == 0) return std::nullopt;
    jobs::SourceDamaged damage{std::nullopt, watch.decoding_errors};
    if (short_seconds) damage.shorter = {*short_seconds, *decisions.expected_duration};
    return damage;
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
        if (!watch.output_refused) watch.output_refused = known_causes::output_refused(line);
        remember_last(watch.last_lines, line);
    };
    tool_runner::Output streams{.on_stdout_line = on_progress_line,
                                .keep_stdout = false,
                                .on_stderr_line = on_log_line,
                                .keep_stderr = false};
    const auto command = media::ffmpeg_command(decisions, {input, output.partial()});
    // As it runs, quoted so that it can be pasted into a shell.
    context.log.append_heading("FFmpeg command: " + tool_runner::describe_command(command) + "\n");
    auto run = tool_runner::run(command, streams, context.stop);
    return {std::move(run), watch};
}

// After a stop: what ffmpeg wrote is kept under a name of its own, never the finished one.
jobs::SourceOutcome keep_what_was_written(const Context& context, output_file::OutputFile& output) {
    const fs::path partial = output.partial();
    try {
        auto kept = output.keep_partial();
        if (kept) context.report.said(jobs::PartKept{*kept});
        return jobs::Stopped{kept};
    } catch (const std::system_error&) {
        context.report.said(jobs::PartLeft{partial});
        return jobs::Stopped{partial};
    }
}

// ffmpeg's own words are in the log: its last lines, or why they cannot be read.
jobs::EncodeFailed encode_failed(const Context& context, const tool_runner::RunResult& run) {
    jobs::EncodeFailed said{run.describe(), context.log.path(), {}, std::nullopt};
    try {
        said.tail = context.log.tail();
    } catch (const std::system_error& e) {
        said.unreadable_tail = e.what();
    }
    return said;
}

jobs::SourceOutcome encode_failure(Context& context, const Encoded& encoded) {
    const auto& run = encoded.run;
    if (run.status == tool_runner::RunResult::Status::not_found)
        return refuse(context,
                      {media::FailureKind::missing_tool,
                       "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.",
                       0,
                       {},
                       media::Tool::ffmpeg});
    if (run.status == tool_runner::RunResult::Status::failed_to_start)
        return refuse(context, {media::FailureKind::missing_tool,
                                tool_runner::cannot_start_line("FFmpeg", run),
                                run.start_error.value(),
                                {},
                                media::Tool::ffmpeg});
    const auto& ffmpeg_said = encoded.watch.last_lines;
    if (auto line = tool_runner::library_refused(
            run, std::accumulate(ffmpeg_said.begin(), ffmpeg_said.end(), std::string())))
        return refuse(context, {media::FailureKind::missing_tool,
                                "Error: FFmpeg's libraries cannot be loaded: " + *line,
                                0,
                                {},
                                media::Tool::ffmpeg_libraries});
    // Killed, ffmpeg says nothing of why: its log's last line, whatever it was, would pass for
    // the cause. Ours goes there, and is the cause.
    std::optional<std::string> cause;
    if (run.status == tool_runner::RunResult::Status::signalled && run.signal) {
        cause = "FFmpeg was ended by signal " + tool_runner::signal_name(*run.signal);
        if (const size_t open = cause->find('('); open != std::string::npos && open + 1 < cause->size())
            (*cause)[open + 1] =
                static_cast<char>(std::tolower(static_cast<unsigned char>((*cause)[open + 1])));
        context.log.append(*cause + "\n");
    }
    auto said = encode_failed(context, run);
    context.report.said(said);
    // The cause is read from what ffmpeg said last, not from the log, which may have been cut
    // or refused by a full disk.
    auto last_lines = encoded.watch.last_lines;
    if (cause) remember_last(last_lines, *cause);
    media::Failure failure{media::FailureKind::conversion_failed,
                           "Error during FFmpeg conversion: " + said.how};
    if (const auto& refused = encoded.watch.output_refused)
        failure = {refused->kind, "Error: Cannot write the output in '" +
                                      context.settings.output_dir.string() + "': " + refused->words + "."};
    return jobs::Failed{std::move(failure), said.log, {last_lines.begin(), last_lines.end()}, cause};
}

// Editors sort a card's clips by their files' dates: the output keeps its source's. A date that
// cannot be set costs the output nothing else; the errno of one that could not, if any.
std::optional<int> take_the_sources_date(const fs::path& source, const fs::path& written) {
    struct stat info;
    if (::stat(source.c_str(), &info) != 0) return std::nullopt;
    const timespec times[2] = {{0, UTIME_NOW}, info.st_mtim};
    if (::utimensat(AT_FDCWD, written.c_str(), times, 0) != 0) return errno;
    return std::nullopt;
}

// What tells a file that is still being written: its size and its last change.
struct FileState {
    off_t size = 0;
    timespec changed{};
    bool operator==(const FileState& other) const {
        return size == other.size && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileState> state_of(const fs::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileState{info.st_size, info.st_mtim};
}

// The written file is checked, then given its finished name: a file ffprobe cannot read, or
// without video, fails and its part goes with the OutputFile.
jobs::SourceOutcome finish(Context& context, const fs::path& input, const plan::Plan& decisions,
                           const EncodeWatch& watch, output_file::OutputFile& output,
                           const std::optional<FileState>& source_at_start) {
    context.report.stage(jobs::Stage::verifying, false);
    // A source still being written lasts longer than its probe said: its length tells nothing.
    const bool grew = source_at_start && state_of(input) != source_at_start;
    // The damage warning already says how short an output is; one line for one fault.
    const bool said_short = short_output_seconds(watch, decisions).has_value();
    auto verdict = media::examine(output.partial(), decisions, context.stop, !said_short && !grew);
    // A stop while checking leaves the whole file unchecked, not unconverted.
    if (verdict.failure && verdict.failure->kind != media::FailureKind::cancelled)
        return refuse(context, *verdict.failure);
    if (auto error = take_the_sources_date(input, output.partial()))
        context.report.said(jobs::DateNotKept{*error});
    try {
        output.commit(tell_each_step(context, output.path()));
    } catch (const std::system_error& e) {
        return refuse(context, {media::FailureKind::cannot_write,
                                std::string("Error: Cannot give the output its name: ") + e.what()});
    }
    jobs::Converted converted{output.path(), {}, context.log.path()};
    if (grew) converted.warnings.emplace_back(std::in_place_type<jobs::SourceGrew>);
    if (auto damage = damage_of(watch, decisions)) converted.warnings.push_back(*damage);
    for (auto& line : verdict.warnings)
        converted.warnings.push_back(jobs::WrittenFileDiffers{std::move(line)});
    for (const auto& warning : converted.warnings) context.report.said(warning);
    return converted;
}

// What a run knows of a file before it writes anything.
struct Analysed {
    media::MediaInfo info;
    plan::Plan plan;
};

Staged<Analysed> analyse_and_decide(Context& context, const fs::path& input) {
    auto analysed = analyse(context, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&analysed)) return std::move(*outcome);
    auto& info = std::get<media::MediaInfo>(analysed);
    auto decided = decide(context, info, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&decided)) return std::move(*outcome);
    return Analysed{std::move(info), std::get<plan::Plan>(std::move(decided))};
}

// A dry run ends at the plan, with the name the output would take now; nothing is reserved.
jobs::SourceOutcome plan_file(Context& context, const fs::path& input) {
    auto analysed = analyse_and_decide(context, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&analysed)) return std::move(*outcome);
    auto& [info, decisions] = std::get<Analysed>(analysed);
    const fs::path output =
        output_file::first_free_name(skipping::first_output_name(input, context.source, context.settings));
    return jobs::Planned{jobs::Planned::Decided{output, std::move(info), std::move(decisions)}};
}

jobs::SourceOutcome convert_file(Context& context, const fs::path& input) {
    // A dry run skips what a run would: reading the earlier outputs' tags costs next to nothing.
    const bool needs_print = !context.settings.plan_only || context.settings.skip_existing;
    const std::string print = needs_print ? skipping::print_of(input, context.settings, context.stop) : "";
    if (auto skipped = converted_before(context, input, print)) return std::move(*skipped);
    if (context.settings.plan_only) return plan_file(context, input);
    const auto source_at_start = state_of(input);
    auto analysed = analyse_and_decide(context, input);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&analysed)) return std::move(*outcome);
    auto& decisions = std::get<Analysed>(analysed).plan;
    decisions.source_fingerprint = fingerprint::as_made(print, decisions.hdr != plan::Hdr::none);
    if (decisions.expected_duration && *decisions.expected_duration > 0)
        context.report.measured(*decisions.expected_duration);

    auto room = hold_room(context, decisions);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&room)) return std::move(*outcome);
    auto reserved = reserve_output(context, input, decisions.source_fingerprint);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&reserved)) return std::move(*outcome);
    auto& output = std::get<output_file::OutputFile>(reserved);
    std::get<space_claims::Claim>(room).written_to(output.partial());

    context.report.said(jobs::ConversionStarted{input, output.path()});
    // The plan's notes include the warning of a source without sound.
    for (const auto& note : decisions.notes) context.report.said(jobs::PlanNote{note});

    auto encoded = encode(context, decisions, input, output);
    if (encoded.run.status == tool_runner::RunResult::Status::cancelled)
        return keep_what_was_written(context, output);
    if (!encoded.run.succeeded()) return encode_failure(context, encoded);
    return finish(context, input, decisions, encoded.watch, output, source_at_start);
}

// The log's head: what it is of, and with which settings.
std::string log_header(const sources::Source& source, const jobs::Settings& settings) {
    std::vector<std::pair<std::string, std::string>> facts = {
        {"Source", source.text},
        {"Output folder", paths::absolute_form(settings.output_dir).string()},
        {"Level", media::quality_name(settings.quality)},
        {"Keep HDR", settings.keep_hdr ? "yes" : "no"},
        {"For", media::target_name(settings.target)},
        {"Size", settings.max_height ? "at most " + std::to_string(*settings.max_height) + " high"
                                     : "as the source"}};
    if (settings.target == media::Target::sharing)
        facts.emplace_back("Keep channels", settings.keep_channels ? "yes" : "no");
    if (source.kind == sources::Source::Kind::address)
        facts.emplace_back("Cookies from browser", settings.cookies_from_browser);
    return job_log::header(facts);
}

jobs::SourceOutcome convert_and_log(Context& context) {
    auto fetched = fetch(context);
    if (auto* outcome = std::get_if<jobs::SourceOutcome>(&fetched)) return std::move(*outcome);
    return convert_file(context, std::get<fs::path>(fetched));
}

}  // namespace

jobs::SourceOutcome convert_source(const sources::Source& source, const jobs::Settings& settings,
                                   jobs::SourceReport& report, std::stop_token stop) {
    auto log = settings.plan_only ? job_log::JobLog::none() : job_log::JobLog::create(source.name());
    log.append_heading(log_header(source, settings));
    Context context{source, settings, report, stop, log};
    auto outcome = convert_and_log(context);
    // A source converted before leaves no trace of this run.
    if (std::holds_alternative<jobs::Skipped>(outcome)) log.discard();
    return outcome;
}

}  // namespace pipeline

// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/converter.h"

#include <stdexcept>

#include "base/console.h"
#include "entries/run_tool.h"
#include "jobs/pipeline.h"
#include "jobs/said_text.h"
#include "media/quality.h"

namespace converter {

namespace {

// A caller without a batch hears of no stage or progress; what the work says is printed.
class Printed : public jobs::SourceReport {
public:
    void stage(jobs::Stage, bool) override {}
    void progress(const jobs::Progress&) override {}
    void said(const jobs::Said& said) override { console::say(jobs::weight_of(said), jobs::said_text(said)); }
};

}  // namespace

// The quality name is resolved before anything else, so an unknown level throws before the
// pipeline is reached. The pipeline's outcome then leaves in one of three ways: a stop as an
// exception, a finished file as a filled Conversion, and whatever else as a default one.
Conversion convert(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext, std::stop_token stop,
                   const Options& options) {
    auto quality = media::parse_quality(quality_level);
    if (!quality) throw std::out_of_range("Unknown quality level '" + quality_level + "'");
    // Naming takes three plain strings by position, suffix then prefix then extension, so a
    // swapped pair would still compile and only show in the output's name.
    jobs::Settings settings{.output_dir = output_dir,
                            .quality = *quality,
                            .keep_hdr = options.keep_hdr,
                            .codecs = {video_codec, audio_codec},
                            .naming = naming::Naming{output_suffix, output_prefix, output_ext}};
    Printed printed;
    auto outcome = pipeline::convert_source(sources::Source::file(input_file_path), settings, printed, stop);
    // Conversion has no field for a stop, so this test has to come before the one for Converted;
    // otherwise a stopped run would be returned as an ordinary failure.
    if (std::holds_alternative<jobs::Stopped>(outcome))
        throw tool_runner::ToolCancelled({config::FFMPEG_PATH});
    const auto* converted = std::get_if<jobs::Converted>(&outcome);
    if (!converted) return {};
    Conversion conversion{true, converted->output.string()};
    // Only the first warning is carried: with three in the list, the caller gets the first one's
    // text. The check for an empty list must stay, since front() on an empty one is undefined.
    if (!converted->warnings.empty()) conversion.warning = jobs::warning_text(converted->warnings.front());
    return conversion;
}

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext, std::stop_token stop) {
    // Options keep their default here, so HDR is not kept, and the output path and the warning are
    // dropped. Exceptions from convert pass through.
    return convert(input_file_path, output_dir, quality_level, video_codec, audio_codec, output_suffix,
                   output_prefix, output_ext, stop)
        .succeeded;
}

}  // namespace converter

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/skipping.h"

#include "media/fingerprint.h"
#include "media/media_info.h"
#include "media/media_reader.h"
#include "media/output_file.h"

namespace skipping {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> tag_of(const fs::path& output, Reading reading, std::stop_token stop) {
    if (reading == Reading::in_program) return media::reader::format_tag(output, fingerprint::TAG, stop);
    return media::format_tag(output, fingerprint::TAG, stop);
}

bool converts_again(const sources::Source& source, const jobs::Settings& settings) {
    return settings.convert_again.contains(fs::path(source.text));
}

std::optional<fs::file_time_type> written(const fs::path& file) {
    std::error_code unreadable;
    const auto time = fs::last_write_time(file, unreadable);
    if (unreadable) return std::nullopt;
    return time;
}

}  // namespace

fs::path first_output_name(const fs::path& input, const sources::Source& source,
                           const jobs::Settings& settings) {
    // A file found in a subfolder goes to the same subfolder under the output folder.
    return naming::output_path(input, settings.output_dir / source.subfolder, jobs::naming_of(settings));
}

std::string print_of(const fs::path& input, const jobs::Settings& settings, std::stop_token stop) {
    return fingerprint::of_file(input, jobs::asked_of(settings), stop).value_or("");
}

// An output that an earlier run made from this very source, under its first name or any
// numbered one (a lower one may have been deleted); else the ".part" another run is writing from
// it into the same folder now.
std::optional<jobs::Skipped> skipped(const sources::Source& source, const fs::path& input,
                                     const jobs::Settings& settings, const std::string& print,
                                     Reading reading, std::stop_token stop) {
    if (!settings.skip_existing || print.empty() || converts_again(source, settings)) return std::nullopt;
    const fs::path first = first_output_name(input, source, settings);
    const auto source_written = written(input);
    for (const auto& name : output_file::numbered_names(first)) {
        if (stop.stop_requested()) return std::nullopt;
        if (fingerprint::answers(tag_of(name, reading, stop), print, {source_written, written(name)}))
            return jobs::Skipped{name};
    }
    for (const auto& writing : output_file::being_written(first, jobs::naming_of(settings)))
        if (fingerprint::answers(writing.source, print, {source_written, written(writing.partial)}))
            return jobs::Skipped{writing.partial, jobs::Skipped::Why::being_converted};
    return std::nullopt;
}

std::optional<jobs::Skipped> would_skip(const sources::Source& source, const jobs::Settings& settings,
                                        std::stop_token stop) {
    if (source.kind != sources::Source::Kind::file) return std::nullopt;
    const fs::path input(source.text);
    return skipped(source, input, settings, print_of(input, settings, stop), Reading::in_program, stop);
}

}  // namespace skipping

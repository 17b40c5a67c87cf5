// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/dry_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <thread>

#include "jobs/outcome_text.h"
#include "media/output_size.h"

namespace dry_run {

namespace {

// "25/1" as "25 fps"; "30000/1001" stays as it is, as ffmpeg takes it.
std::string fps_text(std::string rate) {
    if (rate.ends_with("/1")) rate.resize(rate.size() - 2);
    return rate + " fps";
}

std::string rate_of(const plan::Plan& plan, const media::MediaInfo& info) {
    if (plan.frame_rate) return fps_text(*plan.frame_rate);
    const media::VideoStream* video = info.main_video();
    return video && !video->r_frame_rate.empty() ? fps_text(video->r_frame_rate) : "the source's rate";
}

std::string sound_of(const plan::Plan& plan) {
    if (plan.audio.empty()) return "no sound";
    const std::string depth = std::to_string(media::sample_format_info(plan.sample_format).bits) + "-bit";
    const size_t tracks = plan.audio.size();
    return std::to_string(tracks) + (tracks == 1 ? " audio track" : " audio tracks") + " (" + depth + " PCM)";
}

std::string summary_of(const plan::Plan& plan, const media::MediaInfo& info) {
    std::string line = "  " + media::profile_info(plan.profile).display_name + ", " +
                       std::to_string(plan.picture.width) + "x" + std::to_string(plan.picture.height) + ", " +
                       rate_of(plan, info) + ", " + sound_of(plan);
    if (plan.estimated_bytes) line += ", about " + output_size::readable_size(*plan.estimated_bytes);
    return line;
}

}  // namespace

std::vector<std::string> describe(const sources::Source& source, const pipeline::Preview& preview) {
    if (const auto* refusal = std::get_if<media::Failure>(&preview.decided))
        return {source.name() + ": would fail (" + jobs::failure_word(refusal->kind) +
                "): " + refusal->message};
    const auto& plan = std::get<plan::Plan>(preview.decided);
    std::vector<std::string> lines{source.name() + " -> " + preview.output.string(),
                                   summary_of(plan, *preview.info)};
    for (const auto& note : plan.notes) lines.push_back("  " + note.text);
    return lines;
}

bool tell(const std::vector<sources::Source>& sources, const jobs::Settings& settings, size_t workers,
          std::stop_token stop, const std::function<void(const std::string&)>& print) {
    // An address is not fetched: nothing is known of it before its download.
    std::vector<std::optional<pipeline::Preview>> previews(sources.size());
    std::atomic<size_t> next{0};
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i)
            threads.emplace_back([&] {
                for (size_t index; (index = next++) < sources.size() && !stop.stop_requested();)
                    if (sources[index].kind == sources::Source::Kind::file)
                        previews[index] = pipeline::preview_source(sources[index], settings, stop);
            });
    }
    bool all_convertible = true;
    for (size_t i = 0; i < sources.size() && !stop.stop_requested(); ++i) {
        if (!previews[i]) {
            print(sources[i].name() + ": would be downloaded, then converted");
            continue;
        }
        if (std::holds_alternative<media::Failure>(previews[i]->decided)) all_convertible = false;
        for (const auto& line : describe(sources[i], *previews[i])) print(line);
    }
    return all_convertible && !stop.stop_requested();
}

}  // namespace dry_run

// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/dry_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "jobs/outcome_text.h"
#include "media/output_size.h"

namespace dry_run {

namespace {

// "25/1" as "25 fps"; "30000/1001" stays as it is, as ffmpeg takes it.
std::string fps_text(std::string rate) {
    // Only a denominator of exactly 1 matches: "30000/1001" ends in "01", so it keeps its
    // fraction. The cut is made on the by-value copy.
    if (rate.ends_with("/1")) rate.resize(rate.size() - 2);
    return rate + " fps";
}

// A rate set by the plan wins over the source's own; the plain words stand in when there is no
// main video stream or its rate is empty.
std::string rate_of(const plan::Plan& plan, const media::MediaInfo& info) {
    if (plan.frame_rate) return fps_text(*plan.frame_rate);
    const media::VideoStream* video = info.main_video();
    return video && !video->r_frame_rate.empty() ? fps_text(video->r_frame_rate) : "the source's rate";
}

std::string sound_of(const plan::Plan& plan) {
    if (plan.audio.empty()) return "no sound";
    const size_t tracks = plan.audio.size();
    const std::string count = std::to_string(tracks) + (tracks == 1 ? " audio track" : " audio tracks");
    // Sharing is tested before the sample format is looked up, so the PCM bit depth is named only
    // for editing output.
    if (plan.sharing) return count + (plan.sharing->downmix ? " (AAC stereo)" : " (AAC)");
    const std::string depth = std::to_string(media::sample_format_info(plan.sample_format).bits) + "-bit";
    return count + " (" + depth + " PCM)";
}

// "for sharing: H.264 High up to 8.0 Mb/s"; "for editing: DNxHR SQ".
std::string video_of(const plan::Plan& plan) {
    if (!plan.sharing) return "for editing: " + media::profile_info(plan.profile).display_name;
    char rate[32];
    // Dividing by 1000.0 rather than 1000 keeps the decimal: 7500 kb/s prints as "7.5", not "7.0".
    std::snprintf(rate, sizeof rate, "%.1f", plan.sharing->video_kbps / 1000.0);
    return "for sharing: " + media::sharing_codec_info(plan.sharing->codec).display_name + " up to " + rate +
           " Mb/s";
}

std::string summary_of(const plan::Plan& plan, const media::MediaInfo& info) {
    std::string line = "  " + video_of(plan) + ", " + std::to_string(plan.picture.width) + "x" +
                       std::to_string(plan.picture.height) + ", " + rate_of(plan, info) + ", " +
                       sound_of(plan);
    // The estimate is optional; without one the line ends after the sound.
    if (plan.estimated_bytes) line += ", about " + output_size::readable_size(*plan.estimated_bytes);
    return line;
}

}  // namespace

std::vector<std::string> describe(const sources::Source& source, const jobs::SourceOutcome& outcome) {
    if (const auto* failed = std::get_if<jobs::Failed>(&outcome))
        return {source.name() + ": would fail (" + jobs::failure_word(failed->failure) +
                "): " + jobs::failure_cause(*failed)};
    if (const auto* skipped = std::get_if<jobs::Skipped>(&outcome))
        return {source.name() + ": would be skipped (" + jobs::skipped_why(*skipped) + ")"};
    const auto* planned = std::get_if<jobs::Planned>(&outcome);
    // Converted and Stopped outcomes end here with no lines, since get_if gives null for any other
    // alternative.
    if (!planned) return {};
    if (!planned->decided) return {source.name() + ": would be downloaded, then converted"};
    // The names bind by position to Decided's fields, so reordering that struct would change what
    // each one means here. They are references into `outcome`, not copies.
    const auto& [output, info, plan] = *planned->decided;
    std::vector<std::string> lines{source.name() + " -> " + output.string(), summary_of(plan, info)};
    for (const auto& note : plan.notes) lines.push_back("  " + note.text);
    return lines;
}

}  // namespace dry_run

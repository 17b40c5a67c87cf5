// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/verify.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <variant>

namespace media {

namespace {

// Each check turns one mismatch between the probed file and the plan into an optional warning
// line. examine probes the file and gives a failure when that goes wrong or finds no video;
// otherwise it hands the probed info to check_written, which runs the checks in a fixed order and
// gathers the lines that are set. The checks share no state, but they count on check_written
// having found a main video first.
std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::optional<std::string> codec_problem(const media::VideoStream& video, const plan::Plan& plan) {
    const std::string expected = plan::written_video(plan).codec;
    // A plan that names no codec leaves nothing to compare, so any codec passes.
    if (expected.empty() || video.codec_name == expected) return std::nullopt;
    return "Warning: The written video is '" + video.codec_name + "', not '" + expected + "'.";
}

std::optional<std::string> profile_problem(const media::VideoStream& video, const plan::Plan& plan) {
    const std::string expected = plan::written_video(plan).profile;
    if (video.profile == expected) return std::nullopt;
    return "Warning: The written video has the profile '" + video.profile + "', not '" + expected + "'.";
}

std::optional<std::string> size_problem(const media::VideoStream& video, const plan::Plan& plan) {
    // A width or height the probe did not give counts as 0, so it shows up as a mismatch: a
    // missing width beside 1080 reads "0x1080".
    const int width = video.width.value_or(0), height = video.height.value_or(0);
    if (width == plan.picture.width && height == plan.picture.height) return std::nullopt;
    return "Warning: The written picture is " + size_text(width, height) + ", not " +
           size_text(plan.picture.width, plan.picture.height) + ".";
}

std::optional<std::string> tracks_problem(const media::MediaInfo& written, const plan::Plan& plan) {
    if (written.audio.size() == plan.audio.size()) return std::nullopt;
    return "Warning: The written file has " + std::to_string(written.audio.size()) + " audio tracks, not " +
           std::to_string(plan.audio.size()) + ".";
}

// For sharing: AAC at 48 kHz in each track, stereo where it was mixed down.
std::optional<std::string> sound_problem(const media::MediaInfo& written, const plan::Plan& plan) {
    if (!plan.sharing) return std::nullopt;
    for (size_t i = 0; i < written.audio.size(); ++i) {
        const media::AudioStream& track = written.audio[i];
        // Without a downmix any channel count passes; with one, a track of 6 channels is reported
        // even if its codec and rate are right.
        const bool channels_right = !plan.sharing->downmix || track.channels == 2;
        if (track.codec_name == "aac" && track.sample_rate == SHARING_SAMPLE_RATE && channels_right) continue;
        // Returns at the first track that fails, so several wrong tracks still give one line.
        // Tracks are numbered from 1 in the text.
        return "Warning: The written audio track " + std::to_string(i + 1) + " is '" + track.codec_name +
               "', " + std::to_string(track.channels) + " channels at " + std::to_string(track.sample_rate) +
               " Hz, not AAC" + (plan.sharing->downmix ? " stereo" : "") + " at " +
               std::to_string(SHARING_SAMPLE_RATE) + " Hz.";
    }
    return std::nullopt;
}

// Only where both lengths and a frame's are known.
std::optional<std::string> length_problem(const media::MediaInfo& written, const plan::Plan& plan) {
    // Written as a negated comparison so that a NaN frame length is turned away along with zero
    // and negative ones.
    if (!written.duration || !plan.expected_duration || !(plan.frame_duration > 0)) return std::nullopt;
    const double expected = *plan.expected_duration;
    // An unknown length is never close. With a frame of 0.04 s and 10 s expected, 10.03 s passes
    // and 10.05 s does not.
    auto close = [&](std::optional<double> seconds) {
        return seconds && std::abs(*seconds - expected) <= plan.frame_duration;
    };
    // main_video() is dereferenced unchecked, so this may run only after a main video was found.
    if (close(written.duration) || close(written.main_video()->duration)) return std::nullopt;
    return "Warning: The written file lasts " + seconds_text(*written.duration) + ", the source " +
           seconds_text(expected) + ".";
}

}  // namespace

std::vector<std::string> check_written(const media::MediaInfo& written, const plan::Plan& plan,
                                       bool check_length) {
    const media::VideoStream* video = written.main_video();
    if (!video) return {"Warning: The written file holds no video."};
    std::vector<std::string> warnings;
    // The list is built in full before the loop, and its order is the order of the warnings.
    for (auto problem :
         {codec_problem(*video, plan), profile_problem(*video, plan), size_problem(*video, plan),
          tracks_problem(written, plan), sound_problem(written, plan),
          check_length ? length_problem(written, plan) : std::nullopt})
        if (problem) warnings.push_back(*problem);
    return warnings;
}

Verdict examine(const std::filesystem::path& written, const plan::Plan& plan, std::stop_token stop,
                bool check_length) {
    auto probed = media::probe_streams(written, stop);
    if (auto* failure = std::get_if<Failure>(&probed.result)) {
        // A stop is passed on unchanged, so the caller can tell it from a bad file.
        if (failure->kind == FailureKind::cancelled) return {*failure, {}};
        return {Failure{FailureKind::conversion_failed,
                        "Error: FFmpeg ended well but wrote no readable file: " + failure->message},
                {}};
    }
    const auto& info = std::get<media::MediaInfo>(probed.result);
    // Checked before check_written, which would report the same case only as a warning.
    if (!info.main_video())
        return {Failure{FailureKind::conversion_failed, "Error: FFmpeg ended well but wrote no video."}, {}};
    return {std::nullopt, check_written(info, plan, check_length)};
}

}  // namespace media

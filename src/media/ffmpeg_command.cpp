// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ffmpeg_command.h"

#include <cstdio>

#include "base/paths.h"
#include "base/text.h"
#include "media/config.h"
#include "media/fingerprint.h"
#include "media/source_limits.h"

namespace media {

namespace {

using plan::Plan;

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
}

// The statistics line would repeat on standard error, in the log, what the progress says.
const std::vector<std::string> PROGRESS_ARGS = {"-progress", "pipe:1", "-nostats"};

// Explicit maps: "-map 0" would pull subtitles and data that MOV cannot hold.
std::vector<std::string> map_args(const Plan& plan) {
    std::vector<std::string> args{"-map", "0:" + std::to_string(plan.video_index)};
    for (const auto& track : plan.audio) append(args, {"-map", "0:" + std::to_string(track.index)});
    return args;
}

// Reference white (203 nits) lands on SDR white. Mobius leaves the picture below 80 % of it as
// it is and rolls the rest off up to the format's peak, 1000 nits for HLG and 10000 for PQ,
// in units of that white. The peak is named: tonemap would otherwise read it from the file's
// light levels and let highlights pass SDR white.
std::string tone_map_filter(const Plan& plan) {
    const std::string peak = plan.hdr == plan::Hdr::pq ? "49.26" : "4.926";
    return "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:param=0.8:desat=0:"
           "peak=" +
           peak + ",zscale=t=bt709:m=bt709:r=tv,format=" + plan::pixel_format(plan);
}

std::string filter_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// The picture's start moved to zero first; deinterlacing on the fields as they are; the
// geometry after the colour.
std::vector<std::string> video_filters(const Plan& plan) {
    std::vector<std::string> filters;
    if (plan.picture_delay > 0) filters.push_back("setpts=PTS-" + filter_seconds(plan.picture_delay) + "/TB");
    if (plan.deinterlace == plan::Deinterlace::every_frame) filters.push_back("bwdif=mode=send_frame");
    if (plan.deinterlace == plan::Deinterlace::flagged_frames)
        filters.push_back("bwdif=mode=send_frame:deint=interlaced");
    if (plan.tone_map) filters.push_back(tone_map_filter(plan));
    if (plan.square_pixel_size) filters.push_back("scale=trunc(iw*sar/2+0.5)*2:ih,setsar=1");
    if (plan.upscale_factor > 1) {
        const std::string factor = std::to_string(plan.upscale_factor);
        filters.push_back("scale=iw*" + factor + ":ih*" + factor);
    }
    if (plan.crop_to_even) filters.push_back("crop=trunc(iw/2)*2:trunc(ih/2)*2");
    if (plan.scaled_to)
        filters.push_back("scale=" + std::to_string(plan.scaled_to->width) + ":" +
                          std::to_string(plan.scaled_to->height));
    return filters;
}

// SD keeps the BT.709 transfer curve, which BT.601 shares, as QuickTime writes it.
std::vector<std::string> colour_tag_args(plan::ColourTags tags) {
    switch (tags) {
        case plan::ColourTags::bt709:
            return {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"};
        case plan::ColourTags::bt601_ntsc:
            return {"-color_primaries", "smpte170m", "-color_trc", "bt709", "-colorspace", "smpte170m"};
        case plan::ColourTags::bt601_pal:
            return {"-color_primaries", "bt470bg", "-color_trc", "bt709", "-colorspace", "bt470bg"};
        case plan::ColourTags::source: return {};
    }
    return {};
}

std::string kbps_text(int kbps) { return std::to_string(kbps) + "k"; }

// Capped CRF rather than a two-pass average: one pass, so progress and a stop work as for the
// editing target. Measured on 5 s of generated 1080p30 DNxHR HQ at 8 Mb/s (x264 medium, two
// cores): a zooming fractal gave SSIM 0.9906 in 12.5 s against 0.9898 in 14.3 s for two passes,
// a test card 0.9973 in 8.9 s against 0.9971 in 9.9 s. The buffer of twice the cap lets a hard
// second borrow from easy ones.
std::vector<std::string> sharing_encoder_args(const plan::Sharing& sharing) {
    const media::SharingCodecInfo& codec = media::sharing_codec_info(sharing.codec);
    std::vector<std::string> args{"-c:v",       codec.encoder,
                                  "-preset",    codec.preset,
                                  "-profile:v", codec.ffmpeg_profile,
                                  "-pix_fmt",   codec.pixel_format,
                                  "-crf",       std::to_string(codec.crf),
                                  "-maxrate",   kbps_text(sharing.video_kbps),
                                  "-bufsize",   kbps_text(2 * sharing.video_kbps)};
    // Apple's players take HEVC in an MP4 only under this tag; x265's banner and statistics
    // would fill the log.
    if (sharing.codec == media::SharingCodec::h265)
        append(args, {"-tag:v", "hvc1", "-x265-params", "log-level=error"});
    return args;
}

// HDR kept in H.265: the source's tags, named, since the encoder writes only what it is told.
std::vector<std::string> kept_hdr_tags(const plan::Sharing& sharing) {
    std::vector<std::string> args;
    if (!sharing.primaries.empty()) append(args, {"-color_primaries", sharing.primaries});
    if (!sharing.transfer.empty()) append(args, {"-color_trc", sharing.transfer});
    if (!sharing.matrix.empty()) append(args, {"-colorspace", sharing.matrix});
    return args;
}

std::vector<std::string> video_args(const Plan& plan) {
    std::vector<std::string> args;
    if (plan.sharing) {
        args = sharing_encoder_args(*plan.sharing);
    } else {
        const media::ProfileInfo& profile = media::profile_info(plan.profile);
        args = {"-c:v",     plan.video_codec,    "-profile:v", profile.ffmpeg_name,
                "-pix_fmt", profile.pixel_format};
    }
    if (auto filters = video_filters(plan); !filters.empty()) {
        std::string chain;
        for (const auto& filter : filters) chain += (chain.empty() ? "" : ",") + filter;
        append(args, {"-vf", chain});
    }
    append(args, {"-color_range", "tv"});
    if (plan.sharing && plan.sharing->codec == media::SharingCodec::h265)
        append(args, kept_hdr_tags(*plan.sharing));
    else
        append(args, colour_tag_args(plan.colour_tags));
    if (plan.frame_rate) append(args, {"-fps_mode", "cfr", "-r", *plan.frame_rate});
    return args;
}

// The track's language in the form QuickTime keeps, and its title as the track's name.
std::vector<std::string> track_labels(const plan::AudioTrack& track, size_t output_track) {
    const std::string target = "-metadata:s:a:" + std::to_string(output_track);
    std::vector<std::string> args;
    if (!track.language.empty()) append(args, {target, "language=" + track.language});
    if (!track.title.empty()) append(args, {target, "handler_name=" + track.title});
    return args;
}

std::vector<std::string> audio_args(const Plan& plan) {
    if (plan.audio.empty()) return {"-an"};
    // Every track enabled (MOV marks later ones disabled otherwise); gaps filled with silence
    // and the sound started with the picture.
    std::string filters = "aresample=async=1:first_pts=0";
    // The sound moves with the picture, so what was heard with a frame still is.
    if (plan.picture_delay > 0)
        filters = "asetpts=PTS-" + filter_seconds(plan.picture_delay) + "/TB," + filters;
    std::vector<std::string> args{"-c:a", plan.audio_codec, "-disposition:a", "default", "-af", filters};
    if (plan.sharing) {
        // AAC-LC at 48 kHz, stereo unless each track keeps its layout.
        args[1] = "aac";
        append(args, {"-ar", std::to_string(media::SHARING_SAMPLE_RATE)});
        if (plan.sharing->downmix) append(args, {"-ac", "2"});
        for (size_t i = 0; i < plan.sharing->audio_kbps.size(); ++i)
            append(args, {"-b:a:" + std::to_string(i), kbps_text(plan.sharing->audio_kbps[i])});
    }
    for (size_t i = 0; i < plan.audio.size(); ++i) append(args, track_labels(plan.audio[i], i));
    return args;
}

// A key of our own needs QuickTime's free-form metadata; the source container's brand keys,
// which ffmpeg would copy along with it, are dropped, as they describe the source, not the .mov.
std::vector<std::string> fingerprint_args(const Plan& plan) {
    if (plan.source_fingerprint.empty()) return {};
    return {"-metadata", fingerprint::TAG + "=" + plan.source_fingerprint,
            "-metadata", "major_brand=",
            "-metadata", "minor_version=",
            "-metadata", "compatible_brands="};
}

// One -movflags, as a second would replace the first. A player on the web starts an MP4 before
// it has all of it only with the index in front.
std::vector<std::string> movflags_args(const Plan& plan) {
    std::string flags;
    if (!plan.source_fingerprint.empty()) flags += "+use_metadata_tags";
    if (plan.sharing) flags += "+faststart";
    if (flags.empty()) return {};
    return {"-movflags", flags};
}

}  // namespace

std::vector<std::string> ffmpeg_command(const Plan& plan, const CommandPaths& paths) {
    std::vector<std::string> args{config::FFMPEG_PATH};
    append(args, config::FFMPEG_GLOBAL_OPTIONS);
    append(args, PROGRESS_ARGS);
    append(args, source_limits::input_options());
    append(args, {"-i", paths::path_argument(paths.input.string())});
    append(args, map_args(plan));
    append(args, video_args(plan));
    append(args, audio_args(plan));
    // ffmpeg drops the source's date unless it is named; editors sort a card's clips by it.
    if (!plan.creation_time.empty()) append(args, {"-metadata", "creation_time=" + plan.creation_time});
    append(args, movflags_args(plan));
    append(args, fingerprint_args(plan));
    // The output is the unfinished file the caller made and holds for ffmpeg to write into: -y.
    // The container is named, since that file's extension names none.
    append(args, {"-y", "-f", plan.sharing ? "mp4" : "mov", paths::path_argument(paths.output.string())});
    return args;
}

}  // namespace media

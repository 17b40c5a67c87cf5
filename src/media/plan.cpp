// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "media/frame_rate.h"
#include "media/output_size.h"
#include "media/source_limits.h"

namespace plan {

Size display_size(const media::VideoStream& stream) {
    Size size{stream.width.value_or(0), stream.height.value_or(0)};
    if (std::abs(stream.rotation) % 180 == 90) std::swap(size.width, size.height);
    return size;
}

Hdr hdr_of(const media::VideoStream& stream) {
    if (stream.color_transfer == "smpte2084") return Hdr::pq;
    if (stream.color_transfer == "arib-std-b67") return Hdr::hlg;
    return Hdr::none;
}

std::string hdr_name(Hdr hdr) { return hdr == Hdr::pq ? "PQ" : "HLG"; }

namespace {

using media::VideoStream;

// The smallest picture the DNxHR encoder takes.
const int MIN_WIDTH = 256;
using media::source_limits::MAX_SIDE;
const double MAX_PIXEL_ASPECT = 8.0;
const int MIN_HEIGHT = 120;

const std::string NO_AUDIO = "Warning: No audio stream found or parsed. Output will be video-only.";

void inform(Plan& plan, std::string text, std::string brief) {
    plan.notes.push_back({Note::Kind::info, std::move(text), std::move(brief)});
}
void warn(Plan& plan, std::string text, std::string brief) {
    plan.notes.push_back({Note::Kind::warning, std::move(text), std::move(brief)});
}

std::string text_of(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

int bit_depth(const VideoStream& stream) {
    if (stream.bits_per_raw_sample > 0) return stream.bits_per_raw_sample;
    for (int bits : {16, 14, 12, 10, 9})
        if (stream.pix_fmt.find(std::to_string(bits)) != std::string::npos) return bits;
    return 8;
}

// DV in .avi, .dv and .mov gives no field order, though its frames are flagged interlaced.
Deinterlace deinterlace_for(const VideoStream& stream) {
    const std::string& order = stream.field_order;
    if (order == "tt" || order == "bb" || order == "tb" || order == "bt") return Deinterlace::every_frame;
    if (order.empty() || order == "unknown") return Deinterlace::flagged_frames;
    return Deinterlace::none;
}

// Width over height of one pixel, or nothing for square (or unknown) pixels.
std::optional<double> pixel_aspect(const VideoStream& stream) {
    const std::string& text = stream.sample_aspect_ratio;
    const char* end = text.data() + text.size();
    int num = 0, den = 0;
    auto [after_num, num_error] = std::from_chars(text.data(), end, num);
    if (num_error != std::errc{} || after_num == end || *after_num != ':') return std::nullopt;
    auto [after_den, den_error] = std::from_chars(after_num + 1, end, den);
    if (den_error != std::errc{} || after_den != end) return std::nullopt;
    if (num <= 0 || den <= 0 || num == den) return std::nullopt;
    const double aspect = static_cast<double>(num) / den;
    // Real pixels are at most a few times wider or taller than square; more is a damaged header.
    if (aspect < 1.0 / MAX_PIXEL_ASPECT || aspect > MAX_PIXEL_ASPECT) return std::nullopt;
    return aspect;
}

bool untagged(const VideoStream& stream) {
    for (const std::string* value : {&stream.color_primaries, &stream.color_transfer, &stream.color_space})
        if (!value->empty() && *value != "unknown" && *value != "unspecified") return false;
    return true;
}

bool bt709_or_untagged(const VideoStream& stream) {
    for (const std::string* value : {&stream.color_primaries, &stream.color_transfer, &stream.color_space})
        if (!value->empty() && *value != "unknown" && *value != "unspecified" && *value != "bt709")
            return false;
    return true;
}

bool near(double rate, double standard) { return std::abs(rate - standard) < 0.01; }

// The 625-line world for 576 lines or its rates, the 525-line one for 480 lines, its rates
// and whatever else SD comes from: webcams and the web follow NTSC's colours.
ColourTags sd_colour_tags(const VideoStream& stream) {
    const int lines = stream.height.value_or(0);
    if (lines == 576) return ColourTags::bt601_pal;
    if (lines == 480 || lines == 486) return ColourTags::bt601_ntsc;
    double rate = frame_rate::parse_fraction(stream.r_frame_rate);
    if (!(rate > 0)) rate = frame_rate::parse_fraction(stream.avg_frame_rate);
    return near(rate, 25) || near(rate, 50) ? ColourTags::bt601_pal : ColourTags::bt601_ntsc;
}

// HQX costs the same bytes per frame as HQ and keeps the source's precision.
void choose_profile(Plan& plan, const VideoStream& stream, const Request& request) {
    // The stored picture's height picks the size class; a smaller copy's, its own.
    int height = *stream.height;
    if (auto smaller = smaller_copy(display_size(stream), request.max_height)) height = smaller->height;
    plan.profile = media::table_profile(request.quality, media::size_class(height));
    if (bit_depth(stream) > 8 && plan.profile == media::Profile::hq) {
        plan.profile = media::Profile::hqx;
        inform(plan, "10-bit source: writing DNxHR HQX instead of HQ.", "written as HQX");
    }
}

// HDR kept needs 10 bits: HQX where the level's profile has 8; 444 is 10-bit already.
void keep_hdr(Plan& plan) {
    if (media::profile_info(plan.profile).bit_depth < 10) plan.profile = media::Profile::hqx;
    inform(plan, "HDR (" + hdr_name(plan.hdr) + "): kept, written as 10-bit with the source's colour tags.",
           "HDR kept");
}

void plan_picture(Plan& plan, const VideoStream& stream, const Request& request) {
    plan.deinterlace = deinterlace_for(stream);
    if (plan.deinterlace == Deinterlace::every_frame) inform(plan, "Deinterlacing.", "deinterlaced");
    if (plan.deinterlace == Deinterlace::flagged_frames)
        inform(plan, "The field order is not given: deinterlacing the frames flagged interlaced.",
               "deinterlaced where flagged");
    plan.hdr = hdr_of(stream);
    if (plan.hdr != Hdr::none && request.keep_hdr && request.target == media::Target::sharing) {
        inform(
            plan,
            "HDR (" + hdr_name(plan.hdr) + "): kept, written as 10-bit H.265 with the source's colour tags.",
            "HDR kept");
        plan.colour_tags = ColourTags::source;
    } else if (plan.hdr != Hdr::none && request.keep_hdr) {
        keep_hdr(plan);
        plan.colour_tags = ColourTags::source;
    } else if (plan.hdr != Hdr::none) {
        plan.tone_map = true;
        plan.colour_tags = ColourTags::bt709;
        inform(plan, "HDR (" + hdr_name(plan.hdr) + "): converting to SDR BT.709.", "tone-mapped to SDR");
    } else if (untagged(stream) && display_size(stream).height >= 720) {
        // Editors take untagged HD for BT.709 anyway; saying so keeps them from guessing.
        plan.colour_tags = ColourTags::bt709;
    } else if (untagged(stream)) {
        // Untagged SD is BT.601; without a tag an editor would show it as BT.709. As with HD,
        // the tag says what the picture already is, so no line is spent on it.
        plan.colour_tags = sd_colour_tags(stream);
    } else {
        plan.colour_tags = ColourTags::source;
    }
}

// Scaled down last, once the picture has its shape: square pixels, upright, even.
void plan_smaller_copy(Plan& plan, std::optional<int> max_height) {
    auto smaller = smaller_copy(plan.picture, max_height);
    if (!smaller) return;
    inform(plan, "Scaling " + text_of(plan.picture) + " down to " + text_of(*smaller) + ".",
           "scaled to " + text_of(*smaller));
    plan.scaled_to = smaller;
    plan.picture = *smaller;
}

// H.264 for SDR, H.265 for HDR kept.
media::SharingCodec sharing_codec_of(const Plan& plan) {
    const bool keeps_hdr = plan.hdr != Hdr::none && !plan.tone_map;
    return keeps_hdr ? media::SharingCodec::h265 : media::SharingCodec::h264;
}

// The smallest picture the encoder takes: DNxHR's, or the MP4's encoder's.
Size smallest_picture(const Plan& plan, media::Target target) {
    if (target == media::Target::editing) return {MIN_WIDTH, MIN_HEIGHT};
    const int side = media::sharing_codec_info(sharing_codec_of(plan)).smallest_side;
    return {side, side};
}

// A picture smaller than the encoder takes is enlarged by a whole factor, then cropped to even
// sides: a side of one pixel would be cropped to none.
void plan_geometry(Plan& plan, const VideoStream& stream, media::Target target) {
    Size size = display_size(stream);
    plan.picture = size;
    if (size.width <= 0 || size.height <= 0) return;
    // An editor shows the written frames as they are: a phone's turned picture is written upright.
    if (const int turn = (stream.rotation % 360 + 360) % 360; turn != 0)
        inform(plan,
               std::string("Rotated source (") + (turn == 180 ? "half a turn" : "a quarter turn") +
                   "): writing the picture upright, " + text_of(size) + ".",
               "turned upright");
    if (auto aspect = pixel_aspect(stream)) {
        Size square{static_cast<int>(std::lround(size.width * *aspect / 2)) * 2, size.height};
        plan.square_pixel_size = square;
        inform(plan, "Non-square pixels: making the picture " + text_of(square) + ".", "square pixels");
        size = square;
    }
    const Size smallest = smallest_picture(plan, target);
    int factor = 1;
    while (size.width * factor < smallest.width || size.height * factor < smallest.height) ++factor;
    if (factor > 1) {
        Size larger{size.width * factor, size.height * factor};
        plan.upscale_factor = factor;
        inform(plan, "Scaling " + text_of(size) + " up to " + text_of(larger) + ".",
               "enlarged to " + text_of(larger));
        size = larger;
    }
    if (size.width % 2 != 0 || size.height % 2 != 0) {
        Size even{size.width / 2 * 2, size.height / 2 * 2};
        plan.crop_to_even = true;
        inform(plan, "Cropping " + text_of(size) + " to " + text_of(even) + ".",
               "cropped to " + text_of(even));
        size = even;
    }
    plan.picture = size;
}

// QuickTime keeps languages as the old Macintosh codes, which know only the bibliographic form
// of these ISO 639-2 languages; the terminological form would be dropped.
const std::map<std::string, std::string> BIBLIOGRAPHIC_CODES = {
    {"bod", "tib"}, {"ces", "cze"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"},
    {"eus", "baq"}, {"fas", "per"}, {"fra", "fre"}, {"hye", "arm"}, {"isl", "ice"},
    {"kat", "geo"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"mya", "bur"},
    {"nld", "dut"}, {"ron", "rum"}, {"slk", "slo"}, {"sqi", "alb"}, {"zho", "chi"},
};

std::string bibliographic(const std::string& language) {
    auto code = BIBLIOGRAPHIC_CODES.find(language);
    return code == BIBLIOGRAPHIC_CODES.end() ? std::string() : code->second;
}

// A codec this ffmpeg has no decoder for shows up without a usable name.
bool decodable(const media::AudioStream& stream) {
    const std::string& name = stream.codec_name;
    return !name.empty() && name != "none" && name != "unknown";
}

// Lossless sound stored with more than 16 bits: a field recorder's 24-bit PCM, 32-bit float.
bool deeper_than_16_bits(const media::AudioStream& stream) {
    static const std::set<std::string> lossless = {"flac", "alac", "wavpack", "tta", "truehd", "mlp"};
    const bool exact = stream.codec_name.starts_with("pcm_") || lossless.contains(stream.codec_name);
    return exact && std::max(stream.bits_per_sample, stream.bits_per_raw_sample) > 16;
}

// High and archive keep the quietest detail of a deep recording; low and medium keep 16 bits.
void choose_audio_depth(Plan& plan, const std::vector<media::AudioStream>& streams, media::Quality quality) {
    if (std::none_of(streams.begin(), streams.end(), deeper_than_16_bits)) return;
    if (quality == media::Quality::high || quality == media::Quality::archive) {
        plan.sample_format = media::SampleFormat::s24;
        plan.audio_codec = media::sample_format_info(plan.sample_format).codec;
        inform(plan, "Audio deeper than 16 bits: writing 24-bit PCM.", "sound written 24-bit");
    } else {
        inform(plan,
               "Audio deeper than 16 bits: writing 16-bit PCM at " + media::quality_name(quality) +
                   " (high and archive keep 24 bits).",
               "sound written 16-bit");
    }
}

void plan_audio(Plan& plan, const std::vector<media::AudioStream>& streams) {
    int track = 0;
    for (const auto& stream : streams) {
        ++track;
        if (decodable(stream)) {
            plan.audio.push_back({stream.index, bibliographic(stream.language), stream.title});
            continue;
        }
        std::string codec = stream.codec_tag_string;
        if (codec.empty() || codec.starts_with("[")) codec = stream.codec_name;
        warn(plan,
             "Warning: Skipping audio track " + std::to_string(track) + " (codec " +
                 (codec.empty() ? std::string("unknown") : codec) + " cannot be decoded).",
             "audio track " + std::to_string(track) + " left out");
    }
}

// Less than this is the timestamps' own rounding.
const double NO_DELAY = 0.0005;

// A picture that starts after the sound (a capture whose video begins a fraction of a frame
// late) would get its first frame doubled to fill the gap, and every frame would sit late.
void plan_start(Plan& plan, const VideoStream& stream, const media::MediaInfo& info) {
    if (!stream.start_time || !info.start_time) return;
    const double delay = *stream.start_time - *info.start_time;
    if (!(delay > NO_DELAY)) return;
    plan.picture_delay = delay;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", delay);
    inform(plan,
           std::string("The picture starts ") + seconds +
               " s after the sound: starting the output at the first picture.",
           "starts at the first picture");
}

// A variable or odd source is written at a constant standard rate; others keep theirs.
void plan_frame_rate(Plan& plan, const media::MediaInfo& info) {
    const auto rate = frame_rate::rate_of(info);
    if (!rate) return;
    plan.frame_duration = rate->median_duration;
    if (!rate->output_rate) return;
    plan.frame_rate = rate->output_rate;
    inform(plan, frame_rate::describe(*rate), "frame rate set to " + *rate->output_rate);
}

// The rate the output is written at: the plan's constant one, or the source's.
double output_frame_rate(const Plan& plan, const VideoStream& stream) {
    if (plan.frame_rate) return frame_rate::parse_fraction(*plan.frame_rate);
    const double average = frame_rate::parse_fraction(stream.avg_frame_rate);
    return average > 0 ? average : frame_rate::parse_fraction(stream.r_frame_rate);
}

// The codec by sharing_codec_of; the cap from the table by the output's picture and rate;
// AAC at 48 kHz, in stereo unless each track keeps its channels.
void plan_sharing(Plan& plan, const VideoStream& stream, const std::vector<media::AudioStream>& streams,
                  const Request& request) {
    Sharing sharing;
    sharing.codec = sharing_codec_of(plan);
    const bool keeps_hdr = sharing.codec == media::SharingCodec::h265;
    if (keeps_hdr) {
        sharing.primaries = stream.color_primaries;
        sharing.transfer = stream.color_transfer;
        sharing.matrix = stream.color_space;
    }
    // Players guess the colours of a picture without tags: an SDR source that says BT.709, or
    // nothing, gets all three written.
    if (!keeps_hdr && plan.colour_tags == ColourTags::source && bt709_or_untagged(stream))
        plan.colour_tags = ColourTags::bt709;
    sharing.video_kbps = media::sharing_video_kbps(plan.picture.width, plan.picture.height,
                                                   output_frame_rate(plan, stream), request.quality);
    sharing.downmix = !request.keep_channels;
    bool surround = false;
    for (const auto& track : plan.audio) {
        auto source = std::find_if(streams.begin(), streams.end(),
                                   [&](const media::AudioStream& s) { return s.index == track.index; });
        const int source_channels = source == streams.end() ? 2 : source->channels;
        const int channels = sharing.downmix ? 2 : source_channels;
        surround = surround || source_channels > 2;
        sharing.audio_kbps.push_back(media::sharing_audio_kbps(channels, request.quality));
    }
    if (surround && sharing.downmix)
        inform(plan, "Surround sound: mixing it down to stereo.", "mixed to stereo");
    plan.sharing = sharing;
}

// No real video is leaner than this: even a still picture costs its frames a few bytes each.
const double LEANEST_SOURCE_BYTES_PER_SECOND = 1000 / 8.0;  // 1 kbit/s

// The length an output is sized for: the container's, but no longer than the file's bytes can
// hold, since a damaged or hostile header may claim centuries, or a start as far away.
std::optional<double> sized_seconds(const media::MediaInfo& info) {
    if (!info.duration || !(*info.duration > 0)) return std::nullopt;
    if (!info.file_bytes) return info.duration;
    return std::min(*info.duration, static_cast<double>(*info.file_bytes) / LEANEST_SOURCE_BYTES_PER_SECOND);
}

// The sharing target's bitrates over the length: at most that, as the video's is a cap.
std::optional<std::uint64_t> estimate_sharing_bytes(const Sharing& sharing, double seconds) {
    double kbps = sharing.video_kbps;
    for (int audio : sharing.audio_kbps) kbps += audio;
    return output_size::bitrate_bytes(kbps, seconds);
}

// From the output's picture (the source's as it is stored, unless scaled) and its first audio
// track; nothing without a duration.
std::optional<std::uint64_t> estimate_bytes(const Plan& plan, const VideoStream& stream,
                                            const media::MediaInfo& info) {
    const auto seconds = sized_seconds(info);
    if (!seconds) return std::nullopt;
    if (plan.sharing) return estimate_sharing_bytes(*plan.sharing, *seconds);
    Size stored{*stream.width, *stream.height};
    if (plan.scaled_to) stored = *plan.scaled_to;
    output_size::Picture picture{stored.width, stored.height,
                                 frame_rate::parse_fraction(stream.avg_frame_rate)};
    std::optional<output_size::Audio> audio;
    if (!info.audio.empty())
        audio = output_size::Audio{info.audio.front().channels, info.audio.front().sample_rate};
    return output_size::estimate_bytes(plan.profile, picture, audio, *seconds);
}

std::optional<media::Failure> unusable(const VideoStream* stream) {
    if (!stream) return media::Failure{media::FailureKind::no_video, NO_VIDEO};
    if (!stream->width || *stream->width <= 0)
        return media::Failure{media::FailureKind::unreadable_source,
                              "Error parsing video stream info: 'width'"};
    if (!stream->height || *stream->height <= 0)
        return media::Failure{media::FailureKind::unreadable_source,
                              "Error parsing video stream info: 'height'"};
    // Past any encoder's limit: a damaged header, and sizes whose arithmetic would overflow.
    if (*stream->width > MAX_SIDE || *stream->height > MAX_SIDE)
        return media::Failure{media::FailureKind::unreadable_source,
                              "Error: the video stream claims a picture of " +
                                  std::to_string(*stream->width) + "x" + std::to_string(*stream->height) +
                                  ", larger than " + std::to_string(MAX_SIDE) + " on a side."};
    if (media::source_limits::is_too_large(*stream->width, *stream->height))
        return media::Failure{
            media::FailureKind::unreadable_source,
            "Error: " + media::source_limits::too_large_cause(*stream->width, *stream->height)};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> what_it_holds_instead(const media::MediaInfo& info, const std::string& name) {
    if (info.main_video() || info.audio.empty()) return std::nullopt;
    const bool cover = !info.video.empty();
    return "'" + name + "' holds no video, only sound" + (cover ? " (and a cover picture)" : "");
}

std::optional<Size> smaller_copy(Size picture, std::optional<int> max_height) {
    if (!max_height || *max_height <= 0 || picture.height <= *max_height || picture.height <= 0)
        return std::nullopt;
    const int height = *max_height / 2 * 2;
    const int width =
        static_cast<int>(std::lround(static_cast<double>(picture.width) * height / picture.height / 2)) * 2;
    return Size{std::max(width, 2), height};
}

std::string pixel_format(const Plan& plan) {
    if (plan.sharing) return media::sharing_codec_info(plan.sharing->codec).pixel_format;
    return media::profile_info(plan.profile).pixel_format;
}

WrittenVideo written_video(const Plan& plan) {
    if (!plan.sharing) return {"", media::profile_info(plan.profile).ffprobe_name};
    const auto& codec = media::sharing_codec_info(plan.sharing->codec);
    return {codec.ffprobe_codec, codec.ffprobe_profile};
}

std::variant<Plan, media::Failure> plan(const media::MediaInfo& info, const Request& request) {
    const VideoStream* stream = info.main_video();
    if (auto failure = unusable(stream)) return *failure;
    Plan plan;
    plan.video_index = stream->index;
    const bool sharing = request.target == media::Target::sharing;
    if (!sharing) choose_profile(plan, *stream, request);
    plan_picture(plan, *stream, request);
    plan_geometry(plan, *stream, request.target);
    plan_smaller_copy(plan, request.max_height);
    plan_audio(plan, info.audio);
    if (!sharing) choose_audio_depth(plan, info.audio, request.quality);
    plan_frame_rate(plan, info);
    if (sharing) plan_sharing(plan, *stream, info.audio, request);
    plan_start(plan, *stream, info);
    if (info.audio.empty()) warn(plan, NO_AUDIO, "no sound");
    // The sound before the first picture is left out.
    if (info.duration) plan.expected_duration = *info.duration - plan.picture_delay;
    plan.creation_time = info.creation_time;
    plan.estimated_bytes = estimate_bytes(plan, *stream, info);
    return plan;
}

}  // namespace plan

/*
 * Turns an ffprobe document into the choices for one conversion, then into ffmpeg arguments.
 * make_plan finds the video stream and settles the profile first, because the tone-map step reads
 * the pixel format from it; the picture, geometry and audio steps then append to the same Plan.
 * Filters run in the order they were appended, so the order of those calls is part of the result.
 * stream_args flattens the finished Plan without looking at the probe again.
 */
#include "plan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "config.h"
#include "utils.h"

namespace plan {

namespace {

using nlohmann::json;

// The smallest picture the DNxHR encoder takes.
const int MIN_WIDTH = 256;
const int MIN_HEIGHT = 120;

// A missing key and a value of another type both read as empty text, so callers handle them alike.
std::string text_of(const json& stream, const char* key) {
    auto it = stream.find(key);
    return it != stream.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ffprobe writes some numbers as text: "10" reads as 10 and "N/A" as 0. A missing value can't be
// told from a real zero.
int int_of(const json& stream, const char* key) {
    auto it = stream.find(key);
    if (it == stream.end()) return 0;
    if (it->is_number()) return it->get<int>();
    if (it->is_string()) return std::atoi(it->get<std::string>().c_str());
    return 0;
}

// A codec this ffmpeg has no decoder for shows up without a usable name.
bool decodable(const json& stream) {
    const std::string name = text_of(stream, "codec_name");
    return !name.empty() && name != "none" && name != "unknown";
}

// Degrees the player turns the picture, from the display matrix or the old rotate tag.
int rotation(const json& stream) {
    if (auto list = stream.find("side_data_list"); list != stream.end() && list->is_array())
        for (const auto& side : *list)
            if (side.is_object() && side.contains("rotation")) return int_of(side, "rotation");
    if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object())
        return int_of(*tags, "rotate");
    return 0;
}

struct Size {
    int width;
    int height;
};

std::string text_of(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The size the filters see: ffmpeg turns the picture before they run.
Size display_size(const json& stream) {
    Size size{int_of(stream, "width"), int_of(stream, "height")};
    // A quarter turn either way swaps the sides: -90 and 270 both leave 90 here, so 1920x1080
    // becomes 1080x1920, while 180 leaves 0 and changes nothing.
    if (std::abs(rotation(stream)) % 180 == 90) std::swap(size.width, size.height);
    return size;
}

int bit_depth(const json& stream) {
    if (int bits = int_of(stream, "bits_per_raw_sample"); bits > 0) return bits;
    const std::string format = text_of(stream, "pix_fmt");
    // Without a stated depth the format's name decides: "yuv420p10le" gives 10, and "yuv420p"
    // holds none of these numbers and falls through to 8.
    for (int bits : {16, 14, 12, 10, 9})
        if (format.find(std::to_string(bits)) != std::string::npos) return bits;
    return 8;
}

// "PQ" or "HLG" for an HDR transfer, else empty.
std::string hdr_kind(const json& stream) {
    const std::string transfer = text_of(stream, "color_transfer");
    if (transfer == "smpte2084") return "PQ";
    if (transfer == "arib-std-b67") return "HLG";
    return {};
}

bool is_interlaced(const json& stream) {
    const std::string order = text_of(stream, "field_order");
    return order == "tt" || order == "bb" || order == "tb" || order == "bt";
}

// Width over height of one pixel, or nothing for square (or unknown) pixels.
std::optional<double> pixel_aspect(const json& stream) {
    int num = 0, den = 0;
    if (std::sscanf(text_of(stream, "sample_aspect_ratio").c_str(), "%d:%d", &num, &den) != 2)
        return std::nullopt;
    // A ratio with a zero in it, such as "0:1", means unknown and must not reach the division or
    // the scaling.
    if (num <= 0 || den <= 0 || num == den) return std::nullopt;
    return static_cast<double>(num) / den;
}

// One real value is enough to count as tagged, so BT.709 is not guessed over a partly labelled
// source.
bool untagged(const json& stream) {
    for (const char* key : {"color_primaries", "color_transfer", "color_space"}) {
        const std::string value = text_of(stream, key);
        if (!value.empty() && value != "unknown" && value != "unspecified") return false;
    }
    return true;
}

const std::vector<std::string> BT709_TAGS = {"-color_primaries", "bt709", "-color_trc", "bt709",
                                             "-colorspace",      "bt709"};

// HDR kept needs 10 bits: HQX where the level's profile has 8; 444 is 10-bit already.
void keep_hdr(Plan& plan, const std::string& kind) {
    // stream_args looks the pixel format up from the profile, so changing the profile is what
    // brings the 10 bits: "dnxhr_sq" becomes "dnxhr_hqx".
    if (plan.profile != "dnxhr_hqx" && plan.profile != "dnxhr_444") plan.profile = "dnxhr_hqx";
    plan.notes.push_back("HDR (" + kind + "): kept, written as 10-bit with the source's colour tags.");
}

void plan_picture(Plan& plan, const json& stream, const Options& options) {
    if (is_interlaced(stream)) {
        // Has to come before any scaling, which would blend the lines of the two fields.
        // send_frame gives one frame per input frame, so the frame rate stays.
        plan.video_filters.push_back("bwdif=mode=send_frame");
        plan.notes.push_back("Deinterlacing.");
    }
    if (auto kind = hdr_kind(stream); !kind.empty() && options.keep_hdr) {
        keep_hdr(plan, kind);
    } else if (!kind.empty()) {
        // Linear light, tone-mapped, back to BT.709 limited range.
        plan.video_filters.push_back(
            "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
            "zscale=t=bt709:m=bt709:r=tv,format=" +
            config::pixel_format_for(plan.profile));
        plan.colour_args.insert(plan.colour_args.end(), BT709_TAGS.begin(), BT709_TAGS.end());
        plan.notes.push_back("HDR (" + kind + "): converting to SDR BT.709.");
    } else if (untagged(stream) && display_size(stream).height >= 720) {
        // BT.709 is the usual choice for HD, so an untagged picture of 720 lines or more is
        // labelled with it. A smaller one gets no such tags, as SD material often uses other
        // colours.
        plan.colour_args.insert(plan.colour_args.end(), BT709_TAGS.begin(), BT709_TAGS.end());
    }
    plan.colour_args.insert(plan.colour_args.begin(), {"-color_range", "tv"});
}

// Makes pixels square, then enlarges, then crops. `size` follows the picture through these steps,
// so each decides on what the filters before it will deliver, not on the source's size.
void plan_geometry(Plan& plan, const json& stream) {
    Size size = display_size(stream);
    // A zero side could never reach the minimum, so the enlarging loop below depends on this
    // return.
    if (size.width <= 0 || size.height <= 0) return;
    if (auto aspect = pixel_aspect(stream)) {
        // Rounds to the nearest even width, as the filter's own expression does, so the note shows
        // the real result: 720x576 with 64:45 pixels gives 1024x576.
        Size square{static_cast<int>(std::lround(size.width * *aspect / 2)) * 2, size.height};
        plan.video_filters.push_back("scale=trunc(iw*sar/2+0.5)*2:ih,setsar=1");
        plan.notes.push_back("Non-square pixels: making the picture " + text_of(square) + ".");
        size = square;
    }
    // One whole factor for both sides keeps the shape: 160x120 is too narrow at 1 and becomes
    // 320x240 at 2.
    int factor = 1;
    while (size.width * factor < MIN_WIDTH || size.height * factor < MIN_HEIGHT) ++factor;
    if (factor > 1) {
        Size larger{size.width * factor, size.height * factor};
        plan.video_filters.push_back("scale=iw*" + std::to_string(factor) + ":ih*" + std::to_string(factor));
        plan.notes.push_back("Scaling " + text_of(size) + " up to " + text_of(larger) + ".");
        size = larger;
    }
    // Checked after enlarging, which may already have made the size even: 255x135 becomes 510x270
    // and is not cropped, while 1281x721 becomes 1280x720.
    if (size.width % 2 != 0 || size.height % 2 != 0) {
        Size even{size.width / 2 * 2, size.height / 2 * 2};
        plan.video_filters.push_back("crop=trunc(iw/2)*2:trunc(ih/2)*2");
        plan.notes.push_back("Cropping " + text_of(size) + " to " + text_of(even) + ".");
    }
}

// QuickTime keeps languages as the old Macintosh codes, which know only the bibliographic form
// of these ISO 639-2 languages; the terminological form would be dropped.
const std::map<std::string, std::string> BIBLIOGRAPHIC_CODES = {
    {"bod", "tib"}, {"ces", "cze"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"},
    {"eus", "baq"}, {"fas", "per"}, {"fra", "fre"}, {"hye", "arm"}, {"isl", "ice"},
    {"kat", "geo"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"mya", "bur"},
    {"nld", "dut"}, {"ron", "rum"}, {"slk", "slo"}, {"sqi", "alb"}, {"zho", "chi"},
};

// The track's language in the form QuickTime keeps, and its title as the track's name.
void keep_track_labels(Plan& plan, const json& stream, size_t output_track) {
    auto tags = stream.find("tags");
    if (tags == stream.end() || !tags->is_object()) return;
    // The number counts the audio tracks of the output, not the streams of the source.
    const std::string target = "-metadata:s:a:" + std::to_string(output_track);
    if (auto code = BIBLIOGRAPHIC_CODES.find(text_of(*tags, "language")); code != BIBLIOGRAPHIC_CODES.end())
        plan.audio_metadata.insert(plan.audio_metadata.end(), {target, "language=" + code->second});
    if (std::string title = text_of(*tags, "title"); !title.empty())
        plan.audio_metadata.insert(plan.audio_metadata.end(), {target, "handler_name=" + title});
}

// `track` counts every audio stream for the user's notes, while audio_indexes holds only the kept
// ones. With an undecodable stream 1 and a good stream 2, the note names track 1 and stream 2
// becomes output track 0.
void plan_audio(Plan& plan, const json& streams) {
    int track = 0;
    for (const auto& stream : streams) {
        if (!stream.is_object() || text_of(stream, "codec_type") != "audio") continue;
        ++track;
        if (decodable(stream)) {
            // Must run before the push: the size is still the number this track will have in the
            // output.
            keep_track_labels(plan, stream, plan.audio_indexes.size());
            plan.audio_indexes.push_back(int_of(stream, "index"));
            continue;
        }
        // ffprobe shows the bytes of an unprintable tag in brackets, as in "[0][0][0][0]"; the
        // codec name then tells the user more.
        std::string codec = text_of(stream, "codec_tag_string");
        if (codec.empty() || codec.starts_with("[")) codec = text_of(stream, "codec_name");
        plan.notes.push_back("Warning: Skipping audio track " + std::to_string(track) + " (codec " +
                             (codec.empty() ? std::string("unknown") : codec) + " cannot be decoded).");
    }
}

}  // namespace

Plan make_plan(const json& probe, const std::string& profile, const Options& options) {
    Plan plan;
    plan.profile = profile;
    const json* stream = utils::main_video_stream(probe);
    // The caller recognises this plan by its video_index of -1; the audio has not been looked at.
    if (!stream) return plan;
    plan.video_index = int_of(*stream, "index");
    // HQX costs the same bytes per frame as HQ and keeps the source's precision.
    if (bit_depth(*stream) > 8 && profile == "dnxhr_hq") {
        plan.profile = "dnxhr_hqx";
        plan.notes.push_back("10-bit source: writing DNxHR HQX instead of HQ.");
    }
    plan_picture(plan, *stream, options);
    plan_geometry(plan, *stream);
    // operator[] on a const document cannot add a missing key, so this relies on "streams" being
    // there.
    plan_audio(plan, probe["streams"]);
    return plan;
}

std::vector<std::string> stream_args(const Plan& plan, const std::string& video_codec,
                                     const std::string& audio_codec) {
    std::vector<std::string> args;
    if (plan.video_index >= 0) {
        // Explicit maps: "-map 0" would pull subtitles and data that MOV cannot hold.
        args.insert(args.end(), {"-map", "0:" + std::to_string(plan.video_index)});
        // The order of these maps numbers the output's audio tracks, and the "s:a:" numbers in
        // audio_metadata count on it.
        for (int index : plan.audio_indexes) args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
    }
    args.insert(args.end(), {"-c:v", video_codec, "-profile:v", plan.profile, "-pix_fmt",
                             config::pixel_format_for(plan.profile)});
    if (!plan.video_filters.empty()) {
        std::string chain;
        // All filters go into one comma-separated chain, because ffmpeg uses just the last -vf
        // given for a stream.
        for (const auto& filter : plan.video_filters) chain += (chain.empty() ? "" : ",") + filter;
        args.insert(args.end(), {"-vf", chain});
    }
    args.insert(args.end(), plan.colour_args.begin(), plan.colour_args.end());
    args.insert(args.end(), plan.rate_args.begin(), plan.rate_args.end());
    if (plan.audio_indexes.empty()) {
        args.push_back("-an");
    } else {
        // Every track enabled (MOV marks later ones disabled otherwise); gaps filled with silence
        // and the sound started with the picture.
        args.insert(args.end(), {"-c:a", audio_codec, "-disposition:a", "default", "-af",
                                 "aresample=async=1:first_pts=0"});
        args.insert(args.end(), plan.audio_metadata.begin(), plan.audio_metadata.end());
    }
    return args;
}

}  // namespace plan

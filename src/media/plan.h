// SPDX-License-Identifier: GPL-3.0-or-later
// What a conversion does to one source: every decision, from what the probe found and what the
// user asked for. No ffmpeg text here; media::ffmpeg_command turns a plan into arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/config.h"
#include "media/failure.h"
#include "media/media_info.h"
#include "media/profile.h"
#include "media/quality.h"
#include "media/target.h"

namespace plan {

struct Request {
    media::Quality quality = media::DEFAULT_QUALITY;
    // HDR stays HDR: 10-bit with the source's colour tags, instead of a tone-map to SDR.
    bool keep_hdr = false;
    media::Target target = media::DEFAULT_TARGET;
    // A smaller copy: a taller picture is scaled down to this height; nothing keeps the size.
    std::optional<int> max_height = {};
    // For sharing: each track keeps its channels instead of a downmix to stereo.
    bool keep_channels = false;
};

enum class Hdr { none, pq, hlg };

// The colour tags the output carries.
enum class ColourTags {
    bt709,       // written: after a tone-map, or for an untagged HD source
    bt601_ntsc,  // written for an untagged SD source of the 525-line world (smpte170m)
    bt601_pal,   // written for an untagged SD source of the 625-line world (bt470bg)
    source,      // the source's own, which ffmpeg carries over
};

enum class Deinterlace {
    none,
    every_frame,     // the stream says its fields are interlaced
    flagged_frames,  // the stream does not say (DV): each frame's own flag decides
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The picture's size as it is shown: ffmpeg, and a player, turn it by its rotation first.
Size display_size(const media::VideoStream& stream);

// HDR by the stream's transfer: PQ ("smpte2084") or HLG ("arib-std-b67").
Hdr hdr_of(const media::VideoStream& stream);
// "PQ" or "HLG".
std::string hdr_name(Hdr hdr);

struct AudioTrack {
    int index = 0;  // absolute stream index in the source
    // The bibliographic ISO 639-2 code, where QuickTime would drop the source's terminological
    // one ("ger" for "deu"); empty where the language ffmpeg copies is already right.
    std::string language;
    std::string title;  // written as the track's name; empty for none
    bool operator==(const AudioTrack&) const = default;
};

struct Note {
    enum class Kind { info, warning };
    Kind kind = Kind::info;
    std::string text;  // the console line; a warning's begins with "Warning: "
    // The change in a few words, for a list of files: "tone-mapped to SDR".
    std::string brief;
    bool operator==(const Note&) const = default;
};

// The MP4 for sharing, where the editing target's .mov has DNxHR and PCM.
struct Sharing {
    media::SharingCodec codec = media::SharingCodec::h264;
    int video_kbps = 0;                // the cap on the bitrate
    bool downmix = true;               // every track to stereo
    std::vector<int> audio_kbps = {};  // one per planned track
    // The source's colour tags, written again with HDR kept.
    std::string primaries = {}, transfer = {}, matrix = {};
    bool operator==(const Sharing&) const = default;
};

struct Plan {
    int video_index = 0;  // absolute stream index in the source
    std::string video_codec = config::DEFAULT_VIDEO_CODEC;
    media::Profile profile = media::Profile::sq;  // after the 10-bit upgrade and Keep HDR
    Deinterlace deinterlace = Deinterlace::none;
    // How long after the file's start the picture begins, in seconds: both the picture and the
    // sound are moved that much earlier, so the first frame lands at zero and keeps its sound.
    double picture_delay = 0;
    Hdr hdr = Hdr::none;
    bool tone_map = false;  // HDR turned into SDR BT.709; false when it is kept
    // The picture made of square pixels, for a source whose pixels are not square.
    std::optional<Size> square_pixel_size;
    int upscale_factor = 1;  // up to the smallest picture the encoder takes
    bool crop_to_even = false;
    // A smaller copy: the picture scaled down to this, after everything else.
    std::optional<Size> scaled_to;
    ColourTags colour_tags = ColourTags::source;
    // A constant standard rate ("30000/1001") for a variable or odd source; nothing keeps it.
    std::optional<std::string> frame_rate;
    // 24-bit for deep sound at high; the encoder is the format's unless a caller names another.
    media::SampleFormat sample_format = media::SampleFormat::s16;
    std::string audio_codec = config::DEFAULT_AUDIO_CODEC;
    std::vector<AudioTrack> audio;  // the decodable tracks, in source order
    std::string creation_time;      // the source's, kept in the output; empty for none
    // The source's fingerprint, written into the output for a later run to know it by; empty
    // for none.
    std::string source_fingerprint;
    std::vector<Note> notes;                  // one per change, in the order the console shows them
    Size picture;                             // the output picture
    std::optional<double> expected_duration;  // the source's, in seconds
    double frame_duration = 0;                // the source's median; 0 when unmeasured
    std::optional<std::uint64_t> estimated_bytes;
    // For sharing; nothing for the editing target (DNxHR and PCM in a .mov).
    std::optional<Sharing> sharing;
};

// The pixel format the encoder is given.
std::string pixel_format(const Plan& plan);

// What a written file's video should read back as: the codec and profile ffprobe names.
struct WrittenVideo {
    std::string codec;  // empty where any codec will do: an encoder a caller named
    std::string profile;
};
WrittenVideo written_video(const Plan& plan);

// The picture a max height leaves: scaled down to it, keeping the shape, with even sides;
// nothing when the picture is no taller.
std::optional<Size> smaller_copy(Size picture, std::optional<int> max_height);

// The refusal of a source without a usable video stream, which a failed probe gets too.
inline const std::string NO_VIDEO =
    "Error: Could not retrieve video stream information. Aborting conversion.";

// For a source refused for want of video: what it holds instead, when that is sound ("'song.mp3'
// holds no video, only sound (and a cover picture)"); nothing otherwise.
std::optional<std::string> what_it_holds_instead(const media::MediaInfo& info, const std::string& name);

// Every decision for one source. A source without a usable video stream is refused with the
// line the console shows.
std::variant<Plan, media::Failure> plan(const media::MediaInfo& info, const Request& request);

}  // namespace plan

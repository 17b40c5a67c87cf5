// SPDX-License-Identifier: GPL-3.0-or-later
// What a file holds, as plain values: its video and audio streams, its duration and the packet
// times of its main video, field for field as ffprobe names them. Both readers give these
// (media/media_info.h chooses which reads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct VideoStream {
    int index = 0;  // absolute stream index in the file
    std::string codec_name;
    std::string profile;  // as ffprobe names it: "DNXHR HQX"
    // Nothing when ffprobe gave none, or nothing that reads as a number.
    std::optional<int> width;
    std::optional<int> height;
    std::string pix_fmt;
    int bits_per_raw_sample = 0;  // 0 when not given
    std::string field_order;      // "progressive", "tt", "bb", "tb", "bt" or empty
    std::string color_primaries;
    std::string color_transfer;
    std::string color_space;
    std::string color_range;
    std::string sample_aspect_ratio;   // "4:3"; empty when not given
    int rotation = 0;                  // degrees the player turns the picture
    std::optional<double> duration;    // seconds; MOV and MP4 give one, Matroska none
    std::optional<double> start_time;  // seconds, on the file's clock
    std::string avg_frame_rate;        // "30000/1001", as ffprobe gives it
    std::string r_frame_rate;
    bool attached_pic = false;  // cover art, not a video
};

struct AudioStream {
    int index = 0;
    std::string codec_name;  // empty, "none" or "unknown" when this ffmpeg cannot decode it
    std::string codec_tag_string;
    int channels = 0;
    int sample_rate = 0;
    std::string channel_layout;
    std::string sample_fmt;
    int bits_per_raw_sample = 0;
    int bits_per_sample = 0;  // what PCM stores per sample, 24 for pcm_s24le; 0 when not given
    std::string language;     // the tag as the file holds it, "deu" or "ger"
    std::string title;
};

struct MediaInfo {
    std::vector<VideoStream> video;
    std::vector<AudioStream> audio;
    std::optional<double> duration;  // seconds, from the format: the header's claim
    // The file's size when it was read: what its header's duration cannot outgrow.
    std::optional<std::uint64_t> file_bytes;
    std::string no_duration_why;  // set when there is no duration
    // Where the file's clock starts: ffmpeg counts every stream's time from here.
    std::optional<double> start_time;
    std::string creation_time;  // the container's tag, "2024-05-01T09:30:00.000000Z"; often none
    // Presentation times of the main video's packets that ffprobe read, in file order.
    std::vector<double> main_video_packet_times;

    // The first video stream that is not an attached picture, or nothing.
    const VideoStream* main_video() const;
};

}  // namespace media

// SPDX-License-Identifier: GPL-3.0-or-later
// What a file holds, read once into plain values: its video and audio streams, its duration and
// the packet times of its main video. FFmpeg's libraries read it in the program; ffprobe reads
// it when FFPROBE_PATH names one, and when the libraries cannot read a file that ffprobe can.
// The values are ffprobe's, field for field, whichever read them.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "media/failure.h"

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
    std::optional<double> duration;  // seconds, from the format
    std::string no_duration_why;     // set when there is no duration
    // Where the file's clock starts: ffmpeg counts every stream's time from here.
    std::optional<double> start_time;
    std::string creation_time;  // the container's tag, "2024-05-01T09:30:00.000000Z"; often none
    // Presentation times of the main video's packets that ffprobe read, in file order.
    std::vector<double> main_video_packet_times;

    // The first video stream that is not an attached picture, or nothing.
    const VideoStream* main_video() const;
};

// Tolerant of missing fields and of numbers given as strings.
void from_json(const nlohmann::json& stream, VideoStream& video);
void from_json(const nlohmann::json& stream, AudioStream& audio);

// ffprobe with its quiet options, the query ("-show_entries", ...), and the file last, as a path
// that no program takes for an option.
std::vector<std::string> probe_command(std::initializer_list<std::string> query,
                                       const std::filesystem::path& file);

// ffprobe's JSON document of streams, packets and format. Text that is not JSON, a document
// that is not an object and a stream that is not an object cannot come from ffprobe: internal
// failures. A document without streams gives no streams.
std::variant<MediaInfo, media::Failure> parse_media_info(const std::string& ffprobe_json);

struct Probed {
    enum class By { libraries, ffprobe };
    std::variant<MediaInfo, media::Failure> result;
    std::string tool_output;  // what the reader said (ffprobe's stderr), for the job's log
    By by = By::libraries;
    // Why ffprobe read it: what the libraries said and their failure, for the job's log.
    std::string libraries_failed;
};

// A source read whole: every stream, the format's duration, and the packet times of the first
// 60 seconds. Prints nothing. A reader that is missing or fails gives the failure with the line
// the console shows; a stop request gives a failure of kind cancelled.
Probed probe(const std::filesystem::path& file, std::stop_token stop = {});

// The same without packets, which makes it quick: for checking a written file.
Probed probe_streams(const std::filesystem::path& file, std::stop_token stop = {});

// One tag of a file's container ("creation_time"), or nothing when it has none or cannot be
// read.
std::optional<std::string> format_tag(const std::filesystem::path& file, const std::string& key,
                                      std::stop_token stop = {});

// What the reader said of a file it could read, as the console shows it ("ffprobe Stderr: ..."),
// or nothing when there is nothing worth showing.
std::optional<std::string> stderr_line(const Probed& probed);

// Every probe's console line for a missing ffprobe.
inline const std::string PROBE_NOT_FOUND =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.";

// ffprobe's stderr without the lines that ffprobe builds for Rockchip boards print on every run.
std::string filter_probe_noise(const std::string& stderr_text);

}  // namespace media

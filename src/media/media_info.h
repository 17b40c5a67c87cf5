// SPDX-License-Identifier: GPL-3.0-or-later
// Who reads a file into what it holds (media/streams.h): FFmpeg's libraries in the program, or
// ffprobe when FFPROBE_PATH names one and when the libraries cannot read a file that ffprobe
// can. The values are ffprobe's, field for field, whichever read them; and ffprobe's JSON read.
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
#include "media/streams.h"

namespace media {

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

// Why a file cannot be read, before any reader tries, or nothing: refused by the system (with
// its errno), or not a regular file (a FIFO nobody writes would hold a reader for ever; a folder
// or a device is no video). A missing file is left to the reader, which says so.
std::optional<Failure> cannot_be_read(const std::filesystem::path& file);

struct Probed {
    enum class By { libraries, ffprobe };
    std::variant<MediaInfo, media::Failure> result;
    std::string tool_output;  // what the reader said (ffprobe's stderr), for the job's log
    By by = By::libraries;
    // Why ffprobe read it: what the libraries said and their failure, for the job's log.
    std::string libraries_failed;
    // The ffprobe command that failed and how it ended, for the job's log only.
    std::string failed_command = {};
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

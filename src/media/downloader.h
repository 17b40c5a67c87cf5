// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching an online video into a folder with the outside program yt-dlp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "media/failure.h"

namespace downloader {

// A download is named after its video's title; this stem stands in when the title gives none.
inline const std::string FALLBACK_STEM = "yt_dlp_downloaded_video";
// For a file yt-dlp wrote without an extension.
inline const std::string DOWNLOAD_EXTENSION = ".mp4";
// A stem's most bytes: with a counter, the output's prefix and suffix, the name stays well
// within the 255 bytes file systems take.
inline constexpr std::size_t MAX_STEM_BYTES = 200;
// Anything but webm where there is a choice; an address with webm alone still downloads.
inline const std::string FORMAT_SELECTOR =
    "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]/bestvideo+bestaudio/best";
// Ranks SDR above HDR where both exist, since the conversion would tone-map HDR down anyway.
inline const std::string SDR_FIRST_SORT = "hdr:SDR";

// The title as a file name's stem that every file system takes: valid UTF-8 (other bytes
// replaced), control characters as spaces, "/" and the characters FAT and NTFS refuse
// (\ : * ? " < > |) as "_", no leading "-" or "." (an option, a hidden file), no white space
// around it, and at most MAX_STEM_BYTES, cut between characters. FALLBACK_STEM when nothing
// is left.
std::string file_stem_for_title(std::string_view title);

// What yt-dlp says it wrote, once the file has its final name.
struct Printed {
    std::string filepath;
    std::optional<std::string> title;
};

// The last line of yt-dlp's standard output that is a JSON object with a "filepath" text, as
// "after_move:%(.{filepath,title})j" prints it, with its "title" where that is a text; nothing
// when no line is one.
std::optional<Printed> printed_download(const std::string& output);

// Sites change faster than yt-dlp's releases last: an older one gets advice to update.
inline constexpr std::chrono::days STALE_AFTER{90};
inline const std::string UPDATE_ADVICE =
    "This yt-dlp is more than 90 days old: get a current one with `pipx install yt-dlp`, then run "
    "with YTDLP_PATH=~/.local/bin/yt-dlp";

// The day a yt-dlp version was released, from its "YYYY.MM.DD" form (a nightly's
// "YYYY.MM.DD.HHMMSS" too); nothing for a version that is no such date.
std::optional<std::chrono::sys_days> release_date(std::string_view version);

// For a failed download: which yt-dlp ran, its version (nothing when it could not say) and its
// age on `today`, then UPDATE_ADVICE when it is older than STALE_AFTER.
std::vector<std::string> describe_yt_dlp(const std::string& path, const std::optional<std::string>& version,
                                         std::chrono::sys_days today);

// yt-dlp's percentage in one of its progress lines ("[download]  42.3% of  10.00MiB at ...",
// with "~" before an estimated size), or nothing for any other line, one without a size
// included.
std::optional<double> progress_percent(const std::string& line);

// What a download gave: the file, or why there is none (a stop is a failure of kind cancelled),
// and yt-dlp's standard error for the job's log. Once a yt-dlp was found, a failure's message
// ends in the lines of describe_yt_dlp, and the log in that message.
struct Fetched {
    std::optional<std::filesystem::path> path;
    std::optional<media::Failure> failure;
    std::string tool_output;
    // The last lines of yt-dlp's standard error when it ran and failed, for the user to read with
    // the failure; tool_output holds more of it.
    std::optional<std::string> yt_dlp_said;
    // What runs that were killed left and this download removed: their download folders, and a
    // ".part" in the way of the download's name.
    std::vector<std::filesystem::path> removed_downloads;
    std::vector<std::filesystem::path> removed_parts;
};

// Downloads with yt-dlp (config::YTDLP_PATH) into a folder of this download's own inside
// output_dir (see download_folder.h), where yt-dlp writes its partial files, fragments and
// merges. The file yt-dlp says it wrote then takes the name "<stem><its extension>" in
// output_dir ("<stem>_1<ext>"... when taken, reserved as outputs are), the stem being
// file_stem_for_title of the title it printed. The folder goes with whatever is left in it,
// however the download ends, and folders killed runs left in output_dir go first. No earlier
// file is overwritten, taken for this download or continued. A stop request ends yt-dlp and
// gives a cancelled failure. Unless keep_hdr, an SDR format is taken over an HDR one.
// on_percent gets yt-dlp's percentages as they come, on the calling thread.
Fetched fetch(const std::string& url, const std::filesystem::path& output_dir,
              const std::string& cookies_from_browser, bool keep_hdr, std::stop_token stop,
              const std::function<void(double)>& on_percent = {});

}  // namespace downloader

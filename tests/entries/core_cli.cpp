// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one core function with the arguments given, then prints "=> " and its result.
// Exceptions that pass up are printed as "=> exception: " and their description.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/console.h"
#include "entries/converter.h"
#include "entries/download.h"
#include "entries/utils.h"
#include "jobs/job_log.h"
#include "jobs/said_text.h"
#include "media/downloader.h"
#include "media/media_info.h"
#include "media/tool_runner.h"

namespace {

// Writes the accepted forms to stderr, so stdout gets no "=> " line for a malformed command. The 2
// goes back through dispatch and main as the exit status, and it is the only non-zero value they
// return.
int usage() {
    std::cerr << "usage: core-cli video-info|audio-info|source|duration FILE\n"
                 "       core-cli convert INPUT OUTPUT_DIR [QUALITY]\n"
                 "       core-cli output-path INPUT OUTPUT_DIR\n"
                 "       core-cli download URL [OUTPUT_DIR [BROWSER [keep-hdr]]]\n"
                 "       core-cli fetch URL OUTPUT_DIR [BROWSER [keep-hdr]]\n"
                 "       core-cli run PROGRAM [ARGS...]\n"
                 "       core-cli log FOLDER TEXT...\n";
    return 2;
}

void print_result(const std::string& text) { console::out("=> " + text); }

// Seventeen significant digits are enough to tell any two doubles apart, so 0.1 prints as
// 0.10000000000000001 and a test can compare exact values. The buffer starts as "none", which
// stays when there is no value.
std::string seconds_text(std::optional<double> seconds) {
    char text[64] = "none";
    if (seconds) std::snprintf(text, sizeof text, "%.17g", *seconds);
    return text;
}

// Kinds without a case of their own print as "other", so every path returns a string.
std::string kind_name(media::FailureKind kind) {
    switch (kind) {
        case media::FailureKind::missing_tool: return "missing_tool";
        case media::FailureKind::tool_failed: return "tool_failed";
        case media::FailureKind::cancelled: return "cancelled";
        case media::FailureKind::download_failed: return "download_failed";
        case media::FailureKind::internal: return "internal";
        default: return "other";
    }
}

// One line for what media::probe found: the failure, or the streams, duration and packets.
std::string summary(const media::Probed& probed) {
    // The failure is ruled out first because std::get throws std::bad_variant_access when the
    // variant holds another alternative.
    if (const auto* failure = std::get_if<media::Failure>(&probed.result))
        return "failure " + kind_name(failure->kind) + ": " + failure->message;
    const auto& info = std::get<media::MediaInfo>(probed.result);
    std::string text = "video=";
    // Each stream ends with a space, which separates it from the next label. A missing width or
    // height prints as -1, so stream 0 in h264 with no size gives "0:h264:-1x-1 ". With no streams
    // at all the text runs together as "video=audio=main=none".
    for (const auto& v : info.video)
        text += std::to_string(v.index) + ":" + v.codec_name + ":" + std::to_string(v.width.value_or(-1)) +
                "x" + std::to_string(v.height.value_or(-1)) + (v.attached_pic ? ":cover" : "") + " ";
    text += "audio=";
    for (const auto& a : info.audio)
        text += std::to_string(a.index) + ":" + a.codec_name + ":" + std::to_string(a.channels) +
                "ch:" + std::to_string(a.sample_rate) + "Hz ";
    // Null when there is no main video, so it is tested before its index is read. The number
    // printed is the stream's own index, not its position in the list above.
    const media::VideoStream* main = info.main_video();
    return text + "main=" + (main ? std::to_string(main->index) : "none") +
           " packets=" + std::to_string(info.main_video_packet_times.size()) +
           " duration=" + seconds_text(info.duration) + " why=" + info.no_duration_why;
}

// Picks a branch by argument count and command name together, so a known command with the wrong
// count falls through to usage. The count is tested before args[0] is read, which keeps an empty
// list from being indexed.
int dispatch(const std::vector<std::string>& args) {
    if (args.size() == 2 && (args[0] == "video-info" || args[0] == "audio-info")) {
        auto doc = args[0] == "video-info" ? utils::get_video_info(args[1]) : utils::get_audio_info(args[1]);
        print_result(doc ? doc->dump() : "none");
    } else if (args.size() == 2 && args[0] == "source") {
        // As a conversion probes its source; the probe prints nothing, the caller shows stderr.
        auto probed = media::probe(args[1]);
        if (auto line = media::stderr_line(probed)) console::err(*line);
        print_result(summary(probed));
    } else if (args.size() == 2 && args[0] == "duration") {
        print_result(seconds_text(utils::get_video_duration(args[1])));
    } else if ((args.size() == 3 || args.size() == 4) && args[0] == "convert") {
        // Without a fourth argument the quality is left to convert_video instead of being chosen
        // here.
        bool ok = args.size() == 4 ? converter::convert_video(args[1], args[2], args[3])
                                   : converter::convert_video(args[1], args[2]);
        print_result(ok ? "true" : "false");
    } else if (args.size() == 3 && args[0] == "output-path") {
        print_result(utils::generate_output_path(args[1], args[2]));
    } else if (args.size() >= 2 && args.size() <= 5 && args[0] == "download" &&
               (args.size() < 5 || args[4] == "keep-hdr")) {
        // Both stay empty when omitted, which differs from passing an empty string. Arguments are
        // positional, so a browser needs a directory before it, and five arguments mean keep-hdr
        // was given.
        std::optional<std::string> dir, browser;
        if (args.size() >= 3) dir = args[2];
        if (args.size() >= 4) browser = args[3];
        auto path = downloader::download_video(args[1], dir, browser, {}, args.size() == 5);
        print_result(path ? *path : "none");
    } else if (args.size() >= 3 && args.size() <= 5 && args[0] == "fetch" &&
               (args.size() < 5 || args[4] == "keep-hdr")) {
        // The download as a job's stage: what it cleaned up, its outcome, then what it gives the
        // job's log, if anything.
        auto fetched =
            downloader::fetch(args[1], args[2], args.size() >= 4 ? args[3] : "none", args.size() == 5, {});
        for (const auto& removed : fetched.removed_downloads) console::out("removed: " + removed.string());
        // The failure is read only when there is no path, so this relies on fetch setting one or
        // the other.
        print_result(fetched.path
                         ? fetched.path->string()
                         : "failure " + kind_name(fetched.failure->kind) + ": " + fetched.failure->message);
        if (!fetched.tool_output.empty()) console::out("tool output: " + fetched.tool_output);
    } else if (args.size() >= 2 && args[0] == "run") {
        // Only runs the program, so a test can end this process while the program runs.
        tool_runner::run(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (args.size() >= 3 && args[0] == "log") {
        // A job's log in FOLDER with each TEXT appended, so a test can limit what it may write.
        auto log = job_log::JobLog::create("clip.mp4", args[1]);
        // Starts after the command and folder: "log DIR a b" appends a, then b, and prints "2
        // appended". That number is counted from the arguments.
        for (auto text = args.begin() + 2; text != args.end(); ++text) log.append(*text);
        print_result(std::to_string(args.size() - 2) + " appended");
    } else {
        // Also reached when a fifth argument to download or fetch is anything but keep-hdr.
        return usage();
    }
    // Zero means the command was recognised and returned, even if it printed "false", "none" or a
    // failure. The run command gets here without printing a result line.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return dispatch(args);
    } catch (const std::exception& e) {
        // Uses the same "=> " prefix and a zero status, so a test tells an exception from a result
        // by the text. Lines printed before the throw remain in the output.
        print_result(std::string("exception: ") + e.what());
        return 0;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe's JSON document into the description of a file, and its packet times into the
// frame rate the conversion writes.
#include <cmath>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "media/frame_rate.h"
#include "media/media_info.h"

namespace {

void check_rate(const media::MediaInfo& info) {
    const auto rate = frame_rate::rate_of(info);
    if (!rate) return;
    FUZZ_CHECK(rate->median_duration > 0);
    FUZZ_CHECK(std::isfinite(rate->r_frame_rate) && rate->r_frame_rate >= 0);
    // A rate written is one ffmpeg's -r takes.
    if (rate->output_rate) FUZZ_CHECK(frame_rate::parse_fraction(*rate->output_rate) > 0);
    FUZZ_CHECK(frame_rate::describe(*rate).empty() == !rate->output_rate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = media::parse_media_info(std::string(fuzz::as_text(data, size)));
    if (const auto* failure = std::get_if<media::Failure>(&parsed)) {
        FUZZ_CHECK(!failure->message.empty());
        return 0;
    }
    const auto& info = std::get<media::MediaInfo>(parsed);
    FUZZ_CHECK(info.duration.has_value() == info.no_duration_why.empty());
    if (!info.main_video()) FUZZ_CHECK(info.main_video_packet_times.empty());
    check_rate(info);
    return 0;
}

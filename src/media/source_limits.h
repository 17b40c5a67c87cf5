// SPDX-License-Identifier: GPL-3.0-or-later
// What every reader of a source accepts of it (FFmpeg's libraries in the program, ffprobe and
// ffmpeg): one local file, in a container that holds its own media, whose pictures are no larger
// than a conversion can make. A playlist or a script names other files or addresses; read as a
// source, it would copy another video into a file made for sharing. The shared object of FFmpeg's
// libraries uses the constants, which need nothing linked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media::source_limits {

// FFmpeg's protocols a read may use: the file itself, nothing a playlist could point to.
inline constexpr std::string_view PROTOCOLS = "file";

// FFmpeg's demuxers that read a source, as its "format_whitelist" takes them: the containers of
// cameras, phones, editors and downloads, raw video streams, and the sound-only files that the
// program tells apart from a video. A demuxer with several names matches by any of them
// ("mov" stands for mov,mp4,m4a,3gp,3g2,mj2; "matroska" for matroska,webm).
inline constexpr std::string_view CONTAINERS =
    "mov,matroska,avi,mpegts,mpeg,mxf,flv,live_flv,asf,ogg,dv,nut,rm,wtv,gxf,lxf,ivf,gif,"
    "h264,hevc,m4v,mpegvideo,vc1,obu,dnxhd,mjpeg,yuv4mpegpipe,"
    "mp3,wav,w64,flac,aac,ac3,eac3,dts,truehd,aiff,caf,wv,ape,tta,amr,au";

// The demuxers of FFmpeg that read a list of other files or network addresses rather than media:
// HLS and DASH playlists, concat scripts, IMF compositions, and session descriptions.
inline constexpr std::array<std::string_view, 8> PLAYLISTS = {"hls", "dash", "concat", "imf",
                                                              "sdp", "rtp",  "rtsp",   "sap"};

// ffmpeg's own limit for a picture's side.
inline constexpr int MAX_SIDE = 16384;
// The largest picture a read decodes, 8K with room: the largest that H.264 and H.265 can hold
// (level 6.2). A hostile file claims far more in a few megabytes (16000x16000 at 16 bits takes
// 1.5 GB to decode), and one picture's decoding cannot be stopped half-way.
inline constexpr int MAX_PICTURE_WIDTH = 8192;
inline constexpr int MAX_PICTURE_HEIGHT = 4352;
inline constexpr std::int64_t MAX_PICTURE_PIXELS = std::int64_t{MAX_PICTURE_WIDTH} * MAX_PICTURE_HEIGHT;
// libavcodec's "max_pixels" counts rows padded to 64 pixels: a picture within the limit is never
// refused for its padding.
inline constexpr std::int64_t MAX_DECODED_PIXELS = MAX_PICTURE_PIXELS + std::int64_t{64} * MAX_SIDE;

constexpr bool is_too_large(std::int64_t width, std::int64_t height) {
    return width * height > MAX_PICTURE_PIXELS;
}

// Why a picture past the limit is not read, in sizes a user knows: "the picture is too large:
// 16000x16000 is 256.0 million pixels, ...".
std::string too_large_cause(std::int64_t width, std::int64_t height);

// The same bounds as ffmpeg's and ffprobe's options for the input that follows them.
inline std::vector<std::string> input_options() {
    return {"-protocol_whitelist",   std::string(PROTOCOLS), "-format_whitelist",
            std::string(CONTAINERS), "-max_pixels",          std::to_string(MAX_DECODED_PIXELS)};
}

}  // namespace media::source_limits

// SPDX-License-Identifier: GPL-3.0-or-later
// Reads files with FFmpeg's libraries into the values ffprobe's JSON gives, field for field, so
// that the plan decides the same whichever read the file. Built into its own shared object:
// nothing here may call code of the program's libraries, which the object does not link.
#include "media/libav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/source_limits.h"

namespace media::libav {

namespace {

// ffprobe reads the packets of the first 60 seconds; a file whose times never reach that still
// stops somewhere.
constexpr int64_t PACKET_SECONDS = 60;
constexpr int MAX_PACKETS = 200000;
// The first picture of a stream that starts on a long run of undecodable packets is not worth
// reading the whole file for.
constexpr int MAX_PACKETS_BEFORE_PICTURE = 1000;
// AV_TIME_BASE_Q, which is a C compound literal.
constexpr AVRational MICROSECONDS{1, AV_TIME_BASE};

// What the libraries say at error level goes to the read on this thread, as ffprobe's "-v
// error" gives it; everything else is dropped.
thread_local std::string* said_sink = nullptr;
thread_local int print_prefix = 1;

void keep_errors(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR || !said_sink) return;
    char line[1024];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
    *said_sink += line;
}

class SaidInto {
public:
    explicit SaidInto(std::string& said) {
        static std::once_flag callback_set;
        std::call_once(callback_set, [] { av_log_set_callback(keep_errors); });
        said_sink = &said;
        print_prefix = 1;
    }
    ~SaidInto() { said_sink = nullptr; }
    SaidInto(const SaidInto&) = delete;
    SaidInto& operator=(const SaidInto&) = delete;
};

int stop_requested(void* stop) { return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

std::string error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

Failure read_failure(int error, const std::string& path, std::stop_token stop) {
    if (error == AVERROR_EXIT || stop.stop_requested()) return {FailureKind::cancelled, "Stopped."};
    return {error == AVERROR(ENOENT) ? FailureKind::missing_source : FailureKind::unreadable_source,
            "Error: Cannot read '" + path + "': " + error_text(error)};
}

// Options that bound what decoding one picture of a stream may take.
struct StreamOptions {
    std::vector<AVDictionary*> each;
    explicit StreamOptions(unsigned streams) : each(streams, nullptr) {
        for (AVDictionary*& options : each)
            av_dict_set_int(&options, "max_pixels", source_limits::MAX_DECODED_PIXELS, 0);
    }
    ~StreamOptions() {
        for (AVDictionary*& options : each) av_dict_free(&options);
    }
    StreamOptions(const StreamOptions&) = delete;
    StreamOptions& operator=(const StreamOptions&) = delete;
};

// The analysis decodes a picture or two of each stream, bounded as the first picture is.
int find_stream_info(AVFormatContext& context) {
    StreamOptions options(context.nb_streams);
    return avformat_find_stream_info(&context, options.each.data());
}

// Opens one local file in a container that holds its media: "file:" keeps a name such as
// "http:x.mp4" a file, and no playlist or script is read, so reading a file never reads
// another one, nor the network.
std::variant<Input, Failure> open_input(const std::string& path, std::stop_token& stop, bool analyse = true) {
    // A FIFO would hold the open for ever, past any stop; a folder or a device is no video. (As
    // media::cannot_be_read, which this object cannot call.)
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Failure{FailureKind::unreadable_source, "Error: '" + path + "' is not a regular file."};
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return Failure{FailureKind::internal, "Out of memory reading '" + path + "'"};
    context->interrupt_callback = {stop_requested, &stop};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", std::string(source_limits::PROTOCOLS).c_str(), 0);
    av_dict_set(&options, "format_whitelist", std::string(source_limits::CONTAINERS).c_str(), 0);
    // As ffprobe: every program of an MPEG-TS, not only the first.
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    // The budget of the streams' analysis, ffprobe's own: 5 MB and 5 s of the file.
    av_dict_set(&options, "probesize", "5000000", 0);
    av_dict_set(&options, "analyzeduration", "5000000", 0);
    int error = avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (error < 0) return read_failure(error, path, stop);  // the context is freed on failure
    Input input(context);
    if (!analyse) return input;
    error = find_stream_info(*context);
    if (error < 0) return read_failure(error, path, stop);
    return input;
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::string fraction_text(AVRational value, char between) {
    return std::to_string(value.num) + between + std::to_string(value.den);
}

std::string tag_of(const AVDictionary* tags, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, AV_DICT_MATCH_CASE);
    return entry ? entry->value : "";
}

// A time as ffprobe prints it, to the microsecond, so that either reader gives the very same
// number.
double printed_seconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    return std::strtod(text, nullptr);
}

// ffprobe leaves out a time it has not got, and a duration of 0.
std::optional<double> seconds_of(int64_t time, AVRational time_base, bool is_duration) {
    if (time == AV_NOPTS_VALUE || (is_duration && time == 0)) return std::nullopt;
    return printed_seconds(static_cast<double>(time) * av_q2d(time_base));
}

std::string codec_name_of(const AVCodecParameters& parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    return descriptor ? descriptor->name : "";
}

std::string profile_of(const AVCodecParameters& parameters) {
    if (const char* name = avcodec_profile_name(parameters.codec_id, parameters.profile)) return name;
    return parameters.profile != FF_PROFILE_UNKNOWN ? std::to_string(parameters.profile) : "";
}

std::string field_order_of(AVFieldOrder order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE: return "progressive";
        case AV_FIELD_TT: return "tt";
        case AV_FIELD_BB: return "bb";
        case AV_FIELD_TB: return "tb";
        case AV_FIELD_BT: return "bt";
        default: return "";
    }
}

// The player's turn from the display matrix, whole degrees as ffprobe prints it; or else from
// the rotate tag older muxers wrote.
int rotation_of(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
        const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        // A matrix that turns nothing into nothing gives no angle.
        return std::isfinite(degrees) && std::abs(degrees) <= 360 ? static_cast<int>(degrees) : 0;
    }
    const std::string tag = tag_of(stream.metadata, "rotate");
    char* end = nullptr;
    const long degrees = std::strtol(tag.c_str(), &end, 10);
    return !tag.empty() && *end == '\0' && std::abs(degrees) <= 360 ? static_cast<int>(degrees) : 0;
}

VideoStream video_of(AVFormatContext& context, AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    VideoStream video;
    video.index = stream.index;
    video.codec_name = codec_name_of(parameters);
    video.profile = profile_of(parameters);
    video.width = parameters.width;
    video.height = parameters.height;
    video.pix_fmt = text_or_empty(av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters.format)));
    video.bits_per_raw_sample = std::max(parameters.bits_per_raw_sample, 0);
    video.field_order = field_order_of(parameters.field_order);
    if (parameters.color_primaries != AVCOL_PRI_UNSPECIFIED)
        video.color_primaries = text_or_empty(av_color_primaries_name(parameters.color_primaries));
    if (parameters.color_trc != AVCOL_TRC_UNSPECIFIED)
        video.color_transfer = text_or_empty(av_color_transfer_name(parameters.color_trc));
    if (parameters.color_space != AVCOL_SPC_UNSPECIFIED)
        video.color_space = text_or_empty(av_color_space_name(parameters.color_space));
    if (parameters.color_range != AVCOL_RANGE_UNSPECIFIED)
        video.color_range = text_or_empty(av_color_range_name(parameters.color_range));
    const AVRational shape = av_guess_sample_aspect_ratio(&context, &stream, nullptr);
    if (shape.num) video.sample_aspect_ratio = fraction_text(shape, ':');
    video.rotation = rotation_of(stream);
    video.duration = seconds_of(stream.duration, stream.time_base, true);
    video.start_time = seconds_of(stream.start_time, stream.time_base, false);
    video.avg_frame_rate = fraction_text(stream.avg_frame_rate, '/');
    video.r_frame_rate = fraction_text(stream.r_frame_rate, '/');
    video.attached_pic = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    return video;
}

AudioStream audio_of(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    AudioStream audio;
    audio.index = stream.index;
    audio.codec_name = codec_name_of(parameters);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    audio.codec_tag_string = av_fourcc_make_string(tag, parameters.codec_tag);
    audio.channels = parameters.ch_layout.nb_channels;
    audio.sample_rate = parameters.sample_rate;
    if (parameters.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[128] = {};
        if (av_channel_layout_describe(&parameters.ch_layout, layout, sizeof layout) >= 0)
            audio.channel_layout = layout;
    }
    audio.sample_fmt = text_or_empty(av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters.format)));
    audio.bits_per_raw_sample = std::max(parameters.bits_per_raw_sample, 0);
    audio.bits_per_sample = av_get_bits_per_sample(parameters.codec_id);
    audio.language = tag_of(stream.metadata, "language");
    audio.title = tag_of(stream.metadata, "title");
    return audio;
}

// The first video stream that is no attached picture, as MediaInfo::main_video picks it.
const AVStream* main_video_of(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

// ffprobe's "-read_intervals %+60": from the first timed packet of any stream until a packet at
// or past 60 seconds later, the presentation times of the main video's packets.
std::vector<double> packet_times(AVFormatContext& context, int main_index) {
    std::vector<double> times;
    Packet packet;
    if (!packet.packet) return times;
    int64_t now = AV_NOPTS_VALUE;
    std::optional<int64_t> end;
    for (int count = 0; count < MAX_PACKETS && av_read_frame(&context, packet.packet) >= 0; ++count) {
        const AVPacket& read = *packet.packet;
        const AVRational time_base = context.streams[read.stream_index]->time_base;
        const int64_t stamp = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
        if (stamp != AV_NOPTS_VALUE) now = av_rescale_q(stamp, time_base, MICROSECONDS);
        if (!end && now != AV_NOPTS_VALUE) end = now + PACKET_SECONDS * AV_TIME_BASE;
        const bool past_end = end && now != AV_NOPTS_VALUE && now >= *end;
        if (!past_end && read.stream_index == main_index && read.pts != AV_NOPTS_VALUE)
            times.push_back(printed_seconds(static_cast<double>(read.pts) * av_q2d(time_base)));
        av_packet_unref(packet.packet);
        if (past_end) break;
    }
    return times;
}

MediaInfo info_of(AVFormatContext& context) {
    MediaInfo info;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        AVStream& stream = *context.streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            info.video.push_back(video_of(context, stream));
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.audio.push_back(audio_of(stream));
    }
    info.duration = seconds_of(context.duration, MICROSECONDS, true);
    if (!info.duration) info.no_duration_why = "the file gives no duration";
    info.start_time = seconds_of(context.start_time, MICROSECONDS, false);
    info.creation_time = tag_of(context.metadata, "creation_time");
    return info;
}

LibraryRead<MediaInfo> read_file(const std::string& path, Depth depth, std::stop_token stop) {
    LibraryRead<MediaInfo> result{Failure{}, {}};
    SaidInto said(result.said);
    auto opened = open_input(path, stop);
    if (auto* failure = std::get_if<Failure>(&opened)) {
        result.result = std::move(*failure);
        return result;
    }
    AVFormatContext& context = *std::get<Input>(opened);
    MediaInfo info = info_of(context);
    if (depth == Depth::packets)
        if (const AVStream* main = main_video_of(context))
            info.main_video_packet_times = packet_times(context, main->index);
    if (stop.stop_requested()) {
        result.result = Failure{FailureKind::cancelled, "Stopped."};
        return result;
    }
    result.result = std::move(info);
    return result;
}

std::optional<std::string> format_tag_of(const std::string& path, const std::string& key,
                                         std::stop_token stop) {
    std::string said;
    SaidInto into(said);
    // The container's own tags come with its header; the streams need no analysis.
    auto opened = open_input(path, stop, false);
    if (!std::holds_alternative<Input>(opened)) return std::nullopt;
    const AVDictionary* tags = std::get<Input>(opened)->metadata;
    const AVDictionaryEntry* entry = av_dict_get(tags, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
    if (!entry) return std::nullopt;
    return std::string(entry->value);
}

struct Decoder {
    AVCodecContext* context = nullptr;
    ~Decoder() { avcodec_free_context(&context); }
};

struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

// Sends packets of the stream until the decoder gives a picture; false at the end of the file,
// on a stop or past the budget.
bool decode_first(AVFormatContext& context, AVCodecContext& decoder, int index, AVFrame& frame) {
    Packet packet;
    if (!packet.packet) return false;
    int sent = 0;
    while (sent < MAX_PACKETS_BEFORE_PICTURE) {
        if (avcodec_receive_frame(&decoder, &frame) >= 0) return true;
        const int error = av_read_frame(&context, packet.packet);
        if (error < 0) {
            avcodec_send_packet(&decoder, nullptr);  // the end: what the decoder still holds
            return avcodec_receive_frame(&decoder, &frame) >= 0;
        }
        if (packet.packet->stream_index == index) {
            avcodec_send_packet(&decoder, packet.packet);
            ++sent;
        }
        av_packet_unref(packet.packet);
    }
    return false;
}

// The size that fits the box, the pixel shape made square; the box is turned with a turned
// picture, so that the upright picture fits it.
std::pair<int, int> fitted_size(const AVFrame& frame, AVRational shape, int max_width, int max_height,
                                int rotation) {
    if (std::abs(rotation) % 180 == 90) std::swap(max_width, max_height);
    double width = frame.width;
    if (shape.num > 0 && shape.den > 0) width = width * shape.num / shape.den;
    const double scale = std::min({1.0, max_width / width, max_height / static_cast<double>(frame.height)});
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(frame.height * scale)))};
}

std::optional<Picture> scaled(const AVFrame& frame, AVRational shape, int max_width, int max_height,
                              int rotation) {
    const auto [width, height] = fitted_size(frame, shape, max_width, max_height, rotation);
    SwsContext* scaler =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                       AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return std::nullopt;
    // Untagged HD is BT.709 in practice, untagged SD BT.601.
    int colour_space = frame.colorspace;
    if (colour_space == AVCOL_SPC_UNSPECIFIED || colour_space == AVCOL_SPC_RGB)
        colour_space = frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(colour_space), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3),
                    rotation};
    uint8_t* rows[1] = {picture.rgb.data()};
    const int strides[1] = {width * 3};
    const int made = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, rows, strides);
    sws_freeContext(scaler);
    if (made != height) return std::nullopt;
    return picture;
}

LibraryRead<Picture> first_picture_of(const std::string& path, int max_width, int max_height,
                                      std::stop_token stop) {
    LibraryRead<Picture> result{Failure{}, {}};
    SaidInto said(result.said);
    auto fail = [&](Failure failure) {
        result.result = std::move(failure);
        return result;
    };
    auto opened = open_input(path, stop);
    if (auto* failure = std::get_if<Failure>(&opened)) return fail(std::move(*failure));
    AVFormatContext& context = *std::get<Input>(opened);
    AVStream* stream = const_cast<AVStream*>(main_video_of(context));
    if (!stream) return fail({FailureKind::no_video, "'" + path + "' holds no video."});
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return fail({FailureKind::unreadable_source, "No decoder for this video's format."});
    Decoder decoder{avcodec_alloc_context3(codec)};
    if (!decoder.context || avcodec_parameters_to_context(decoder.context, stream->codecpar) < 0)
        return fail({FailureKind::internal, "Cannot set up the decoder."});
    // One thread: frame threads would hold the first picture back until each had one.
    decoder.context->thread_count = 1;
    decoder.context->max_pixels = source_limits::MAX_DECODED_PIXELS;
    if (int error = avcodec_open2(decoder.context, codec, nullptr); error < 0)
        return fail({FailureKind::unreadable_source, "Cannot open the decoder: " + error_text(error)});
    Frame frame;
    if (!frame.frame || !decode_first(context, *decoder.context, stream->index, *frame.frame)) {
        if (stop.stop_requested()) return fail({FailureKind::cancelled, "Stopped."});
        return fail({FailureKind::unreadable_source, "No picture could be decoded."});
    }
    const AVRational shape = av_guess_sample_aspect_ratio(&context, stream, frame.frame);
    auto picture = scaled(*frame.frame, shape, max_width, max_height, rotation_of(*stream));
    if (!picture) return fail({FailureKind::internal, "Cannot scale the picture."});
    result.result = std::move(*picture);
    return result;
}

const Functions FUNCTIONS{INTERFACE_VERSION, read_file, format_tag_of, first_picture_of};

}  // namespace

}  // namespace media::libav

extern "C" __attribute__((visibility("default"))) const media::libav::Functions* vc_media_reader_functions() {
    return &media::libav::FUNCTIONS;
}

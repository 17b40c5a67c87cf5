// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/media_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/text.h"
#include "media/config.h"
#include "media/known_causes.h"
#include "media/media_reader.h"
#include "media/source_limits.h"
#include "media/tool_runner.h"

namespace media {

namespace {

using nlohmann::json;

// A missing key and a value that is not a string both give an empty string, so a caller that must
// tell "absent" from "empty" has to look the key up itself, as format_tag does. A number is not
// turned into text.
std::string text_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ffprobe gives some numbers as text ("48000"), others as numbers.
std::optional<double> number_in(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return text::parse_number(value.get<std::string>());
    return std::nullopt;
}

// Accepts what number_in accepts and drops the fraction, towards zero: "48000" gives 48000 and
// 29.97 gives 29. A missing key, unreadable text and a number beyond int all give nothing, and the
// caller picks the default.
std::optional<int> whole_number_of(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    auto number = number_in(*it);
    // Put as a negated range test so that NaN, which fails both comparisons, is turned away too.
    // The cast below is undefined behaviour for a double that does not fit an int.
    if (!number || !(*number >= INT_MIN && *number <= INT_MAX)) return std::nullopt;
    return static_cast<int>(*number);
}

// The pointer leads into the caller's document and owns nothing: it holds as long as that document
// lives unchanged. Null stands for both a missing key and a value of another type.
const json* object_in(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// From the display matrix, or else from the rotate tag that older muxers wrote.
int rotation_of(const json& stream) {
    // The first side data entry with a "rotation" decides, even when its value is unreadable and
    // counts as 0; the tag is then not consulted. With -90 in the side data and a rotate tag of
    // 90, the result is -90.
    if (auto list = stream.find("side_data_list"); list != stream.end() && list->is_array())
        for (const auto& side : *list)
            if (side.is_object() && side.contains("rotation"))
                return whole_number_of(side, "rotation").value_or(0);
    if (const json* tags = object_in(stream, "tags")) return whole_number_of(*tags, "rotate").value_or(0);
    return 0;
}

// An empty optional compares unequal to 1, so a stream without the flag, or with an unreadable
// one, counts as an ordinary stream.
bool is_attached_picture(const json& stream) {
    const json* disposition = object_in(stream, "disposition");
    return disposition && whole_number_of(*disposition, "attached_pic") == 1;
}

std::string tag_of(const json& stream, const char* key) {
    const json* tags = object_in(stream, "tags");
    return tags ? text_of(*tags, key) : std::string();
}

std::string type_and_text(const json& value) {
    return std::string("a JSON ") + value.type_name() + ", not an object: " + value.dump();
}

// Times stay in the order in which the document lists the packets, which need not be ascending:
// where frames are reordered for decoding, a later packet can be shown earlier. For stream 0,
// packets (0, "0.0"), (1, "0.0"), (0, "0.08") give {0.0, 0.08}.
std::vector<double> packet_times(const json& document, int stream_index) {
    std::vector<double> times;
    auto packets = document.find("packets");
    if (packets == document.end() || !packets->is_array()) return times;
    for (const auto& packet : *packets) {
        // A packet without a readable stream_index yields an empty optional, which differs from
        // every index, so it is skipped and not counted to stream 0.
        if (!packet.is_object() || whole_number_of(packet, "stream_index") != stream_index) continue;
        // "N/A" for an untimed packet.
        if (auto pts = packet.find("pts_time"); pts != packet.end())
            if (auto seconds = number_in(*pts)) times.push_back(*seconds);
    }
    return times;
}

// Leaves either a duration or the reason there is none. The pointer keeps a missing field apart
// from an unusable one: missing is reported as '', a JSON null as 'null'.
void read_duration(const json& document, MediaInfo& info) {
    const json* value = nullptr;
    if (const json* format = object_in(document, "format"))
        if (auto it = format->find("duration"); it != format->end()) value = &*it;
    if (value) info.duration = number_in(*value);
    if (info.duration) return;
    // A string is taken as it is, since dump() would put JSON quotes inside the quotes of the
    // message.
    std::string given = !value ? "" : value->is_string() ? value->get<std::string>() : value->dump();
    info.no_duration_why = "ffprobe gave no duration: '" + given + "'";
}

// The container's tags in a document, or nothing.
const json* format_tags_in(const json& document) {
    const json* format = object_in(document, "format");
    return format ? object_in(*format, "tags") : nullptr;
}

// Filled by position, so the order of Probed's first four members matters here and in
// by_libraries. The last member, failed_command, keeps its empty default until run_probe sets it.
Probed by_ffprobe(std::variant<MediaInfo, Failure> result, std::string said = {}) {
    return {std::move(result), std::move(said), Probed::By::ffprobe, {}};
}

Probed by_libraries(std::variant<MediaInfo, Failure> result, std::string said) {
    return {std::move(result), std::move(said), Probed::By::libraries, {}};
}

// Walks from the end past blank lines, so "first\nsecond\n\n" gives "second". Text with nothing
// but blank lines gives an empty string, which run_probe answers with the run's own description.
std::string last_line_of(const std::string& said) {
    const auto lines = text::split_lines(said);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (auto stripped = text::strip(*line); !stripped.empty()) return stripped;
    return {};
}

// Judges a run in steps: whether the process started, whether its libraries could be loaded,
// whether it succeeded, and last whether its output parses. Failures of kind missing_tool mean
// that ffprobe gave no verdict on the file, and read_by_either relies on that kind to fall back to
// the libraries' own failure.
Probed run_probe(std::initializer_list<std::string> query, const std::filesystem::path& file,
                 std::stop_token stop) {
    const auto command = probe_command(query, file);
    auto run = tool_runner::run(command, tool_runner::Output::capture(), stop);
    using Status = tool_runner::RunResult::Status;
    switch (run.status) {
        case Status::cancelled: return by_ffprobe(Failure{FailureKind::cancelled, run.describe()});
        case Status::not_found:
            return by_ffprobe(Failure{FailureKind::missing_tool, PROBE_NOT_FOUND, 0, {}, Tool::ffprobe});
        case Status::failed_to_start:
            return by_ffprobe(Failure{FailureKind::missing_tool,
                                      tool_runner::cannot_start_line("FFprobe", run),
                                      run.start_error.value(),
                                      {},
                                      Tool::ffprobe});
        // A process that ran, even one killed by a signal, has left output to judge, so both cases
        // go on to the checks below.
        case Status::exited:
        case Status::signalled: break;
    }
    // No file is to blame where ffprobe could not even start.
    if (auto line = tool_runner::library_refused(run, run.stderr_text))
        return by_ffprobe(Failure{FailureKind::missing_tool,
                                  "Error: FFmpeg's libraries cannot be loaded: " + *line,
                                  0,
                                  {},
                                  Tool::ffmpeg_libraries},
                          std::move(run.stderr_text));
    // Comes after the check for refused libraries, which would otherwise be reported as a fault of
    // the file.
    if (!run.succeeded()) {
        // Its command and its words are for the log; the user reads what they mean.
        const std::string said = filter_probe_noise(run.stderr_text);
        // The last line serves as the cause. If ffprobe wrote "first\nsecond", the message ends in
        // "second"; if it wrote nothing, it ends in how the run ended.
        const std::string last = last_line_of(said);
        const std::string cause = last.empty() ? run.describe() : last;
        Failure failure{FailureKind::tool_failed, "Error: Cannot read '" + file.string() + "': " + cause, 0,
                        cause};
        // The known causes are looked up in the filtered text, while tool_output takes the raw
        // stderr. The filtered copy has to be made first, because the raw text is moved away here.
        Probed probed =
            by_ffprobe(known_causes::named(std::move(failure), said, file), std::move(run.stderr_text));
        probed.failed_command = "Error running ffprobe: " +
                                tool_runner::describe_failed_command(command, run.exit_code, run.signal) +
                                "\n";
        return probed;
    }
    // A successful exit can still give a failure, of kind internal, when the output does not have
    // the expected shape.
    return by_ffprobe(parse_media_info(run.stdout_text), std::move(run.stderr_text));
}

// Asks for all fields of the streams but just the duration of the format. Read by ffprobe with
// this query, a MediaInfo therefore gets no packet times, container start time or creation time.
const std::initializer_list<std::string> STREAMS_QUERY = {"-show_entries", "stream:format=duration", "-of",
                                                          "json"};
// Packets only, so nothing is decoded; their times give the frame rate.
const std::initializer_list<std::string> PACKETS_QUERY = {
    "-show_entries",
    "packet=stream_index,pts_time:stream:format=duration,start_time:format_tags=creation_time",
    "-read_intervals",
    "%+60",
    "-of",
    "json"};

// The libraries read the file; ffprobe when the user named one, or when the libraries could not
// read it and ffprobe can. A file that is not there, or a stop, is not worth an ffprobe start.
Probed read_by_either(const std::filesystem::path& file, libav::Depth depth, std::stop_token stop) {
    // Runs before either reader, so a FIFO or a folder reaches neither of them. A missing file
    // passes this check and is reported by the reader.
    if (auto why = cannot_be_read(file)) return by_libraries(std::move(*why), {});
    const auto& query = depth == libav::Depth::packets ? PACKETS_QUERY : STREAMS_QUERY;
    if (config::FFPROBE_NAMED) return run_probe(query, file, stop);
    auto read = reader::read(file, depth, stop);
    // Points into read.result, so read must not be moved from while the failure is still needed;
    // its message is used after ffprobe has run.
    auto* failure = std::get_if<Failure>(&read.result);
    // ffprobe refuses what the libraries refuse.
    if (!failure || failure->kind == FailureKind::cancelled || failure->kind == FailureKind::missing_source ||
        known_causes::refused_format(read.said))
        return by_libraries(std::move(read.result), std::move(read.said));
    Probed probed = run_probe(query, file, stop);
    // Without a working ffprobe the libraries' failure says more about the file than a complaint
    // about the tool. Any other outcome of ffprobe, its own failure included, replaces what the
    // libraries gave.
    if (std::holds_alternative<Failure>(probed.result) &&
        std::get<Failure>(probed.result).kind == FailureKind::missing_tool)
        return by_libraries(std::move(read.result), std::move(read.said));
    probed.libraries_failed = read.said + failure->message + "\n";
    return probed;
}

// A picture that the decoders refused for its size leaves its stream without one: the read
// says why, so that no plan is made of it.
Probed bounded(Probed probed, const std::filesystem::path& file) {
    // An existing failure passes through unchanged. Where the reader's words name a refused
    // picture, just the result is replaced; tool_output and by stay, so the log still shows who
    // read the file and what was said.
    if (!std::holds_alternative<MediaInfo>(probed.result)) return probed;
    if (auto cause = known_causes::refused_picture(probed.tool_output))
        probed.result = Failure{cause->kind, "Error: Cannot read '" + file.string() + "': " + cause->words, 0,
                                cause->words};
    return probed;
}

// What was read, with the file's size beside the header's claims.
Probed read_or_probe(const std::filesystem::path& file, libav::Depth depth, std::stop_token stop) {
    Probed probed = read_by_either(file, depth, stop);
    struct stat status;
    // If the file cannot be examined, file_bytes keeps its initial value and the read still
    // counts. The sign is tested before the cast, which would turn a negative size into a huge
    // one.
    if (auto* info = std::get_if<MediaInfo>(&probed.result);
        info && ::stat(file.c_str(), &status) == 0 && status.st_size >= 0)
        info->file_bytes = static_cast<std::uint64_t>(status.st_size);
    return probed;
}

}  // namespace

// The JSON library finds this overload by argument-dependent lookup when parse_media_info calls
// get<VideoStream>(), so it has to stay in the namespace of VideoStream. It reads field by field
// and does not fail on a missing one.
void from_json(const json& stream, VideoStream& video) {
    video.index = whole_number_of(stream, "index").value_or(0);
    video.codec_name = text_of(stream, "codec_name");
    video.profile = text_of(stream, "profile");
    // Width and height stay empty when unknown, unlike the index and bit depth, where a missing
    // value becomes 0.
    video.width = whole_number_of(stream, "width");
    video.height = whole_number_of(stream, "height");
    video.pix_fmt = text_of(stream, "pix_fmt");
    video.bits_per_raw_sample = whole_number_of(stream, "bits_per_raw_sample").value_or(0);
    video.field_order = text_of(stream, "field_order");
    video.color_primaries = text_of(stream, "color_primaries");
    video.color_transfer = text_of(stream, "color_transfer");
    video.color_space = text_of(stream, "color_space");
    video.color_range = text_of(stream, "color_range");
    video.sample_aspect_ratio = text_of(stream, "sample_aspect_ratio");
    video.rotation = rotation_of(stream);
    // An absent key leaves the field as it was, and a value that is no number empties it; neither
    // becomes 0, which would be a real time.
    if (auto seconds = stream.find("duration"); seconds != stream.end()) video.duration = number_in(*seconds);
    if (auto start = stream.find("start_time"); start != stream.end()) video.start_time = number_in(*start);
    // Frame rates are kept as text, such as "30000/1001", and are not divided here.
    video.avg_frame_rate = text_of(stream, "avg_frame_rate");
    video.r_frame_rate = text_of(stream, "r_frame_rate");
    video.attached_pic = is_attached_picture(stream);
}

// Zero in channels, sample_rate or the two bit depths means that no usable value was given.
// Language and title come from the nested "tags" object, the rest from the stream itself.
void from_json(const json& stream, AudioStream& audio) {
    audio.index = whole_number_of(stream, "index").value_or(0);
    audio.codec_name = text_of(stream, "codec_name");
    audio.codec_tag_string = text_of(stream, "codec_tag_string");
    audio.channels = whole_number_of(stream, "channels").value_or(0);
    audio.sample_rate = whole_number_of(stream, "sample_rate").value_or(0);
    audio.channel_layout = text_of(stream, "channel_layout");
    audio.sample_fmt = text_of(stream, "sample_fmt");
    audio.bits_per_raw_sample = whole_number_of(stream, "bits_per_raw_sample").value_or(0);
    audio.bits_per_sample = whole_number_of(stream, "bits_per_sample").value_or(0);
    audio.language = tag_of(stream, "language");
    audio.title = tag_of(stream, "title");
}

std::vector<std::string> probe_command(std::initializer_list<std::string> query,
                                       const std::filesystem::path& file) {
    std::vector<std::string> args{config::FFPROBE_PATH};
    args.insert(args.end(), config::FFPROBE_GLOBAL_OPTIONS.begin(), config::FFPROBE_GLOBAL_OPTIONS.end());
    args.insert(args.end(), query);
    // Held in a local so that begin() and end() belong to one container, which two separate calls
    // would not ensure.
    const auto bounds = source_limits::input_options();
    args.insert(args.end(), bounds.begin(), bounds.end());
    args.push_back(paths::path_argument(file.string()));
    return args;
}

std::optional<Failure> cannot_be_read(const std::filesystem::path& file) {
    // Takes the error number as an argument, so errno is read before the strings are built; that
    // work may allocate and change errno.
    const auto refused = [&file](int error, const char* what) {
        // ENOTDIR arises when a part of the path before the last is a file, as in "a.mp4/b".
        // Nothing can exist there, so it counts as missing.
        const FailureKind kind = error == ENOENT || error == ENOTDIR ? FailureKind::missing_source
                                                                     : FailureKind::unreadable_source;
        return Failure{
            kind,
            std::string("Error: Cannot read ") + what + "'" + file.string() + "': " + std::strerror(error),
            error};
    };
    // stat follows symbolic links: a link to a regular file passes as one, and a dangling link
    // gives ENOENT like a missing file.
    struct stat info;
    // A missing file is left to the reader, which says so in its own words.
    if (::stat(file.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(refused(errno, ""));
    // Opened as the readers will: a file the system refuses is refused to ffprobe too, and
    // only the system can say why. A folder stands for itself where it could not be listed.
    // Nothing else is opened: opening a device may act on it.
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
        // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat, and
        // O_CLOEXEC keeps the descriptor out of a process started meanwhile.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return refused(errno, S_ISDIR(info.st_mode) ? "the folder " : "");
        ::close(fd);
    }
    // Placed after the open, so that a folder without read permission gets the system's reason,
    // and a readable one gets this message.
    if (!S_ISREG(info.st_mode))
        return Failure{FailureKind::unreadable_source,
                       "Error: '" + file.string() + "' is not a regular file."};
    return std::nullopt;
}

std::variant<MediaInfo, media::Failure> parse_media_info(const std::string& ffprobe_json) {
    json document;
    try {
        document = json::parse(ffprobe_json);
    } catch (const json::exception& e) {
        return media::Failure{media::FailureKind::internal,
                              std::string("ffprobe's output is not JSON: ") + e.what()};
    }
    // A bare "null" counts as an empty object and gives no streams. Empty text is different: the
    // parser throws on it, so it has already become a failure above.
    if (document.is_null()) document = json::object();
    if (!document.is_object())
        return media::Failure{media::FailureKind::internal, "ffprobe's output is " + type_and_text(document)};

    MediaInfo info;
    // A "streams" that is no list names no stream.
    if (auto streams = document.find("streams"); streams != document.end() && streams->is_array()) {
        for (const auto& stream : *streams) {
            if (!stream.is_object())
                return media::Failure{media::FailureKind::internal,
                                      "A stream in ffprobe's output is " + type_and_text(stream)};
            // Other types, such as subtitles, are passed over, but the index keeps the file's
            // numbering. With video 0, subtitle 1 and audio 2, the audio stream is info.audio[0]
            // with index 2.
            const std::string type = text_of(stream, "codec_type");
            if (type == "video") info.video.push_back(stream.get<VideoStream>());
            if (type == "audio") info.audio.push_back(stream.get<AudioStream>());
        }
    }
    // Has to follow the loop, since the main video is chosen from the streams gathered there. Its
    // index, not its place in info.video, selects the packets. Without a main video the times stay
    // empty.
    if (const VideoStream* main = info.main_video())
        info.main_video_packet_times = packet_times(document, main->index);
    read_duration(document, info);
    if (const json* format = object_in(document, "format"))
        if (auto start = format->find("start_time"); start != format->end())
            info.start_time = number_in(*start);
    if (const json* tags = format_tags_in(document)) info.creation_time = text_of(*tags, "creation_time");
    return info;
}

Probed probe(const std::filesystem::path& file, std::stop_token stop) {
    // The size check comes last, so a refused picture turns even a completed read, file size
    // included, into a failure.
    return bounded(read_or_probe(file, libav::Depth::packets, stop), file);
}

Probed probe_streams(const std::filesystem::path& file, std::stop_token stop) {
    return bounded(read_or_probe(file, libav::Depth::streams, stop), file);
}

std::optional<std::string> format_tag(const std::filesystem::path& file, const std::string& key,
                                      std::stop_token stop) {
    // With ffprobe named, the short circuit leaves load() uncalled. The reader is chosen before
    // the file is read, so unlike in read_by_either, a file that the libraries cannot read is not
    // tried again with ffprobe.
    if (!config::FFPROBE_NAMED && !reader::load()) return reader::format_tag(file, key, stop);
    const auto command = probe_command({"-show_entries", "format_tags=" + key, "-of", "json"}, file);
    const auto run = tool_runner::run(command, tool_runner::Output::capture(), stop);
    // An output that cannot be probed holds no fingerprint worth trusting.
    if (!run.succeeded()) return std::nullopt;
    // The false turns exceptions off: text that is not JSON gives a discarded value, which is not
    // an object and so ends as nothing below.
    const json document = json::parse(run.stdout_text, nullptr, false);
    const json* tags = document.is_object() ? format_tags_in(document) : nullptr;
    // Checked apart from text_of, which would make an absent tag look like an empty one. A tag
    // that is present but empty is returned as an empty string.
    if (!tags || !tags->contains(key)) return std::nullopt;
    return text_of(*tags, key.c_str());
}

// Drops whole lines that contain either marker and joins the rest, so "a\nmpp_soc x\nb" becomes
// "a\nb". The line break goes before each kept line but the first, so none is added at the end.
std::string filter_probe_noise(const std::string& stderr_text) {
    std::string kept;
    // Counted by lines, not by text: kept empty lines still show, each on a line of its own.
    bool first = true;
    for (const auto& line : text::split_lines(stderr_text)) {
        if (line.find("mpp_soc") != std::string::npos || line.find("mpp_platform") != std::string::npos)
            continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return kept;
}

// The reader named in `by` decides both the wording and the cleaning: the libraries' text is
// stripped of outer whitespace, ffprobe's goes through the noise filter. Text left empty gives
// nothing, so no bare prefix is shown.
std::optional<std::string> stderr_line(const Probed& probed) {
    if (probed.by == Probed::By::libraries) {
        const std::string said = text::strip(probed.tool_output);
        if (said.empty()) return std::nullopt;
        return "FFmpeg said while reading the file: " + said;
    }
    const std::string shown = filter_probe_noise(probed.tool_output);
    if (shown.empty()) return std::nullopt;
    return "ffprobe Stderr: " + shown;
}

}  // namespace media

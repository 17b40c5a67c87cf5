/*
 * Runs ffprobe and turns its output into JSON or seconds, keeps the job's log, reads the newest
 * state from ffmpeg's progress file and picks names for output files. Both stream probes share one
 * runner that logs stderr and prints failures; the duration probe handles its own, so that it can
 * hand the reason back. Log and progress paths are worked out anew on each call and so follow the
 * current directory of that moment. Progress is read backwards from the file's end. The status
 * line is the only state kept between calls, and one mutex guards it together with console output.
 */
#include "utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include "tool_runner.h"
#include "unique_fd.h"

namespace utils {

namespace fs = std::filesystem;

namespace {

// The progress file's line that the bar follows: microseconds of output, despite its name.
const std::string PROGRESS_TIME_KEY = "out_time_ms";

// Takes the whole stripped text or nothing: "12abc" fails because from_chars stops before the end,
// and a number too big for long long fails through ec.
std::optional<long long> parse_whole_number(const std::string& text) {
    std::string piece = utils::strip(text);
    // from_chars accepts a leading "-" but no "+", so one plus sign is removed first.
    if (!piece.empty() && piece[0] == '+') piece.erase(0, 1);
    if (piece.empty() || piece[0] == '+') return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// The value of a progress line: the text after its first "=", up to the next "=".
std::optional<double> progress_line_seconds(const std::string& line) {
    // "out_time_ms=1500000" gives 1500000 and so 1.5 seconds. A negative number passes through as
    // a negative time.
    auto first = line.find('=');
    if (first == std::string::npos) return std::nullopt;
    auto second = line.find('=', first + 1);
    auto value = parse_whole_number(
        line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    if (!value) return std::nullopt;
    return static_cast<double>(*value) / 1'000'000.0;
}

// Guards status_line and the order of writes to both streams, which may end up on the same
// terminal.
std::mutex console_mutex;
std::string status_line;  // under console_mutex

// Carriage return and "erase to end of line": the status line goes, the cursor stays.
const char* const ERASE_LINE = "\r\033[K";

// Takes the status line away, writes the line and draws the status line again, all under one lock
// so that no other thread's output lands in between.
void write_line(std::ostream& stream, const std::string& line) {
    std::lock_guard lock(console_mutex);
    // The status line is on std::cout even when the line goes to std::cerr. The flush makes the
    // erasing reach the terminal before the other stream writes.
    if (!status_line.empty()) std::cout << ERASE_LINE << std::flush;
    stream << line << '\n' << std::flush;
    if (!status_line.empty()) std::cout << status_line << std::flush;
}

// The program, its fixed options, the query and the file last.
std::vector<std::string> probe_command(std::initializer_list<std::string> query,
                                       const std::string& file_path) {
    std::vector<std::string> args{config::FFPROBE_PATH};
    args.insert(args.end(), config::FFPROBE_GLOBAL_OPTIONS.begin(), config::FFPROBE_GLOBAL_OPTIONS.end());
    args.insert(args.end(), query);
    // path_argument keeps a file name such as "-x.mp4" from being read as an option.
    args.push_back(path_argument(file_path));
    return args;
}

std::vector<std::string> stream_probe_command(const std::string& selector, const std::string& entries,
                                              const std::string& file_path) {
    return probe_command({"-select_streams", selector, "-show_entries", entries, "-of", "json"}, file_path);
}

// Runs a stream probe; nothing after printing the lines of a missing or failing ffprobe.
template <typename ReportFailure>
std::optional<tool_runner::ToolResult> run_stream_probe(const std::vector<std::string>& args,
                                                        std::stop_token stop, ReportFailure report_failure) {
    // Just these two exception types are turned into an empty result. Anything else run_tool
    // throws passes up to the caller.
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        // A successful run may have written warnings too, so its stderr is logged as well.
        append_to_log(result.stderr_text);
        return result;
    } catch (const tool_runner::ToolNotFound&) {
        const std::string& line = PROBE_NOT_FOUND;
        print_err(line);
        append_to_log(line + "\n");
    } catch (const tool_runner::ToolFailed& e) {
        append_to_log(e.stderr_text());
        report_failure(e);
    }
    return std::nullopt;
}

}  // namespace

// Nobody notifies the condition variable, and the predicate is constantly false, so a spurious
// wake-up goes back to waiting and only the timeout or the stop token ends the wait. wait_for
// returns the predicate's value, hence false, and the answer comes from stop_requested().
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested();
}

std::string filter_probe_noise(const std::string& stderr_text) {
    std::string kept;
    // A flag rather than kept.empty(), so that an empty first line still gets its line feed:
    // "\nfoo" stays "\nfoo". Line feeds go only between kept lines, and text made up of noise
    // alone gives an empty string, which callers take as nothing to print.
    bool first = true;
    for (const auto& line : split_lines(stderr_text)) {
        if (line.find("mpp_soc") != std::string::npos || line.find("mpp_platform") != std::string::npos)
            continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return kept;
}

void print_out(const std::string& line) { write_line(std::cout, line); }

void set_status_line(const std::string& text) {
    std::lock_guard lock(console_mutex);
    // Unchanged text is not drawn again, so callers may repeat it at no cost to the terminal.
    if (text == status_line) return;
    if (!status_line.empty() || !text.empty()) std::cout << ERASE_LINE << text << std::flush;
    // Kept so that write_line can put the status line back after each printed line.
    status_line = text;
}
void print_err(const std::string& line) { write_line(std::cerr, line); }

std::string strip(const std::string& text) {
    static const char* const whitespace = " \t\n\r\f\v";
    auto first = text.find_first_not_of(whitespace);
    // Text of white space alone must leave here, since substr would throw for a start of npos.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

bool path_exists(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a link whose target is gone still counts. Every failure
    // reads as "not there", including a folder that may not be searched.
    return ::lstat(path.c_str(), &info) == 0;
}

// Reads until read() returns 0 rather than trusting a size taken beforehand, so a file that grows
// meanwhile is read up to the end met.
std::string read_text_file(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) throw std::system_error(errno, std::generic_category(), path);
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), path);
        }
    }
    // Checked on the whole text, since a multi-byte character may be split between two reads.
    if (!tool_runner::is_valid_utf8(text)) throw tool_runner::DecodeError(path + " is not valid UTF-8 text");
    return text;
}

// Each round cuts at the next CR or LF and goes on behind it, so "a\r\n\nb" gives "a", "" and "b".
// Empty text gives no lines at all.
std::vector<std::string> split_lines(const std::string& text, bool keep_ends) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // CR LF counts as one ending of two bytes; the bounds test comes first because a CR may be
        // the last byte of the text.
        size_t ending = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        lines.push_back(text.substr(start, end - start + (keep_ends ? ending : 0)));
        start = end + ending;
    }
    return lines;
}

namespace {

// True when the log can be written here; access() would not tell, since root passes it even
// where nothing can be created.
bool can_hold_working_files(const std::string& folder) {
    const std::string log = join_path(folder, config::FFMPEG_LOG_FILE_PATH);
    // Opening creates the log when it is missing, so a successful test leaves an empty file
    // behind. O_APPEND without O_TRUNC leaves an existing log's content alone.
    return UniqueFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)).valid();
}

}  // namespace

// Tries the current folder first, then $XDG_STATE_HOME, then $HOME/.local/state, and
// /tmp/.local/state when HOME is unset. Nothing is cached, so a change of directory or of its
// permissions between two calls can change the answer.
std::string working_folder() {
    if (can_hold_working_files("")) return {};
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // An XDG_STATE_HOME that is set but empty counts as unset.
    fs::path base = state && *state ? fs::path(state) : fs::path(home ? home : "/tmp") / ".local/state";
    fs::path folder = base / "video-converter";
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(folder, ec);
    if (ec) throw std::system_error(ec, "cannot create the working folder " + folder.string());
    return folder;
}

std::string log_file_path() { return join_path(working_folder(), config::FFMPEG_LOG_FILE_PATH); }

std::string progress_file_path() { return join_path(working_folder(), PROGRESS_FILE_NAME); }

void start_log() {
    const std::string path = log_file_path();
    UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + path + " for writing");
}

// A failing file operation ends the call quietly, so a log problem does not stop the probe or
// conversion whose output is being logged.
void append_to_log(const std::string& text) {
    if (text.empty()) return;
    std::string path;
    try {
        path = log_file_path();
    } catch (const std::system_error&) {
        return;  // no working folder at all: the conversion reports that itself
    }
    // The file is opened anew for each text, and O_APPEND puts every write at the end of the file
    // as it is then.
    UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log.valid()) return;
    // write() may take fewer bytes than offered, so the loop goes on from what is done. After an
    // error other than EINTR the rest is dropped.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(log.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

namespace {

// Reads a file from its end in growing pieces until `enough` holds for what has been read; the
// flag tells it that the whole file is in. Nothing when the file cannot be read.
template <typename Enough>
std::optional<std::string> read_tail_until(const std::string& path, Enough enough) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    // The size is taken once. Bytes that ffmpeg appends later are left out, so the pieces read
    // backwards always join up.
    off_t position = ::lseek(file.get(), 0, SEEK_END);
    if (position < 0) return std::nullopt;
    std::string tail;
    size_t piece = 4096;
    while (!enough(tail, position == 0)) {
        // The whole file is in and `enough` still says no. The text is returned all the same, so
        // callers must search it again and handle a miss.
        if (position == 0) return tail;
        // With 10000 bytes, the first round reads 4096 from offset 5904 and the second, allowed
        // 8192, reads the remaining 5904 from offset 0.
        size_t want = std::min(static_cast<size_t>(position), piece);
        std::string chunk(want, '\0');
        position -= static_cast<off_t>(want);
        ssize_t got = ::pread(file.get(), chunk.data(), want, position);
        // Fewer bytes than asked for, as when the file was cut short meanwhile, would leave a gap
        // in the tail.
        if (got != static_cast<ssize_t>(want)) return std::nullopt;
        tail.insert(0, chunk);
        piece *= 2;
    }
    return tail;
}

// Offset 0 counts as a line start, which holds only when the text begins where a line does; the
// caller must rule out a tail cut in mid-line.
bool at_line_start(const std::string& text, size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// Where the newest line holding `key` starts in a file's tail; nothing while more of the file
// is needed to tell, or when there is none.
std::optional<size_t> newest_line_with(const std::string& tail, const std::string& key, bool whole) {
    // In "a=1\nout_time_ms=5" the key is found at 4 and the line break before it at 3, so the line
    // starts at 4. The key may stand anywhere in its line.
    auto found = tail.rfind(key);
    if (found == std::string::npos) return std::nullopt;
    // For found == 0, found - 1 would wrap round to npos and search the whole tail.
    auto before = found == 0 ? std::string::npos : tail.find_last_of("\r\n", found - 1);
    if (before == std::string::npos && !whole) return std::nullopt;
    return before == std::string::npos ? 0 : before + 1;
}

const std::string BLOCK_END_KEY = "progress=";

// The last complete block in a progress file's tail, as [start, end); nothing while more of the
// file is needed to find it, or when there is none.
std::optional<std::pair<size_t, size_t>> last_progress_block(const std::string& tail, bool whole) {
    std::optional<size_t> block_end;
    for (size_t at = tail.rfind(BLOCK_END_KEY); at != std::string::npos;
         at = at == 0 ? std::string::npos : tail.rfind(BLOCK_END_KEY, at - 1)) {
        if (at == 0 && !whole) return std::nullopt;  // its line may begin in the part not read yet
        // Skips the same text inside a longer key or a value.
        if (!at_line_start(tail, at)) continue;
        size_t line_end = tail.find_first_of("\r\n", at);
        if (line_end == std::string::npos) continue;  // still being written
        if (block_end) return std::pair{line_end + 1, *block_end};
        block_end = line_end + 1;
    }
    // With only one finished "progress=" line the block reaches back to the start of the file,
    // which is known only when all of it has been read.
    if (block_end && whole) return std::pair{size_t{0}, *block_end};
    return std::nullopt;
}

// Microseconds as seconds; nothing for "N/A" and for the huge negative time ffmpeg writes
// before the first frame.
std::optional<double> microseconds_value(const std::string& text) {
    auto value = parse_whole_number(text);
    if (!value || *value < 0) return std::nullopt;
    return static_cast<double>(*value) / 1'000'000.0;
}

// "1.81x" and "   2x" as numbers; nothing for "N/A" and for the "0x" of the first blocks.
std::optional<double> speed_value(const std::string& text) {
    std::string number = strip(text);
    if (!number.ends_with('x')) return std::nullopt;
    number.pop_back();
    auto speed = parse_seconds(number);
    // The test for zero also drops negative speeds, so a speed that is present can be used as a
    // divisor.
    if (!speed || *speed <= 0) return std::nullopt;
    return speed;
}

ProgressReading parse_progress_block(const std::string& block) {
    std::optional<double> out_time_us, out_time_ms;
    // An empty out_time_us can mean a missing key or an unusable value; the flag tells them apart.
    // With "out_time_us=N/A" and "out_time_ms=5" the block gives no seconds.
    bool has_us = false;
    ProgressReading reading;
    // A key that occurs twice keeps its last value, and lines without "=" are skipped.
    for (const auto& line : split_lines(block)) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "out_time_us") {
            has_us = true;
            out_time_us = microseconds_value(value);
        } else if (key == "out_time_ms") {
            out_time_ms = microseconds_value(value);  // microseconds too, despite its name
        } else if (key == "speed") {
            reading.speed = speed_value(value);
        } else if (key == "progress") {
            reading.ended = strip(value) == "end";
        }
    }
    // The key whose name matches its unit wins whenever it is there, even as "N/A".
    reading.seconds = has_us ? out_time_us : out_time_ms;
    return reading;
}

}  // namespace

std::optional<double> read_progress_seconds(const std::string& path) {
    auto tail = read_tail_until(path, [](const std::string& tail, bool whole) {
        return newest_line_with(tail, PROGRESS_TIME_KEY, whole).has_value();
    });
    if (!tail) return std::nullopt;
    // Passing true is right here: either the search has already met a line break before the key,
    // or the tail is the whole file.
    auto start = newest_line_with(*tail, PROGRESS_TIME_KEY, true);
    if (!start) return std::nullopt;
    size_t end = tail->find_first_of("\r\n", *start);
    std::string line = tail->substr(*start, end == std::string::npos ? std::string::npos : end - *start);
    // Only the line is checked, because the tail may begin in the middle of a multi-byte
    // character.
    if (!tool_runner::is_valid_utf8(line)) return std::nullopt;
    return progress_line_seconds(line);
}

ProgressReading read_progress(const std::string& path) {
    auto tail = read_tail_until(path, [](const std::string& tail, bool whole) {
        return last_progress_block(tail, whole).has_value();
    });
    if (!tail) return {};
    // Searched again because read_tail_until also returns a whole file that has no complete block.
    auto block = last_progress_block(*tail, true);
    if (!block) return {};
    const std::string text = tail->substr(block->first, block->second - block->first);
    if (!tool_runner::is_valid_utf8(text)) return {};
    return parse_progress_block(text);
}

std::vector<std::string> log_tail(const std::string& path) {
    auto lines = split_lines(tool_runner::normalize_newlines(read_text_file(path)), true);
    // The size test keeps lines.end() - LOG_TAIL_LINES from pointing before the start. Of 12 lines
    // the first 2 go.
    if (lines.size() > LOG_TAIL_LINES) lines.erase(lines.begin(), lines.end() - LOG_TAIL_LINES);
    return lines;
}

// Empty for a path that ends in "/".
std::string base_name(const std::string& path) { return fs::path(path).filename(); }

std::pair<std::string, std::string> split_extension(const std::string& path) {
    const fs::path name = fs::path(path).filename();
    std::string extension = name.extension();
    // std::filesystem splits "..mp4" into "." and ".mp4"; here a name of dots before the last
    // dot has no extension.
    if (extension.empty() || name.stem().string().find_first_not_of('.') == std::string::npos)
        return {path, ""};
    // Cut from the path's own text, so the folder part stays exactly as given.
    return {path.substr(0, path.size() - extension.size()), extension};
}

std::string directory_part(const std::string& path) { return fs::path(path).remove_filename(); }

std::string current_directory() {
    std::vector<char> buf(4096);
    // ERANGE means the buffer is too small, so it doubles until the path fits.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot read the current working directory");
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string absolute_form(const std::string& path) {
    // An absolute path replaces the current directory in operator/, and an empty one stands for
    // that directory itself. "/v/../w/" becomes "/w".
    std::string normal = (fs::path(current_directory()) / path).lexically_normal();
    // lexically_normal keeps a trailing separator; the absolute form has none.
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// find gives npos, the largest value, for a missing character. So "a:b.mp4" counts as a protocol
// and becomes "./a:b.mp4", while "d/a:b.mp4" has its slash first and stays as it is.
std::string path_argument(const std::string& path) {
    // "-x" reads as an option and "-" as standard input; "name:rest" names a protocol.
    const bool protocol = path.find(':') < path.find('/');
    return !path.starts_with('/') && (path.starts_with('-') || protocol) ? "./" + path : path;
}

// Not std::filesystem's operator/, which drops dir for a name that begins with "/".
std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Checks the form by hand before converting, because from_chars alone would also accept words such
// as "inf" and "nan".
std::optional<double> parse_seconds(const std::string& raw) {
    std::string text = strip(raw);
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t number_start = i;
    size_t digits = 0;
    // Moves i past a run of digits and returns how many there were.
    auto skip_digits = [&] {
        size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    digits += skip_digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skip_digits();
    }
    // Digits on either side of the point are enough: ".5" and "5." pass, "." and empty text do
    // not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent needs digits of its own, so "1e" and "1e+" are refused.
        if (skip_digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    // from_chars ignores the locale (a toolkit may set a decimal comma) but takes no '+'.
    double value = 0;
    // Starts behind the sign, which the return puts back: "-1.5e2" is converted as 150 and
    // returned as -150. A value out of range, such as "1e999", gives nothing.
    const char* begin = text.data() + number_start;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return text[0] == '-' ? -value : value;
}

namespace {

void report_probe_failure(const tool_runner::ToolFailed& e) {
    print_err(std::string("Error running ffprobe: ") + e.what());
    auto filtered = filter_probe_noise(e.stderr_text());
    if (!filtered.empty()) print_err("ffprobe Stderr: " + filtered);
}

void report_probe_stderr(const tool_runner::ToolResult& result) {
    auto filtered = filter_probe_noise(result.stderr_text);
    if (!filtered.empty()) print_err("ffprobe Stderr: " + filtered);
}

}  // namespace

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command(
            // "V": cover art is no video.
            "V:0", "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt", file_path),
        stop, report_probe_failure);
    if (!result) return std::nullopt;
    // ffprobe can succeed and still warn, and those warnings are shown here. For audio they go to
    // the log alone.
    report_probe_stderr(*result);
    return nlohmann::json::parse(result->stdout_text);
}

std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop) {
    auto result = run_stream_probe(
        stream_probe_command("a:0", "stream=codec_name,sample_rate,channels,bit_rate", file_path), stop,
        [](const tool_runner::ToolFailed& e) {
            // Here stderr is printed unfiltered and even when empty, unlike in
            // report_probe_failure.
            print_err(std::string("Error running ffprobe: ") + e.what());
            print_err("Stderr: " + e.stderr_text());
        });
    if (!result) return std::nullopt;
    return nlohmann::json::parse(result->stdout_text);
}

std::optional<double> probe_duration(const std::string& file_path, std::stop_token stop, std::string* why) {
    // These output options leave just the number on stdout, without section marks or key, so
    // parse_seconds can take all of it.
    auto args = probe_command(
        {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"}, file_path);
    try {
        auto result = tool_runner::run_tool(args, tool_runner::Output::capture(), stop);
        append_to_log(result.stderr_text);
        auto seconds = parse_seconds(result.stdout_text);
        // Thrown to be caught below, so that output without a number, such as "N/A", fills `why`
        // the same way as a failed run.
        if (!seconds)
            throw std::invalid_argument("ffprobe gave no duration: '" + strip(result.stdout_text) + "'");
        return seconds;
    } catch (const tool_runner::ToolCancelled&) {
        // A cancelled probe must reach the caller as such and not look like a file without a
        // duration.
        throw;
    } catch (const tool_runner::ToolFailed& e) {
        append_to_log(e.stderr_text());
        if (why) *why = e.what();
    } catch (const tool_runner::ToolNotFound& e) {
        if (why) *why = e.what();
    } catch (const tool_runner::DecodeError& e) {
        if (why) *why = e.what();
    } catch (const std::invalid_argument& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop) {
    std::string why;
    auto seconds = probe_duration(file_path, stop, &why);
    // `why` is always filled at this point, since each handler that leads to an empty result sets
    // it.
    if (!seconds) print_err("Error getting video duration: " + why);
    return seconds;
}

namespace {

bool has_video_extension(const fs::path& file) {
    std::string extension = file.extension().string();
    // Covers names without an extension and names that end in a dot.
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The text compared is lower case and has no dot, so an entry of VIDEO_EXTENSIONS can match
    // only in that form: "A.MP4" is looked up as "mp4".
    return std::find(config::VIDEO_EXTENSIONS.begin(), config::VIDEO_EXTENSIONS.end(), extension) !=
           config::VIDEO_EXTENSIONS.end();
}

}  // namespace

std::vector<std::string> video_files_in(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // A folder that cannot be opened gives an iterator already at its end, hence an empty list.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::path& path = entry.path();
        if (path.filename().string().starts_with(".") || !has_video_extension(path)) continue;
        std::error_code not_regular;
        // Follows symbolic links, so a link to a video file counts; a failed check leaves the
        // entry out.
        if (entry.is_regular_file(not_regular)) files.push_back(path.string());
    }
    // Directory order is unspecified. The sort goes by bytes, so "10.mp4" comes before "2.mp4" and
    // "B.mp4" before "a.mp4".
    std::sort(files.begin(), files.end());
    return files;
}

// Keeps the order given and any duplicates. A path that does not exist is passed on as itself, and
// a folder without videos adds nothing.
std::vector<std::string> expand_sources(const std::vector<std::string>& paths) {
    std::vector<std::string> sources;
    for (const auto& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            auto files = video_files_in(path);
            sources.insert(sources.end(), files.begin(), files.end());
        } else {
            sources.push_back(path);
        }
    }
    return sources;
}

std::string partial_path(const std::string& path) { return path + ".part"; }

std::string reserve_free_name(const std::string& first,
                              const std::function<void(const std::string&)>& on_step) {
    // Every candidate is built from this root, so after "a_1.mp4" comes "a_2.mp4" and not
    // "a_1_2.mp4".
    auto [root, extension] = split_extension(first);
    std::string candidate = first;
    for (unsigned long counter = 1;; ++counter) {
        if (!path_exists(candidate) && !path_exists(partial_path(candidate))) {
            // O_EXCL makes the check and the creation one step. When someone takes the name after
            // the test above, open fails with EEXIST and the next number is tried. On success the
            // empty file stays for the caller to fill or remove.
            UniqueFd reserved(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (reserved.valid()) return candidate;
            if (errno != EEXIST)
                throw std::system_error(errno, std::generic_category(), "cannot create " + candidate);
        }
        candidate = root + "_" + std::to_string(counter) + extension;
        // Called before the new name is tried, so it may still turn out to be taken.
        if (on_step) on_step(candidate);
    }
}

namespace {

// A file name may hold 255 bytes. Room is kept for the affixes, a counter, "_partial" and
// ".part"; a longer stem is cut at a character boundary, never inside a UTF-8 sequence.
std::string fit_stem(const std::string& stem, size_t affixes) {
    const size_t room_for_steps = std::string("_partial_999999.part").size();
    // With 10 bytes of affixes and 20 for the steps, a NAME_MAX of 255 leaves 225 for the stem.
    // Comparing before subtracting keeps the unsigned result from wrapping round.
    const size_t limit = NAME_MAX > affixes + room_for_steps ? NAME_MAX - affixes - room_for_steps : 1;
    if (stem.size() <= limit) return stem;
    // stem[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
    // back to the character's lead byte, so the whole character goes.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return stem.substr(0, cut);
}

}  // namespace

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    // The prefix is counted even when it is not used in the end, so the stem's length does not
    // depend on the folder.
    std::string stem = fit_stem(split_extension(base_name(input_file_path)).first,
                                prefix.size() + suffix.size() + new_extension.size());
    std::string name = stem + suffix + new_extension;
    // In the source's own folder the prefix sets the output's name apart from the input's. With
    // suffix "_x", prefix "p_" and ".mp4", "/v/a.mov" becomes "/v/p_a_x.mp4" in "/v" but
    // "/w/a_x.mp4" in "/w". The extension is added as given, so it must bring its own dot.
    if (absolute_form(output_dir) == absolute_form(directory_part(input_file_path))) name = prefix + name;
    return join_path(output_dir, name);
}

}  // namespace utils

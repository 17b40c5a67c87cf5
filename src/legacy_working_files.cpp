// GOING AWAY with the shared working files; see legacy_working_files.h.
#include "legacy_working_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config.h"
#include "paths.h"
#include "text.h"
#include "unique_fd.h"

namespace utils {

namespace fs = std::filesystem;

namespace {

// The progress file's line that the bar follows: microseconds of output, despite its name.
const std::string PROGRESS_TIME_KEY = "out_time_ms";

std::optional<long long> parse_whole_number(const std::string& text) {
    std::string piece = text::strip(text);
    if (!piece.empty() && piece[0] == '+') piece.erase(0, 1);
    if (piece.empty() || piece[0] == '+') return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// The value of a progress line: the text after its first "=", up to the next "=".
std::optional<double> progress_line_seconds(const std::string& line) {
    auto first = line.find('=');
    if (first == std::string::npos) return std::nullopt;
    auto second = line.find('=', first + 1);
    auto value = parse_whole_number(
        line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    if (!value) return std::nullopt;
    return static_cast<double>(*value) / 1'000'000.0;
}

// True when the log can be written here; access() would not tell, since root passes it even
// where nothing can be created.
bool can_hold_working_files(const std::string& folder) {
    const std::string log = paths::join_path(folder, config::FFMPEG_LOG_FILE_PATH);
    return UniqueFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)).valid();
}

}  // namespace

std::string working_folder() {
    if (can_hold_working_files("")) return {};
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = state && *state ? fs::path(state) : fs::path(home ? home : "/tmp") / ".local/state";
    fs::path folder = base / "video-converter";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::system_error(ec, "cannot create the working folder " + folder.string());
    return folder;
}

std::string log_file_path() { return paths::join_path(working_folder(), config::FFMPEG_LOG_FILE_PATH); }

std::string progress_file_path() { return paths::join_path(working_folder(), PROGRESS_FILE_NAME); }

void start_log() {
    const std::string path = log_file_path();
    UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + path + " for writing");
}

void append_to_log(const std::string& text) {
    if (text.empty()) return;
    std::string path;
    try {
        path = log_file_path();
    } catch (const std::system_error&) {
        return;  // no working folder at all: the conversion reports that itself
    }
    UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log.valid()) return;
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
    off_t position = ::lseek(file.get(), 0, SEEK_END);
    if (position < 0) return std::nullopt;
    std::string tail;
    size_t piece = 4096;
    while (!enough(tail, position == 0)) {
        if (position == 0) return tail;
        size_t want = std::min(static_cast<size_t>(position), piece);
        std::string chunk(want, '\0');
        position -= static_cast<off_t>(want);
        ssize_t got = ::pread(file.get(), chunk.data(), want, position);
        if (got != static_cast<ssize_t>(want)) return std::nullopt;
        tail.insert(0, chunk);
        piece *= 2;
    }
    return tail;
}

bool at_line_start(const std::string& text, size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// Where the newest line holding `key` starts in a file's tail; nothing while more of the file
// is needed to tell, or when there is none.
std::optional<size_t> newest_line_with(const std::string& tail, const std::string& key, bool whole) {
    auto found = tail.rfind(key);
    if (found == std::string::npos) return std::nullopt;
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
        if (!at_line_start(tail, at)) continue;
        size_t line_end = tail.find_first_of("\r\n", at);
        if (line_end == std::string::npos) continue;  // still being written
        if (block_end) return std::pair{line_end + 1, *block_end};
        block_end = line_end + 1;
    }
    if (block_end && whole) return std::pair{size_t{0}, *block_end};
    return std::nullopt;
}

}  // namespace

std::optional<double> read_progress_seconds(const std::string& path) {
    auto tail = read_tail_until(path, [](const std::string& tail, bool whole) {
        return newest_line_with(tail, PROGRESS_TIME_KEY, whole).has_value();
    });
    if (!tail) return std::nullopt;
    auto start = newest_line_with(*tail, PROGRESS_TIME_KEY, true);
    if (!start) return std::nullopt;
    size_t end = tail->find_first_of("\r\n", *start);
    std::string line = tail->substr(*start, end == std::string::npos ? std::string::npos : end - *start);
    if (!text::is_valid_utf8(line)) return std::nullopt;
    return progress_line_seconds(line);
}

ProgressReading read_progress(const std::string& path) {
    auto tail = read_tail_until(path, [](const std::string& tail, bool whole) {
        return last_progress_block(tail, whole).has_value();
    });
    if (!tail) return {};
    auto block = last_progress_block(*tail, true);
    if (!block) return {};
    const std::string text = tail->substr(block->first, block->second - block->first);
    if (!text::is_valid_utf8(text)) return {};
    progress::ProgressParser parser;
    std::optional<ProgressReading> reading;
    for (const auto& line : text::split_lines(text)) reading = parser.feed(line);
    return reading.value_or(ProgressReading{});
}

std::vector<std::string> log_tail(const std::string& path) {
    return job_log::last_lines(text::read_file(path));
}

}  // namespace utils

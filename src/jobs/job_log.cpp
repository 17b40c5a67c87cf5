// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "base/console.h"
#include "base/fd_io.h"
#include "base/head_and_end.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace job_log {

namespace fs = std::filesystem;

namespace {

const std::string LOG_EXTENSION = ".log";
// Letters and digits that mkostemps puts in place of the X's.
const std::string UNIQUE_PART = "XXXXXX";
const size_t STAMP_SIZE = std::string("YYYYmmdd-HHMMSS").size();
// Room for the source's name; a file name may hold 255 bytes.
const size_t NAME_ROOM = 100;
// How much of a log's end its tail is looked for in: ten lines of a program's output, and
// bounded, whatever the size of the log.
const off_t TAIL_READ = 256 * 1024;
// Room for the line that says what was left out.
const size_t LEFT_OUT_ROOM = 256;
// The log's first part: with the end, which grows to twice KEPT_END before it is cut back, and
// the line between, the log stays within LARGEST_LOG.
const size_t HEAD = LARGEST_LOG - 2 * KEPT_END - LEFT_OUT_ROOM;

std::string left_out_line(std::uint64_t bytes) {
    return "[The log leaves out " + std::to_string(bytes) +
           " bytes here: it keeps its first part and its last 1 MiB.]\n";
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

bool is_safe_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The name as a part of a file name: letters of any script, digits, ".", "-" and "_" stay,
// anything else (a "/" or ":" of an address, spaces, control characters) becomes "_". Cut
// between characters to NAME_ROOM bytes.
std::string safe_name(std::string_view name) {
    const std::string valid = text::valid_utf8_or_replaced(name);
    std::string safe;
    for (char c : valid) {
        const bool non_ascii = static_cast<unsigned char>(c) >= 0x80;
        safe += non_ascii || is_safe_ascii(c) ? c : '_';
    }
    safe = text::cut_between_characters(std::move(safe), NAME_ROOM);
    return safe.empty() ? "job" : safe;
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters_or_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_safe_ascii(c) && c != '.' && c != '-' && c != '_'; });
}

// "<8 digits>-<6 digits>-<6 letters or digits>-<name>.log"
bool looks_like_a_log(const std::string& name) {
    const size_t unique_at = STAMP_SIZE + 1;
    const size_t name_at = unique_at + UNIQUE_PART.size() + 1;
    if (name.size() <= name_at + LOG_EXTENSION.size() || !name.ends_with(LOG_EXTENSION)) return false;
    const std::string_view view(name);
    return all_digits(view.substr(0, 8)) && view[8] == '-' && all_digits(view.substr(9, 6)) &&
           view[STAMP_SIZE] == '-' && all_letters_or_digits(view.substr(unique_at, UNIQUE_PART.size())) &&
           view[name_at - 1] == '-';
}

// The user's home folder as the password database has it; empty when it has none.
fs::path home_of_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
}

// Each missing folder of the path made private: logs hold the names of the user's files.
std::error_code create_private_folders(const fs::path& folder) {
    fs::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return {errno, std::generic_category()};
        std::error_code error;
        if (!fs::is_directory(made, error))
            return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

// The logs this program made: a run never prunes its own, which its failures may name. By
// path, as a file's number may come back for another once the file is gone. Never destroyed,
// as a batch may end while the program does.
class MadeHere {
public:
    void add(const fs::path& log) {
        std::lock_guard lock(mutex_);
        logs_.insert(log.lexically_normal());
    }
    bool holds(const fs::path& log) const {
        std::lock_guard lock(mutex_);
        return logs_.contains(log.lexically_normal());
    }

private:
    mutable std::mutex mutex_;
    std::set<fs::path> logs_;
};

MadeHere& made_here() {
    static auto* made = new MadeHere;
    return *made;
}

// A job holds a shared lock on its log while it writes it, so that no run, this one or another,
// removes a log that is still being written.
void remove_unless_written(const fs::path& log) {
    const base::UniqueFd file(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    ::unlink(log.c_str());
}

}  // namespace

struct JobLog::State {
    fs::path path;
    base::UniqueFd file;
    std::mutex mutex;
    // The rest is under mutex.
    size_t written = 0;              // by append, in the file now
    bool at_line_start = true;       // what was written last ended a line
    std::optional<size_t> head_end;  // once the first part is full: where it ends
    bool head_ends_line = true;
    size_t left_out_line_size = 0;  // of the line after the first part, once there is one
    std::uint64_t left_out = 0;
    bool write_failure_said = false;
    size_t header_end = 0;  // where the last heading ends, in the file

    void add(std::string_view text);
    // Cuts the end back to its last KEPT_END bytes, the incoming text counted in, with a
    // line after the first part that says how much is left out.
    void keep_end(std::string_view incoming);
    // The log goes: its end is cut back a last time.
    void finish();

private:
    void put(std::string_view data);
    void say_failure(const char* cause);
    size_t end_size() const { return written - *head_end - left_out_line_size; }
};

void JobLog::State::say_failure(const char* cause) {
    if (write_failure_said) return;
    write_failure_said = true;
    console::warn("Warning: Cannot write the log " + path.string() + ": " + cause);
}

void JobLog::State::put(std::string_view data) {
    if (data.empty()) return;
    written += data.size();
    at_line_start = data.back() == '\n';
    if (!base::write_all(file.get(), data)) say_failure(std::strerror(errno));
}

void JobLog::State::add(std::string_view text) {
    if (!head_end) {
        const size_t take = head_and_end::fitting_head(text, HEAD - written);
        put(text.substr(0, take));
        text.remove_prefix(take);
        if (text.empty()) return;
        head_end = written;
        head_ends_line = at_line_start;
    }
    if (end_size() + text.size() <= 2 * KEPT_END) {
        put(text);
        return;
    }
    keep_end(text);
}

void JobLog::State::keep_end(std::string_view incoming) {
    // The end as the file holds it, what went straight to the descriptor included, and one byte
    // more than is kept, which tells whether the cut falls at the start of a line.
    struct stat info {};
    const size_t in_file = ::fstat(file.get(), &info) == 0 ? static_cast<size_t>(info.st_size) : written;
    const size_t end_start = *head_end + left_out_line_size;
    const size_t end_before = in_file > end_start ? in_file - end_start : 0;
    const size_t newest = std::min(incoming.size(), KEPT_END + 1);
    std::string end(std::min(end_before, KEPT_END + 1 - newest), '\0');
    size_t got = 0;
    while (got < end.size()) {
        const ssize_t n = ::pread(file.get(), end.data() + got, end.size() - got,
                                  static_cast<off_t>(in_file - end.size() + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    end.resize(got);
    end.append(incoming.substr(incoming.size() - newest));
    size_t drop = head_and_end::end_cut(end, KEPT_END);
    // Less than was asked could be read: what was is still cut from a longer text.
    if (drop == 0 && end_before + incoming.size() > end.size()) drop = head_and_end::line_start(end);
    end.erase(0, drop);
    left_out += end_before + incoming.size() - end.size();

    std::string line = (head_ends_line ? "" : "\n") + left_out_line(left_out);
    if (::ftruncate(file.get(), static_cast<off_t>(*head_end)) != 0) say_failure(std::strerror(errno));
    written = *head_end;
    left_out_line_size = line.size();
    put(line + end);
}

void JobLog::State::finish() {
    if (file.valid() && head_end && end_size() > KEPT_END) keep_end({});
}

fs::path logs_folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // XDG says a relative value is to be ignored. Without a home there is no folder of the
    // user's own: a shared one such as /tmp would let others read or plant the logs.
    const fs::path base = state && *state == '/' ? fs::path(state)
                          : home && *home == '/' ? fs::path(home) / ".local/state"
                                                 : home_of_user() / ".local/state";
    if (!base.is_absolute()) return {};
    return base / "video-converter" / "logs";
}

JobLog::JobLog(std::unique_ptr<State> state) : state_(std::move(state)) {}
JobLog::JobLog(JobLog&&) noexcept = default;
JobLog& JobLog::operator=(JobLog&&) noexcept = default;
JobLog::~JobLog() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->finish();
}

JobLog JobLog::none() { return JobLog(std::make_unique<State>()); }

JobLog JobLog::create(std::string_view source_name, const fs::path& folder) {
    auto state = std::make_unique<State>();
    if (folder.empty()) {
        console::warn(
            "Warning: No folder for logs: HOME is not set and the user has no home folder; this job "
            "keeps no log.");
        return JobLog(std::move(state));
    }
    const std::error_code error = create_private_folders(folder);
    if (error) {
        console::warn("Warning: Cannot create the log folder " + folder.string() + ": " + error.message() +
                      "; this job keeps no log.");
        return JobLog(std::move(state));
    }
    const std::string tail = "-" + safe_name(source_name) + LOG_EXTENSION;
    std::string name = (folder / (timestamp() + "-" + UNIQUE_PART + tail)).string();
    base::UniqueFd file(
        ::mkostemps(name.data(), static_cast<int>(tail.size()), O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) {
        console::warn("Warning: Cannot create a log in " + folder.string() + ": " + std::strerror(errno) +
                      "; this job keeps no log.");
        return JobLog(std::move(state));
    }
    ::flock(file.get(), LOCK_SH | LOCK_NB);
    state->path = name;
    made_here().add(state->path);
    state->file = std::move(file);
    return JobLog(std::move(state));
}

const fs::path& JobLog::path() const { return state_->path; }

int JobLog::fd() const { return state_->file.get(); }

void JobLog::append(std::string_view text) {
    if (text.empty() || !state_->file.valid()) return;
    const std::string valid = text::valid_utf8_or_replaced(text);
    std::lock_guard lock(state_->mutex);
    state_->add(valid);
}

void JobLog::append_heading(std::string_view text) {
    append(text);
    std::lock_guard lock(state_->mutex);
    state_->header_end = state_->written;
}

std::vector<std::string> JobLog::tail(size_t lines) const {
    if (state_->path.empty())
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no log file");
    // Never halfway through a cut of the end.
    std::lock_guard lock(state_->mutex);
    const base::UniqueFd file(::open(state_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + state_->path.string());
    const off_t earliest = std::min<off_t>(static_cast<off_t>(state_->header_end), info.st_size);
    const off_t start = std::max<off_t>(earliest, info.st_size - TAIL_READ);
    std::string end(static_cast<size_t>(info.st_size - start), '\0');
    size_t got = 0;
    while (got < end.size()) {
        const ssize_t n =
            ::pread(file.get(), end.data() + got, end.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read " + state_->path.string());
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    end.resize(got);
    std::string_view text(end);
    // A line cut by where the reading began is no whole line.
    if (start > earliest) text.remove_prefix(std::min(text.size(), text.find_first_of("\r\n") + 1));
    return last_lines(text::valid_utf8_or_replaced(text), lines);
}

void JobLog::discard() {
    std::lock_guard lock(state_->mutex);
    if (state_->path.empty()) return;
    ::unlink(state_->path.c_str());
    state_->file.reset();
    state_->path.clear();
}

std::string header(const std::vector<std::pair<std::string, std::string>>& facts) {
    std::string text = "video-converter " VC_VERSION "\n";
    for (const auto& [name, value] : facts) text += name + ": " + value + "\n";
    return text;
}

std::vector<std::string> last_lines(std::string_view text, size_t lines) {
    auto all = text::split_lines(text::normalize_newlines(text), true);
    if (all.size() > lines) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(lines));
    return all;
}

void prune_logs(const fs::path& folder, size_t keep) {
    struct Log {
        std::string stamp;
        fs::file_time_type modified;
        fs::path path;
        bool operator<(const Log& other) const {
            return std::tie(stamp, modified, path) < std::tie(other.stamp, other.modified, other.path);
        }
    };
    std::vector<Log> holding, empty;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        std::error_code unreadable;
        if (!looks_like_a_log(name) || !entry.is_regular_file(unreadable) || made_here().holds(entry.path()))
            continue;
        const auto modified = entry.last_write_time(unreadable);
        const auto size = entry.file_size(unreadable);
        if (!unreadable)
            (size == 0 ? empty : holding).push_back({name.substr(0, STAMP_SIZE), modified, entry.path()});
    }
    for (const auto& log : empty) remove_unless_written(log.path);
    if (holding.size() <= keep) return;
    std::sort(holding.begin(), holding.end());
    for (size_t i = 0; i < holding.size() - keep; ++i) remove_unless_written(holding[i].path);
}

}  // namespace job_log

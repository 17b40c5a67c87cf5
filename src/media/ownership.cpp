// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ownership.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/fd_io.h"
#include "base/paths.h"
#include "base/unique_fd.h"

namespace ownership {

namespace fs = std::filesystem;

namespace {

// Tells whether a file found on disk was left by a run of this program that has since ended. The
// identity of a file and of the process that made it go into a one-line JSON record, written so
// that it never replaces an existing file. A later run reads the record back, compares its file
// identity with what stands there now, and judges from boot, process namespace, process ID and
// start time whether the maker is gone. Whatever cannot be settled counts as unknown, and unknown
// never lets a file go.
const std::string PROGRAM = "video-converter";
// More than any record needs; a longer file is no record of ours.
const size_t RECORD_LIMIT = 8192;

// An empty string when the file cannot be read; callers take that as "not known".
std::string first_line_of(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string random_token() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    // getrandom may be interrupted by a signal or give fewer bytes than asked, hence the loop.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High half first, so that the 16 bytes become 32 digits: 0xAF gives "af".
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // A name cut to fit may come without its final zero; the last byte, kept out of the call,
    // supplies it.
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The link's text names the namespace, so two processes share one when the texts are equal.
std::string pid_namespace() {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/ns/pid", error);
    return error ? "" : target.string();
}

// When the process started, in clock ticks after boot (the 22nd field of its stat); nothing
// when there is no such process.
std::optional<unsigned long long> start_of(long pid) {
    const std::string stat = first_line_of("/proc/" + std::to_string(pid) + "/stat");
    // The name, in parentheses, may hold anything, spaces and parentheses included.
    const size_t after_name = stat.rfind(')');
    // Also the way out for a process that does not exist: its stat cannot be read and the line is
    // empty.
    if (after_name == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(after_name + 1));
    std::string field;
    // Fields 3 to 21, then the start.
    for (int i = 3; i <= 21; ++i) fields >> field;
    unsigned long long started = 0;
    if (!(fields >> started)) return std::nullopt;
    return started;
}

}  // namespace

namespace {

unsigned generation_of(int fd) {
    int generation = 0;
    return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? static_cast<unsigned>(generation) : 0;
}

// Fills in all but the generation, which needs an open file. With AT_EMPTY_PATH and an empty path,
// `folder` is itself the file asked about.
std::optional<FileId> id_from(int folder, const char* path, int flags, mode_t* mode = nullptr) {
    struct statx info;
    if (::statx(folder, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    if (mode) *mode = info.stx_mode;
    FileId id{::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    // The mask says what the file system really supplied; without the bit the birth stays 0 and 0,
    // which left_by_killed_run() refuses.
    if (info.stx_mask & STATX_BTIME) {
        id.born_seconds = info.stx_btime.tv_sec;
        id.born_nanoseconds = info.stx_btime.tv_nsec;
    }
    return id;
}

// Looser than ==, which also compares birth and generation. ids_at() reads a followed file without
// its generation, so == could miss a file that must be kept.
bool same_file(const FileId& a, const FileId& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

std::optional<FileId> id_of(int fd) {
    auto id = id_from(fd, "", AT_EMPTY_PATH);
    if (id) id->generation = generation_of(fd);
    return id;
}

std::optional<FileId> id_of(const fs::path& path) {
    mode_t mode = 0;
    const auto named = id_from(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &mode);
    // Only a file or a folder is opened for its generation: opening a device may act on it.
    if (!named || !(S_ISREG(mode) || S_ISDIR(mode))) return named;
    // The name may have changed hands since the look above: O_NOFOLLOW refuses a link put there,
    // and O_NONBLOCK keeps a FIFO from stalling the open.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const auto opened = fd.valid() ? id_of(fd.get()) : std::nullopt;
    // The same file still, or another put there meanwhile: then what the name first gave.
    if (!opened || opened->device != named->device || opened->inode != named->inode) return named;
    return opened;
}

// Empty when nothing is there; a link that leads nowhere gives just the link itself.
std::vector<FileId> ids_at(const fs::path& path) {
    std::vector<FileId> ids;
    if (auto id = id_of(path)) ids.push_back(*id);
    if (auto followed = id_from(AT_FDCWD, path.c_str(), 0);
        followed && (ids.empty() || ids.front() != *followed))
        ids.push_back(*followed);
    return ids;
}

// The run token is drawn once per process and kept, so every record of one run carries the same
// one, and life_of() can tell this run from an earlier one with the same process ID.
Maker this_process() {
    static std::mutex mutex;
    static std::optional<Maker> self;
    const std::lock_guard lock(mutex);
    const long pid = ::getpid();
    // A child made by fork is a process, and a run, of its own.
    if (!self || self->pid != pid)
        self = Maker{.program = PROGRAM,
                     .run = random_token(),
                     .host = host_name(),
                     .machine = first_line_of("/etc/machine-id"),
                     .boot = first_line_of("/proc/sys/kernel/random/boot_id"),
                     .pids = pid_namespace(),
                     .pid = pid,
                     .started = start_of(pid).value_or(0)};
    return *self;
}

// The checks go from wide to narrow: program, boot, namespace, process. Each gives meaning to the
// next, so their order matters: a process ID says nothing until boot and namespace are known to
// match.
Life life_of(const Maker& maker) {
    const Maker self = this_process();
    if (maker.program != PROGRAM) return Life::unknown;
    if (maker.boot.empty() || self.boot.empty()) return Life::unknown;
    if (maker.boot != self.boot) {
        // The same machine, booted again since: whatever ran then has ended.
        const bool same_machine = !maker.machine.empty() && maker.machine == self.machine;
        return same_machine ? Life::gone : Life::unknown;
    }
    // The same boot of the same kernel; a process ID means something only in its namespace.
    if (maker.pids.empty() || maker.pids != self.pids || maker.pid <= 0) return Life::unknown;
    // Our own ID in the record of another run means that the ID was used again, so that run has
    // ended.
    if (maker.pid == self.pid) return maker.run == self.run ? Life::running : Life::gone;
    // Signal 0 sends nothing and only tests for the process. Any error but ESRCH, such as EPERM
    // for another user's process, still means that one exists.
    if (::kill(static_cast<pid_t>(maker.pid), 0) != 0 && errno == ESRCH) return Life::gone;
    const auto started = start_of(maker.pid);
    // It may have ended since the test above, or its stat may be unreadable: no verdict either
    // way.
    if (!started) return Life::unknown;
    // A process with that ID but another start time is a later one that was given the ID again.
    return *started == maker.started ? Life::running : Life::gone;
}

// dump() without an indent keeps to one line, as line breaks inside strings are escaped; the
// newline added last is the mark by which record_from() knows the text is complete. Keys and the
// order within "born" must match what is read there.
std::string to_text(const Record& record) {
    const Maker& m = record.maker;
    nlohmann::json json = {
        {"program", m.program},
        {"run", m.run},
        {"host", m.host},
        {"machine", m.machine},
        {"boot", m.boot},
        {"pid_namespace", m.pids},
        {"pid", m.pid},
        {"started", m.started},
        {"device", static_cast<unsigned long long>(record.made.device)},
        {"inode", static_cast<unsigned long long>(record.made.inode)},
        {"born", {record.made.born_seconds, record.made.born_nanoseconds}},
        {"generation", record.made.generation},
        {"source", record.source},
    };
    return json.dump() + "\n";
}

std::optional<Record> record_from(const std::string& text) {
    // A record is one whole line: one cut short while written is none.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value, which is no object and fails
    // the next check.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    // at() throws for a missing key and get() for a value of the wrong type; either one means no
    // record.
    try {
        Record record{.maker = {.program = json.at("program").get<std::string>(),
                                .run = json.at("run").get<std::string>(),
                                .host = json.at("host").get<std::string>(),
                                .machine = json.at("machine").get<std::string>(),
                                .boot = json.at("boot").get<std::string>(),
                                .pids = json.at("pid_namespace").get<std::string>(),
                                .pid = json.at("pid").get<long>(),
                                .started = json.at("started").get<unsigned long long>()},
                      .made = {static_cast<dev_t>(json.at("device").get<unsigned long long>()),
                               static_cast<ino_t>(json.at("inode").get<unsigned long long>()),
                               json.at("born").at(0).get<long long>(), json.at("born").at(1).get<unsigned>(),
                               json.at("generation").get<unsigned>()},
                      .source = json.at("source").get<std::string>()};
        if (record.maker.program != PROGRAM || record.maker.run.empty()) return std::nullopt;
        return record;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_record_file(const fs::path& path) {
    // Non-blocking, so that a FIFO of that name cannot hold the open for ever.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // One byte of room beyond the limit tells a file that is too long from one that just fits:
    // 8192 bytes pass, 8193 do not.
    std::string text(RECORD_LIMIT + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > RECORD_LIMIT) return std::nullopt;
    text.resize(got);
    return text;
}

std::optional<Record> read_record(const fs::path& path) {
    const auto text = read_record_file(path);
    return text ? record_from(*text) : std::nullopt;
}

// The lock lives as long as the returned descriptor, so the caller must keep it until the removal
// is done. On each refusal the descriptor closes on return, and any lock goes with it.
base::UniqueFd hold_if_left(const fs::path& path, const Record& record, const std::vector<FileId>& keep) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const auto id = fd.valid() ? id_of(fd.get()) : std::nullopt;
    if (!id || !left_by_killed_run(record, *id, keep)) return {};
    // The name is checked once the lock is held: between open and lock another process may have
    // removed the file or put a new one there, and the lock would then guard the wrong one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !paths::names_open_file(path, fd.get())) return {};
    return fd;
}

namespace {

// Written unnamed, then named: no reader ever sees it half written. Nothing where the file
// system cannot make unnamed files.
std::optional<bool> write_unnamed_then_link(const fs::path& path, const std::string& text) {
    // A bare file name has an empty parent, which open() would not accept.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    base::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!fd.valid()) return std::nullopt;
    // A failed write is final; the unnamed file vanishes when its descriptor closes, so nothing is
    // left to clear.
    if (!base::write_all(fd.get(), text)) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // linkat never replaces an existing name. AT_SYMLINK_FOLLOW makes it link the open file behind
    // the /proc entry, not the entry itself.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // A taken name is an answer; other errors, such as /proc not being mounted, leave it to the
    // caller to try another way.
    if (errno == EEXIST) return false;
    return std::nullopt;
}

}  // namespace

bool write_new_file(const fs::path& path, const std::string& text) {
    if (auto linked = write_unnamed_then_link(path, text)) return *linked;
    // The second way shows the name while the text is still being written; a reader then finds no
    // final newline, and record_from() turns it down. O_EXCL keeps an existing file untouched.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    if (base::write_all(fd.get(), text)) return true;
    // Kept aside because the clearing up below may change errno, and the caller is to see why the
    // write failed.
    const int error = errno;
    // Only what this call made goes.
    if (paths::names_open_file(path, fd.get())) ::unlink(path.c_str());
    errno = error;
    return false;
}

// `error` is an errno value, to be saved by the caller before other calls can change it.
std::string lock_failure(int error, const fs::path& folder) {
    const std::string where = "cannot lock files in '" + folder.string() + "'";
    if (error == ENOLCK) return where + " (no lock service on this network file system)";
    if (error == EOPNOTSUPP || error == EINVAL) return where + " (this file system has no locks)";
    return where + " (" + std::strerror(error) + ")";
}

bool left_by_killed_run(const Record& record, const FileId& found, const std::vector<FileId>& keep) {
    const bool born_known = found.born_seconds != 0 || found.born_nanoseconds != 0;
    // Compares birth and generation too, so a new file that got the same inode number does not
    // match the record.
    if (!born_known || found != record.made) return false;
    for (const auto& kept : keep)
        if (same_file(kept, found)) return false;
    // Asked last, as it may need to look at other processes; both `running` and `unknown` mean
    // hands off.
    return life_of(record.maker) == Life::gone;
}

}  // namespace ownership

/*
 * Runs an external program and turns its ending into a result or an exception. run_tool spawns the
 * child and gives the read ends of its pipes to a Supervisor, whose run() polls on the calling
 * thread until the child is reaped and the pipes have ended. A stop arrives through
 * request_stop(), possibly from another thread: it shares state with the loop under a mutex and
 * wakes it through an event descriptor, and the loop then sends stronger signals as the grace
 * periods pass. Captured text is checked and normalized only after the loop.
 */
#include "tool_runner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "unique_fd.h"

extern char** environ;

namespace tool_runner {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of children that other threads spawn meanwhile; a stray
    // copy of the write end would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
    // Only the read end becomes non-blocking, since read_pipe() reads until nothing is left. The
    // child keeps an ordinary blocking output.
    Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
    ::fcntl(p.read_end.get(), F_SETFL, O_NONBLOCK);
    return p;
}

// 9 gives "SIGKILL (Killed)"; a number without an abbreviation is written as "signal" and the
// number.
std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    std::string name = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
    const char* meaning = ::sigdescr_np(sig);
    if (meaning) name += std::string(" (") + meaning + ")";
    return name;
}

std::string failure_description(const std::vector<std::string>& command, int returncode,
                                std::optional<int> signal) {
    std::string text = "Command '" + describe_command(command) + "' ";
    if (signal) return text + "was killed by signal " + signal_name(*signal) + ".";
    return text + "returned non-zero exit status " + std::to_string(returncode) + ".";
}

// RAII holders for the posix_spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { ::posix_spawnattr_init(&attr); }
    ~SpawnAttr() { ::posix_spawnattr_destroy(&attr); }
};

// A negative descriptor leaves that stream as inherited. The program is looked up on PATH and gets
// this process's environment. args must not be empty.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
    SpawnActions fa;
    if (stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&fa.actions, stdout_fd, STDOUT_FILENO);
    if (stderr_fd >= 0) ::posix_spawn_file_actions_adddup2(&fa.actions, stderr_fd, STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever the
    // spawning thread (or a toolkit) has set up, so the stop signals reach it.
    SpawnAttr sa;
    // An ignored signal stays ignored across exec, and so does the blocked mask, so both are set
    // explicitly.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    ::posix_spawnattr_setsigmask(&sa.attr, &no_mask);
    ::posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers refer to the strings in args, which outlive the call; posix_spawnp does not
    // write to them.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    int rc = ::posix_spawnp(&pid, args[0].c_str(), &fa.actions, &sa.attr, argv.data(), environ);
    if (rc == ENOENT || rc == ENOTDIR) throw ToolNotFound(args[0]);
    if (rc != 0) throw_errno(rc, "cannot run '" + args[0] + "'");
    return pid;
}

// Watches one child: drains its pipes, reaps it, and escalates a stop request.
// request_stop() may come from any thread; it signals the child at once, so a caller that is
// about to end the whole process has still asked the child to finish.
class Supervisor {
public:
    // The pipes are borrowed: index 0 is stdout, 1 is stderr, and a negative number means there is
    // none to read.
    Supervisor(pid_t pid, std::array<int, 2> pipes, StopPolicy policy)
        : pid_(pid), pipes_(pipes), policy_(policy) {
        // glibc 2.36's header lacks C linkage for the wrapper, so call the kernel directly.
        // Old kernels have no pidfd: then the loop polls by time.
        pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.valid()) {
            // The destructor does not run when a constructor throws, so the child is ended here.
            // errno is saved first because the calls in between may change it.
            int err = errno;
            kill_and_reap();
            throw_errno(err, "cannot create an event descriptor");
        }
    }

    // When run() throws or is never reached, this leaves neither a running child nor a zombie
    // behind.
    ~Supervisor() {
        if (!exited()) kill_and_reap();
    }

    void request_stop() {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Marked before the signal goes out, so the ending is reported as a stop, not a failure.
        stopping_ = true;
        stop_at_ = Clock::now();
        stage_ = 1;
        if (!exited_) ::kill(pid_, SIGINT);
        // The loop may be sleeping without a timeout; waking it makes it work out when the next
        // signal is due.
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    }

    bool stop_requested() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Not guarded by the mutex: to be used by the watching thread, once run() has returned.
    std::array<std::string, 2>& captured() { return captured_; }

    // Returns the wait status of the child.
    int run() {
        while (!exited() || pipes_open()) {
            // A process the child started may still hold the write ends open. Waiting for it is
            // limited to kDrainAfterExit after the child's end.
            if (exited() && pipes_open() && Clock::now() >= exited_at_ + kDrainAfterExit) break;
            // Built anew each round, so ended pipes drop out, and so does the pidfd after the
            // reaping: it stays readable and would keep poll() from sleeping.
            std::vector<pollfd> fds;
            for (int fd : pipes_)
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (!exited() && pidfd_.valid()) fds.push_back({pidfd_.get(), POLLIN, 0});
            fds.push_back({wake_.get(), POLLIN, 0});

            int n = ::poll(fds.data(), fds.size(), next_timeout_ms());
            // After EINTR all revents are still zero, so the round passes over the descriptors and
            // goes on to the time checks.
            if (n < 0 && errno != EINTR) {
                int err = errno;
                kill_and_reap();
                throw_errno(err, "cannot watch the child process");
            }
            for (const auto& p : fds) {
                // Any event counts, also a hang-up without data: read_pipe() then meets the end of
                // file and retires the pipe.
                if (p.revents == 0) continue;
                if (p.fd == wake_.get()) drain_wake();
                else if (p.fd == pidfd_.get()) reap(0);
                else read_pipe(p.fd);
            }
            // Without a pidfd nothing announces the exit, so each round asks without blocking.
            if (!exited() && !pidfd_.valid()) reap(WNOHANG);
            // Comes after the reaping, so a child that has just ended gets no further signal.
            escalate();
        }
        return wait_status_;
    }

private:
    static constexpr auto kDrainAfterExit = std::chrono::milliseconds(1000);

    bool exited() const {
        std::lock_guard lock(mutex_);
        return exited_;
    }

    bool pipes_open() const { return pipes_[0] >= 0 || pipes_[1] >= 0; }

    // The time until the nearest deadline: the next signal, the 20 ms exit check when there is no
    // pidfd, or the end of draining. -1 waits until a descriptor reports something.
    int next_timeout_ms() const {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        std::optional<Clock::time_point> due;
        auto consider = [&](Clock::time_point t) {
            if (!due || t < *due) due = t;
        };
        if (stopping_ && !exited_ && stage_ < 3) consider(next_escalation());
        if (!exited_ && !pidfd_.valid()) consider(now + std::chrono::milliseconds(20));
        if (exited_) consider(exited_at_ + kDrainAfterExit);
        if (!due) return -1;
        // Rounded up, because 0.4 ms cut to 0 would spin through the loop until the deadline.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        return ms < 0 ? 0 : static_cast<int>(ms);
    }

    // Callers hold the mutex.
    Clock::time_point next_escalation() const {
        // Both deadlines count from the stop request: with graces of 5 and 3 seconds, SIGTERM is
        // due after 5 seconds and SIGKILL after 8.
        return stage_ == 1 ? stop_at_ + policy_.interrupt_grace
                           : stop_at_ + policy_.interrupt_grace + policy_.terminate_grace;
    }

    void drain_wake() {
        // Reading resets the counter; otherwise poll() would report it again at once.
        uint64_t count;
        [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
    }

    void escalate() {
        std::lock_guard lock(mutex_);
        if (!stopping_ || exited_ || stage_ >= 3 || Clock::now() < next_escalation()) return;
        // One step per call: 2 sends SIGTERM, 3 sends SIGKILL, and after that nothing more is due.
        ++stage_;
        ::kill(pid_, stage_ == 2 ? SIGTERM : SIGKILL);
    }

    void read_pipe(int fd) {
        int index = fd == pipes_[0] ? 0 : 1;
        char buf[65536];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                captured_[index].append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // Only takes the pipe out of the polling. The descriptor belongs to run_tool()'s Pipe,
            // which closes it.
            pipes_[index] = -1;  // end of file or a broken pipe: nothing more will come
            return;
        }
    }

    // Reaping and signalling share the mutex, so no signal can reach a recycled process id.
    void reap(int flags) {
        std::lock_guard lock(mutex_);
        if (exited_) return;
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, flags);
        while (r < 0 && errno == EINTR);
        // With WNOHANG, 0 means the child still runs, and nothing is recorded.
        if (r == pid_) {
            exited_ = true;
            exited_at_ = Clock::now();
            wait_status_ = status;
        }
    }

    void kill_and_reap() {
        {
            // The lock has to end with this block, because reap() takes the same non-recursive
            // mutex.
            std::lock_guard lock(mutex_);
            if (!exited_) ::kill(pid_, SIGKILL);
        }
        reap(0);
    }

    const pid_t pid_;
    std::array<int, 2> pipes_;
    const StopPolicy policy_;
    UniqueFd pidfd_;
    UniqueFd wake_;
    std::array<std::string, 2> captured_;
    int wait_status_ = 0;

    mutable std::mutex mutex_;  // guards what request_stop() shares with the watching thread
    bool exited_ = false;
    Clock::time_point exited_at_{};
    bool stopping_ = false;
    Clock::time_point stop_at_{};
    // The last signal sent for a stop: 0 none, 1 SIGINT, 2 SIGTERM, 3 SIGKILL.
    int stage_ = 0;
};

}  // namespace

ToolNotFound::ToolNotFound(const std::string& program)
    : std::runtime_error("No such program: '" + program + "'"), program_(program) {}

// The base class is initialised first, so the message is built before `command` is moved from.
ToolFailed::ToolFailed(std::vector<std::string> command, int returncode, std::optional<int> signal,
                       std::string stderr_text)
    : std::runtime_error(failure_description(command, returncode, signal)),
      command_(std::move(command)),
      returncode_(returncode),
      signal_(signal),
      stderr_text_(std::move(stderr_text)) {}

ToolCancelled::ToolCancelled(const std::vector<std::string>& command)
    : std::runtime_error("Command '" + describe_command(command) + "' was stopped on request.") {}

ToolResult run_tool(const std::vector<std::string>& args, Output output, std::stop_token stop,
                    StopPolicy policy) {
    if (args.empty()) throw std::invalid_argument("run_tool needs a program to run");
    // A stop that came before the start means no child is spawned at all.
    if (stop.stop_requested()) throw ToolCancelled(args);

    // With a file descriptor given, both streams go to it and the texts in the result stay empty.
    const bool capture = !output.file_fd.has_value();
    Pipe out_pipe, err_pipe;
    if (capture) {
        out_pipe = make_pipe();
        err_pipe = make_pipe();
    }
    int child_out = capture ? out_pipe.write_end.get() : *output.file_fd;
    int child_err = capture ? err_pipe.write_end.get() : *output.file_fd;

    pid_t pid = spawn(args, child_out, child_err);
    // While this process held the write ends, the pipes would never reach their end, and each run
    // would last the full draining time.
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    Supervisor supervisor(pid, {out_pipe.read_end.get(), err_pipe.read_end.get()}, policy);
    // Declared after the supervisor so that it is destroyed first; its destructor waits for a
    // callback running on another thread, which therefore never meets a dead supervisor. If the
    // stop has already come, the callback runs right here.
    std::stop_callback on_stop(stop, [&supervisor] { supervisor.request_stop(); });
    int status = supervisor.run();

    // A stop wins over the exit status, even when the child still ended with 0.
    if (supervisor.stop_requested()) throw ToolCancelled(args);

    auto& [out_text, err_text] = supervisor.captured();
    if (capture) {
        if (!is_valid_utf8(out_text) || !is_valid_utf8(err_text))
            throw DecodeError("The output of '" + describe_command(args) +
                              "' is not valid UTF-8 text.");
        out_text = normalize_newlines(out_text);
        err_text = normalize_newlines(err_text);
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // A signal becomes a negative return code: SIGKILL gives -9.
        throw ToolFailed(args, -sig, sig, err_text);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) throw ToolFailed(args, code, std::nullopt, err_text);
    return ToolResult{0, std::move(out_text), std::move(err_text)};
}

// Quotes for a shell: an empty argument becomes '', and it's becomes 'it'\''s', which closes the
// quotes, adds an escaped one and opens them again.
std::string describe_command(const std::vector<std::string>& args) {
    static const std::string safe =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        if (!arg.empty() && arg.find_first_not_of(safe) == std::string::npos) {
            line += arg;
            continue;
        }
        line += '\'';
        for (char c : arg) {
            if (c == '\'') line += "'\\''";
            else line += c;
        }
        line += '\'';
    }
    return line;
}

std::string normalize_newlines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        // A lone carriage return also becomes a newline: "a\r\nb\rc" gives "a\nb\nc".
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool is_valid_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The smallest code point that needs each length, indexed by `len`. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong; surrogates are refused too.
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace tool_runner

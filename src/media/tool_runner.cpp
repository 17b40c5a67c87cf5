// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/head_and_end.h"
#include "base/text.h"
#include "base/unique_fd.h"

extern char** environ;

namespace tool_runner {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// No program of that name: a run's not_found ending.
class NotFound : public std::exception {};

// The program could not be started for another reason than its absence.
class StartFailure : public std::system_error {
public:
    explicit StartFailure(const std::system_error& cause) : std::system_error(cause) {}
};

struct Pipe {
    base::UniqueFd read_end;
    base::UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
    Pipe p{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
    ::fcntl(p.read_end.get(), F_SETFL, O_NONBLOCK);
    return p;
}

// Everything the child needs, made before vfork.
struct ExecPlan {
    std::string file;
    std::vector<char*> argv;
    pid_t parent;
    int stdout_fd;
    int stderr_fd;
    int error_fd;  // close-on-exec: the parent reads an errno here, or end of file once exec worked
};

// dup2 onto the same number would leave close-on-exec set, so clear the flag instead.
bool place(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool redirect(const ExecPlan& plan) {
    if (plan.stdout_fd >= 0 && !place(plan.stdout_fd, STDOUT_FILENO)) return false;
    if (plan.stderr_fd >= 0 && !place(plan.stderr_fd, STDERR_FILENO)) return false;
    // Never our input: a child reading the terminal from the background would stop the group.
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) return false;
    if (null_fd == STDIN_FILENO) return true;
    bool placed = ::dup2(null_fd, STDIN_FILENO) == STDIN_FILENO;
    ::close(null_fd);
    return placed;
}

[[noreturn]] void report_and_exit(const ExecPlan& plan) {
    int err = errno;
    [[maybe_unused]] auto n = ::write(plan.error_fd, &err, sizeof err);
    ::_exit(127);
}

// No handler of ours may run in the child: it shares our memory until exec. The stop signals
// get their default handling whatever the program (or a toolkit) has set up, ignored ones too.
void default_signal_handling() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)
            ::sigaction(sig, &default_action, nullptr);
    }
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) ::sigaction(sig, &default_action, nullptr);
}

// Runs in the child between vfork and exec, in our memory and on our stack: async-signal-safe
// calls only, no writes but to its own locals, and it never returns.
[[noreturn]] void exec_child(const ExecPlan& plan) {
    default_signal_handling();
    // The child goes when we go, even when we are killed outright. The kernel ties this to the
    // forking thread, which waits for the child anyway. Had we already gone, it came too late.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan);
    if (::getppid() != plan.parent) ::_exit(127);
    // A process group of its own: Ctrl+C in a terminal reaches only us, and we stop the child
    // step by step, so it can still finish its file.
    ::setpgid(0, 0);
    if (!redirect(plan)) report_and_exit(plan);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.file.c_str(), plan.argv.data(), environ);
    report_and_exit(plan);
}

// Every signal blocked in this thread while it lives, so no handler of ours runs in a child
// that has not yet reset them.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// The errno of a failed exec, or 0 when the pipe closed because exec worked.
int exec_error(int error_read_fd) {
    int err = 0;
    ssize_t n;
    do n = ::read(error_read_fd, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    return n == sizeof err ? err : 0;
}

// The file exec would run, or the errno of why there is none: ENOENT when no program of that
// name is found, EACCES when the only ones found may not be run.
struct Located {
    std::string file;
    int error = 0;
};

Located locate(const std::string& name) {
    if (name.empty()) return {{}, ENOENT};
    if (name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    bool refused = false;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
                return {candidate};
            refused = true;  // like execvp: remember the refusal, a later folder may still have it
        } else if (errno == EACCES) {
            refused = true;
        }
        start = end + 1;
    }
    return {{}, refused ? EACCES : ENOENT};
}

pid_t spawn(const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
    const Located located = locate(args[0]);
    if (located.error == ENOENT) throw NotFound();
    if (located.error != 0) throw_errno(located.error, "cannot run '" + args[0] + "'");
    ExecPlan plan{located.file, {}, ::getpid(), stdout_fd, stderr_fd, -1};
    for (const auto& a : args) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
    base::UniqueFd error_read(fds[0]), error_write(fds[1]);
    plan.error_fd = error_write.get();

    // vfork, not fork: fork copies the page tables of the whole program (the window, FFmpeg's
    // libraries) and leaves every page copy-on-write until the exec, which held the window up for
    // tens of milliseconds at each file of a batch. posix_spawn cannot ask for PR_SET_PDEATHSIG.
    pid_t pid;
    int fork_error;
    {
        SignalsBlocked blocked;
        pid = ::vfork();
        if (pid == 0) exec_child(plan);
        fork_error = errno;
    }
    if (pid < 0) throw_errno(fork_error, "cannot run '" + args[0] + "'");
    error_write.reset();
    int err = exec_error(error_read.get());
    if (err == 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) continue;
    if (err == ENOENT || err == ENOTDIR) throw NotFound();
    throw_errno(err, "cannot run '" + args[0] + "'");
}

// How long pipes may stay open after the child has ended: a grandchild that inherited them
// must not hold the run for ever.
const auto DRAIN_AFTER_EXIT = std::chrono::milliseconds(1000);
// Without a pidfd the end of the child is found by polling at this pace.
const auto REAP_POLL = std::chrono::milliseconds(20);

// One spawned child. Signalling and reaping share a mutex, so no signal can reach a recycled
// process id; a child still running when this goes is killed and reaped.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {
        // glibc 2.36's header lacks C linkage for the wrapper, so call the kernel directly.
        // Old kernels have no pidfd: then the watcher polls by time.
        pidfd_ = base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    ~Child() {
        signal(SIGKILL);
        reap(0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int sig) {
        std::lock_guard lock(mutex_);
        if (!exited_) ::kill(pid_, sig);
    }

    // flags as for waitpid: 0 waits, WNOHANG only looks.
    void reap(int flags) {
        std::lock_guard lock(mutex_);
        if (exited_) return;
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, flags);
        while (r < 0 && errno == EINTR);
        if (r != pid_) return;
        exited_ = true;
        exited_at_ = Clock::now();
        wait_status_ = status;
    }

    bool exited() const {
        std::lock_guard lock(mutex_);
        return exited_;
    }
    // Only once exited().
    Clock::time_point exited_at() const {
        std::lock_guard lock(mutex_);
        return exited_at_;
    }
    int wait_status() const {
        std::lock_guard lock(mutex_);
        return wait_status_;
    }
    // Readable once the child has ended; -1 without a pidfd.
    int pidfd() const { return pidfd_.get(); }

private:
    const pid_t pid_;
    base::UniqueFd pidfd_;
    mutable std::mutex mutex_;
    bool exited_ = false;
    Clock::time_point exited_at_{};
    int wait_status_ = 0;
};

// The steps of a stop, sent one after the other while the child lives on. request() may come
// from any thread: it sends the first step at once, so a caller that is about to end the whole
// process has still asked the child to finish.
class StopSequence {
public:
    StopSequence(Child& child, std::vector<StopStep> steps) : child_(child), steps_(std::move(steps)) {}

    void request() {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        // Marked before the signal goes out, so the ending is reported as a stop, not a failure.
        requested_ = true;
        send_next();
    }

    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

    // When the next step is due, if one is still to come.
    std::optional<Clock::time_point> next_due() const {
        std::lock_guard lock(mutex_);
        if (!requested_ || sent_ == 0 || sent_ >= steps_.size()) return std::nullopt;
        return last_sent_at_ + steps_[sent_ - 1].grace;
    }

    // Sends the next step once its time has come.
    void escalate() {
        auto due = next_due();
        if (!due || Clock::now() < *due) return;
        std::lock_guard lock(mutex_);
        send_next();
    }

private:
    // Callers hold the mutex.
    void send_next() {
        if (sent_ >= steps_.size()) return;
        child_.signal(steps_[sent_++].signal);
        last_sent_at_ = Clock::now();
    }

    Child& child_;
    const std::vector<StopStep> steps_;
    mutable std::mutex mutex_;
    bool requested_ = false;
    size_t sent_ = 0;
    Clock::time_point last_sent_at_{};
};

// Hands the lines of a stream to a handler as soon as each is whole; a line longer than
// LONGEST_LINE goes cut to it, so that a program that never ends its line costs no more.
class LineSplitter {
public:
    explicit LineSplitter(Output::LineHandler on_line) : on_line_(std::move(on_line)) {}

    void feed(const char* data, size_t size) {
        if (!on_line_) return;
        std::string_view rest(data, size);
        // The LF of a CR LF whose CR came last time.
        if (after_cr_ && !rest.empty()) {
            if (rest.front() == '\n') rest.remove_prefix(1);
            after_cr_ = false;
        }
        for (size_t end; (end = rest.find_first_of("\r\n")) != std::string_view::npos;) {
            keep(rest.substr(0, end));
            if (rest[end] == '\r') {
                if (end + 1 == rest.size())
                    after_cr_ = true;
                else if (rest[end + 1] == '\n')
                    ++end;
            }
            rest.remove_prefix(end + 1);
            hand_over();
        }
        keep(rest);
    }

    // The stream has ended: what is left is its last line.
    void finish() {
        if (on_line_ && !pending_.empty()) hand_over();
    }

private:
    void keep(std::string_view part) {
        if (pending_.size() < LONGEST_LINE) pending_.append(part.substr(0, LONGEST_LINE - pending_.size()));
    }
    // The line's room stays for the next one.
    void hand_over() {
        on_line_(pending_);
        pending_.clear();
    }

    Output::LineHandler on_line_;
    std::string pending_;
    bool after_cr_ = false;
};

// Reads the child's standard output and standard error as they come, without blocking; a
// pipe is done at its end of file. Each stream's lines also go to its line handler.
class PipeDrain {
public:
    PipeDrain(std::array<int, 2> fds, Output& output)
        : fds_(fds),
          keep_{output.keep_stdout, output.keep_stderr},
          lines_{LineSplitter(std::move(output.on_stdout_line)),
                 LineSplitter(std::move(output.on_stderr_line))} {}

    bool open() const { return fds_[0] >= 0 || fds_[1] >= 0; }
    bool owns(int fd) const { return fd >= 0 && (fd == fds_[0] || fd == fds_[1]); }
    void add_to(std::vector<pollfd>& polled) const {
        for (int fd : fds_)
            if (fd >= 0) polled.push_back({fd, POLLIN, 0});
    }

    void read_ready(int fd) {
        int index = fd == fds_[0] ? 0 : 1;
        char buf[65536];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                if (keep_[index]) captured_[index].append({buf, static_cast<size_t>(n)});
                lines_[index].feed(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fds_[index] = -1;  // end of file or a broken pipe: nothing more will come
            return;
        }
    }

    std::array<std::string, 2> captured() const { return {captured_[0].text(), captured_[1].text()}; }
    // Once the watch is over: each stream's unfinished last line.
    void finish_lines() {
        for (auto& lines : lines_) lines.finish();
    }

private:
    std::array<int, 2> fds_;
    const std::array<bool, 2> keep_;
    std::array<head_and_end::Kept, 2> captured_{head_and_end::Kept(CAPTURED_HEAD, CAPTURED_END),
                                                head_and_end::Kept(CAPTURED_HEAD, CAPTURED_END)};
    std::array<LineSplitter, 2> lines_;
};

// Wakes the watcher's poll from another thread.
class Wakeup {
public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!fd_.valid()) throw_errno(errno, "cannot create an event descriptor");
    }
    void notify() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
    }
    void clear() {
        uint64_t count;
        [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
    }
    int fd() const { return fd_.get(); }

private:
    base::UniqueFd fd_;
};

// Milliseconds until the watcher has something to do without an event: the next stop step,
// the next look at a child without pidfd, or the end of the drain after exit. -1: none.
int next_timeout_ms(const Child& child, const StopSequence& stop) {
    std::optional<Clock::time_point> due;
    auto consider = [&due](std::optional<Clock::time_point> t) {
        if (t && (!due || *t < *due)) due = t;
    };
    const auto now = Clock::now();
    if (child.exited()) {
        consider(child.exited_at() + DRAIN_AFTER_EXIT);
    } else {
        consider(stop.next_due());
        if (child.pidfd() < 0) consider(now + REAP_POLL);
    }
    if (!due) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// Until the child has been reaped and its pipes are drained (or held open by someone else for
// DRAIN_AFTER_EXIT after its end). Gives the wait status.
int watch(Child& child, PipeDrain& pipes, StopSequence& stop, Wakeup& wake) {
    while (!child.exited() || pipes.open()) {
        if (child.exited() && Clock::now() >= child.exited_at() + DRAIN_AFTER_EXIT) break;
        std::vector<pollfd> polled;
        pipes.add_to(polled);
        if (!child.exited() && child.pidfd() >= 0) polled.push_back({child.pidfd(), POLLIN, 0});
        polled.push_back({wake.fd(), POLLIN, 0});

        if (::poll(polled.data(), polled.size(), next_timeout_ms(child, stop)) < 0 && errno != EINTR)
            throw_errno(errno, "cannot watch the child process");
        for (const auto& p : polled) {
            if (p.revents == 0) continue;
            if (p.fd == wake.fd())
                wake.clear();
            else if (pipes.owns(p.fd))
                pipes.read_ready(p.fd);
            else
                child.reap(0);  // the pidfd: the child has ended
        }
        if (!child.exited() && child.pidfd() < 0) child.reap(WNOHANG);
        stop.escalate();
    }
    return child.wait_status();
}

struct Finished {
    int wait_status;
    bool stopped;
    std::array<std::string, 2> captured;
};

// Starts the program and watches it to its end; a stop request runs the policy's steps.
// Throws NotFound, or StartFailure for anything else that keeps the program from running.
Finished supervise(const std::vector<std::string>& args, Output output, std::stop_token stop_token,
                   const StopPolicy& policy) {
    Pipe out_pipe, err_pipe;
    std::optional<Wakeup> wake;
    pid_t pid;
    try {
        if (!output.stdout_fd) out_pipe = make_pipe();
        if (!output.stderr_fd) err_pipe = make_pipe();
        wake.emplace();
        pid = spawn(args, output.stdout_fd.value_or(out_pipe.write_end.get()),
                    output.stderr_fd.value_or(err_pipe.write_end.get()));
    } catch (const std::system_error& e) {
        throw StartFailure(e);
    }
    Child child(pid);
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    PipeDrain pipes({out_pipe.read_end.get(), err_pipe.read_end.get()}, output);
    StopSequence stop(child, policy.steps);
    std::stop_callback on_stop(stop_token, [&] {
        stop.request();
        wake->notify();
    });
    int status = watch(child, pipes, stop, *wake);
    pipes.finish_lines();
    return {status, stop.requested(), pipes.captured()};
}

// The program's name as our own lines give it.
std::string program_name(const std::string& program) {
    const std::string name = std::filesystem::path(program).filename();
    return name.empty() ? "the program" : name;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    Located located = locate(name);
    if (located.error != 0) return std::nullopt;
    return std::move(located.file);
}

RunResult run(const std::vector<std::string>& args, Output output, std::stop_token stop, StopPolicy policy) {
    RunResult result;
    if (args.empty()) {
        result.status = RunResult::Status::failed_to_start;
        result.error = "no program to run";
        return result;
    }
    result.program = args[0];
    if (stop.stop_requested()) {
        result.status = RunResult::Status::cancelled;
        return result;
    }
    try {
        auto [status, stopped, captured] = supervise(args, std::move(output), stop, policy);
        result.stdout_text = text::normalize_newlines(text::valid_utf8_or_replaced(captured[0]));
        result.stderr_text = text::normalize_newlines(text::valid_utf8_or_replaced(captured[1]));
        if (WIFSIGNALED(status)) {
            result.status = RunResult::Status::signalled;
            result.signal = WTERMSIG(status);
        } else {
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (stopped) result.status = RunResult::Status::cancelled;
    } catch (const NotFound&) {
        result.status = RunResult::Status::not_found;
    } catch (const StartFailure& e) {
        result.status = RunResult::Status::failed_to_start;
        result.error = e.what();
        result.start_error = e.code();
    }
    return result;
}

bool RunResult::succeeded() const { return status == Status::exited && exit_code == 0; }

std::string RunResult::describe() const {
    const std::string name = program_name(program);
    switch (status) {
        case Status::exited:
            if (exit_code == 0) return name + " finished successfully";
            return name + " ended with exit status " + std::to_string(exit_code);
        case Status::signalled: return name + " was killed by signal " + signal_name(signal.value_or(0));
        case Status::not_found: return name + " not found";
        case Status::cancelled: return name + " was stopped on request";
        case Status::failed_to_start: return name + " could not be started: " + error;
    }
    return name + " ended";
}

std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    std::string name = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
    const char* meaning = ::sigdescr_np(sig);
    if (meaning) name += std::string(" (") + meaning + ")";
    return name;
}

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
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += '\'';
    }
    return line;
}

std::string describe_failed_command(const std::vector<std::string>& command, int exit_code,
                                    std::optional<int> signal) {
    std::string text = "Command '" + describe_command(command) + "' ";
    if (signal) return text + "was killed by signal " + signal_name(*signal) + ".";
    return text + "returned non-zero exit status " + std::to_string(exit_code) + ".";
}

std::string cannot_start_line(const std::string& name, const RunResult& run) {
    if (!run.start_error) return name + " cannot be run: " + run.error;
    return name + " cannot be run: " + text::error_words(run.start_error.value()) + " (" + run.program + ")";
}

std::optional<std::string> library_refused(const RunResult& run, std::string_view said) {
    // The loader ends the program with 127, as a shell does for a missing program.
    if (run.status != RunResult::Status::exited || run.exit_code != 127) return std::nullopt;
    for (const auto& line : text::split_lines(std::string(said)))
        if (line.find("error while loading shared libraries") != std::string::npos) return text::strip(line);
    return std::nullopt;
}

}  // namespace tool_runner

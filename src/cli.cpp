// video-converter-cli: the window's jobs from a terminal or a script, one source at a time.
// The jobs run on their own thread as in the window; this thread plays the window's part.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "jobs.h"
#include "utils.h"

namespace {

// Runs a batch of conversions from the command line and turns the outcome into an exit status.
// main blocks the termination signals, parses the arguments and passes them to convert_all, which
// expands the sources into jobs and starts a JobRunner on them. The runner reports through
// ConsoleWindow and hands work to MainThread, whose loop the main thread runs until jobs and
// monitors are gone. A third party, the signal thread, asks the runner to stop. It must be joined
// before the runner and the done flag it refers to go out of scope.
const char* const PROGRAM = "video-converter-cli";
const char* const USAGE =
    "Usage: video-converter-cli [-o DIR] [-q low|medium|high|archive] [--cookies-from-browser BROWSER] "
    "[--keep-hdr] SOURCE...";
const int EXIT_USAGE = 2;
// 128 plus 2, the number of SIGINT, as shells report it; returned for SIGTERM and SIGHUP too.
const int EXIT_INTERRUPTED = 130;

struct Arguments {
    std::string output_dir = ".";
    std::string quality = config::DEFAULT_QUALITY_LEVEL;
    std::string cookies_from_browser = "none";
    bool keep_hdr = false;
    std::vector<std::string> sources;
};

// A usage error: one line saying why, then the usage, on standard error.
struct UsageError {
    std::string reason;
};

void print_help() {
    std::cout
        << USAGE << "\n\n"
        << "Converts each SOURCE into a DNxHR QuickTime file with PCM audio, one after another.\n"
        << "A SOURCE is a video file, a folder (its video files, sorted by name) or an http(s) address.\n\n"
        << "  -o DIR                          where the converted files go (default: the current folder)\n"
        << "  -q LEVEL                        low, medium, high or archive (default: medium)\n"
        << "  --cookies-from-browser BROWSER  cookies for addresses that need a login\n"
        << "  --keep-hdr                      keep HDR as 10-bit HDR instead of converting it to SDR\n"
        << "  -h, --help                      show this help\n"
        << "  -V, --version                   show the version\n\n"
        << "Exit status: 0 when every source converted, 1 when any failed, 2 for a usage error,\n"
        << "130 when interrupted.\n";
}

// The keys of the profile table are the accepted levels, so a level added there is accepted here,
// but the usage and help texts name the levels by hand.
bool is_quality_level(const std::string& level) {
    for (const auto& [name, classes] : config::DNXHD_PROFILES)
        if (name == level) return true;
    return false;
}

// The match is case-sensitive and covers these two schemes only; anything else is treated as a
// local path.
bool is_address(const std::string& source) {
    return source.starts_with("http://") || source.starts_with("https://");
}

// Returns nothing after --help or --version, which have been answered.
std::optional<Arguments> parse_arguments(int argc, char** argv) {
    // Starts above every char value, so options with only a long form cannot be mistaken for a
    // short option's letter.
    enum { COOKIES = 256, KEEP_HDR };
    const option options[] = {{"output", required_argument, nullptr, 'o'},
                              {"quality", required_argument, nullptr, 'q'},
                              {"cookies-from-browser", required_argument, nullptr, COOKIES},
                              {"keep-hdr", no_argument, nullptr, KEEP_HDR},
                              {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, 'V'},
                              {nullptr, 0, nullptr, 0}};
    Arguments arguments;
    opterr = 0;  // our own one-line reasons
    // The leading ":" in the option string makes getopt_long return ':' for a missing value, apart
    // from the '?' of an unknown option, which falls to default.
    for (int c; (c = getopt_long(argc, argv, ":o:q:hV", options, nullptr)) != -1;) {
        switch (c) {
            case 'o': arguments.output_dir = optarg; break;
            case 'q': arguments.quality = optarg; break;
            case COOKIES: arguments.cookies_from_browser = optarg; break;
            case KEEP_HDR: arguments.keep_hdr = true; break;
            // Answered as soon as it is met, so "-q bogus --help" still prints the help: the level
            // is checked only after the loop.
            case 'h': print_help(); return std::nullopt;
            case 'V': std::cout << PROGRAM << " " << VC_VERSION << "\n"; return std::nullopt;
            case ':': throw UsageError{std::string("option '") + argv[optind - 1] + "' needs a value"};
            default: throw UsageError{std::string("unknown option '") + argv[optind - 1] + "'"};
        }
    }
    // By default getopt_long moves the operands behind the options, so options may also follow a
    // source. What remains from optind on is the list of sources.
    arguments.sources.assign(argv + optind, argv + argc);
    if (arguments.sources.empty()) throw UsageError{"no source given"};
    if (!is_quality_level(arguments.quality))
        throw UsageError{"unknown quality level '" + arguments.quality + "'"};
    return arguments;
}

// Each source as a job of the window would take it: a folder gives its video files.
std::vector<jobs::JobParams> job_sources(const Arguments& arguments) {
    std::vector<jobs::JobParams> sources;
    for (const auto& source : arguments.sources) {
        // An address stays as it is, the only entry; a local path is replaced by whatever
        // expand_sources finds, which may be nothing.
        std::vector<std::string> files = {source};
        if (!is_address(source)) {
            files = utils::expand_sources({source});
            // Only a warning, so the other sources still go ahead. convert_all raises a usage
            // error when no source gives a file.
            if (files.empty()) utils::print_err("Warning: No video files in '" + source + "'.");
        }
        for (const auto& file : files) {
            // The first two fields start empty and just one is filled below: url for an address,
            // input_path for a file. The other settings are the same for every job.
            jobs::JobParams params{"",
                                   "",
                                   arguments.output_dir,
                                   arguments.quality,
                                   arguments.cookies_from_browser,
                                   arguments.keep_hdr};
            (is_address(file) ? params.url : params.input_path) = file;
            sources.push_back(std::move(params));
        }
    }
    return sources;
}

// This thread as the jobs' "GUI thread": it runs what the job thread hands over, in order.
class MainThread : public jobs::GuiThread {
public:
    bool is_current_thread() const override { return std::this_thread::get_id() == id_; }

    // Blocks the calling thread until run_until has executed the work, which is why the queued
    // lambda may hold references to this call's locals. It must be called from another thread: on
    // the main thread it would wait for a queue that nobody is emptying.
    void run(const std::function<void()>& work) override {
        std::promise<void> done;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back([&] {
                work();
                done.set_value();
            });
        }
        wake_.notify_one();
        done.get_future().wait();
    }

    // Runs handed work until `finished` holds; checks it after each piece and every 100 ms.
    void run_until(const std::function<bool()>& finished) {
        // The end is tested before the queue, so a piece handed over once `finished` holds would
        // not be run.
        while (!finished()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The timeout is needed because `finished` can come to hold without anything being
                // queued, and then nothing wakes this wait.
                wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !queue_.empty(); });
                if (queue_.empty()) continue;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs with the mutex released, so that other threads can queue more work meanwhile.
            work();
        }
    }

private:
    // Taken at construction, so the object has to be created on the thread that will call
    // run_until.
    const std::thread::id id_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// The window's part on a terminal: one line per source, redrawn in place, then its outcome.
// Without a terminal only plain lines are written.
class ConsoleWindow : public jobs::Window {
public:
    explicit ConsoleWindow(bool terminal) : terminal_(terminal) {}

    // Kept even without a terminal, because succeeded() reads the last status.
    void set_status(const std::string& text) override {
        status_ = text;
        if (terminal_)
            redraw();
        else
            utils::print_out(text);
    }
    std::string status() const override { return status_; }
    void set_bar_mode(jobs::BarMode) override {}
    void start_bar_animation() override {}
    void stop_bar_animation() override {}
    void set_bar_value(double value) override { bar_value_ = value; }
    double bar_value() const override { return bar_value_; }
    // "42 % · 1.8x · about 1:20 left" during an encode, "42 %" during a download.
    void set_bar_text(const std::string& text) override {
        // Without a terminal the figures are only stored; printing them would add a line for every
        // progress update.
        figures_ = text;
        if (terminal_) redraw();
    }
    // The convert button coming back to life is the sign that the batch is over; there is no
    // button here, so only the flag is kept.
    void set_convert_enabled(bool enabled) override { finished_ = enabled; }
    void set_cancel_enabled(bool) override {}
    void show_info(const std::string&, const std::string& message) override { utils::print_out(message); }
    void show_error(const std::string&, const std::string& message) override { utils::print_err(message); }
    // The terminal itself tells of the end.
    void notify_finished(const std::string&, const std::string&) override {}
    void show_success(const std::string&, const std::string& message, const std::string&) override {
        utils::print_out(message);
    }
    void source_ended(const std::string& source, const std::string& outcome) override {
        // Drops this source's figures so that they do not appear beside the next one's status,
        // then clears the redrawn line before the outcome is printed as a lasting one.
        figures_.clear();
        if (terminal_) utils::set_status_line("");
        utils::print_out(source + ": " + outcome);
    }

    bool finished() const { return finished_; }
    // Compares the exact wording of the last status. If that text changes where it is set, a
    // successful run would exit with 1.
    bool succeeded() const { return status_ == "Conversion successful!"; }

private:
    // The figures follow the status after a space: "Converting" and "42 %" would give "Converting
    // 42 %".
    void redraw() { utils::set_status_line(figures_.empty() ? status_ : status_ + " " + figures_); }

    const bool terminal_;
    std::string status_;
    std::string figures_;
    double bar_value_ = 0;
    bool finished_ = false;
};

// Ctrl-C, SIGTERM and SIGHUP stop the running job gracefully instead of killing the program.
class TerminationSignals {
public:
    TerminationSignals() {
        sigemptyset(&set_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
        // Before any thread starts, so every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    // Calls on_signal on a thread of its own when one arrives, until `done` is set.
    void watch(const std::function<void()>& on_signal, const std::atomic<bool>& done) {
        // Copies on_signal but keeps a reference to `done`, so the flag must outlive the thread.
        watcher_ = std::thread([this, on_signal, &done] {
            // 100 ms, the longest the thread sleeps before it looks at `done` again.
            const timespec tick{0, 100'000'000};
            while (!done) {
                // Takes a blocked signal that is pending and returns its number, or -1 on timeout.
                // The loop goes on after a signal, so a second Ctrl-C calls on_signal again.
                if (sigtimedwait(&set_, nullptr, &tick) > 0) {
                    received_ = true;
                    on_signal();
                }
            }
        });
    }
    void join() {
        // joinable() is false when watch() was never called, and join() then does nothing.
        if (watcher_.joinable()) watcher_.join();
    }
    bool received() const { return received_; }

private:
    sigset_t set_;
    std::thread watcher_;
    std::atomic<bool> received_{false};
};

// Expands the sources before any thread is started, so that a usage error leaves nothing to stop
// or join.
int convert_all(const Arguments& arguments, TerminationSignals& signals) {
    auto sources = job_sources(arguments);
    if (sources.empty()) throw UsageError{"no video files among the sources"};

    MainThread main_thread;
    ConsoleWindow window(::isatty(STDOUT_FILENO) == 1);
    jobs::JobRunner runner(window, main_thread);
    std::atomic<bool> done{false};
    // Watching begins before the batch does, so a signal can reach the runner from the start.
    // stop_all is called on the signal thread, not on this one.
    signals.watch([&] { runner.stop_all(); }, done);
    runner.start_batch(std::move(sources));
    // The window's flag alone is not enough: job and monitor threads may still be active, and may
    // still need this loop to run their work.
    main_thread.run_until(
        [&] { return window.finished() && runner.running_jobs() == 0 && runner.running_monitors() == 0; });
    // Must come before join(), as the signal thread leaves its loop only once this is set.
    done = true;
    signals.join();
    utils::set_status_line("");
    // Read after the join, when it can no longer change. A signal decides the exit status even if
    // the last status was a success.
    if (signals.received()) return EXIT_INTERRUPTED;
    return window.succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else so that threads started later inherit the mask. A signal that
    // arrives during parsing stays pending until watch() takes it.
    TerminationSignals signals;
    try {
        auto arguments = parse_arguments(argc, argv);
        if (!arguments) return 0;
        // Inside the try because convert_all also throws UsageError, when the sources hold no
        // video file.
        return convert_all(*arguments, signals);
    } catch (const UsageError& e) {
        std::cerr << PROGRAM << ": " << e.reason << "\n" << USAGE << "\n";
        return EXIT_USAGE;
    }
}

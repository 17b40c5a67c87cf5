#include "jobs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "config.h"
#include "converter.h"
#include "downloader.h"
#include "tool_runner.h"
#include "unique_fd.h"
#include "utils.h"

namespace jobs {

namespace {

// Ends a job that the user stopped; never shown as a failure.
struct JobCancelled {};

void start_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

std::optional<double> progress_fraction(std::optional<double> seconds, std::optional<double> duration) {
    if (!seconds || !duration || *duration <= 0) return std::nullopt;
    return std::clamp(*seconds / *duration, 0.0, 1.0);
}

std::string failure_message(const std::string& description, const std::optional<std::string>& log_path) {
    const std::string head = "An error occurred: " + description + "\n\n";
    if (!log_path) return head + "Could not find log file.";
    try {
        std::string tail;
        for (const auto& line : utils::log_tail(*log_path)) tail += line;
        return head + "Last " + std::to_string(utils::LOG_TAIL_LINES) + " lines of log:\n" + tail;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return head + "Could not find log file.";
        return head + "Could not read log file: " + e.what();
    } catch (const std::exception& e) {
        return head + "Could not read log file: " + e.what();
    }
}

struct JobRunner::Job {
    explicit Job(JobParams params) : params(std::move(params)) {}
    const JobParams params;
    std::stop_source stop;
    std::stop_source ended;  // wakes the monitor as soon as the job is over
    bool closed = false;     // GUI thread only: the closing steps have set the bar's final value
};

struct JobRunner::State {
    std::atomic<int> running_jobs{0};
    std::atomic<int> running_monitors{0};

    // One job at a time works with the shared log and progress files.
    std::mutex slot_mutex;
    std::condition_variable_any slot_free;
    bool slot_busy = false;

    std::mutex jobs_mutex;
    std::vector<std::weak_ptr<Job>> jobs;
};

namespace {

// Holds the working files for one job; waits (stoppably) while an earlier job still has them.
class WorkingFilesSlot {
public:
    template <typename State, typename OnWait>
    WorkingFilesSlot(State& state, std::stop_token stop, OnWait on_wait)
        : mutex_(state.slot_mutex), free_(state.slot_free), busy_(state.slot_busy) {
        std::unique_lock lock(mutex_);
        if (busy_) {
            lock.unlock();
            on_wait();
            lock.lock();
        }
        if (!free_.wait(lock, stop, [this] { return !busy_; })) throw JobCancelled{};
        busy_ = true;
    }
    ~WorkingFilesSlot() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_all();
    }
    WorkingFilesSlot(const WorkingFilesSlot&) = delete;
    WorkingFilesSlot& operator=(const WorkingFilesSlot&) = delete;

private:
    std::mutex& mutex_;
    std::condition_variable_any& free_;
    bool& busy_;
};

// Holds the working folder's files for one job across processes, through an exclusive lock on
// the log: two programs started from one folder take turns instead of mixing their logs and
// progress. Waits (stoppably) while another holds it.
class FolderLock {
public:
    template <typename OnWait>
    FolderLock(std::stop_token stop, OnWait on_wait) {
        const std::string path = utils::log_file_path();
        log_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!log_.valid()) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
        if (try_lock()) return;
        on_wait();
        while (!try_lock())
            if (utils::sleep_unless_stopped(std::chrono::milliseconds(100), stop)) throw JobCancelled{};
    }

private:
    bool try_lock() {
        if (::flock(log_.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot lock the working files");
        return false;
    }

    UniqueFd log_;  // closing it releases the lock
};

}  // namespace

JobRunner::JobRunner(Window& window, GuiThread& gui, Options options)
    : window_(window), gui_(gui), options_(std::move(options)), state_(std::make_shared<State>()) {
    if (!options_.start_thread) options_.start_thread = start_detached;
}

JobRunner::~JobRunner() { stop_all(); }

int JobRunner::running_jobs() const { return state_->running_jobs; }
int JobRunner::running_monitors() const { return state_->running_monitors; }

void JobRunner::start(JobParams params) {
    auto job = std::make_shared<Job>(std::move(params));
    {
        std::lock_guard lock(state_->jobs_mutex);
        std::erase_if(state_->jobs, [](const auto& weak) { return weak.expired(); });
        state_->jobs.push_back(job);
    }
    current_job_ = job;
    window_.set_convert_enabled(false);
    window_.set_cancel_enabled(true);
    window_.set_status("Starting...");

    ++state_->running_jobs;
    try {
        options_.start_thread([this, job] { run_conversion(job); });
    } catch (const std::exception& e) {
        // No job thread: report here on the GUI thread and give the window back.
        --state_->running_jobs;
        job->ended.request_stop();
        // The job never ran, so it has no log; the one in the folder is another job's.
        report_failure(job, e.what(), failure_message(e.what(), std::nullopt));
        close_job(job);
    }
}

void JobRunner::cancel() {
    if (current_job_) current_job_->stop.request_stop();
}

void JobRunner::stop_all() {
    std::lock_guard lock(state_->jobs_mutex);
    for (const auto& weak : state_->jobs)
        if (auto job = weak.lock()) job->stop.request_stop();
}

void JobRunner::stop_all_and_detach() {
    current_job_.reset();
    stop_all();
}

void JobRunner::to_window_if_current(const std::shared_ptr<Job>& job, const std::function<void()>& work) {
    auto guarded = [&] {
        if (current_job_ == job) work();
    };
    if (gui_.is_current_thread())
        guarded();
    else
        gui_.run(guarded);
}

void JobRunner::run_conversion(const std::shared_ptr<Job>& job) {
    const Outcome outcome = run_in_working_files(job);
    try {
        report_outcome(job, outcome);
    } catch (...) {
        // The closing steps below run whatever happened to the report.
    }
    close_job(job);
    job->ended.request_stop();
    --state_->running_jobs;
}

JobRunner::Outcome JobRunner::run_in_working_files(const std::shared_ptr<Job>& job) {
    const std::stop_token stop = job->stop.get_token();
    try {
        WorkingFilesSlot slot(*state_, stop, [&] {
            to_window_if_current(job, [&] { window_.set_status("Waiting for the previous job to stop..."); });
        });
        FolderLock folder(stop, [&] {
            to_window_if_current(job, [&] {
                window_.set_status("Waiting for another conversion in the same working folder to finish...");
            });
        });
        utils::start_log();
        Outcome outcome = outcome_of(job);
        // Read while this job still holds the working files.
        if (outcome.result == Result::failed)
            outcome.message = failure_message(outcome.description, utils::log_file_path());
        return outcome;
    } catch (const JobCancelled&) {
        return {Result::cancelled};  // stopped while waiting for an earlier job
    } catch (const std::exception& e) {
        // No working files to be had: the folder cannot be written or locked.
        return {Result::failed, e.what(), failure_message(e.what(), std::nullopt)};
    }
}

JobRunner::Outcome JobRunner::outcome_of(const std::shared_ptr<Job>& job) {
    std::string description;
    try {
        auto warning = run_job_body(job);
        return {Result::succeeded, "", "", warning};
    } catch (const JobCancelled&) {
        return {Result::cancelled};
    } catch (const tool_runner::ToolCancelled&) {
        return {Result::cancelled};
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "Unknown error";
    }
    // A failure that follows a stop request is the stop's doing.
    if (job->stop.stop_requested()) return {Result::cancelled};
    return {Result::failed, description};
}

void JobRunner::report_outcome(const std::shared_ptr<Job>& job, const Outcome& outcome) {
    if (outcome.result != Result::cancelled) notify_finished(job, outcome);
    switch (outcome.result) {
        case Result::succeeded:
            to_window_if_current(job, [&] {
                window_.set_status("Conversion successful!");
                window_.set_bar_value(1.0);
                window_.show_success("Success",
                                     "Conversion completed successfully!" +
                                         (outcome.warning ? "\n" + *outcome.warning : std::string()),
                                     job->params.output_dir);
            });
            break;
        case Result::cancelled:
            to_window_if_current(job, [&] { window_.set_status("Conversion cancelled."); });
            break;
        case Result::failed: report_failure(job, outcome.description, outcome.message); break;
    }
}

// Before the box, which waits for the user: someone looking elsewhere hears of the end at once.
void JobRunner::notify_finished(const std::shared_ptr<Job>& job, const Outcome& outcome) {
    const bool succeeded = outcome.result == Result::succeeded;
    to_window_if_current(job, [&] {
        window_.notify_finished(succeeded ? "Conversion finished" : "Conversion failed",
                                succeeded ? "Saved in " + job->params.output_dir : outcome.description);
    });
}

std::optional<std::string> JobRunner::run_job_body(const std::shared_ptr<Job>& job) {
    const JobParams& p = job->params;
    std::stop_token stop = job->stop.get_token();
    std::string input_path = p.url.empty() ? p.input_path : download_input(job);

    to_window_if_current(job, [&] { window_.set_status("Converting video..."); });
    // The conversion's own probe gives the duration, so the job runs no probe of its own.
    auto show_progress = [&](std::optional<double> duration, const std::string& no_duration_why) {
        if (!no_duration_why.empty()) utils::print_err("Error getting video duration: " + no_duration_why);
        to_window_if_current(job, [&] {
            if (!duration || *duration == 0) {
                window_.set_bar_mode(BarMode::indeterminate);
                window_.start_bar_animation();
            } else {
                window_.set_bar_mode(BarMode::determinate);
                window_.set_bar_value(0.0);
            }
        });
        start_monitor(job, duration);
    };
    auto conversion = converter::convert(
        input_path, p.output_dir, p.quality, config::DEFAULT_VIDEO_CODEC, config::DEFAULT_AUDIO_CODEC,
        config::OUTPUT_SUFFIX, config::OUTPUT_PREFIX, config::DEFAULT_CONTAINER, stop,
        converter::Options{.keep_hdr = p.keep_hdr, .on_probed = show_progress});
    if (!conversion.succeeded) throw std::runtime_error("Conversion failed. Check logs for details.");
    return conversion.warning;
}

std::string JobRunner::download_input(const std::shared_ptr<Job>& job) {
    const JobParams& p = job->params;
    to_window_if_current(job, [&] {
        window_.set_status("Downloading video...");
        window_.set_bar_mode(BarMode::indeterminate);
        window_.start_bar_animation();
    });
    auto downloaded = downloader::download_video(p.url, p.output_dir, p.cookies_from_browser,
                                                 job->stop.get_token(), {}, p.keep_hdr);
    to_window_if_current(job, [&] {
        window_.stop_bar_animation();
        window_.set_bar_mode(BarMode::determinate);
    });
    if (job->stop.stop_requested()) throw JobCancelled{};
    if (!downloaded) throw std::runtime_error("Download failed.");
    return *downloaded;
}

void JobRunner::report_failure(const std::shared_ptr<Job>& job, const std::string& description,
                               const std::string& message) {
    to_window_if_current(job, [&] {
        window_.set_status("Error: " + description);
        window_.show_error("Error", message);
    });
}

void JobRunner::close_job(const std::shared_ptr<Job>& job) {
    bool cancelled = job->stop.stop_requested();
    to_window_if_current(job, [&] {
        window_.set_convert_enabled(true);
        window_.set_cancel_enabled(false);
        window_.stop_bar_animation();
        bool failed = window_.status().find("Error") != std::string::npos;
        window_.set_bar_value(failed || cancelled ? 0.0 : 1.0);
        job->closed = true;
    });
}

void JobRunner::start_monitor(const std::shared_ptr<Job>& job, std::optional<double> duration) {
    ++state_->running_monitors;
    try {
        options_.start_thread([this, job, duration] { update_progress(job, duration); });
    } catch (...) {
        --state_->running_monitors;
        throw;
    }
}

void JobRunner::update_progress(const std::shared_ptr<Job>& job, std::optional<double> duration) {
    std::string progress_file = options_.progress_file;
    try {
        if (progress_file.empty()) progress_file = utils::progress_file_path();
    } catch (const std::exception&) {
        // No working folder: the job reports that; the bar just does not move.
    }
    double shown = 0.0;
    const std::stop_token ended = job->ended.get_token();
    while (!ended.stop_requested()) {
        auto fraction = progress_fraction(read_progress_seconds(progress_file), duration);
        // A poll can catch ffmpeg in the middle of writing a line; the bar never goes back.
        if (fraction && *fraction >= shown) {
            shown = *fraction;
            to_window_if_current(job, [&] {
                // A late update must not undo the value the closing steps have set.
                if (!job->closed) window_.set_bar_value(*fraction);
            });
        }
        utils::sleep_unless_stopped(options_.poll_interval, ended);
    }
    --state_->running_monitors;
}

}  // namespace jobs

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

namespace {

const size_t CAUSE_LINES = 2;

// How a batch's box names a source: the file's name, or the address.
std::string source_name(const JobParams& params) {
    return params.url.empty() ? utils::base_name(params.input_path) : params.url;
}

}  // namespace

std::string failure_cause(const std::string& description, const std::string& log_path) {
    try {
        // The last line is often our own or ffmpeg's summary; the line before it says why.
        std::vector<std::string> said;
        auto tail = utils::log_tail(log_path);
        for (auto line = tail.rbegin(); line != tail.rend() && said.size() < CAUSE_LINES; ++line) {
            std::string text = utils::strip(*line);
            if (!text.empty()) said.insert(said.begin(), text);
        }
        std::string cause;
        for (const auto& text : said) cause += (cause.empty() ? "" : "\n    ") + text;
        if (!cause.empty()) return cause;
    } catch (const std::exception&) {
        // No log to read: the description is all there is.
    }
    return description;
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
    explicit Job(std::vector<JobParams> sources) : sources(std::move(sources)) {}
    const std::vector<JobParams> sources;  // converted one after another
    size_t current = 0;                    // job thread: the source being converted
    const JobParams& params() const { return sources[current]; }
    bool is_batch() const { return sources.size() > 1; }
    std::stop_source stop;
    // Job thread: tripped when the current source is done, which wakes its monitor at once.
    std::stop_source source_ended;
    bool closed = false;  // GUI thread only: the closing steps have set the bar's final value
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

void JobRunner::start(JobParams params) { start_batch({std::move(params)}); }

void JobRunner::start_batch(std::vector<JobParams> sources) {
    if (sources.empty()) throw std::invalid_argument("A job needs at least one source.");
    auto job = std::make_shared<Job>(std::move(sources));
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
    std::vector<Outcome> outcomes;
    // `current` stays on the last source run, which the report of a single source reads.
    for (size_t i = 0; i < job->sources.size(); ++i) {
        job->current = i;
        job->source_ended = std::stop_source();
        outcomes.push_back(run_in_working_files(job));
        job->source_ended.request_stop();
        tell_source_ended(job, outcomes.back());
        // Cancel stops the current source and skips the rest.
        if (outcomes.back().result == Result::cancelled) break;
    }
    try {
        if (job->is_batch())
            report_batch(job, outcomes);
        else
            report_outcome(job, outcomes.back());
    } catch (...) {
        // The closing steps below run whatever happened to the report.
    }
    close_job(job);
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
        if (outcome.result == Result::failed) {
            outcome.message = failure_message(outcome.description, utils::log_file_path());
            outcome.cause = failure_cause(outcome.description, utils::log_file_path());
        }
        return outcome;
    } catch (const JobCancelled&) {
        return {Result::cancelled};  // stopped while waiting for an earlier job
    } catch (const std::exception& e) {
        // No working files to be had: the folder cannot be written or locked.
        return {Result::failed, e.what(), failure_message(e.what(), std::nullopt), std::nullopt, e.what()};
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
    if (outcome.result != Result::cancelled) {
        const bool succeeded = outcome.result == Result::succeeded;
        notify_finished(job, succeeded,
                        succeeded ? "Saved in " + job->params().output_dir : outcome.description);
    }
    switch (outcome.result) {
        case Result::succeeded:
            to_window_if_current(job, [&] {
                window_.set_status("Conversion successful!");
                window_.set_bar_value(1.0);
                window_.show_success("Success",
                                     "Conversion completed successfully!" +
                                         (outcome.warning ? "\n" + *outcome.warning : std::string()),
                                     job->params().output_dir);
            });
            break;
        case Result::cancelled:
            to_window_if_current(job, [&] { window_.set_status("Conversion cancelled."); });
            break;
        case Result::failed: report_failure(job, outcome.description, outcome.message); break;
    }
}

void JobRunner::report_batch(const std::shared_ptr<Job>& job, const std::vector<Outcome>& outcomes) {
    if (outcomes.back().result == Result::cancelled) {
        to_window_if_current(job, [&] { window_.set_status("Conversion cancelled."); });
        return;
    }
    const auto converted = std::count_if(outcomes.begin(), outcomes.end(),
                                         [](const Outcome& o) { return o.result == Result::succeeded; });
    std::string summary =
        "Converted " + std::to_string(converted) + " of " + std::to_string(job->sources.size()) + " files.";
    std::string details;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const std::string name = source_name(job->sources[i]);
        if (outcomes[i].result == Result::failed)
            details += "\n" + name + ": " + outcomes[i].cause;
        else if (outcomes[i].warning)
            details += "\n" + name + ": " + *outcomes[i].warning;
    }
    const bool all_converted = static_cast<size_t>(converted) == outcomes.size();
    // Once for the whole batch.
    notify_finished(job, all_converted, summary);
    to_window_if_current(job, [&] {
        if (all_converted) {
            window_.set_status("Conversion successful!");
            window_.set_bar_value(1.0);
            window_.show_success("Success", summary + (details.empty() ? "" : "\n" + details),
                                 job->sources.front().output_dir);
        } else {
            window_.set_status("Error: " + summary);
            window_.show_error("Error", summary + "\n" + details);
        }
    });
}

void JobRunner::tell_source_ended(const std::shared_ptr<Job>& job, const Outcome& outcome) {
    std::string said;
    switch (outcome.result) {
        case Result::succeeded:
            said = "converted" + (outcome.warning ? " (" + *outcome.warning + ")" : "");
            break;
        case Result::cancelled: said = "stopped"; break;
        case Result::failed:
            said = "failed: " + (outcome.cause.empty() ? outcome.description : outcome.cause);
            break;
    }
    to_window_if_current(job, [&] { window_.source_ended(source_name(job->params()), said); });
}

std::string JobRunner::with_count(const std::shared_ptr<Job>& job, const std::string& status) {
    if (!job->is_batch()) return status;
    return status + " (" + std::to_string(job->current + 1) + " of " + std::to_string(job->sources.size()) +
           ")";
}

// Before the box, which waits for the user: someone looking elsewhere hears of the end at once.
void JobRunner::notify_finished(const std::shared_ptr<Job>& job, bool succeeded, const std::string& body) {
    to_window_if_current(
        job, [&] { window_.notify_finished(succeeded ? "Conversion finished" : "Conversion failed", body); });
}

std::optional<std::string> JobRunner::run_job_body(const std::shared_ptr<Job>& job) {
    const JobParams& p = job->params();
    std::stop_token stop = job->stop.get_token();
    std::string input_path = p.url.empty() ? p.input_path : download_input(job);

    to_window_if_current(job, [&] { window_.set_status(with_count(job, "Converting video...")); });
    // The conversion's own probe gives the duration, so the job runs no probe of its own.
    auto show_progress = [&](std::optional<double> duration, const std::string& no_duration_why) {
        if (!no_duration_why.empty()) utils::print_err("Error getting video duration: " + no_duration_why);
        to_window_if_current(job, [&] {
            if (!duration || *duration == 0) {
                window_.set_bar_mode(BarMode::indeterminate);
                window_.start_bar_animation();
            } else {
                // An earlier source of a batch, without a duration, left the bar sweeping.
                if (job->current > 0) window_.stop_bar_animation();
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
    const JobParams& p = job->params();
    to_window_if_current(job, [&] {
        window_.set_status(with_count(job, "Downloading video..."));
        window_.set_bar_mode(BarMode::indeterminate);
        window_.start_bar_animation();
        window_.set_bar_text("");
    });
    // The bar sweeps until yt-dlp gives a percentage, then follows it; the window hears of
    // whole percents only.
    progress::DownloadFigures figures;
    bool percent_shown = false;
    auto show_percent = [&](double percent) {
        auto changed = figures.update(percent);
        if (!changed) return;
        to_window_if_current(job, [&] {
            if (!percent_shown) {
                window_.stop_bar_animation();
                window_.set_bar_mode(BarMode::determinate);
            }
            window_.set_bar_value(*changed->fraction);
            window_.set_bar_text(changed->text);
        });
        percent_shown = true;
    };
    auto downloaded = downloader::download_video(p.url, p.output_dir, p.cookies_from_browser,
                                                 job->stop.get_token(), {}, p.keep_hdr, show_percent);
    to_window_if_current(job, [&] {
        window_.stop_bar_animation();
        window_.set_bar_mode(BarMode::determinate);
        if (percent_shown) {
            // The download's figures end with it; the conversion starts from an empty bar.
            window_.set_bar_value(0.0);
            window_.set_bar_text("");
        }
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
        window_.set_bar_text("");  // the figures go with the job, whatever its monitor last sent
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
        options_.start_thread([this, job, duration, ended = job->source_ended.get_token()] {
            update_progress(job, duration, ended);
        });
    } catch (...) {
        --state_->running_monitors;
        throw;
    }
}

void JobRunner::update_progress(const std::shared_ptr<Job>& job, std::optional<double> duration,
                                std::stop_token ended) {
    std::string progress_file = options_.progress_file;
    try {
        if (progress_file.empty()) progress_file = utils::progress_file_path();
    } catch (const std::exception&) {
        // No working folder: the job reports that; the bar just does not move.
    }
    // One hand-over to the window per poll at most, and none while the figures stay the same.
    auto show = [&](const progress::Figures& figures) {
        to_window_if_current(job, [&] {
            // A late update must not undo the value the closing steps or the next source have
            // set, nor empty the bar that the job's success has filled.
            if (job->closed || ended.stop_requested()) return;
            const bool filled = window_.bar_value() >= 1.0;
            if (figures.fraction && !filled) window_.set_bar_value(*figures.fraction);
            window_.set_bar_text(filled ? "" : figures.text);
        });
    };
    const auto started = std::chrono::steady_clock::now();
    progress::EncodeFigures encode(duration);
    std::optional<progress::Figures> shown;
    while (!ended.stop_requested()) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        auto figures = encode.update(elapsed.count(), utils::read_progress(progress_file));
        // The speed and time left of an encode that is being stopped mean nothing any more.
        if (job->stop.stop_requested()) figures.text.clear();
        if (figures != shown) {
            show(figures);
            shown = figures;
        }
        utils::sleep_unless_stopped(options_.poll_interval, ended);
    }
    // The figures go with their job; the closing steps have set the bar's last value.
    if (shown && !shown->text.empty()) to_window_if_current(job, [&] { window_.set_bar_text(""); });
    --state_->running_monitors;
}

}  // namespace jobs

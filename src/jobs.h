// The work behind the Convert and Cancel buttons: one job thread per conversion and a
// monitor thread that moves the progress bar. No toolkit here, so the thread logic can be
// tested (and run under ThreadSanitizer) without one: the window is reached only through
// the two interfaces below.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "progress.h"
#include "utils.h"

namespace jobs {

enum class BarMode { determinate, indeterminate };

// What a job changes in the window. Called on the GUI thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual void set_status(const std::string& text) = 0;
    virtual std::string status() const = 0;
    virtual void set_bar_mode(BarMode mode) = 0;
    virtual void start_bar_animation() = 0;
    virtual void stop_bar_animation() = 0;
    virtual void set_bar_value(double value) = 0;
    virtual double bar_value() const = 0;
    // The figures drawn on the bar; an empty text draws none.
    virtual void set_bar_text(const std::string& text) = 0;
    virtual void set_convert_enabled(bool enabled) = 0;
    virtual void set_cancel_enabled(bool enabled) = 0;
    // Modal: returns when the user has dismissed the box.
    virtual void show_info(const std::string& title, const std::string& message) = 0;
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    // The box after a conversion, which also offers to open `output_dir`. Modal, as above.
    virtual void show_success(const std::string& title, const std::string& message,
                              const std::string& output_dir) = 0;
    // One source of the job has ended: "converted", "failed: <cause>" or "stopped". For a front
    // end that lists the sources one by one; the window has no need of it.
    virtual void source_ended(const std::string& /*source*/, const std::string& /*outcome*/) {}
    // Once when a job has run to its end, successful or not (never after a stop), before its
    // box; the window decides whether the desktop should tell a user who looks elsewhere.
    virtual void notify_finished(const std::string& summary, const std::string& body) = 0;
};

// Carries work over to the GUI thread and waits until it has been done there.
class GuiThread {
public:
    virtual ~GuiThread() = default;
    virtual bool is_current_thread() const = 0;
    // Never called from the GUI thread itself.
    virtual void run(const std::function<void()>& work) = 0;
};

// Fixed when Convert is pressed; later changes in the window do not reach a running job.
struct JobParams {
    std::string input_path;  // empty for a job from an address
    std::string url;         // empty for a job from a local file
    std::string output_dir;
    std::string quality;
    std::string cookies_from_browser;
    bool keep_hdr = false;  // HDR stays HDR, in the download and the conversion
};

struct Options {
    std::chrono::milliseconds poll_interval{100};
    // Empty: the progress file of the working folder.
    std::string progress_file = {};
    // Starts a detached thread; replaceable so that a failing start can be tested.
    std::function<void(std::function<void()>)> start_thread{};
};

// The progress file's reading lives with the other working files, the bar's figures in progress.
using progress::progress_fraction;
using utils::read_progress_seconds;

// A failure's cause in short, for a list of failures: the last two lines of its log (where
// ffmpeg, ffprobe or yt-dlp said what went wrong), or the description when the log says nothing.
std::string failure_cause(const std::string& description, const std::string& log_path);

// The message of the error box for a failed job, with the tail of the ffmpeg log.
// Without a log (a job that never got its working files) the box says it found none.
std::string failure_message(const std::string& description, const std::optional<std::string>& log_path);

class JobRunner {
public:
    JobRunner(Window& window, GuiThread& gui, Options options = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // GUI thread: puts the window into its running state and starts a job thread.
    void start(JobParams params);
    // The same for several sources, converted one after another on one job thread, each as a
    // job of its own would be; the status counts them and one box tells how the batch ended.
    void start_batch(std::vector<JobParams> sources);
    // GUI thread: stops the running yt-dlp or ffmpeg of the newest job.
    void cancel();
    // Any thread: asks every running job to stop; their programs get the stop signal at once.
    void stop_all();
    // GUI thread, for a window that is going away: forgets the current job, so no job hands
    // the window any more work, and asks every running job to stop.
    void stop_all_and_detach();
    // Job threads that have not ended yet.
    int running_jobs() const;
    int running_monitors() const;

private:
    struct Job;
    struct State;

    void run_conversion(const std::shared_ptr<Job>& job);
    void update_progress(const std::shared_ptr<Job>& job, std::optional<double> duration,
                         std::stop_token ended);

    // How a job ended; the message is the error box's text for a failure.
    enum class Result { succeeded, cancelled, failed };
    struct Outcome {
        Result result;
        std::string description = {};
        std::string message = {};
        std::optional<std::string> warning = {};  // said with a success
        std::string cause = {};                   // a failure in one line, for a batch's box
    };

    Outcome run_in_working_files(const std::shared_ptr<Job>& job);
    Outcome outcome_of(const std::shared_ptr<Job>& job);
    void report_outcome(const std::shared_ptr<Job>& job, const Outcome& outcome);
    void report_batch(const std::shared_ptr<Job>& job, const std::vector<Outcome>& outcomes);
    void tell_source_ended(const std::shared_ptr<Job>& job, const Outcome& outcome);
    // "Converting video... (2 of 5)" in a batch; the text alone for a single source.
    static std::string with_count(const std::shared_ptr<Job>& job, const std::string& status);
    void notify_finished(const std::shared_ptr<Job>& job, bool succeeded, const std::string& body);
    // Gives the conversion's warning, if it has one.
    std::optional<std::string> run_job_body(const std::shared_ptr<Job>& job);
    std::string download_input(const std::shared_ptr<Job>& job);
    void report_failure(const std::shared_ptr<Job>& job, const std::string& description,
                        const std::string& message);
    void close_job(const std::shared_ptr<Job>& job);
    void start_monitor(const std::shared_ptr<Job>& job, std::optional<double> duration);
    // Hands window work of a job to the GUI thread; dropped once a newer job has started.
    void to_window_if_current(const std::shared_ptr<Job>& job, const std::function<void()>& work);

    Window& window_;
    GuiThread& gui_;
    Options options_;
    std::shared_ptr<State> state_;
    std::shared_ptr<Job> current_job_;  // GUI thread only
};

}  // namespace jobs

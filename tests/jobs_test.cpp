// The job and monitor threads against a stand-in window served by a GUI thread of its own,
// with the real ffmpeg, ffprobe and yt-dlp.
#include "jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "config.h"
#include "http_server.h"
#include "support.h"
#include "tool_runner.h"
#include "utils.h"

using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

namespace {

// A thread that runs handed work in order, like a toolkit's event loop.
class FakeGuiThread : public jobs::GuiThread {
public:
    // The loop starts inside the constructor, so thread_ is declared last: the mutex, the queue
    // and quit_ must exist before the new thread touches them.
    FakeGuiThread() : thread_([this] { loop(); }) {}
    ~FakeGuiThread() override {
        // Quitting is itself a piece of work. It runs after everything queued before it, wakes a
        // loop that is waiting, and lets quit_ stay a plain bool because the loop thread alone
        // writes and reads it after construction.
        post([this] { quit_ = true; });
        thread_.join();
    }

    // The id is atomic because the loop thread stores it while other threads may already ask.
    // Until then it is the default id, which no running thread has, so the answer is false.
    bool is_current_thread() const override { return std::this_thread::get_id() == id_.load(); }

    // Queues the work and blocks the caller until it has run. From the GUI thread this would wait
    // forever, since the loop cannot take the next item while it is still inside the current one;
    // the expectation names that mistake before the hang.
    void run(const std::function<void()>& work) override {
        EXPECT_FALSE(is_current_thread()) << "a blocking hand-over from the GUI thread itself";
        std::promise<void> done;
        // Capturing by reference is enough, as this function does not return before the promise is
        // set.
        post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Work handed over and not yet started.
    size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    // For the test thread: runs work on the GUI thread and gives back its result.
    template <typename F>
    auto call(F work) {
        // A packaged task can be moved but not copied, while std::function needs something
        // copyable. The task therefore stays in this frame and the queue gets a lambda that refers
        // to it. An exception thrown by the work comes back to the caller through get().
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

private:
    // The lock ends before the notification, so the woken loop does not have to wait for a mutex
    // the poster still holds.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    void loop() {
        // Stored before any work is taken, so work run by the loop always finds itself on the
        // current GUI thread.
        id_ = std::this_thread::get_id();
        while (!quit_) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers both a wake-up without cause and work that was posted
                // before the wait began.
                wake_.wait(lock, [this] { return !queue_.empty(); });
                // The item leaves the queue under the lock but runs after the lock is released.
                // Work can then post more work without blocking on the mutex its own thread holds.
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::atomic<std::thread::id> id_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;  // loop thread only
    std::thread thread_;
};

// Records every change as one event; the test reads it through the GUI thread.
class FakeWindow : public jobs::Window {
public:
    // Keeps only a reference, so the GUI thread object has to outlive the window; the fixture
    // declares it first for that.
    explicit FakeWindow(const jobs::GuiThread& gui) : gui_(gui) {}

    void set_status(const std::string& text) override {
        record("status:" + text);
        status_ = text;
    }
    std::string status() const override {
        check_thread();
        return status_;
    }
    void set_bar_mode(jobs::BarMode mode) override {
        record(mode == jobs::BarMode::determinate ? "mode:determinate" : "mode:indeterminate");
    }
    void start_bar_animation() override { record("anim:start"); }
    void stop_bar_animation() override { record("anim:stop"); }
    void set_bar_value(double value) override {
        // Six significant digits without trailing zeros: 0.15 gives "bar:0.15" and 1.0 gives
        // "bar:1", the spellings the tests compare with.
        std::ostringstream text;
        text << "bar:" << value;
        record(text.str());
        bar_values_.push_back(value);
    }
    double bar_value() const override {
        check_thread();
        // A bar that was never set reads as empty, and back() must not be called on an empty
        // vector.
        return bar_values_.empty() ? 0.0 : bar_values_.back();
    }
    void set_bar_text(const std::string& text) override {
        record("text:" + text);
        bar_text_ = text;
    }
    void set_convert_enabled(bool enabled) override { record(enabled ? "convert:on" : "convert:off"); }
    void set_cancel_enabled(bool enabled) override { record(enabled ? "cancel:on" : "cancel:off"); }
    void show_info(const std::string& title, const std::string& message) override {
        record("info:" + title + "|" + message);
    }
    void show_error(const std::string& title, const std::string& message) override {
        record("error:" + title + "|" + message);
    }
    void show_success(const std::string& title, const std::string& message,
                      const std::string& output_dir) override {
        record("success:" + title + "|" + message + "|" + output_dir);
    }
    void notify_finished(const std::string& summary, const std::string& body) override {
        record("notify:" + summary + "|" + body);
    }

    // GUI thread only.
    std::function<void(const std::string&)> on_event;
    std::vector<std::string> events;
    std::vector<double> bar_values_;
    std::string bar_text_;
    std::string status_;

private:
    // A failed expectation does not stop the test: the event is still recorded, and the wrong
    // thread is reported beside whatever else the test finds.
    void check_thread() const {
        EXPECT_TRUE(gui_.is_current_thread()) << "window touched off the GUI thread";
    }
    // The setters and the box and notification calls all pass through here, so one vector holds
    // their true order and each of them is checked for its thread. The vector needs no lock
    // because it is touched on the GUI thread only.
    void record(const std::string& event) {
        check_thread();
        events.push_back(event);
        if (on_event) on_event(event);
    }
    const jobs::GuiThread& gui_;
};

std::string media(const std::string& name) { return test_support::sample_media(name); }

// The events other than the bar's texts.
std::vector<std::string> without_texts(std::vector<std::string> events) {
    // Texts come and go with the timing of the encode, so tests of exact closing steps leave them
    // out.
    std::erase_if(events, [](const auto& e) { return e.starts_with("text:"); });
    return events;
}

// The bar's texts, in order.
std::vector<std::string> texts_of(const std::vector<std::string>& events) {
    // The prefix "text:" is five characters long. A cleared bar gives an empty string here, which
    // several tests look for as the last text.
    std::vector<std::string> texts;
    for (const auto& e : events)
        if (e.starts_with("text:")) texts.push_back(e.substr(5));
    return texts;
}

// True when `expected` appears within `events` in this order (other events may stand between).
::testing::AssertionResult in_order(const std::vector<std::string>& events,
                                    const std::vector<std::string>& expected) {
    // Index of the next expected event. Each event can satisfy one entry at most, so an entry
    // listed twice, such as "bar:1" with the success and again at the close, must really occur
    // twice.
    size_t at = 0;
    for (const auto& e : events)
        if (at < expected.size() && e == expected[at]) ++at;
    // When the match falls short, the index still points at the first entry that was not found,
    // and the message names it.
    if (at == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& e : events) all += "\n  " + e;
    return ::testing::AssertionFailure() << "missing '" << expected[at] << "' (in order) among:" << all;
}

// One job runner with its window and GUI thread, in fresh working and output folders for each
// test. A test starts jobs through the helpers, waits until no thread is left, then reads the
// recorded events. Calls to start, start_batch and cancel are made on the GUI thread, as a button
// press would be.
class Jobs : public ::testing::Test {
protected:
    // The test process itself works in the temporary folder, so relative names such as
    // "ffmpeg_output.log" mean this test's own files.
    Jobs() : in_work_(work_.path()) {}
    // Job and monitor threads use the window and the GUI thread, which are about to be destroyed.
    // A test that leaves early through a failed ASSERT may still have a job running, so it gets 30
    // seconds to end, then is stopped and waited for again.
    ~Jobs() override {
        if (!wait_until_idle(std::chrono::seconds(30))) {
            runner_->stop_all();
            wait_until_idle(std::chrono::seconds(30));
        }
    }

    // A test that needs special options calls this before start or start_batch; these make a
    // runner with default options only when there is none yet, and later starts in the same test
    // reuse it.
    void make_runner(jobs::Options options = {}) {
        runner_ = std::make_unique<jobs::JobRunner>(window_, gui_, std::move(options));
    }

    void start(jobs::JobParams params) {
        if (!runner_) make_runner();
        // The call blocks until the runner has returned, so the lambda can refer to the
        // parameters. The job itself goes on afterwards.
        gui_.call([&] {
            runner_->start(params);
            return 0;
        });
    }
    void start_batch(std::vector<jobs::JobParams> sources) {
        if (!runner_) make_runner();
        gui_.call([&] {
            runner_->start_batch(sources);
            return 0;
        });
    }
    void cancel() {
        gui_.call([&] {
            runner_->cancel();
            return 0;
        });
    }
    std::vector<std::string> events() {
        // The copy is made on the GUI thread, between two pieces of work, so it never races with
        // an event being recorded and it includes everything queued before this call.
        return gui_.call([&] { return window_.events; });
    }
    std::vector<double> bar_values() {
        return gui_.call([&] { return window_.bar_values_; });
    }

    // No job thread and no monitor thread left.
    bool wait_until_idle(std::chrono::seconds limit) {
        // Without a runner there is nothing to wait for. Both counts must be zero: a monitor still
        // running could bring another update after the job has reported.
        return test_support::wait_until(
            [&] { return !runner_ || (runner_->running_jobs() == 0 && runner_->running_monitors() == 0); },
            limit);
    }
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
        return test_support::wait_until(condition, limit);
    }
    std::string bar_text() {
        return gui_.call([&] { return window_.bar_text_; });
    }
    // ffmpeg is encoding: the monitor has moved the bar.
    bool wait_for_encoding() {
        // The conversion begins with the bar at 0, so only a value above that shows that progress
        // was read from ffmpeg.
        return wait_for([&] {
            auto v = bar_values();
            return !v.empty() && v.back() > 0;
        });
    }
    // The closing steps of a job that did not succeed, and no figures left on the bar.
    void expect_closed_at_zero() {
        // The texts are dropped first, because clearing the bar's text adds an event that could
        // stand among the four compared here.
        auto e = without_texts(events());
        // Guards the iterator arithmetic below. In a helper, ASSERT returns from the helper only;
        // the calling test goes on with its failure recorded.
        ASSERT_GE(e.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(e.end() - 4, e.end()),
                  (std::vector<std::string>{"convert:on", "cancel:off", "anim:stop", "bar:0"}));
        EXPECT_EQ(bar_text(), "");
    }

    // Members are destroyed in reverse order: first the runner, then the window, then the GUI
    // thread, and the folders last. Moving a declaration changes what still exists while the
    // others shut down.
    TempDir work_;  // the working folder: ffmpeg's log and progress files
    test_support::ScopedChdir in_work_;
    TempDir out_;
    FakeGuiThread gui_;
    FakeWindow window_{gui_};
    // Empty until the first start or make_runner, which lets a test choose its options first.
    std::unique_ptr<jobs::JobRunner> runner_;
};

TEST_F(Jobs, ConvertsALocalFileWithTheBarFollowingTheEncoding) {
    start({media("long.mp4"), "", out_.path(), "archive", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto e = events();
    // The desktop hears of the end once, before the box, which offers the output folder.
    EXPECT_TRUE(in_order(
        e,
        {"convert:off", "cancel:on", "status:Starting...", "status:Converting video...", "mode:determinate",
         "bar:0", "notify:Conversion finished|Saved in " + out_.path(), "status:Conversion successful!",
         "bar:1", "success:Success|Conversion completed successfully!|" + out_.path(), "convert:on",
         "cancel:off", "anim:stop", "bar:1"}));
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const auto& x) { return x.starts_with("error:"); }), 0);
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const auto& x) { return x.starts_with("notify:"); }), 1);

    // The monitor's values climb between the start and the end...
    auto values = bar_values();
    // Holds for the whole run, with the starting 0 and the two closing 1s. Equal neighbours are
    // allowed, a step back is not.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0 && v < 1; }))
        << "the monitor never moved the bar";
    // ...and the bar is full only once the job has ended well.
    auto success = std::find(e.begin(), e.end(), "status:Conversion successful!");
    // The search stops at the success status and returns that position when no "bar:1" stands
    // before it.
    EXPECT_EQ(std::find(e.begin(), success, "bar:1"), success) << "full before the job ended";
    // Its figures while ffmpeg encodes: the percentage (never 100 %) and ffmpeg's speed; none after.
    const auto texts = texts_of(e);
    // One or two digits keep "100 %" from matching. The time accepts minutes and seconds as well
    // as hours, such as "about 0:42 left" or "about 1:05:00 left".
    const std::string percent = "[0-9]{1,2} %", speed = "[0-9]+\\.[0-9]+x",
                      time_left = "about [0-9]+(:[0-9]{2}){1,2} left";
    // The full form, for example "42 % · 1.5x · about 0:42 left", where the time may be absent
    // because an estimate is not there from the start.
    const std::regex encoding(percent + " · " + speed + "( · " + time_left + ")?");
    const std::string part = "(" + percent + "|" + speed + "|" + time_left + ")";
    // The loose form that every text must have: any of the figures joined by dots, or nothing at
    // all. It takes "1.5x" alone, which the full form refuses.
    const std::regex any_figures("(" + part + "( · " + part + ")*)?");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& t) {
        return std::regex_match(t, encoding);
    })) << "the bar never showed percentage and speed";
    for (const auto& text : texts) EXPECT_TRUE(std::regex_match(text, any_figures)) << text;
    // back() below needs at least one text.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "");
    // Checks the file itself and not just the reports: "archive" has to produce this DNxHR
    // profile.
    EXPECT_EQ(test_support::probe_stream(out_.file("long_DR_compatible.mov"), "v")["profile"], "DNXHR HQX");
}

TEST_F(Jobs, DownloadsAnAddressBeforeConverting) {
    // Serves the small sample under another name, so the download needs no outside network.
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}});
    start({"", server.url("clip.mp4"), out_.path(), "medium", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    const auto e = events();
    // The bar sweeps while no percentage is known and becomes determinate before the conversion
    // starts, so the sweep is started and stopped once within this list, and stopped again by the
    // closing steps.
    EXPECT_TRUE(in_order(e, {"status:Starting...", "status:Downloading video...", "mode:indeterminate",
                             "anim:start", "anim:stop", "mode:determinate", "status:Converting video...",
                             "bar:0", "status:Conversion successful!",
                             "success:Success|Conversion completed successfully!|" + out_.path(),
                             "convert:on", "cancel:off", "anim:stop", "bar:1"}));
    // yt-dlp's percentage on a determinate bar while it downloads, gone before the conversion.
    auto downloading = std::find(e.begin(), e.end(), "status:Downloading video...");
    auto converting = std::find(e.begin(), e.end(), "status:Converting video...");
    // Only what lies between the two statuses, so a percentage of the encode cannot pass for one
    // of the download.
    const auto download_texts = texts_of(std::vector<std::string>(downloading, converting));
    EXPECT_TRUE(std::any_of(download_texts.begin(), download_texts.end(), [](const auto& t) {
        return std::regex_match(t, std::regex("[0-9]{1,2} %"));
    })) << "no percentage during the download";
    ASSERT_FALSE(download_texts.empty());
    EXPECT_EQ(download_texts.back(), "");
    // More than five characters means a text with something after "text:", so clearing the bar
    // does not count as the first percentage.
    auto first_percent = std::find_if(downloading, converting,
                                      [](const auto& x) { return x.starts_with("text:") && x.size() > 5; });
    // The range ends at the first percentage. Both events must lie before it, or the figure would
    // have appeared while the bar was still sweeping.
    EXPECT_TRUE(
        in_order(std::vector<std::string>(downloading, first_percent), {"anim:stop", "mode:determinate"}))
        << "a percentage on the sweeping bar";
    // The download is saved under a fixed name, whatever the address calls it, and the converted
    // file's name is built from that name with a prefix.
    EXPECT_TRUE(utils::path_exists(out_.file("yt_dlp_downloaded_video.mp4")));
    EXPECT_EQ(test_support::probe_stream(out_.file("recoded_yt_dlp_downloaded_video_DR_compatible.mov"),
                                         "v")["codec_name"],
              "dnxhd");
}

// Every failure shows its cause from this job's own log, never an earlier job's lines.
TEST_F(Jobs, ReportsEachFailureInTheStatusAndOneErrorBoxWithItsOwnCause) {
    // Serves no file at all, so the address below is answered with the 404 that the first case
    // expects.
    test_support::HttpServer server({});
    std::string not_served = server.url("missing.mp4");
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    struct Case {
        std::string name;
        jobs::JobParams params;
        std::string status;
        // Left empty when no tool reports anything. HasSubstr accepts an empty string in every
        // text, so such a case tests the status and the form of the box alone.
        std::string cause;  // in the box's log lines
    };
    const std::string conversion_failed = "Error: Conversion failed. Check logs for details.";
    // The table keeps its layout.
    // clang-format off
    const std::vector<Case> cases = {
        {"a failed download shows yt-dlp's error", {"", not_served, out_.path(), "medium", "none"},
         "Error: Download failed.", "HTTP Error 404"},
        {"an unknown quality passes up", {media("small.mp4"), "", out_.path(), "Medium", "none"},
         "Error: Unknown quality level 'Medium'", ""},
        {"a missing input shows ffprobe's reason", {out_.file("gone.mp4"), "", out_.path(), "medium", "none"},
         conversion_failed, "gone.mp4: No such file or directory"},
        {"a file that is no video shows ffprobe's reason", {out_.file("notes.mp4"), "", out_.path(), "medium", "none"},
         conversion_failed, "Invalid data found when processing input"},
        {"a folder is refused", {out_.path(), "", out_.path(), "medium", "none"},
         conversion_failed, "is not a regular file."},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put in the log before each case, so a box that shows it has quoted a log the new job
        // failed to start afresh.
        test_support::write_file("ffmpeg_output.log", "an earlier job's line\n");
        // The cases share one window and its events pile up, so each looks only at those added
        // after this count.
        size_t before = events().size();
        start(c.params);
        ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
        auto e = events();
        std::vector<std::string> mine(e.begin() + static_cast<long>(before), e.end());
        EXPECT_TRUE(in_order(mine, {"status:" + c.status}));
        // The iterator is dereferenced below, hence the ASSERT that follows instead of an EXPECT.
        auto box =
            std::find_if(mine.begin(), mine.end(), [](const auto& x) { return x.starts_with("error:"); });
        ASSERT_NE(box, mine.end());
        // Cuts the seven characters "Error: " off the status: "Error: Download failed." becomes
        // "Download failed.", the wording that box and notification share.
        EXPECT_THAT(*box, StartsWith("error:Error|An error occurred: " + c.status.substr(7) +
                                     "\n\nLast 10 lines of log:\n"));
        EXPECT_THAT(*box, HasSubstr(c.cause));
        EXPECT_THAT(*box, Not(HasSubstr("earlier job")));
        // Counts all kinds of box together, so an error box followed by another kind would also
        // fail.
        EXPECT_EQ(std::count_if(mine.begin(), mine.end(),
                                [](const auto& x) {
                                    return x.starts_with("error:") || x.starts_with("info:") ||
                                           x.starts_with("success:");
                                }),
                  1);
        // One notification, with the cause, before the box.
        EXPECT_EQ(
            std::count_if(mine.begin(), mine.end(), [](const auto& x) { return x.starts_with("notify:"); }),
            1);
        // The box is compared by its full text, so this fixes the order of these two exact events.
        EXPECT_TRUE(in_order(mine, {"notify:Conversion failed|" + c.status.substr(7), *box}));
        expect_closed_at_zero();
    }
}

// The three forms of the box's text, from a log as it stands.
TEST(FailureMessage, ShowsTheLogTailOrWhyThereIsNone) {
    TempDir dir;
    test_support::write_file(dir.file("twelve"), "1\n2\n3\r\n4\n5\r6\n7\n8\n9\n10\n11\n12");
    // The byte 0xff cannot occur in UTF-8, so this file exists but cannot be read as text.
    test_support::write_file(dir.file("not-text"), "bad \xff\n");
    test_support::write_file(dir.file("empty"), "");
    const std::pair<std::string, std::string> cases[] = {
        {"twelve", "Last 10 lines of log:\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"},
        {"empty", "Last 10 lines of log:\n"},
        {"missing", "Could not find log file."},
        {"not-text", "Could not read log file: "},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        auto message = jobs::failure_message("Download failed.", dir.file(file));
        EXPECT_THAT(message, StartsWith("An error occurred: Download failed.\n\n" + expected));
        // An expectation ending in ": " is followed by a reason whose wording is left open, so
        // only its beginning is compared. The others must match to the last character.
        if (!expected.ends_with(": ")) {
            EXPECT_EQ(message, "An error occurred: Download failed.\n\n" + expected);
        }
    }
}

TEST_F(Jobs, AFailedConversionShowsTheTailOfItsOwnLog) {
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    start({out_.file("notes.mp4"), "", out_.path(), "medium", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    // The line ends are kept, so joining the pieces again gives the text exactly as the box quotes
    // it.
    auto lines = utils::split_lines(test_support::read_file("ffmpeg_output.log"), true);
    ASSERT_FALSE(lines.empty());
    std::string tail;
    // With 25 lines the tail starts at index 15, with 10 or fewer at 0. The size is unsigned, so
    // subtracting without the check would wrap round to a huge index on a short log.
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i) tail += lines[i];
    EXPECT_TRUE(
        in_order(events(), {"status:Error: Conversion failed. Check logs for details.",
                            "error:Error|An error occurred: Conversion failed. Check logs for details.\n\n"
                            "Last 10 lines of log:\n" +
                                tail}));
    expect_closed_at_zero();
}

TEST_F(Jobs, CancelStopsTheRunningFfmpegWhichFinishesItsFile) {
    // This path stands on ffmpeg's command line, which makes it the key for finding the process
    // after the cancel.
    std::string output = out_.file("long_DR_compatible.mov.part");  // what ffmpeg writes
    start({media("long.mp4"), "", out_.path(), "archive", "none"});
    // Cancelling earlier could stop the job before ffmpeg has written anything, and there would be
    // no partial file to examine.
    ASSERT_TRUE(wait_for_encoding()) << "the encoding never showed progress";
    cancel();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(20)));
    EXPECT_TRUE(test_support::processes_with_argument(output).empty()) << "ffmpeg is still running";
    auto e = events();
    EXPECT_TRUE(in_order(e, {"status:Converting video...", "status:Conversion cancelled."}));
    // Neither a box nor a notification: the user asked for the stop.
    EXPECT_EQ(std::count_if(e.begin(), e.end(),
                            [](const auto& x) {
                                return x.starts_with("error:") || x.starts_with("info:") ||
                                       x.starts_with("success:") || x.starts_with("notify:");
                            }),
              0);
    expect_closed_at_zero();
    // The finished name never holds a part; what was converted is kept under its own name.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
    // A duration can be read only if ffmpeg was allowed to close the file properly; a killed one
    // could leave it without its index.
    auto seconds = utils::get_video_duration(out_.file("long_DR_compatible_partial.mov"));
    ASSERT_TRUE(seconds) << "the stopped file is not readable";
    // The source lasts 20 seconds, so a shorter result shows that the encode really was cut off.
    EXPECT_LT(*seconds, 20.0);
}

TEST_F(Jobs, CancelStopsTheRunningDownload) {
    // The large body and the 20 ms handed to the server are there to keep the download going until
    // the cancel arrives.
    test_support::HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}},
                                    std::chrono::milliseconds(20));
    std::string url = server.url("slow.mp4");
    start({"", url, out_.path(), "medium", "none"});
    // Once the body has been asked for, yt-dlp is known to be running, so the cancel meets a live
    // download.
    ASSERT_TRUE(wait_for([&] { return server.body_requests() > 0; })) << "the download never started";
    cancel();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(20)));
    // The address is one of yt-dlp's arguments and identifies its process.
    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    auto e = events();
    // A cancel during the sweep must also stop the animation and make the bar determinate again
    // before the status tells of it.
    EXPECT_TRUE(in_order(e, {"status:Downloading video...", "anim:start", "anim:stop", "mode:determinate",
                             "status:Conversion cancelled."}));
    EXPECT_EQ(
        std::count_if(e.begin(), e.end(),
                      [](const auto& x) { return x.starts_with("error:") || x.starts_with("notify:"); }),
        0);
    expect_closed_at_zero();
}

// Several sources on one job thread: each as a job of its own, counted in the status, and one
// box at the end naming each failure with its own cause.
TEST_F(Jobs, ABatchConvertsEveryGoodFileAndNamesEachBadOneWithItsCause) {
    // One source exists but is no video, another is never created. Both stand between good files,
    // so the last conversion proves that the batch goes on after a failure.
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    const std::string small = media("small.mp4"), silent = media("silent.mp4");
    start_batch({{small, "", out_.path(), "low", "none"},
                 {out_.file("notes.mp4"), "", out_.path(), "low", "none"},
                 {out_.file("gone.mp4"), "", out_.path(), "low", "none"},
                 {silent, "", out_.path(), "low", "none"}});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto e = events();
    EXPECT_TRUE(in_order(e, {"status:Converting video... (1 of 4)", "status:Converting video... (2 of 4)",
                             "status:Converting video... (3 of 4)", "status:Converting video... (4 of 4)",
                             "status:Error: Converted 2 of 4 files."}));
    auto boxes = std::count_if(
        e.begin(), e.end(), [](const auto& x) { return x.starts_with("error:") || x.starts_with("info:"); });
    EXPECT_EQ(boxes, 1);
    auto box = std::find_if(e.begin(), e.end(), [](const auto& x) { return x.starts_with("error:"); });
    ASSERT_NE(box, e.end());
    EXPECT_THAT(*box, StartsWith("error:Error|Converted 2 of 4 files.\n"));
    // The leading newline requires each failed file to begin a line of its own in the box.
    EXPECT_THAT(*box, HasSubstr("\nnotes.mp4: "));
    EXPECT_THAT(*box, HasSubstr("Invalid data found when processing input"));
    EXPECT_THAT(*box, HasSubstr("\ngone.mp4: "));
    EXPECT_THAT(*box, HasSubstr("No such file or directory"));
    EXPECT_THAT(*box, Not(HasSubstr("small.mp4"))) << "a converted file listed as failed";
    expect_closed_at_zero();
    // notes.mp4 is the test's own source, which lies in the output folder. The two failures add
    // nothing beside it, neither an output nor a part.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"notes.mp4", "silent_DR_compatible.mov", "small_DR_compatible.mov"}));
}

TEST_F(Jobs, ABatchThatConvertsEverythingEndsInOneSuccessBox) {
    start_batch({{media("small.mp4"), "", out_.path(), "low", "none"},
                 {media("silent.mp4"), "", out_.path(), "low", "none"}});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto e = events();
    // The box counts the files of the batch, where a single job has a sentence of its own.
    EXPECT_TRUE(in_order(
        e, {"status:Converting video... (1 of 2)", "status:Converting video... (2 of 2)",
            "status:Conversion successful!", "success:Success|Converted 2 of 2 files.|" + out_.path(),
            "convert:on", "cancel:off", "anim:stop", "bar:1"}));
    EXPECT_EQ(
        std::count_if(e.begin(), e.end(),
                      [](const auto& x) { return x.starts_with("error:") || x.starts_with("success:"); }),
        1);
}

TEST_F(Jobs, CancelInABatchStopsTheCurrentFileAndSkipsTheRest) {
    start_batch({{media("long.mp4"), "", out_.path(), "archive", "none"},
                 {media("small.mp4"), "", out_.path(), "low", "none"}});
    // The long file comes first, so the batch is certain to be inside its first source when the
    // cancel arrives.
    ASSERT_TRUE(wait_for_encoding()) << "the encoding never showed progress";
    cancel();
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(30)));
    auto e = events();
    EXPECT_TRUE(in_order(e, {"status:Converting video... (1 of 2)", "status:Conversion cancelled."}));
    // A skipped source must not even be announced.
    EXPECT_THAT(e, Not(::testing::Contains("status:Converting video... (2 of 2)")));
    EXPECT_EQ(std::count_if(e.begin(), e.end(),
                            [](const auto& x) { return x.starts_with("error:") || x.starts_with("info:"); }),
              0);
    expect_closed_at_zero();
    // Only the part of the first file is there, so the second was never converted.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
}

// After Cancel, a new Convert's updates belong to it alone: the cancelled job's last updates
// must not reach the window.
TEST_F(Jobs, TheCancelledJobsLateUpdatesDoNotReachTheNewJob) {
    start({media("long.mp4"), "", out_.path(), "archive", "none"});
    ASSERT_TRUE(wait_for_encoding());
    // Cancelling, counting and starting again form one piece of GUI work. No update of the first
    // job can be handled in between, so the count divides exactly between what came up to the
    // cancel and what came after it.
    size_t before_second = gui_.call([&] {
        runner_->cancel();
        size_t count = window_.events.size();
        runner_->start({media("small.mp4"), "", out_.path(), "low", "none"});
        return count;
    });
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));

    auto e = events();
    std::vector<std::string> second(e.begin() + static_cast<long>(before_second), e.end());
    EXPECT_TRUE(
        in_order(second, {"status:Starting...", "status:Converting video...", "status:Conversion successful!",
                          "success:Success|Conversion completed successfully!|" + out_.path(), "convert:on",
                          "cancel:off", "anim:stop", "bar:1"}));
    // The second job is never cancelled, so this status could come only from the first.
    for (const auto& event : second)
        EXPECT_NE(event, "status:Conversion cancelled.") << "the first job's update leaked";
    // The first job's closing steps would leave the bar at 0 if they came late; the last event has
    // to be the second job's full bar.
    EXPECT_EQ(without_texts(second).back(), "bar:1");
    EXPECT_TRUE(utils::path_exists(out_.file("small_DR_compatible.mov")));
    // The cancelled job's reports are dropped but its work is not: the partial file is still
    // finished and readable.
    EXPECT_TRUE(utils::get_video_duration(out_.file("long_DR_compatible_partial.mov")));
}

// Has a ctest entry of its own that puts tests/fakes/slow-to-stop-ffmpeg in FFMPEG_PATH: a
// cancelled ffmpeg that takes its time to finish, while the next job is ready to start one.
TEST_F(Jobs, ANewJobNeverRunsASecondFfmpegWhileTheCancelledOneFinishes) {
    // With an ffmpeg that stops at once the two jobs would hardly overlap and the test would prove
    // little, so it is skipped.
    if (!config::FFMPEG_PATH.ends_with("slow-to-stop-ffmpeg"))
        GTEST_SKIP() << "needs the slow-to-stop ffmpeg";
    std::atomic<bool> sampling{true};
    std::atomic<int> most_at_once{0};
    // Looks at the running processes about every 5 ms for as long as both jobs last and keeps the
    // highest number seen together.
    std::jthread sampler([&] {
        while (sampling) {
            // Only real ffmpeg processes of this test's working folder count.
            int n = 0;
            for (int pid : test_support::processes_with_argument("ffmpeg_progress.log")) {
                std::string proc = "/proc/" + std::to_string(pid);
                // A process can end between being listed and being looked at. The error code turns
                // that into a process that is not counted instead of an exception in this thread.
                std::error_code ec;
                auto cwd = std::filesystem::read_symlink(proc + "/cwd", ec);
                std::ifstream comm(proc + "/comm");
                std::string name;
                std::getline(comm, name);
                // The same argument can stand on the command line of a wrapper around ffmpeg, so
                // the process name has to match as well, and the folder rules out the ffmpeg of
                // another test.
                if (!ec && cwd == work_.path() && name == "ffmpeg") ++n;
            }
            // This thread is the only one that writes the maximum, so a separate load and store
            // lose nothing.
            most_at_once = std::max(most_at_once.load(), n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    start({media("long.mp4"), "", out_.path(), "archive", "none"});
    ASSERT_TRUE(wait_for_encoding());
    // Both calls in one piece of GUI work, so the new job is asked for while the old ffmpeg is
    // still finishing.
    gui_.call([&] {
        runner_->cancel();
        runner_->start({media("small.mp4"), "", out_.path(), "low", "none"});
        return 0;
    });
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    // Cleared before the join, because the sampler loops until it sees this.
    sampling = false;
    sampler.join();

    // Exactly one, not at most one: a count of zero would mean that the sampler found nothing and
    // the test had shown nothing.
    EXPECT_EQ(most_at_once.load(), 1) << "two ffmpeg ran at once (or none was seen)";
    EXPECT_TRUE(in_order(events(), {"status:Waiting for the previous job to stop...",
                                    "status:Converting video...", "status:Conversion successful!"}));
    EXPECT_TRUE(utils::get_video_duration(out_.file("long_DR_compatible_partial.mov")));
    EXPECT_TRUE(utils::path_exists(out_.file("small_DR_compatible.mov")));
}

TEST_F(Jobs, TheMonitorEndsWithItsJobEvenWhenNoProgressFileAppears) {
    // The monitor is pointed at a file that nobody writes, so it has to end because its job did
    // and not because of anything it reads.
    make_runner({.poll_interval = std::chrono::milliseconds(100), .progress_file = "never-written.log"});
    start({media("small.mp4"), "", out_.path(), "low", "none"});
    // Idle means no monitor thread is left either.
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    EXPECT_EQ(events().back(), "bar:1");
}

// The monitor ends with its source, before the job reports: with a progress file that changes
// at every poll, no update of it reaches the window once the job's end is under way.
TEST_F(Jobs, NoMonitorUpdateReachesTheWindowAfterItsSourceEnded) {
    const std::string progress_file = work_.file("moving-progress.log");
    // A poll every millisecond against a file that keeps changing gives the monitor something new
    // to report nearly all the time, which makes a late update likely to show.
    make_runner({.poll_interval = std::chrono::milliseconds(1), .progress_file = progress_file});
    std::atomic<bool> writing{true};
    std::jthread writer([&] {
        // Starts at one second and adds a millisecond at each write: 1000000, 1001000, 1002000 and
        // so on, so no two readings are equal.
        for (int us = 1'000'000; writing; us += 1000)
            test_support::write_file(progress_file,
                                     "out_time_us=" + std::to_string(us) + "\nprogress=continue\n");
    });
    // The unknown quality makes the job fail, which gives the test a status that marks where the
    // job's end begins.
    start({media("long.mp4"), "", out_.path(), "Medium", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    // The writer loops until this is cleared, and its destructor joins it at the end of the test.
    writing = false;
    auto e = events();
    auto report = std::find(e.begin(), e.end(), "status:Error: Unknown quality level 'Medium'");
    ASSERT_NE(report, e.end());
    // Only the closing steps' empty text may follow.
    EXPECT_TRUE(
        std::none_of(report, e.end(), [](const auto& x) { return x.starts_with("text:") && x != "text:"; }));
    expect_closed_at_zero();
}

// Polled without pause through a whole encode, a reading that never changes reaches the window
// once.
TEST_F(Jobs, TheMonitorHandsOverOnlyFiguresThatChanged) {
    const std::string progress_file = work_.file("still-progress.log");
    // Three seconds of a 20 second source: 3 / 20 = 0.15, shown as "15 %" beside the speed as
    // given.
    test_support::write_file(progress_file, "out_time_us=3000000\nspeed=1.5x\nprogress=continue\n");
    make_runner({.poll_interval = std::chrono::milliseconds(1), .progress_file = progress_file});
    start({media("long.mp4"), "", out_.path(), "low", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(120)));
    auto e = events();
    // The unchanged file is read again every millisecond during the encode, so a monitor that
    // passed on every reading would record this value many times.
    EXPECT_EQ(std::count(e.begin(), e.end(), "bar:0.15"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "text:15 % · 1.5x"), 1);
    EXPECT_TRUE(in_order(e, {"text:15 % · 1.5x", "status:Conversion successful!", "bar:1"}));
    EXPECT_EQ(bar_text(), "");
}

TEST_F(Jobs, AJobThreadThatCannotStartIsReportedOnTheGuiThread) {
    // Stands in for a system that is out of threads. A system_error's text is its own message, a
    // colon and the system's words for EAGAIN, which gives the status expected below.
    make_runner({.start_thread = [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread for the job");
    }});
    start({media("small.mp4"), "", out_.path(), "low", "none"});
    // Checked without waiting: nothing was started, so the failure has to be handled completely
    // inside start, and a job still counted here would never end.
    EXPECT_EQ(runner_->running_jobs(), 0);
    auto e = events();
    EXPECT_TRUE(in_order(e, {"convert:off", "cancel:on", "status:Starting...",
                             "status:Error: no thread for the job: Resource temporarily unavailable"}));
    // No job ran to create a log in the fresh working folder, so the box takes the form that says
    // there is none.
    EXPECT_TRUE(in_order(
        e, {"error:Error|An error occurred: no thread for the job: Resource temporarily unavailable\n\n"
            "Could not find log file."}));
    expect_closed_at_zero();
}

TEST_F(Jobs, AMonitorThatCannotStartFailsTheJob) {
    // Shared because the lambda is copied into the options, and atomic because the starts come
    // from different threads.
    auto starts = std::make_shared<std::atomic<int>>(0);
    make_runner({.start_thread = [starts](std::function<void()> work) {
        // The first start is the job's thread and the second its monitor's, so the job runs until
        // it wants to be watched and then fails.
        if (++*starts > 1)
            throw std::system_error(EAGAIN, std::generic_category(), "no thread for the monitor");
        // Detached, as nobody here could join it; the runner's own counts tell when it has ended.
        std::thread(std::move(work)).detach();
    }});
    start({media("small.mp4"), "", out_.path(), "low", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    EXPECT_TRUE(
        in_order(events(), {"status:Converting video...",
                            "status:Error: no thread for the monitor: Resource temporarily unavailable"}));
    expect_closed_at_zero();
    // The failure has to come before ffmpeg delivers a result, so no finished file may exist.
    EXPECT_FALSE(utils::path_exists(out_.file("small_DR_compatible.mov"))) << "converted without a monitor";
}

// The monitor's reading of the progress file, for a file of 10 seconds.
TEST(ProgressMonitor, TurnsTheNewestOutTimeLineIntoAFraction) {
    TempDir dir;
    // Makes the file far larger than a normal progress file, with the line that counts at its very
    // beginning or its very end, so a reader that looked only at one end of the file would be
    // found out.
    const std::string megabyte_of_lines = [] {
        std::string s;
        while (s.size() < 1'000'000) s += "frame=12\nfps=25.0\nout_time_us=1000000\nprogress=continue\n";
        return s;
    }();
    struct Case {
        std::string content;
        // Empty when the file gives no usable time, which is different from a fraction of 0.
        std::optional<double> fraction;
    };
    // The value counts microseconds in spite of its name: 2500000 is 2.5 s, and of 10 s that is
    // 0.25. Of several such lines the last decides, even if it is unusable: "N/A" after a good
    // value gives no fraction rather than the older one. Results are kept between 0 and 1, so 20 s
    // gives 1.0 and a negative time 0.0.
    const Case cases[] = {
        {"out_time_ms=2500000\n", 0.25},
        {"out_time_ms=1000000\nout_time_ms=2500000\nprogress=continue\nspeed=1x\n", 0.25},
        {"out_time_ms=2500000", 0.25},  // a last line without its end counts
        {"out_time_ms= +2500000 \r\n", 0.25},
        {"out_time_ms=1\rout_time_ms=2500000\r", 0.25},
        {"out_time_ms=2500000=7\n", 0.25},
        {"out_time_ms=20000000\n", 1.0},
        {"out_time_ms=-5\n", 0.0},
        {"out_time_ms=2500000\nout_time_ms=N/A\n", std::nullopt},
        {"out_time_ms=12.5\n", std::nullopt},
        {"out_time_ms\n", std::nullopt},
        {"out_time_ms=\n", std::nullopt},
        {"frame=1\nprogress=end\n", std::nullopt},
        {"", std::nullopt},
        {"out_time_ms=25\xff\n", std::nullopt},
        {"out_time_ms=2500000\n" + megabyte_of_lines, 0.25},
        {megabyte_of_lines + "out_time_ms=2500000\n", 0.25},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters, or a failure in the large cases would print a megabyte.
        SCOPED_TRACE(c.content.substr(0, 60));
        test_support::write_file(dir.file("progress"), c.content);
        // An exact comparison of doubles is fine here, because 0.25, 0 and 1 have exact binary
        // forms.
        EXPECT_EQ(jobs::progress_fraction(jobs::read_progress_seconds(dir.file("progress")), 10.0),
                  c.fraction);
    }
    // A file that is not there yet counts as no reading, not as an error.
    EXPECT_EQ(jobs::read_progress_seconds(dir.file("missing")), std::nullopt);
    // Without a length above zero there is nothing to divide by, so even a good reading gives no
    // fraction.
    for (std::optional<double> no_length :
         {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-3.0}})
        EXPECT_EQ(jobs::progress_fraction(2.5, no_length), std::nullopt);
}

}  // namespace

namespace {

// Another program started from the same folder holds the working files: this job waits for it
// instead of mixing their logs and progress, and then runs.
TEST_F(Jobs, AJobWaitsWhileAnotherProgramHoldsTheWorkingFolder) {
    std::atomic<bool> released{false};
    std::jthread other([&] {
        // The flock tool holds a lock on the job's log for as long as its sleep lasts, and run
        // returns only after that, so the flag turns true once the lock is gone. The odd duration
        // serves as a mark for finding the process.
        test_support::run({"flock", work_.file("ffmpeg_output.log"), "sleep", "1.625"});
        released = true;
    });
    // The job must not be started before the other program is there, or it could take the folder
    // first and never have to wait.
    ASSERT_TRUE(test_support::wait_until(
        [] { return !test_support::processes_with_argument("1.625").empty(); }, std::chrono::seconds(10)));
    start({media("small.mp4"), "", out_.path(), "low", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    // A job that ignored the lock could be done before the sleep ends, and the flag would still be
    // false here.
    EXPECT_TRUE(released) << "the job ran while the other program held the folder";
    EXPECT_TRUE(
        in_order(events(), {"status:Waiting for another conversion in the same working folder to finish...",
                            "status:Converting video...", "status:Conversion successful!"}));
}

}  // namespace

namespace {

// A copy cut short converts, and the success box says how much of it there is.
TEST_F(Jobs, ADamagedSourceSucceedsWithBothDurationsInTheBox) {
    test_support::make_cut_video(out_.file("cut.mp4"));
    start({out_.file("cut.mp4"), "", out_.path(), "low", "none"});
    ASSERT_TRUE(wait_until_idle(std::chrono::seconds(60)));
    auto e = events();
    auto box = std::find_if(e.begin(), e.end(), [](const auto& x) { return x.starts_with("success:"); });
    ASSERT_NE(box, e.end());
    // The pattern has to match the whole event, with the output folder taken by the last part. The
    // source's 4.0 s is fixed, while the length that could be converted is left open, since it
    // depends on where the decoder gives up.
    EXPECT_THAT(*box, ::testing::MatchesRegex(
                          "success:Success\\|Conversion completed successfully!\nWarning: The source "
                          "may be damaged: the converted file lasts [0-9.]+ s of the source's "
                          "4\\.0 s\\.\\|.*"));
}

}  // namespace

// Convert and Cancel in the real window, with the real ffmpeg, ffprobe and yt-dlp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>

#include "fake_dialogs.h"
#include "gui.h"
#include "http_server.h"
#include "support.h"
#include "tool_runner.h"
#include "utils.h"
#include "widgets.h"

using test_support::TempDir;

namespace {

const int JOB_LIMIT_MS = 120000;

std::string media(const std::string& name) { return test_support::sample_media(name); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// What the bar showed, sampled while the event loop runs.
struct BarSample {
    double value;
    ProgressBar::Mode mode;
    bool running;
};

class JobsWindow : public ::testing::Test {
protected:
    JobsWindow() : in_work_(work_.path()) {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs_ = fake.get();
        window_ = std::make_unique<QWidget>();
        gui_ = std::make_unique<VideoConverterGUI>(window_.get(), std::move(fake));
        window_->show();
        sampler_.setInterval(5);
        QObject::connect(&sampler_, &QTimer::timeout, [this] {
            samples_.push_back(
                {gui_->progress->value(), gui_->progress->mode(), gui_->progress->is_running()});
        });
        sampler_.start();
    }
    ~JobsWindow() override {
        // Leave no job behind for the next test; the window must outlive its jobs.
        if (gui_->jobs_running()) {
            gui_->stop_jobs();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !gui_->jobs_running(); }, 30000));
        }
    }

    void choose(const std::string& file, const std::string& dir) {
        if (!file.empty()) gui_->filepath_label->setText(q(file));
        if (!dir.empty()) gui_->output_dir_path_label->setText(q(dir));
    }
    void press_convert() { QTest::mouseClick(gui_->convert_button, Qt::LeftButton); }
    bool wait_for_box() {
        return QTest::qWaitFor([&] { return !dialogs_->messages.isEmpty(); }, JOB_LIMIT_MS);
    }
    bool wait_until_idle() {
        return QTest::qWaitFor([&] { return !gui_->jobs_running(); }, JOB_LIMIT_MS);
    }
    std::string status() const { return gui_->status_var->get().toStdString(); }
    void expect_idle_at(double bar) {
        EXPECT_TRUE(gui_->convert_button->isEnabled());
        EXPECT_FALSE(gui_->cancel_button->isEnabled());
        EXPECT_FALSE(gui_->progress->is_running());
        EXPECT_EQ(gui_->progress->value(), bar);
    }

    TempDir work_;  // the working folder, where ffmpeg's log and progress files go
    test_support::ScopedChdir in_work_;
    TempDir out_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<VideoConverterGUI> gui_;
    QTimer sampler_;
    std::vector<BarSample> samples_;
};

TEST_F(JobsWindow, ConvertsALocalFileWhileTheBarFollowsTheEncoding) {
    choose(media("long.mp4"), out_.path());
    gui_->quality_var->set("archive");
    press_convert();
    EXPECT_FALSE(gui_->convert_button->isEnabled());
    EXPECT_TRUE(gui_->cancel_button->isEnabled());
    // For a reviewer: the window in the middle of an encode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gui_->progress->value() >= 0.3; }, JOB_LIMIT_MS));
    EXPECT_TRUE(window_->grab().save(VC_SCREENSHOT_DIR "/screenshot-converting.png"));
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(dialogs_->messages, QStringList{"info|Success|Conversion completed successfully!"});
    EXPECT_EQ(status(), "Conversion successful!");
    expect_idle_at(1.0);
    EXPECT_TRUE(std::any_of(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.value > 0 && s.value < 1;
    })) << "the bar never showed the encoding between start and end";
    EXPECT_TRUE(std::is_sorted(samples_.begin(), samples_.end(),
                               [](const auto& a, const auto& b) { return a.value < b.value; }));
    EXPECT_EQ(test_support::probe_stream(out_.file("long_DR_compatible.mov"), "v")["profile"], "DNXHR HQX");
}

TEST_F(JobsWindow, ConvertsAnAddressAfterDownloadingIt) {
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}},
                                    std::chrono::milliseconds(2));
    choose("", out_.path());
    gui_->url_entry->setText(q(server.url("clip.mp4")));
    press_convert();
    EXPECT_EQ(gui_->filepath_label->text(), "Using URL");
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(dialogs_->messages, QStringList{"info|Success|Conversion completed successfully!"});
    EXPECT_TRUE(std::any_of(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.mode == ProgressBar::Mode::indeterminate && s.running;
    })) << "the bar never ran its indeterminate animation during the download";
    expect_idle_at(1.0);
    EXPECT_EQ(gui_->progress->mode(), ProgressBar::Mode::determinate);
    EXPECT_EQ(test_support::probe_stream(out_.file("recoded_yt_dlp_downloaded_video_DR_compatible.mov"),
                                         "v")["codec_name"],
              "dnxhd");
}

TEST_F(JobsWindow, ChecksItsInputsBeforeStartingAJob) {
    struct Case {
        std::string name;
        std::string file, url, dir;
        QStringList boxes;
        std::string file_label_after;
        bool starts_job;
    };
    const std::string dir = out_.path();
    const QString need_input = "error|Error|Please select a file or enter a URL.";
    const QString need_dir = "error|Error|Please select an output directory.";
    test_support::HttpServer server({});
    const std::string missing = server.url("missing.mp4");
    const std::vector<Case> cases = {
        {"nothing chosen", "", "", "", {need_input}, "No file selected", false},
        {"no directory", "/v/clip.mp4", "", "", {need_dir}, "/v/clip.mp4", false},
        {"an address without a directory", "", missing, "", {need_dir}, "Using URL", false},
        {"only a directory", "", "", dir, {need_input}, "No file selected", false},
        {"the label of an earlier address job", "Using URL", "", dir, {need_input}, "Using URL", false},
        {"an address wins over a file", "/v/clip.mp4", missing, dir, {}, "Using URL", true},
        {"an address of blanks is an address", "", "   ", dir, {}, "Using URL", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gui_->filepath_label->setText(VideoConverterGUI::NO_FILE_TEXT);
        gui_->output_dir_path_label->setText(VideoConverterGUI::NO_DIRECTORY_TEXT);
        choose(c.file, c.dir);
        gui_->url_entry->setText(q(c.url));
        gui_->status_var->set("Ready");
        dialogs_->messages.clear();

        press_convert();
        EXPECT_EQ(gui_->filepath_label->text().toStdString(), c.file_label_after);
        if (!c.starts_job) {
            EXPECT_EQ(dialogs_->messages, c.boxes);
            EXPECT_EQ(status(), "Ready");
            EXPECT_TRUE(gui_->convert_button->isEnabled());
            continue;
        }
        // Both addresses fail in yt-dlp: that they reached it shows the job took the address.
        ASSERT_TRUE(wait_until_idle());
        EXPECT_EQ(status(), "Error: Download failed.");
        EXPECT_EQ(dialogs_->messages,
                  QStringList{"error|Error|An error occurred: Download failed.\n\nCould not find log file."});
    }
}

TEST_F(JobsWindow, ReportsAFailureInStatusAndErrorBoxInEachOfItsForms) {
    test_support::HttpServer server({});
    struct Case {
        std::optional<std::string> log;
        QString message;
    };
    const QString head = "error|Error|An error occurred: Download failed.\n\n";
    const Case cases[] = {
        {std::nullopt, head + "Could not find log file."},
        {"one\r\ntwo\n", head + "Last 10 lines of log:\none\ntwo\n"},
        {std::string("\xff\xfe"), head + "Could not read log file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        std::filesystem::remove("ffmpeg_output.log");
        if (c.log) test_support::write_file("ffmpeg_output.log", *c.log);
        dialogs_->messages.clear();
        choose("", out_.path());
        gui_->url_entry->setText(q(server.url("missing.mp4")));
        press_convert();
        ASSERT_TRUE(wait_until_idle());
        EXPECT_EQ(status(), "Error: Download failed.");
        ASSERT_EQ(dialogs_->messages.size(), 1);
        EXPECT_TRUE(dialogs_->messages[0].startsWith(c.message)) << dialogs_->messages[0].toStdString();
        if (!c.message.endsWith(": ")) {
            EXPECT_EQ(dialogs_->messages[0], c.message);
        }
        expect_idle_at(0.0);
    }
}

TEST_F(JobsWindow, CancelStopsTheConversionAndItsFfmpeg) {
    std::string output = out_.file("long_DR_compatible.mov");
    choose(media("long.mp4"), out_.path());
    gui_->quality_var->set("archive");
    press_convert();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gui_->progress->value() > 0; }, JOB_LIMIT_MS))
        << "the encoding never showed progress";
    QTest::mouseClick(gui_->cancel_button, Qt::LeftButton);
    EXPECT_EQ(dialogs_->messages,
              QStringList{"info|Cancel|Cancellation requested. The current operation will try to stop."});
    EXPECT_TRUE(gui_->convert_button->isEnabled());
    EXPECT_FALSE(gui_->cancel_button->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui_->jobs_running(); }, 10000))
        << "the job did not end promptly";

    EXPECT_TRUE(test_support::processes_with_argument(output).empty()) << "ffmpeg is still running";
    EXPECT_EQ(status(), "Conversion cancelled.");
    EXPECT_EQ(dialogs_->messages.size(), 1) << "a cancelled job showed a box of its own";
    expect_idle_at(0.0);
    auto seconds = utils::get_video_duration(output);
    ASSERT_TRUE(seconds) << "ffmpeg did not finish the file it was writing";
    EXPECT_LT(*seconds, 20.0);
}

TEST_F(JobsWindow, CancelStopsTheDownloadAndItsYtDlp) {
    test_support::HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}},
                                    std::chrono::milliseconds(20));
    std::string url = server.url("slow.mp4");
    choose("", out_.path());
    gui_->url_entry->setText(q(url));
    press_convert();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.body_requests() > 0; }, JOB_LIMIT_MS));
    EXPECT_TRUE(gui_->progress->is_running());
    QTest::mouseClick(gui_->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui_->jobs_running(); }, 10000))
        << "the job did not end promptly";

    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    EXPECT_EQ(status(), "Conversion cancelled.");
    EXPECT_EQ(dialogs_->messages,
              QStringList{"info|Cancel|Cancellation requested. The current operation will try to stop."});
    expect_idle_at(0.0);
    EXPECT_EQ(gui_->progress->mode(), ProgressBar::Mode::determinate);
}

// The real program, closed in the middle of a job: see teardown_probe.cpp.
struct TeardownCase {
    std::string mode;
    std::string why;
};

TEST(JobsTeardown, ClosingTheWindowDuringAJobEndsTheProgramCleanly) {
    const TeardownCase cases[] = {
        {"close-while-encoding", "ffmpeg is running"},
        {"close-from-error-box", "the job thread is blocked in a handed call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir work, out;
        std::stop_source limit;
        std::jthread watchdog([&limit](std::stop_token done) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, done, std::chrono::seconds(60), [] { return false; }))
                limit.request_stop();
        });
        auto started = std::chrono::steady_clock::now();
        int status = -1;
        std::string err;
        try {
            tool_runner::run_tool({VC_TEARDOWN_PROBE, c.mode, media("long.mp4"), out.path(), work.path()},
                                  tool_runner::Output::capture(), limit.get_token());
            status = 0;
        } catch (const tool_runner::ToolFailed& e) {
            status = e.returncode();
            err = e.stderr_text();
        } catch (const tool_runner::ToolCancelled&) {
            ADD_FAILURE() << "the program hung after its window closed";
        }
        watchdog.request_stop();
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(status, 0) << err;
        std::printf("%s: ended %.2f s after its start\n", c.mode.c_str(),
                    std::chrono::duration<double>(took).count());
        // No ffmpeg is left encoding: the one asked to stop finishes its file and ends.
        std::string output = out.file("long_DR_compatible.mov");
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return test_support::processes_with_argument(output).empty(); }, 10000))
            << "an ffmpeg was left running";
        if (c.mode == "close-while-encoding") {
            auto seconds = utils::get_video_duration(output);
            ASSERT_TRUE(seconds) << "the stopped file is not readable";
            EXPECT_LT(*seconds, 20.0) << "the encode ran to its end instead of stopping";
        }
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Convert and Cancel in the real window, with the real ffmpeg, ffprobe and yt-dlp.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "controls.h"
#include "entries/converter.h"
#include "entries/run_tool.h"
#include "entries/utils.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "http_server.h"
#include "jobs/job_log.h"
#include "qt_text.h"
#include "support.h"
#include "wait.h"

using gui::ProgressBar;
using gui_test::type_over;
using test_support::TempDir;
using namespace std::chrono_literals;

namespace {

using gui_wait::JOB_LIMIT;
using gui_wait::PROMPT_END;

std::string media(const std::string& name) { return test_support::sample_media(name); }

// The box after one file was converted, as the fake dialogs record it: it names the file made.
QString success_box(const std::string& output) {
    return "success|Success|Conversion completed successfully!\nSaved as " + q(output);
}

// What the bar showed, and the status beside it, sampled while the event loop runs.
struct BarSample {
    double value;
    ProgressBar::Mode mode;
    bool running;
    std::string text;
    std::string status;
    qint64 at_ms;  // since the test began
};

class JobsWindow : public ::testing::Test {
protected:
    JobsWindow() : in_work_(work_.path()) {
        open_window();
        clock_.start();
        sampler_.setInterval(5);
        QObject::connect(&sampler_, &QTimer::timeout, [this] {
            if (!ui_) return;  // between two windows
            samples_.push_back({ui_->progress->value(), ui_->progress->mode(), ui_->progress->is_running(),
                                ui_->progress->text().toStdString(), status(), clock_.elapsed()});
        });
        sampler_.start();
    }
    ~JobsWindow() override {
        close_window();
        // Each job keeps its files in its own places, never in the folder it was started from.
        EXPECT_EQ(test_support::list_dir(work_.path()), std::vector<std::string>{});
    }

    // A window of its own, with nothing chosen yet.
    void open_window() {
        close_window();
        auto fake = std::make_unique<FakeDialogs>();
        dialogs_ = fake.get();
        window_ = std::make_unique<QWidget>();
        gui_ = std::make_unique<gui::VideoConverterGUI>(window_.get(), std::move(fake));
        ui_.emplace(*window_);
        window_->show();
    }
    void close_window() {
        if (!gui_) return;
        // Leave no job behind for the next test; the window must outlive its jobs.
        if (gui_->jobs_running()) {
            gui_->stop_jobs();
            EXPECT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, 30s));
        }
        ui_.reset();
        gui_.reset();
        window_.reset();
    }

    // As Browse and Select Directory choose them.
    void choose(const std::string& file, const std::string& dir) {
        if (!file.empty()) {
            EXPECT_TRUE(gui_->set_input_files({file}));
        }
        if (!dir.empty()) gui_->set_output_dir(q(dir));
    }
    void press_convert() { QTest::mouseClick(ui_->convert_button, Qt::LeftButton); }
    void choose_quality(const char* level) { ASSERT_TRUE(gui_test::choose(ui_->quality_menu, level)); }
    bool wait_until_idle() {
        return gui_wait::until([&] { return !gui_->jobs_running(); }, JOB_LIMIT);
    }
    bool wait_for_encoding() {
        return gui_wait::until([&] { return ui_->progress->value() > 0; }, JOB_LIMIT);
    }
    std::string status() const { return ui_->status_var->get().toStdString(); }
    // Every status the window shows from now on, in order.
    void record_statuses(QStringList& statuses) {
        QObject::connect(ui_->status_var, &gui::TextValue::changed, ui_->status_var,
                         [&statuses](const QString& now) { statuses << now; });
    }
    void expect_idle_at(double bar) {
        EXPECT_TRUE(ui_->convert_button->isEnabled());
        EXPECT_FALSE(ui_->cancel_button->isEnabled());
        EXPECT_FALSE(ui_->progress->is_running());
        EXPECT_EQ(ui_->progress->value(), bar);
        EXPECT_EQ(ui_->progress->text(), "") << "figures left on the bar";
    }
    bool any_text_matches(const std::string& pattern) const {
        const std::regex form(pattern);
        return std::any_of(samples_.begin(), samples_.end(),
                           [&](const auto& s) { return std::regex_match(s.text, form); });
    }

    TempDir work_;  // the working folder, which the jobs leave alone
    test_support::ScopedChdir in_work_;
    TempDir out_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<gui::VideoConverterGUI> gui_;
    std::optional<gui_test::Controls> ui_;
    QTimer sampler_;
    QElapsedTimer clock_;
    std::vector<BarSample> samples_;
};

TEST_F(JobsWindow, ConvertsALocalFileWhileTheBarFollowsTheEncoding) {
    choose(media("long.mp4"), out_.path());
    choose_quality("archive");
    press_convert();
    EXPECT_FALSE(ui_->convert_button->isEnabled());
    EXPECT_TRUE(ui_->cancel_button->isEnabled());
    // For a reviewer: the window in the middle of an encode.
    ASSERT_TRUE(gui_wait::until([&] { return ui_->progress->value() >= 0.3; }, JOB_LIMIT));
    EXPECT_TRUE(window_->grab().save(VC_SCREENSHOT_DIR "/screenshot-converting.png"));
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(dialogs_->messages, QStringList{success_box(out_.file("long_DR_compatible.mov"))});
    EXPECT_EQ(status(), "Conversion successful!");
    expect_idle_at(1.0);
    EXPECT_TRUE(std::any_of(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.value > 0 && s.value < 1;
    })) << "the bar never showed the encoding between start and end";
    EXPECT_TRUE(std::is_sorted(samples_.begin(), samples_.end(),
                               [](const auto& a, const auto& b) { return a.value < b.value; }));
    // The figures on the bar while ffmpeg encodes, and full only once the job has ended well.
    EXPECT_TRUE(any_text_matches("[0-9]{1,2} % · [0-9]+\\.[0-9]x.*")) << "no percentage and speed";
    // No time left from too little measurement: not before seconds of encoding.
    const auto first_figures = std::find_if(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.text.find('%') != std::string::npos;
    });
    const auto first_time_left = std::find_if(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.text.find("left") != std::string::npos;
    });
    ASSERT_NE(first_figures, samples_.end());
    if (first_time_left != samples_.end()) {
        EXPECT_GE(first_time_left->at_ms - first_figures->at_ms, 2500)
            << "a time left from too little measurement";
    }
    for (const auto& s : samples_) {
        if (s.value >= 1.0) {
            EXPECT_EQ(s.status, "Conversion successful!") << "full while: " << s.text;
        }
    }
    EXPECT_EQ(test_support::probe_stream(out_.file("long_DR_compatible.mov"), "v")["profile"], "DNXHR HQX");
}

TEST_F(JobsWindow, ConvertsAnAddressAfterDownloadingIt) {
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}},
                                    std::chrono::milliseconds(2));
    choose("", out_.path());
    type_over(ui_->url_entry, q(server.url("clip.mp4")));
    press_convert();
    EXPECT_EQ(ui_->filepath_label->text(), "Using URL");
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(dialogs_->messages, QStringList{success_box(out_.file("recoded_clip_DR_compatible.mov"))});
    EXPECT_TRUE(std::any_of(samples_.begin(), samples_.end(), [](const auto& s) {
        return s.mode == ProgressBar::Mode::indeterminate && s.running;
    })) << "the bar never ran its indeterminate animation during the download";
    expect_idle_at(1.0);
    EXPECT_EQ(ui_->progress->mode(), ProgressBar::Mode::determinate);
    EXPECT_EQ(test_support::probe_stream(out_.file("recoded_clip_DR_compatible.mov"), "v")["codec_name"],
              "dnxhd");
}

TEST_F(JobsWindow, ReturnInTheAddressEntryPressesConvert) {
    test_support::HttpServer server({{"clip.mp4", test_support::read_file(media("small.mp4"))}},
                                    std::chrono::milliseconds(2));
    choose("", out_.path());
    type_over(ui_->url_entry, q(server.url("clip.mp4")));
    QTest::keyClick(ui_->url_entry, Qt::Key_Return);
    EXPECT_FALSE(ui_->convert_button->isEnabled()) << "no job started";
    EXPECT_EQ(ui_->filepath_label->text(), "Using URL");
    ASSERT_TRUE(gui_wait::until([&] { return server.body_requests() > 0; }, JOB_LIMIT));
    // While Convert is disabled, the keypad's Enter starts nothing either.
    QTest::keyClick(ui_->url_entry, Qt::Key_Enter);
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(dialogs_->messages, QStringList{success_box(out_.file("recoded_clip_DR_compatible.mov"))});
    // A second job would have downloaded to a name of its own.
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"clip.mp4", "recoded_clip_DR_compatible.mov"}));
}

// Make: for sharing gives an MP4 a web site or a phone takes, named for it.
TEST_F(JobsWindow, ConvertsAFileForSharing) {
    choose(media("small.mp4"), out_.path());
    ASSERT_TRUE(gui_test::choose(ui_->make_menu, "For sharing (MP4)"));
    press_convert();
    ASSERT_TRUE(wait_until_idle());
    const std::string made = out_.file("small_share.mp4");
    EXPECT_EQ(dialogs_->messages, QStringList{success_box(made)});
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"small_share.mp4"});
    const auto video = test_support::probe_stream(made, "v");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(test_support::probe_stream(made, "a")["codec_name"], "aac");
}

TEST_F(JobsWindow, TheSuccessBoxOpensTheOutputFolderOnlyWhenAsked) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "Open Folder" : "OK");
        TempDir out;
        dialogs_->messages.clear();
        dialogs_->ending_answer = open ? FakeDialogs::Ending::open_folder : FakeDialogs::Ending::close;
        choose(media("small.mp4"), out.path());
        press_convert();
        ASSERT_TRUE(wait_until_idle());
        EXPECT_EQ(dialogs_->messages, QStringList{success_box(out.file("small_DR_compatible.mov"))});
        EXPECT_EQ(dialogs_->opened,
                  open ? QStringList{QUrl::fromLocalFile(q(out.path())).toString()} : QStringList{});
    }
}

// Takes the addresses that QDesktopServices would hand to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The real box, and the real QDesktopServices up to the desktop's handler for file URLs.
TEST(SuccessBox, OffersOpenFolderWhichOpensTheOutputFolder) {
    TempDir base;
    const std::string out = base.file("clips #1 100%");
    std::filesystem::create_directory(out);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    QWidget window;
    gui::VideoConverterGUI gui(&window);
    window.show();

    QString title, text;
    QStringList buttons;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        QAbstractButton* to_click = box->buttons().value(0);
        for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
            if (button->text() == "Open Folder") to_click = button;
        }
        to_click->click();
    });
    answer.start(10);
    ASSERT_TRUE(gui.set_input_files({media("small.mp4")}));
    gui.set_output_dir(q(out));
    QTest::mouseClick(gui_test::find<QPushButton>(window, "convert_button"), Qt::LeftButton);
    const bool idle = gui_wait::until([&] { return !gui.jobs_running(); }, JOB_LIMIT);
    answer.stop();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_TRUE(idle);

    EXPECT_EQ(title, "Success");
    EXPECT_EQ(text, "Conversion completed successfully!\nSaved as " + q(out + "/small_DR_compatible.mov"));
    EXPECT_EQ(buttons.size(), 2) << buttons.join(", ").toStdString();
    EXPECT_TRUE(buttons.contains("Open Folder")) << buttons.join(", ").toStdString();
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_TRUE(recorder.urls[0].isLocalFile()) << recorder.urls[0].toString().toStdString();
    EXPECT_EQ(recorder.urls[0].toLocalFile(), q(out));
}

// ffprobe's colour and sample format of the first video stream.
nlohmann::json colour_of(const std::string& path) {
    auto r = tool_runner::run_tool({"ffprobe", "-v", "error", "-select_streams", "V:0", "-show_entries",
                                    "stream=profile,pix_fmt,color_transfer,color_primaries,color_space",
                                    "-of", "json", path});
    return nlohmann::json::parse(r.stdout_text).at("streams").at(0);
}

bool ten_bit(const nlohmann::json& stream) {
    return stream.value("pix_fmt", "").find("p10") != std::string::npos;
}

// Keep HDR sits below Cancel and starts off; the job takes its state at Convert, so flipping it
// while the job runs changes nothing.
TEST_F(JobsWindow, KeepHdrSwitchDecidesWhetherAnHlgSourceStaysHdr) {
    const QRect cancel(ui_->cancel_button->mapTo(window_.get(), QPoint(0, 0)), ui_->cancel_button->size());
    const QRect keep(ui_->keep_hdr_switch->mapTo(window_.get(), QPoint(0, 0)), ui_->keep_hdr_switch->size());
    EXPECT_GT(keep.top(), cancel.bottom());
    EXPECT_TRUE(ui_->keep_hdr_switch->isVisible());
    EXPECT_FALSE(ui_->keep_hdr_switch->isChecked());

    TempDir sources;
    const std::string hlg = sources.file("hlg.mp4");
    test_support::generate_media(
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le",
         "-c:v", "libx265", "-x265-params",
         "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:log-level=error", "-color_primaries",
         "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", hlg});
    const nlohmann::json source = colour_of(hlg);
    ASSERT_EQ(source.value("color_transfer", ""), "arib-std-b67");
    ASSERT_TRUE(ten_bit(source)) << source.dump();

    struct Case {
        std::string name;
        bool on;               // the switch when Convert is pressed
        bool flip_during_job;  // clicked again right after Convert
    };
    const Case cases[] = {
        {"off", false, false},
        {"on", true, false},
        {"off, switched on during the job", false, true},
        {"on, switched off during the job", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        dialogs_->messages.clear();
        choose(hlg, out.path());
        if (ui_->keep_hdr_switch->isChecked() != c.on)
            QTest::mouseClick(ui_->keep_hdr_switch, Qt::LeftButton);
        ASSERT_EQ(ui_->keep_hdr_switch->isChecked(), c.on);
        press_convert();
        if (c.flip_during_job) {
            QTest::mouseClick(ui_->keep_hdr_switch, Qt::LeftButton);
            EXPECT_NE(ui_->keep_hdr_switch->isChecked(), c.on);
        }
        ASSERT_TRUE(wait_until_idle());
        ASSERT_EQ(dialogs_->messages, QStringList{success_box(out.file("hlg_DR_compatible.mov"))});

        const nlohmann::json output = colour_of(out.file("hlg_DR_compatible.mov"));
        SCOPED_TRACE(output.dump());
        if (c.on) {
            EXPECT_TRUE(ten_bit(output));
            for (const char* key : {"color_transfer", "color_primaries", "color_space"})
                EXPECT_EQ(output.value(key, ""), source.value(key, "")) << key;
        } else {
            // Tone-mapped to SDR.
            EXPECT_FALSE(ten_bit(output));
            for (const char* key : {"color_transfer", "color_primaries", "color_space"})
                EXPECT_EQ(output.value(key, ""), "bt709") << key;
        }
    }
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
        {"an address wins over a file", "/v/clip.mp4", missing, dir, {}, "Using URL", true},
        {"an address of blanks is an address", "", "   ", dir, {}, "Using URL", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        choose(c.file, c.dir);
        type_over(ui_->url_entry, q(c.url));

        press_convert();
        EXPECT_EQ(ui_->filepath_label->text().toStdString(), c.file_label_after);
        if (!c.starts_job) {
            EXPECT_EQ(dialogs_->messages, c.boxes);
            EXPECT_EQ(status(), "Ready");
            EXPECT_TRUE(ui_->convert_button->isEnabled());
            continue;
        }
        // Both addresses fail in yt-dlp: that they reached it shows the job took the address.
        ASSERT_TRUE(wait_until_idle());
        EXPECT_EQ(status(), "Error: Download failed.");
        ASSERT_EQ(dialogs_->messages.size(), 1);
        EXPECT_TRUE(dialogs_->messages[0].startsWith("error|Error|")) << dialogs_->messages[0].toStdString();
        EXPECT_TRUE(dialogs_->messages[0].contains("Error running yt-dlp"))
            << dialogs_->messages[0].toStdString();
    }
}

// After an address job the file label says "Using URL" and the files chosen before no longer
// count: with the address gone, Convert asks for a file until one is chosen again.
TEST_F(JobsWindow, AfterAnAddressJobConvertAsksForAFileAgain) {
    test_support::HttpServer server({});
    choose(media("small.mp4"), out_.path());
    type_over(ui_->url_entry, q(server.url("missing.mp4")));
    press_convert();
    EXPECT_EQ(ui_->filepath_label->text(), "Using URL");
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(status(), "Error: Download failed.");

    dialogs_->messages.clear();
    type_over(ui_->url_entry, "");
    press_convert();
    EXPECT_EQ(dialogs_->messages, QStringList{"error|Error|Please select a file or enter a URL."});
    EXPECT_EQ(ui_->filepath_label->text(), "Using URL");
    EXPECT_EQ(status(), "Error: Download failed.") << "a job started";
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{});

    dialogs_->messages.clear();
    choose(media("small.mp4"), "");
    EXPECT_EQ(ui_->filepath_label->text(), q(media("small.mp4")));
    press_convert();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(dialogs_->messages, QStringList{success_box(out_.file("small_DR_compatible.mov"))});
    EXPECT_EQ(test_support::list_dir(out_.path()), std::vector<std::string>{"small_DR_compatible.mov"});
}

std::set<std::filesystem::path> logs_now() {
    std::set<std::filesystem::path> logs;
    if (std::filesystem::is_directory(job_log::logs_folder()))
        for (const auto& entry : std::filesystem::directory_iterator(job_log::logs_folder()))
            logs.insert(entry.path());
    return logs;
}

// Each failure names a log of its own, and its box says the cause once, in words or as yt-dlp
// gave it, and where that log is: never another job's, whatever else the logs folder holds.
TEST_F(JobsWindow, ReportsAFailureInStatusAndErrorBoxWithThisJobsOwnLog) {
    test_support::HttpServer server({});
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    // Logs of earlier runs, one with CR LF line ends and one that is not UTF-8.
    std::filesystem::create_directories(job_log::logs_folder());
    test_support::write_file(job_log::logs_folder() / "20000101-000000-aaaaaa-one.log", "one\r\ntwo\n");
    test_support::write_file(job_log::logs_folder() / "20000101-000000-bbbbbb-bad.log", "\xff\xfe\n");

    struct Case {
        std::string name;
        std::string file, url;
        std::string cause;  // in the box, from the job's own log
        bool download;
    };
    const Case cases[] = {
        {"a file that is no video", out_.file("notes.mp4"), "", "(moov atom not found)", false},
        {"an address that is not there", "", server.url("missing.mp4"), "HTTP Error 404", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        choose(c.file, out_.path());
        type_over(ui_->url_entry, q(c.url));
        const auto logs_before = logs_now();
        press_convert();
        ASSERT_TRUE(wait_until_idle());

        std::vector<std::filesystem::path> new_logs;
        for (const auto& log : logs_now())
            if (!logs_before.contains(log)) new_logs.push_back(log);
        ASSERT_EQ(new_logs.size(), 1u) << "one log for the one job";
        const std::filesystem::path& log = new_logs[0];
        const std::string description =
            c.download ? "Download failed." : "Conversion failed. Check " + log.string() + " for details.";
        EXPECT_EQ(status(), "Error: " + description);
        ASSERT_EQ(dialogs_->messages.size(), 1);
        const QString box = dialogs_->messages[0];
        const std::string name = c.download ? c.url : "notes.mp4";
        EXPECT_TRUE(box.startsWith(q("error|Error|" + name + ": "))) << box.toStdString();
        EXPECT_TRUE(box.endsWith(q("\n\nCheck " + log.string() + " for details."))) << box.toStdString();
        EXPECT_EQ(box.count(q(c.cause)), 1) << box.toStdString();
        for (const auto& other : cases) {
            if (&other != &c) {
                EXPECT_FALSE(box.contains(q(other.cause))) << "another job's log was shown";
            }
        }
        EXPECT_FALSE(box.contains("two")) << "an earlier run's log was shown";
        expect_idle_at(0.0);
    }
}

// Drops onto the window set the input: files, folders (their video files) or an address.
struct DropCase {
    std::string name;
    std::function<void(QMimeData&, const TempDir&)> fill;
    QString label;    // "{dir}" stands for the folder of the dropped files
    QString tooltip;  // the same
    QString files;    // the files Convert would take, one a line; the same
    QString address;  // in the address entry afterwards
    bool taken;
};

QString with_dir(QString text, const TempDir& dir) { return text.replace("{dir}", q(dir.path())); }

QList<QUrl> local_urls(const TempDir& dir, std::initializer_list<const char*> names) {
    QList<QUrl> urls;
    for (const char* name : names) urls << QUrl::fromLocalFile(q(dir.file(name)));
    return urls;
}

// A drag entering the window and dropped there; whether the window took the drag and the drop.
std::pair<bool, bool> drag_and_drop(QWidget* window, const QMimeData& data) {
    const QPoint at(300, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

TEST_F(JobsWindow, DropsOfFilesFoldersAndAddressesSetTheInput) {
    const QString typed = "https://example.org/typed";
    // clang-format off
    const DropCase cases[] = {
        {"one file", [](QMimeData& m, const TempDir& d) { m.setUrls(local_urls(d, {"b.mp4"})); },
         "{dir}/b.mp4", "", "{dir}/b.mp4", "", true},
        {"two files, in the order dropped",
         [](QMimeData& m, const TempDir& d) { m.setUrls(local_urls(d, {"b.mp4", "a.mkv"})); },
         "2 files selected", "{dir}/b.mp4\n{dir}/a.mkv", "{dir}/b.mp4\n{dir}/a.mkv", "", true},
        {"a folder gives its video files sorted by name",
         [](QMimeData& m, const TempDir& d) { m.setUrls(local_urls(d, {"card"})); },
         "2 files selected", "{dir}/card/C1.MP4\n{dir}/card/C2.MP4", "{dir}/card/C1.MP4\n{dir}/card/C2.MP4",
         "", true},
        {"a web address goes to the address entry",
         [](QMimeData& m, const TempDir&) { m.setUrls({QUrl("https://example.com/watch?v=1")}); },
         "No file selected", "", "", "https://example.com/watch?v=1", true},
        {"an address as text",
         [](QMimeData& m, const TempDir&) { m.setText(" http://example.com/v.mp4\n"); },
         "No file selected", "", "", "http://example.com/v.mp4", true},
        {"text that is no address",
         [](QMimeData& m, const TempDir&) { m.setText("hello"); }, "No file selected", "", "", "typed", false},
    };
    // clang-format on
    TempDir dir;
    std::filesystem::create_directories(dir.file("card"));
    for (const char* name : {"b.mp4", "a.mkv", "card/C2.MP4", "card/C1.MP4", "card/INDEX.BIN"})
        test_support::write_file(dir.file(name), "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        type_over(ui_->url_entry, typed);
        QMimeData data;
        c.fill(data, dir);
        auto [dragged, dropped] = drag_and_drop(window_.get(), data);
        EXPECT_TRUE(dragged) << "the window refused the drag";
        EXPECT_EQ(dropped, c.taken);
        EXPECT_EQ(ui_->filepath_label->text(), with_dir(c.label, dir));
        EXPECT_EQ(ui_->filepath_label->toolTip(), with_dir(c.tooltip, dir));
        EXPECT_EQ(lines(gui_->state().files), with_dir(c.files, dir));
        // Dropped files replace a typed address, which would otherwise win at Convert.
        EXPECT_EQ(ui_->url_entry->text(), c.address == "typed" ? typed : c.address);
        EXPECT_EQ(gui_->state().address, ui_->url_entry->text());
        EXPECT_TRUE(dialogs_->messages.isEmpty());
    }

    // A folder without video files changes nothing and says so.
    open_window();
    QMimeData file;
    file.setUrls(local_urls(dir, {"b.mp4"}));
    ASSERT_TRUE(drag_and_drop(window_.get(), file).second);
    std::filesystem::create_directories(dir.file("empty"));
    QMimeData empty;
    empty.setUrls(local_urls(dir, {"empty"}));
    EXPECT_FALSE(drag_and_drop(window_.get(), empty).second);
    EXPECT_EQ(dialogs_->messages, QStringList{"error|Error|No video files found."});
    EXPECT_EQ(ui_->filepath_label->text(), q(dir.file("b.mp4")));
    EXPECT_EQ(gui_->state().files, std::vector<std::filesystem::path>{dir.file("b.mp4")});
}

// The program's arguments set the input as a drop of them does, and nothing starts: a file
// manager's file:// addresses, paths relative to where the program started, and addresses.
TEST_F(JobsWindow, ArgumentsSetTheInputAsADropAndStartNothing) {
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(const TempDir&)> arguments;
        QString label;  // "{dir}" stands for the folder of the files
        QString files;  // the files Convert would take, one a line; the same
        QString address;
    };
    // clang-format off
    const Case cases[] = {
        {"an absolute path", [](const TempDir& d) { return std::vector<std::string>{d.file("b.mp4")}; },
         "{dir}/b.mp4", "{dir}/b.mp4", ""},
        {"a path relative to the working folder",
         [this](const TempDir& d) {
             return std::vector<std::string>{std::filesystem::relative(d.file("b.mp4"), work_.path())};
         },
         "{dir}/b.mp4", "{dir}/b.mp4", ""},
        {"file:// addresses, as a file manager's Open With gives them",
         [](const TempDir& d) {
             return std::vector<std::string>{QUrl::fromLocalFile(q(d.file("b.mp4"))).toString().toStdString(),
                                             QUrl::fromLocalFile(q(d.file("a.mkv"))).toString().toStdString()}; },
         "2 files selected", "{dir}/b.mp4\n{dir}/a.mkv", ""},
        {"a folder gives its video files", [](const TempDir& d) { return std::vector<std::string>{d.file("card")}; },
         "2 files selected", "{dir}/card/C1.MP4\n{dir}/card/C2.MP4", ""},
        {"a web address, its scheme in capitals",
         [](const TempDir&) { return std::vector<std::string>{"HTTPS://example.com/watch?v=1"}; },
         "No file selected", "", "https://example.com/watch?v=1"},
    };
    // clang-format on
    TempDir dir;
    std::filesystem::create_directories(dir.file("card"));
    for (const char* name : {"b.mp4", "a.mkv", "card/C2.MP4", "card/C1.MP4"})
        test_support::write_file(dir.file(name), "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        gui_->set_output_dir(q(out_.path()));
        EXPECT_TRUE(gui_->take_arguments(c.arguments(dir)));
        EXPECT_EQ(ui_->filepath_label->text(), with_dir(c.label, dir));
        EXPECT_EQ(lines(gui_->state().files), with_dir(c.files, dir));
        EXPECT_EQ(ui_->url_entry->text(), c.address);
        EXPECT_EQ(gui_->state().address, c.address);
        EXPECT_TRUE(dialogs_->messages.isEmpty());
        QApplication::processEvents();
        EXPECT_FALSE(gui_->jobs_running());
        EXPECT_EQ(status(), "Ready");
        EXPECT_TRUE(ui_->convert_button->isEnabled());
    }
    EXPECT_TRUE(test_support::list_dir(out_.path()).empty());

    // A folder converted into itself: our own outputs are no sources, and the label says how many
    // were left out.
    open_window();
    std::filesystem::create_directories(dir.file("converted"));
    for (const char* name :
         {"converted/a.mp4", "converted/a_DR_compatible.mov", "converted/b_DR_compatible_1.mov"})
        test_support::write_file(dir.file(name), "x");
    EXPECT_TRUE(gui_->take_arguments({dir.file("converted")}));
    EXPECT_EQ(gui_->state().files, std::vector<std::filesystem::path>{dir.file("converted/a.mp4")});
    EXPECT_EQ(ui_->filepath_label->text(),
              q(dir.file("converted/a.mp4")) + " (left out 2 files this program made)");
    EXPECT_TRUE(ui_->filepath_label->toolTip().contains(q(dir.file("converted/b_DR_compatible_1.mov"))))
        << ui_->filepath_label->toolTip().toStdString();

    // A folder that holds no video says so, as a drop of it does.
    open_window();
    std::filesystem::create_directories(dir.file("empty"));
    EXPECT_FALSE(gui_->take_arguments({dir.file("empty")}));
    EXPECT_EQ(dialogs_->messages, QStringList{"error|Error|No video files found."});
    EXPECT_EQ(ui_->filepath_label->text(), "No file selected");
}

// A file name is bytes, and one in Latin-1 is no UTF-8: however the window is given such a file,
// it converts that very file, into an output named with the same bytes.
TEST_F(JobsWindow, AFileNamedInLatin1IsConvertedUnderTheSameBytesHoweverItIsGiven) {
    TempDir dir;
    const std::string clip = dir.file("caf\xe9.mp4");
    std::filesystem::copy_file(media("small.mp4"), clip);
    const std::string address = "file://" + dir.path() + "/caf%E9.mp4";
    struct Case {
        std::string name;
        std::function<void()> give;
    };
    const Case cases[] = {
        {"a path argument", [&] { EXPECT_TRUE(gui_->take_arguments({clip})); }},
        {"a file manager's file:// argument", [&] { EXPECT_TRUE(gui_->take_arguments({address})); }},
        {"the file chooser",
         [&] {
             dialogs_->file_answers.push_back(clip);
             QTest::mouseClick(ui_->browse_button, Qt::LeftButton);
         }},
        {"a drop",
         [&] {
             QMimeData data;
             data.setData("text/uri-list", QByteArray::fromStdString(address + "\r\n"));
             EXPECT_TRUE(drag_and_drop(window_.get(), data).second);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        TempDir out;
        gui_->set_output_dir(q(out.path()));
        c.give();
        EXPECT_EQ(gui_->state().files, std::vector<std::filesystem::path>{clip});
        EXPECT_EQ(ui_->filepath_label->text(), q(dir.path()) + "/caf\uFFFD.mp4");
        press_convert();
        ASSERT_TRUE(wait_until_idle());
        const std::string output = out.file("caf\xe9_DR_compatible.mov");
        EXPECT_EQ(dialogs_->messages, QStringList{success_box(output)});
        EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"caf\xe9_DR_compatible.mov"});
    }
}

// Arguments that name nothing are said at start, each with its reason, and left out of the
// input; so is an address given with files, which the window does not hold together. Nothing
// starts.
TEST_F(JobsWindow, WhatTheArgumentsCannotGiveIsSaidAtStartAndLeftOut) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;  // "{dir}/" stands for the folder of the files
        bool taken;
        QString label;  // the same
        QString files;  // the files Convert would take, one a line; the same
        QString address;
        QString box;  // the same
    };
    const QString gone = "Cannot read '{dir}/gone.mp4': No such file or directory";
    const QString with_files = ": an address is converted on its own, not with files.";
    // clang-format off
    const Case cases[] = {
        {"a missing file beside a good one", {"{dir}/b.mp4", "{dir}/gone.mp4"}, true,
         "{dir}/b.mp4", "{dir}/b.mp4", "", "error|Error|" + gone},
        {"missing files alone", {"{dir}/gone.mp4", "gone too.mp4"}, false,
         "No file selected", "", "", "error|Error|" + gone + "\nCannot read 'gone too.mp4': No such file or directory"},
        {"a path through a file", {"{dir}/b.mp4/c.mp4"}, false,
         "No file selected", "", "", "error|Error|Cannot read '{dir}/b.mp4/c.mp4': Not a directory"},
        {"a missing file and a folder without videos", {"{dir}/gone.mp4", "{dir}/empty"}, false,
         "No file selected", "", "", "error|Error|" + gone + "\nNo video files found."},
        {"a folder and an address", {"{dir}/card", "https://example.com/v"}, true,
         "2 files selected", "{dir}/card/C1.MP4\n{dir}/card/C2.MP4", "",
         "error|Error|Left out https://example.com/v" + with_files},
        {"an address and a file", {"https://example.com/v", "{dir}/b.mp4"}, true,
         "{dir}/b.mp4", "{dir}/b.mp4", "", "error|Error|Left out https://example.com/v" + with_files},
        {"two addresses", {"https://example.com/a", "https://example.com/b"}, true,
         "No file selected", "", "https://example.com/a",
         "error|Error|Left out https://example.com/b: one address is converted at a time."},
    };
    // clang-format on
    TempDir dir;
    std::filesystem::create_directories(dir.file("card"));
    std::filesystem::create_directories(dir.file("empty"));
    for (const char* name : {"b.mp4", "card/C2.MP4", "card/C1.MP4"})
        test_support::write_file(dir.file(name), "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_window();
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments)
            arguments.push_back(with_dir(q(argument), dir).toStdString());
        EXPECT_EQ(gui_->take_arguments(arguments), c.taken);
        EXPECT_EQ(dialogs_->messages, QStringList{with_dir(c.box, dir)});
        EXPECT_EQ(ui_->filepath_label->text(), with_dir(c.label, dir));
        EXPECT_EQ(lines(gui_->state().files), with_dir(c.files, dir));
        EXPECT_EQ(gui_->state().address, c.address);
        QApplication::processEvents();
        EXPECT_FALSE(gui_->jobs_running());
        EXPECT_EQ(status(), "Ready");
    }

    // A drop is taken as arguments are.
    open_window();
    QMimeData data;
    data.setUrls(local_urls(dir, {"b.mp4"}) + QList<QUrl>{QUrl("https://example.com/v")});
    EXPECT_TRUE(drag_and_drop(window_.get(), data).second);
    EXPECT_EQ(dialogs_->messages, QStringList{"error|Error|Left out https://example.com/v" + with_files});
    EXPECT_EQ(gui_->state().files, std::vector<std::filesystem::path>{dir.file("b.mp4")});
}

// Several files from Browse run one after another, counted in the status, and end in one box
// that names the bad file with its cause; the good ones are converted.
TEST_F(JobsWindow, ABatchWithOneBadFileConvertsTheOthersAndEndsInOneBox) {
    test_support::write_file(out_.file("notes.mp4"), "just text\n");
    dialogs_->file_answers.push_back(media("small.mp4") + "\n" + out_.file("notes.mp4") + "\n" +
                                     media("silent.mp4"));
    QTest::mouseClick(ui_->browse_button, Qt::LeftButton);
    EXPECT_EQ(ui_->filepath_label->text(), "3 files selected");
    EXPECT_EQ(gui_->state().files.size(), 3);
    choose("", out_.path());
    QStringList statuses;
    record_statuses(statuses);
    press_convert();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(statuses.contains("Converting small.mp4... (1 of 3)")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Converting silent.mp4... (3 of 3)")) << statuses.join(" | ").toStdString();
    EXPECT_EQ(status(), "Error: Converted 2 of 3 files.");
    ASSERT_EQ(dialogs_->messages.size(), 1);
    EXPECT_TRUE(dialogs_->messages[0].startsWith("error|Error|Converted 2 of 3 files.\n"));
    EXPECT_TRUE(dialogs_->messages[0].contains("\nnotes.mp4 (not a video): "))
        << dialogs_->messages[0].toStdString();
    EXPECT_TRUE(dialogs_->messages[0].contains("(moov atom not found)"));
    expect_idle_at(0.0);
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"notes.mp4", "silent_DR_compatible.mov", "small_DR_compatible.mov"}));
}

// The same batch again converts nothing: each source is known by the fingerprint in its output,
// and the box says how many were skipped. One file chosen on its own is converted again, as
// asked, under a name of its own.
TEST_F(JobsWindow, ABatchRunAgainSkipsWhatItConvertedButALoneFileIsConvertedAgain) {
    struct Case {
        std::string name;
        std::string chosen;  // as the file chooser answers, one a line
        std::string second_box_start;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"a batch",
         media("small.mp4") + "\n" + media("silent.mp4"),
         "success|Success|Converted 0 of 2 files. Skipped 2 converted before.",
         {"silent_DR_compatible.mov", "small_DR_compatible.mov"}},
        {"one file",
         media("small.mp4"),
         "success|Success|Conversion completed successfully!\nSaved as ",
         {"small_DR_compatible.mov", "small_DR_compatible_1.mov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        dialogs_->messages.clear();
        choose("", out.path());
        for (int run = 0; run < 2; ++run) {
            dialogs_->file_answers.push_back(c.chosen);
            QTest::mouseClick(ui_->browse_button, Qt::LeftButton);
            press_convert();
            ASSERT_TRUE(wait_until_idle());
        }
        ASSERT_EQ(dialogs_->messages.size(), 2);
        EXPECT_TRUE(dialogs_->messages[1].startsWith(q(c.second_box_start)))
            << dialogs_->messages[1].toStdString();
        EXPECT_EQ(test_support::list_dir(out.path()), c.outputs);
    }
}

// For the README and a reviewer: a batch mid-encode with its figures, in both modes. Cancel
// then stops the running file and skips the rest.
TEST_F(JobsWindow, ABatchInProgressShowsItsCountAndFiguresInBothModes) {
    // Four clips of a card: enough encoding for the time left to be measured.
    TempDir card;
    std::string chosen;
    for (const char* name : {"A001.mp4", "A002.mp4", "A003.mp4", "A004.mp4"}) {
        std::filesystem::copy_file(media("long.mp4"), card.file(name));
        chosen += card.file(name) + "\n";
    }
    dialogs_->file_answers.push_back(chosen);
    QTest::mouseClick(ui_->browse_button, Qt::LeftButton);
    choose("", out_.path());
    choose_quality("archive");
    press_convert();
    ASSERT_TRUE(gui_wait::until([&] { return ui_->progress->text().contains("left"); }, JOB_LIMIT))
        << "no time left shown; the bar says " << ui_->progress->text().toStdString();
    EXPECT_TRUE(QString::fromStdString(status()).contains(
        QRegularExpression("^Converting A00[1-4].mp4... \\([1-4] of 4\\)$")))
        << status();
    const QString scale = window_->devicePixelRatioF() > 1 ? QStringLiteral("-2x") : QString();
    for (bool dark : {true, false}) {
        if (ui_->mode_switch->isChecked() != dark) QTest::mouseClick(ui_->mode_switch, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(window_->grab().save(QStringLiteral(VC_SCREENSHOT_DIR "/screenshot-batch-%1%2.png")
                                             .arg(dark ? "dark" : "light", scale)));
    }
    QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(status(), "Conversion cancelled.");
    // What was finished, and what was converted of the file stopped, under a name of its own.
    for (const auto& made : test_support::list_dir(out_.path()))
        EXPECT_TRUE(made.ends_with("_DR_compatible.mov") || made.ends_with("_DR_compatible_partial.mov"))
            << made;
}

TEST_F(JobsWindow, CancelStopsTheConversionAndItsFfmpeg) {
    std::string output = out_.file("long_DR_compatible.mov.part");  // what ffmpeg writes
    choose(media("long.mp4"), out_.path());
    choose_quality("archive");
    press_convert();
    ASSERT_TRUE(wait_for_encoding()) << "the encoding never showed progress";
    QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
    EXPECT_EQ(dialogs_->messages, QStringList{}) << "a box before the stop was done";
    EXPECT_TRUE(ui_->convert_button->isEnabled());
    EXPECT_FALSE(ui_->cancel_button->isEnabled());
    ASSERT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, PROMPT_END))
        << "the job did not end promptly";

    EXPECT_TRUE(test_support::processes_with_argument(output).empty()) << "ffmpeg is still running";
    EXPECT_EQ(status(), "Conversion cancelled.");
    // Said in the past tense, once it is so, with where the part converted is.
    EXPECT_EQ(dialogs_->messages,
              QStringList{"info|Cancel|Conversion cancelled.\nThe part converted so far is kept as " +
                          q(out_.file("long_DR_compatible_partial.mov")) + "."});
    expect_idle_at(0.0);
    EXPECT_EQ(test_support::list_dir(out_.path()),
              std::vector<std::string>{"long_DR_compatible_partial.mov"});
    auto seconds = utils::get_video_duration(out_.file("long_DR_compatible_partial.mov"));
    ASSERT_TRUE(seconds) << "ffmpeg did not finish the file it was writing";
    EXPECT_LT(*seconds, 20.0);
}

// Convert right after Cancel, before the cancelled batch's end has been shown: nothing the
// cancelled batch sends from then on (its end above all) reaches the window, which shows the new
// batch alone.
TEST_F(JobsWindow, AfterCancelANewConvertShowsOnlyItsOwnUpdates) {
    choose(media("long.mp4"), out_.path());
    choose_quality("archive");
    press_convert();
    ASSERT_TRUE(wait_for_encoding()) << "the encoding never showed progress";
    QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
    choose(media("small.mp4"), "");
    choose_quality("low");
    ASSERT_EQ(status(), "Cancellation requested...") << "the cancelled batch's end was shown already";
    QStringList statuses;
    record_statuses(statuses);
    press_convert();
    EXPECT_FALSE(ui_->convert_button->isEnabled());
    ASSERT_TRUE(wait_until_idle());

    // The new batch waits when the cancelled ffmpeg is still stopping as it starts.
    statuses.removeOne("Waiting for the previous job to stop...");
    EXPECT_EQ(statuses, (QStringList{"Starting...", "Converting small.mp4...", "Conversion successful!"}));
    // The cancelled batch's end is old news by then: no box of it.
    EXPECT_EQ(dialogs_->messages, QStringList{success_box(out_.file("small_DR_compatible.mov"))});
    expect_idle_at(1.0);
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"long_DR_compatible_partial.mov", "small_DR_compatible.mov"}));
}

TEST_F(JobsWindow, CancelStopsTheDownloadAndItsYtDlp) {
    test_support::HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}},
                                    std::chrono::milliseconds(20));
    std::string url = server.url("slow.mp4");
    choose("", out_.path());
    type_over(ui_->url_entry, q(url));
    press_convert();
    ASSERT_TRUE(gui_wait::until([&] { return server.body_requests() > 0; }, JOB_LIMIT));
    EXPECT_TRUE(ui_->progress->is_running());
    QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, PROMPT_END))
        << "the job did not end promptly";

    EXPECT_TRUE(test_support::processes_with_argument(url).empty()) << "yt-dlp is still running";
    EXPECT_EQ(status(), "Conversion cancelled.");
    EXPECT_EQ(dialogs_->messages, QStringList{"info|Cancel|Conversion cancelled."});
    expect_idle_at(0.0);
    EXPECT_EQ(ui_->progress->mode(), ProgressBar::Mode::determinate);
}

// An address typed with its scheme in capitals is an address all the same, handed to yt-dlp in
// lower case, as the command line hands it: yt-dlp's site extractors match the scheme in lower
// case only (the generic one a local server meets takes either, so the running yt-dlp's
// arguments show what it was given).
TEST_F(JobsWindow, AnAddressTypedWithItsSchemeInCapitalsReachesYtDlpInLowerCase) {
    test_support::HttpServer server({{"slow.mp4", std::string(2'000'000, 'v')}},
                                    std::chrono::milliseconds(20));
    const std::string url = server.url("slow.mp4");
    ASSERT_TRUE(url.starts_with("http://")) << url;
    const std::string typed = "HTTP://" + url.substr(7);
    choose("", out_.path());
    type_over(ui_->url_entry, q(typed));
    press_convert();
    ASSERT_TRUE(gui_wait::until([&] { return server.body_requests() > 0; }, JOB_LIMIT))
        << "the address never reached the server; the status says " << status();
    EXPECT_EQ(test_support::processes_with_argument(url).size(), 1u) << "no yt-dlp was given " << url;
    EXPECT_TRUE(test_support::processes_with_argument(typed).empty()) << "yt-dlp was given " << typed;
    EXPECT_EQ(gui_->state().address, q(typed)) << "the entry's text is the user's";
    QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
    ASSERT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, PROMPT_END));
}

// The program's window in a process of its own, ended in the middle of a job: see
// teardown_probe.cpp.
struct TeardownCase {
    std::string why;
    QString mode;
    int signal;     // sent by the test; 0 when the probe closes its window itself
    bool encoding;  // ended while ffmpeg encodes, rather than after the job failed
};

// True once the file ffmpeg writes has grown since the last look: it is encoding.
class GrowthWatch {
public:
    explicit GrowthWatch(std::filesystem::path file) : file_(std::move(file)) {}
    bool grew() {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_, error);
        if (error) return false;
        const bool growing = last_ > 0 && size > last_;
        last_ = size;
        return growing;
    }

private:
    std::filesystem::path file_;
    std::uintmax_t last_ = 0;
};

std::string folder_listing(const std::string& dir) {
    std::string names;
    for (const auto& name : test_support::list_dir(dir)) names += " " + name;
    return names.empty() ? " nothing" : names;
}

TEST(JobsTeardown, ClosingTheWindowDuringAJobEndsTheProgramCleanly) {
    const TeardownCase cases[] = {
        {"the window closed while ffmpeg encodes", "close-while-encoding", 0, true},
        {"SIGTERM while ffmpeg encodes", "wait-while-encoding", SIGTERM, true},
        {"SIGINT while ffmpeg encodes", "wait-while-encoding", SIGINT, true},
        {"SIGHUP while ffmpeg encodes", "wait-while-encoding", SIGHUP, true},
        {"the window closed from inside the error box", "close-from-error-box", 0, false},
        {"SIGTERM while the real error box is open", "wait-in-error-box", SIGTERM, false},
    };
    TempDir sources;
    const std::string not_a_video = sources.file("notes.mp4");
    test_support::write_file(not_a_video, "just text\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir work, out;
        const std::string output = out.file("long_DR_compatible.mov");
        const std::string part = output + ".part";
        QProcess probe;
        probe.start(VC_TEARDOWN_PROBE,
                    {c.mode, q(c.encoding ? media("long.mp4") : not_a_video), q(out.path()), q(work.path())});
        ASSERT_TRUE(gui_wait::until_started(probe, 10s)) << probe.errorString().toStdString();

        // The window goes when the probe closes it, or when the test signals once the job has
        // come as far as the case needs.
        QByteArray said;
        GrowthWatch encoding(part);
        auto cue_reached = [&] {
            if (c.signal != 0 && c.encoding) return encoding.grew();
            return said.contains(c.signal == 0 ? "closing\n" : "box error|Error\n");
        };
        const bool cued = gui_wait::until(
            [&] {
                said += probe.readAllStandardOutput();
                return cue_reached() || probe.state() == QProcess::NotRunning;
            },
            JOB_LIMIT);
        ASSERT_TRUE(cued && probe.state() == QProcess::Running)
            << "the job never got that far; the probe said: " << said.toStdString()
            << probe.readAllStandardError().toStdString();
        if (c.signal != 0) {
            ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), c.signal), 0);
        }
        const auto gone = std::chrono::steady_clock::now();
        const bool ended = gui_wait::until_ended(probe, 60s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
        if (!ended) {
            probe.kill();
            EXPECT_TRUE(gui_wait::until_ended(probe, 10s));
        }
        ASSERT_TRUE(ended) << "the program hung after its window went";

        said += probe.readAllStandardOutput();
        const std::string err = probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(probe.exitCode(), 0) << err;
        // A hang check, not a timing: the jobs' stop and a little for the rest of the ending.
        EXPECT_LT(took, std::chrono::duration<double>(PROMPT_END).count())
            << "the program lingered after its window went";
        std::printf("%s: ended %.2f s after the window went\n", c.why.c_str(), took);
        // No box once the window has gone: the only one is the failure's, which came before.
        EXPECT_EQ(said.count("box "), c.encoding ? 0 : 1) << said.toStdString();
        EXPECT_EQ(folder_listing(work.path()), " nothing") << "the job wrote in its working folder";
        if (!c.encoding) continue;

        // The stopped ffmpeg finished its file and ended before the program did.
        EXPECT_TRUE(test_support::processes_with_argument(part).empty() &&
                    test_support::processes_with_argument(output).empty())
            << "an ffmpeg outlived the program";
        // Tidied as Cancel tidies: the part converted so far is kept under a name of its own.
        const std::string listing = folder_listing(out.path());
        EXPECT_FALSE(std::filesystem::exists(output)) << "the folder holds:" << listing;
        EXPECT_FALSE(std::filesystem::exists(part)) << "the folder holds:" << listing;
        auto seconds = utils::get_video_duration(out.file("long_DR_compatible_partial.mov"));
        ASSERT_TRUE(seconds) << "no readable partial file; the folder holds:" << listing;
        EXPECT_LT(*seconds, 20.0) << "the encode ran to its end instead of stopping";
    }
}

}  // namespace

#include "jobs_window_test.moc"

namespace {

// A row of the batch's list as a screen reader reads it: name, facts and state, one a line.
QStringList row_lines(const QListWidget& list, int row) {
    const QListWidgetItem* item = list.item(row);
    return item ? item->text().split('\n') : QStringList();
}

QString row_state(const QListWidget& list, int row) { return row_lines(list, row).value(2); }

int row_named(const QListWidget& list, const QString& name) {
    for (int i = 0; i < list.count(); ++i)
        if (row_lines(list, i).value(0) == name) return i;
    return -1;
}

// As Space on the focused switch.
void flip(QWidget* toggle) {
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
}

// Picks the entry of the context menu that a right click on `row` opens.
void choose_from_row_menu(QListWidget& list, int row, const QString& entry) {
    list.setCurrentRow(row);
    QTimer::singleShot(0, [entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu opened";
        for (QAction* action : menu->actions())
            if (action->text() == entry) {
                action->trigger();
                menu->close();
                return;
            }
        menu->close();
        ADD_FAILURE() << "the menu has no " << entry.toStdString();
    });
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QContextMenuEvent press(QContextMenuEvent::Keyboard, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &press);
}

// A card: a folder with a subfolder, a clip converted before, a file that is no video and one
// left out before Convert. The list says each file's fate before, during and after the batch,
// the outputs keep the card's subfolders, and the end box names what went wrong.
TEST_F(JobsWindow, ABatchListsEachFileFromWaitingToItsEndAndConvertsTheFolderMirrored) {
    TempDir card;
    std::filesystem::create_directories(card.file("DCIM"));
    test_support::generate_media(
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-vf", "format=yuv420p10le",
         "-c:v", "libx265", "-x265-params",
         "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:log-level=error", "-color_primaries",
         "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", card.file("DCIM/hlg.mp4")});
    for (const char* name : {"a.mp4", "b.mp4", "extra.mp4"})
        std::filesystem::copy_file(test_support::sample_media("small.mp4"), card.file(name));
    test_support::write_file(card.file("notes.mp4"), "just text\n");
    ASSERT_TRUE(converter::convert(card.file("b.mp4"), out_.path()).succeeded);

    EXPECT_FALSE(ui_->queue_frame->isVisible()) << "no list before a batch";
    const int height_before = window_->height();
    dialogs_->directory_answers.push_back(q(card.path()));
    QTest::mouseClick(ui_->browse_folder_button, Qt::LeftButton);
    choose("", out_.path());
    QListWidget& list = *ui_->queue_list;
    ASSERT_TRUE(ui_->queue_frame->isVisible());
    EXPECT_GT(window_->height(), height_before) << "the window did not grow for the list";
    EXPECT_TRUE(window_->screen()->availableGeometry().contains(window_->frameGeometry()));
    ASSERT_EQ(list.count(), 5);
    // Sorted by path, as the command line's -r takes them.
    EXPECT_EQ(row_lines(list, 0).value(0), "hlg.mp4");
    const int a = row_named(list, "a.mp4"), b = row_named(list, "b.mp4");
    int notes = row_named(list, "notes.mp4");
    // Read on their own thread: each row's facts and picture, and the skip, before Convert.
    ASSERT_TRUE(gui_wait::until([&] { return row_lines(list, a).value(1).startsWith("320x240 · "); }, 30s))
        << row_lines(list, a).join(" | ").toStdString();
    EXPECT_FALSE(list.item(a)->icon().isNull()) << "no picture";
    ASSERT_TRUE(gui_wait::until([&] { return row_state(list, b).startsWith("skipped"); }, 30s))
        << row_state(list, b).toStdString();
    EXPECT_EQ(row_state(list, b), "skipped: converted before as b_DR_compatible.mov");
    EXPECT_TRUE(
        gui_wait::until([&] { return row_lines(list, notes).value(1).startsWith("Cannot read"); }, 30s));
    EXPECT_EQ(row_state(list, a), "waiting");

    // A screen reader reads each row whole: its name, facts and state.
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->text(QAccessible::Name), "Files to convert");
    QStringList read;
    for (int i = 0; i < rows->childCount(); ++i)
        if (rows->child(i)->role() == QAccessible::ListItem) read << rows->child(i)->text(QAccessible::Name);
    ASSERT_EQ(read.size(), list.count());
    EXPECT_TRUE(read[b].startsWith("b.mp4\n320x240 · ") &&
                read[b].endsWith("\nskipped: converted before as b_DR_compatible.mov"))
        << read[b].toStdString();

    // Delete takes a waiting file out of the batch.
    list.setCurrentRow(row_named(list, "extra.mp4"));
    QTest::keyClick(&list, Qt::Key_Delete);
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(row_named(list, "extra.mp4"), -1);
    notes = row_named(list, "notes.mp4");

    // Show Log at the end, on a desktop that cannot open it.
    dialogs_->ending_answer = FakeDialogs::Ending::show_log;
    dialogs_->desktop_opens = false;
    samples_.clear();
    press_convert();
    EXPECT_NE(QApplication::focusWidget(), ui_->keep_hdr_switch) << "the focus jumped to Keep HDR";
    ASSERT_TRUE(wait_until_idle());
    EXPECT_NE(QApplication::focusWidget(), ui_->keep_hdr_switch) << "the focus jumped to Keep HDR";
    // One bar for the whole batch: it never goes back from one file to the next.
    std::vector<double> running;
    for (const auto& sample : samples_)
        if (sample.status.starts_with("Converting ")) running.push_back(sample.value);
    ASSERT_FALSE(running.empty());
    EXPECT_TRUE(std::is_sorted(running.begin(), running.end())) << "the bar went back between files";
    EXPECT_EQ(dialogs_->offers, QStringList{"Open Folder Show Log"});
    ASSERT_EQ(dialogs_->messages.size(), 2);
    EXPECT_TRUE(dialogs_->messages[1].startsWith("error|Error|Cannot open ") &&
                dialogs_->messages[1].endsWith(".log: this desktop has no program set to open it."))
        << dialogs_->messages[1].toStdString();
    dialogs_->desktop_opens = true;
    EXPECT_EQ(row_state(list, 0), "converted · tone-mapped to SDR · no sound");
    EXPECT_EQ(row_state(list, row_named(list, "a.mp4")), "converted");
    EXPECT_EQ(row_state(list, row_named(list, "b.mp4")), "skipped: converted before as b_DR_compatible.mov");
    EXPECT_TRUE(row_state(list, notes).startsWith("failed: it does not begin as an MP4"))
        << row_state(list, notes).toStdString();
    EXPECT_EQ(test_support::list_dir(out_.path()),
              (std::vector<std::string>{"DCIM", "a_DR_compatible.mov", "b_DR_compatible.mov"}));
    EXPECT_EQ(test_support::list_dir(out_.file("DCIM")), std::vector<std::string>{"hlg_DR_compatible.mov"});
    EXPECT_TRUE(dialogs_->messages[0].contains("\nnotes.mp4 (not a video)"))
        << dialogs_->messages[0].toStdString();

    // A click on the failed row opens its log.
    dialogs_->opened.clear();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(notes)).center());
    ASSERT_EQ(dialogs_->opened.size(), 1);
    EXPECT_TRUE(dialogs_->opened[0].startsWith("file://") && dialogs_->opened[0].endsWith(".log"))
        << dialogs_->opened[0].toStdString();

    // What this batch converted counts as converted before for the next; the switch and the
    // row's action each convert again, under a name of their own.
    flip(ui_->convert_again_switch);
    ASSERT_TRUE(gui_wait::until(
        [&] { return row_state(list, row_named(list, "a.mp4")) == "waiting (to be converted again)"; }, 30s))
        << row_state(list, row_named(list, "a.mp4")).toStdString();
    flip(ui_->convert_again_switch);
    EXPECT_EQ(row_state(list, row_named(list, "a.mp4")), "converted");
    choose_from_row_menu(list, row_named(list, "b.mp4"), "Convert again");
    EXPECT_EQ(row_state(list, row_named(list, "b.mp4")), "waiting (to be converted again)");
    dialogs_->messages.clear();
    press_convert();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(row_state(list, row_named(list, "b.mp4")), "converted");
    EXPECT_EQ(row_state(list, row_named(list, "a.mp4")), "skipped: converted before as a_DR_compatible.mov");
    const std::vector<std::string> made{"DCIM", "a_DR_compatible.mov", "b_DR_compatible.mov",
                                        "b_DR_compatible_1.mov"};
    EXPECT_EQ(test_support::list_dir(out_.path()), made);

    // The row's request went with that batch: the next Convert skips b.mp4 again.
    press_convert();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(row_state(list, row_named(list, "b.mp4")).startsWith("skipped: converted before as b_DR"))
        << row_state(list, row_named(list, "b.mp4")).toStdString();
    EXPECT_EQ(test_support::list_dir(out_.path()), made);
}

}  // namespace

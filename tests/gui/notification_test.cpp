// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notification at the end of a job, on the private session bus that ctest starts for
// the window tests with dbus-run-session; a stand-in notification service takes the calls.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QMutex>
#include <QPushButton>
#include <QTest>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "jobs/job_log.h"
#include "printers.h"
#include "qt_text.h"
#include "support.h"
#include "wait.h"

using test_support::TempDir;
using namespace std::chrono_literals;

namespace {

using gui_wait::JOB_LIMIT;
const QString SERVICE = "org.freedesktop.Notifications";
const QString PATH = "/org/freedesktop/Notifications";

struct NotifyCall {
    QString app_name;
    uint replaces_id;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout;
};

// The desktop's notification service as far as Notify goes, on a connection of its own.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    FakeNotificationService()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-service")) {
        registered_ =
            bus_.registerObject(PATH, this, QDBusConnection::ExportAllSlots) && bus_.registerService(SERVICE);
    }
    ~FakeNotificationService() override {
        bus_.unregisterService(SERVICE);
        bus_.unregisterObject(PATH);
        QDBusConnection::disconnectFromBus("fake-service");
    }
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    bool registered() const { return registered_; }
    std::vector<NotifyCall> calls;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expire_timeout) {
        calls.push_back({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {"body"}; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

// Messages from one connection arrive in the order they were sent: once the service has answered
// this call on the window's connection, it has taken every Notify the window sent before.
bool service_has_taken_everything_sent() {
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "GetCapabilities"));
    return gui_wait::until([&] { return call.isFinished(); }, 30s) && !call.isError();
}

std::string without_error_prefix(const std::string& status) {
    const std::string prefix = "Error: ";
    return status.starts_with(prefix) ? status.substr(prefix.size()) : "<no error>: " + status;
}

// A failure's description: "Conversion failed. Check <log> for details.", with the job's own log
// in the logs folder.
::testing::AssertionResult names_a_job_log(const std::string& text) {
    const std::string head = "Conversion failed. Check ";
    const std::string tail = " for details.";
    if (!text.starts_with(head) || !text.ends_with(tail))
        return ::testing::AssertionFailure() << "not a conversion failure: " << text;
    const std::filesystem::path log = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (log.parent_path() != job_log::logs_folder())
        return ::testing::AssertionFailure() << log << " is not in " << job_log::logs_folder();
    if (!std::filesystem::is_regular_file(log))
        return ::testing::AssertionFailure() << log << " is not there";
    return ::testing::AssertionSuccess();
}

// Every message Qt prints while it is installed.
class MessageLog {
public:
    MessageLog() { previous_ = qInstallMessageHandler(&MessageLog::take); }
    ~MessageLog() { qInstallMessageHandler(previous_); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    static QStringList lines() {
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    static void take(QtMsgType, const QMessageLogContext&, const QString& text) {
        QMutexLocker lock(&mutex_);
        lines_ << text;
    }
    static inline QMutex mutex_;
    static inline QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// What a dock hears of the program's entry: each Update signal's progress, or nothing where
// the signal takes the bar away.
class LauncherEntryListener : public QObject {
    Q_OBJECT

public:
    LauncherEntryListener() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock")) {
        listening_ = bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                                  SLOT(Update(QString, QVariantMap)));
    }
    ~LauncherEntryListener() override { QDBusConnection::disconnectFromBus("dock"); }
    LauncherEntryListener(const LauncherEntryListener&) = delete;
    LauncherEntryListener& operator=(const LauncherEntryListener&) = delete;

    bool listening() const { return listening_; }
    QStringList entries;                      // the application address of each signal
    std::vector<std::optional<double>> bars;  // its progress while visible, or nothing

public slots:
    void Update(const QString& entry, const QVariantMap& properties) {
        entries << entry;
        if (properties.value("progress-visible").toBool())
            bars.push_back(properties.value("progress").toDouble());
        else
            bars.push_back(std::nullopt);
    }

private:
    QDBusConnection bus_;
    bool listening_ = false;
};

enum class Ending { success, failure, cancel };

class Notifications : public ::testing::Test {
protected:
    Notifications() {
        auto fake = std::make_unique<FakeDialogs>();
        dialogs_ = fake.get();
        window_ = std::make_unique<QWidget>();
        gui_ = std::make_unique<gui::VideoConverterGUI>(window_.get(), std::move(fake));
        ui_.emplace(*window_);
        window_->show();
        other_.setWindowTitle("another program");
        other_.resize(200, 100);
    }
    ~Notifications() override {
        if (gui_->jobs_running()) {
            gui_->stop_jobs();
            EXPECT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, 30s));
        }
    }

    // The window, or another one, takes the keyboard.
    bool make_active(bool window) {
        QWidget* target = window ? window_.get() : &other_;
        target->show();
        target->activateWindow();
        return gui_wait::until([&] { return target->isActiveWindow(); }, 5s) &&
               window_->isActiveWindow() == window;
    }

    // Runs one job to its end as `ending` says; false when it did not end.
    bool run_job(Ending ending) {
        const std::string input = ending == Ending::failure  ? out_.file("gone.mp4")
                                  : ending == Ending::cancel ? test_support::sample_media("long.mp4")
                                                             : test_support::sample_media("small.mp4");
        if (!gui_->set_input_files({input})) return false;
        gui_->set_output_dir(q(out_.path()));
        if (!gui_test::choose(ui_->quality_menu, ending == Ending::cancel ? "archive" : "low")) return false;
        QTest::mouseClick(ui_->convert_button, Qt::LeftButton);
        if (ending == Ending::cancel) {
            if (!gui_wait::until([&] { return ui_->progress->value() > 0; }, JOB_LIMIT)) return false;
            QTest::mouseClick(ui_->cancel_button, Qt::LeftButton);
        }
        return gui_wait::until([&] { return !gui_->jobs_running(); }, JOB_LIMIT);
    }

    std::string status() const { return ui_->status_var->get().toStdString(); }

    // With no service to take it, the notification goes nowhere: each job ends as ever with its
    // box, and nothing about it reaches the console.
    void expect_quiet_ends() {
        ASSERT_TRUE(make_active(false));
        MessageLog log;
        for (Ending ending : {Ending::success, Ending::failure}) {
            ASSERT_TRUE(run_job(ending)) << "the job did not end";
            if (ending == Ending::success) {
                EXPECT_EQ(status(), "Conversion successful!");
            } else {
                EXPECT_TRUE(names_a_job_log(without_error_prefix(status())));
            }
        }
        EXPECT_EQ(dialogs_->messages.size(), 2);
        for (const QString& line : MessageLog::lines())
            EXPECT_FALSE(line.contains("DBus", Qt::CaseInsensitive) ||
                         line.contains("D-Bus", Qt::CaseInsensitive) ||
                         line.contains("Notif", Qt::CaseInsensitive))
                << line.toStdString();
    }

    TempDir out_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<gui::VideoConverterGUI> gui_;
    std::optional<gui_test::Controls> ui_;
    QWidget other_;
};

struct NotifyCase {
    const char* name;
    Ending ending;
    bool window_active;
    const char* summary;     // of the one notification, or null for none
    const char* body_start;  // or null for a failure's description, which names the job's log
};

void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyWhenJobEnds : public Notifications, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyWhenJobEnds, OnlyWhileTheUserLooksElsewhereAndOnlyOnce) {
    const NotifyCase& c = GetParam();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    FakeNotificationService service;
    ASSERT_TRUE(service.registered()) << "another notification service holds the name";
    ASSERT_TRUE(make_active(c.window_active));

    ASSERT_TRUE(run_job(c.ending));
    ASSERT_TRUE(service_has_taken_everything_sent());
    if (c.summary == nullptr) {
        EXPECT_TRUE(service.calls.empty()) << "notified: " << service.calls[0].summary.toStdString();
        return;
    }
    ASSERT_EQ(service.calls.size(), 1u);
    const NotifyCall& call = service.calls[0];
    EXPECT_EQ(call.summary, c.summary);
    if (c.body_start != nullptr) {
        EXPECT_TRUE(call.body.startsWith(c.body_start)) << call.body.toStdString();
    } else {
        EXPECT_TRUE(names_a_job_log(call.body.toStdString()));
    }
    EXPECT_EQ(call.app_name, "Video Converter");
    EXPECT_EQ(call.app_icon, "video-converter");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_TRUE(call.hints.isEmpty());
    EXPECT_EQ(call.expire_timeout, -1);
    // The box still comes, after the notification.
    EXPECT_EQ(dialogs_->messages.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, NotifyWhenJobEnds,
    ::testing::Values(NotifyCase{"success_elsewhere", Ending::success, false, "Conversion finished",
                                 "Saved in /"},
                      NotifyCase{"failure_elsewhere", Ending::failure, false, "Conversion failed", nullptr},
                      NotifyCase{"success_in_the_window", Ending::success, true, nullptr, ""},
                      NotifyCase{"failure_in_the_window", Ending::failure, true, nullptr, ""},
                      NotifyCase{"cancelled_elsewhere", Ending::cancel, false, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Notifications, NoServiceOnTheBusIsNoError) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    expect_quiet_ends();
}

// Has a ctest entry of its own with no session bus; the copy on the private bus skips itself.
TEST_F(Notifications, NoSessionBusIsNoError) {
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus is there";
    expect_quiet_ends();
}

// A batch's bar on the taskbar: it rises with the batch, never back, and goes at its end.
TEST_F(Notifications, TheTaskbarEntryShowsTheBatchsBarWhileItRuns) {
    LauncherEntryListener dock;
    ASSERT_TRUE(dock.listening());
    const QString desktop_file = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName("io.example.Converter");
    ASSERT_TRUE(gui_->set_input_files(
        {test_support::sample_media("long.mp4"), test_support::sample_media("small.mp4")}));
    gui_->set_output_dir(q(out_.path()));
    QTest::mouseClick(ui_->convert_button, Qt::LeftButton);
    ASSERT_TRUE(gui_wait::until([&] { return !gui_->jobs_running(); }, JOB_LIMIT));
    ASSERT_TRUE(gui_wait::until([&] { return !dock.bars.empty() && !dock.bars.back(); }, 10s))
        << "the bar was not taken away";
    QGuiApplication::setDesktopFileName(desktop_file);

    EXPECT_EQ(dock.entries.count("application://io.example.Converter.desktop"), dock.entries.size());
    std::vector<double> shown;
    for (const auto& bar : dock.bars)
        if (bar) shown.push_back(*bar);
    ASSERT_GE(shown.size(), 3u) << "too few steps of the bar";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GT(shown.back(), 0.5);
    EXPECT_EQ(std::count(dock.bars.begin(), dock.bars.end(), std::nullopt), 1) << "taken away more than once";
}

}  // namespace

#include "notification_test.moc"

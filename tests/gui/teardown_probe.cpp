// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window in a process of its own, ended in the middle of a job for the teardown
// test:
//   teardown_probe MODE INPUT OUTPUT_DIR WORKING_DIR
// with MODE one of
//   close-while-encoding  closes the window once the bar shows the encoding;
//   close-from-error-box  closes the window from inside the error box of a failed job;
//   wait-while-encoding   converts and waits for the test's signal;
//   wait-in-error-box     shows the real error box of a failed job and waits for the test's
//                         signal.
// The error modes need an INPUT that fails. The job runs from WORKING_DIR. Standard output gets
// "box KIND|TITLE" for each box the job asks for and "closing" just before the probe closes
// its window. It sets up and ends the way the program does.
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "base/termination_signals.h"
#include "gui/dialogs.h"
#include "gui/gui.h"
#include "gui/widgets.h"

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void close_window(QWidget* window) {
    say(QStringLiteral("closing"));
    window->close();
}

enum class OnBox { dismiss, close_window, show };

class ProbeDialogs : public gui::QtDialogs {
public:
    ProbeDialogs(QWidget* window, OnBox on_box) : QtDialogs(window), window_(window), on_box_(on_box) {}
    void show_info(const QString& title, const QString& message) override {
        if (asked("info", title)) QtDialogs::show_info(title, message);
    }
    void show_error(const QString& title, const QString& message) override {
        if (asked("error", title)) QtDialogs::show_error(title, message);
    }
    Ending show_ending(bool success, const QString& title, const QString& message, bool offer_folder,
                       bool offer_log) override {
        if (!asked(success ? "success" : "error", title)) return Ending::close;
        return QtDialogs::show_ending(success, title, message, offer_folder, offer_log);
    }
    bool open_url(const QString&) override { return true; }

private:
    // True when the real box is to be shown.
    bool asked(const char* kind, const QString& title) {
        say(QStringLiteral("box %1|%2").arg(QLatin1String(kind), title));
        if (on_box_ == OnBox::close_window) close_window(window_);
        return on_box_ == OnBox::show;
    }

    QWidget* window_;
    OnBox on_box_;
};

struct Mode {
    const char* name;
    OnBox on_box;
    bool closes_while_encoding;
};

const Mode MODES[] = {
    {"close-while-encoding", OnBox::dismiss, true},
    {"close-from-error-box", OnBox::close_window, false},
    {"wait-while-encoding", OnBox::dismiss, false},
    {"wait-in-error-box", OnBox::show, false},
};

}  // namespace

int main(int argc, char** argv) {
    const Mode* mode = nullptr;
    for (const auto& m : MODES)
        if (argc == 5 && QLatin1String(argv[1]) == QLatin1String(m.name)) mode = &m;
    if (mode == nullptr) {
        std::fprintf(stderr, "usage: teardown_probe MODE INPUT OUTPUT_DIR WORKING_DIR\n");
        return 2;
    }
    if (::chdir(argv[4]) != 0) return 2;
    qputenv("QT_QPA_PLATFORM", "xcb");
    termination_signals::block();
    QApplication app(argc, argv);
    QWidget window;
    gui::VideoConverterGUI gui(&window, std::make_unique<ProbeDialogs>(&window, mode->on_box));
    gui::close_on_termination_signals(&window);
    window.show();
    if (!gui.set_input_files({argv[2]})) return 2;
    gui.set_output_dir(QString::fromLocal8Bit(argv[3]));
    // Slow enough to be caught in the middle: the last level, picked as a user picks it.
    auto* quality = window.findChild<QComboBox*>(QStringLiteral("quality_menu"));
    auto* convert = window.findChild<QPushButton*>(QStringLiteral("convert_button"));
    auto* bar = window.findChild<gui::ProgressBar*>(QStringLiteral("progress"));
    if (quality == nullptr || convert == nullptr || bar == nullptr) return 2;
    QTest::keyClick(quality, Qt::Key_End);
    QTimer::singleShot(0, convert, &QPushButton::click);

    QTimer watch;
    if (mode->closes_while_encoding) {
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (bar->value() > 0 && window.isVisible()) close_window(&window);
        });
        watch.start(10);
    }
    return gui::run_until_closed(gui);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The window a bench drives, shown: its settings and its jobs' logs in the bench's own folder,
// so that it starts from the window's defaults whatever the user's window remembers, and
// dialogs that never wait for anyone.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "gui/gui.h"
#include "silent_dialogs.h"

namespace bench {

class BenchWindow {
public:
    BenchWindow(int& argc, char** argv, const std::filesystem::path& dir)
        : homes_(dir), app_(argc, argv), gui_(&window_, std::make_unique<SilentDialogs>()) {
        window_.show();
    }

    gui::VideoConverterGUI& gui() { return gui_; }
    QWidget& window() { return window_; }

private:
    // Before the application, which reads them.
    struct Homes {
        explicit Homes(const std::filesystem::path& dir) {
            qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
            qputenv("XDG_STATE_HOME", QByteArray::fromStdString((dir / "state").string()));
        }
    };
    Homes homes_;
    QApplication app_;
    QWidget window_;
    gui::VideoConverterGUI gui_;
};

// Runs the event loop as the program's own does, asleep until an event comes, until `done`
// holds (asked every 5 ms) or `limit` passes; whether it holds. QTest's waits sleep 10 ms
// between turns of the loop, which a measure of the loop's gaps would count as the window's.
inline bool run_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The event loop for `time`, as the program's own runs it.
inline void run_events_for(std::chrono::milliseconds time) {
    run_events_until([] { return false; }, time);
}

}  // namespace bench

// SPDX-License-Identifier: GPL-3.0-or-later
// The window a bench drives, shown: its settings and its jobs' logs in the bench's own folder,
// so that it starts from the window's defaults whatever the user's window remembers, and
// dialogs that never wait for anyone.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QWidget>
#include <filesystem>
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

}  // namespace bench

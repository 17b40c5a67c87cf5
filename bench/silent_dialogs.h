// SPDX-License-Identifier: GPL-3.0-or-later
// The window's dialogs for a bench: nothing asks, and an error box ends the bench with its text.
#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gui/dialogs.h"

namespace bench {

class SilentDialogs : public gui::Dialogs {
public:
    std::vector<std::filesystem::path> choose_files() override { return {}; }
    QString choose_directory() override { return {}; }
    void show_info(const QString&, const QString&) override {}
    Ending show_ending(bool success, const QString& title, const QString& message, bool, bool) override {
        if (!success) show_error(title, message);
        return Ending::close;
    }
    void show_error(const QString&, const QString& message) override {
        std::fprintf(stderr, "the window showed an error: %s\n", message.toStdString().c_str());
        std::exit(1);
    }
    bool open_url(const QString&) override { return true; }
};

}  // namespace bench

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
    bool show_success(const QString&, const QString&) override { return false; }
    void show_error(const QString&, const QString& message) override {
        std::fprintf(stderr, "the window showed an error: %s\n", message.toStdString().c_str());
        std::exit(1);
    }
    void open_url(const QString&) override {}
};

}  // namespace bench

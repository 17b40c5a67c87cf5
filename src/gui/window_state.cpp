// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_state.h"

namespace gui {

const QStringList& cookie_browsers() {
    static const QStringList browsers = {"none",    "brave", "chrome", "chromium", "edge",
                                         "firefox", "opera", "safari", "vivaldi",  "whale"};
    return browsers;
}

std::vector<sources::Source> sources_to_convert(const WindowState& state) {
    if (!state.address.isEmpty()) return {sources::Source::address(state.address.toStdString())};
    std::vector<sources::Source> files;
    for (const QString& file : state.files) files.push_back(sources::Source::file(file.toStdString()));
    return files;
}

std::vector<std::filesystem::path> files_to_preview(const WindowState& state) {
    if (!state.address.isEmpty() || state.input != WindowState::Input::files) return {};
    std::vector<std::filesystem::path> files;
    for (const QString& file : state.files) files.emplace_back(file.toStdString());
    return files;
}

jobs::Settings job_settings(const WindowState& state, size_t count) {
    return {.output_dir = state.output_dir.toStdString(),
            .quality = state.quality,
            .keep_hdr = state.keep_hdr,
            .cookies_from_browser = state.cookies_from_browser.toStdString(),
            .skip_existing = count > 1};
}

}  // namespace gui

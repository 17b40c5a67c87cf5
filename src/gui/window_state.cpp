// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_state.h"

#include <QFile>

namespace gui {

const QStringList& cookie_browsers() {
    static const QStringList browsers = {"none",    "brave", "chrome", "chromium", "edge",
                                         "firefox", "opera", "safari", "vivaldi",  "whale"};
    return browsers;
}

bool is_batch(const WindowState& state) {
    return state.address.isEmpty() && state.input == WindowState::Input::files && state.files.size() > 1;
}

std::vector<sources::Source> sources_to_convert(const WindowState& state) {
    if (!state.address.isEmpty()) return {sources::Source::address(state.address.toStdString())};
    std::vector<sources::Source> files;
    for (const auto& file : state.files) {
        files.push_back(sources::Source::file(file.native()));
        if (auto found = state.subfolders.find(file); found != state.subfolders.end())
            files.back().subfolder = found->second;
    }
    return files;
}

std::vector<std::filesystem::path> files_to_preview(const WindowState& state) {
    if (!state.address.isEmpty() || state.input != WindowState::Input::files) return {};
    return state.files;
}

jobs::Settings job_settings(const WindowState& state, size_t count) {
    return {.output_dir = QFile::encodeName(state.output_dir).toStdString(),
            .quality = state.quality,
            .keep_hdr = state.keep_hdr,
            .cookies_from_browser = state.cookies_from_browser.toStdString(),
            .skip_existing = count > 1 && !state.convert_again,
            .convert_again = state.convert_again_files};
}

}  // namespace gui

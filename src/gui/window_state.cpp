// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_state.h"

#include <QFile>
#include <utility>

namespace gui {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const QStringList& cookie_browsers() {
    static const QStringList browsers = {"none",    "brave", "chrome", "chromium", "edge",
                                         "firefox", "opera", "safari", "vivaldi",  "whale"};
    return browsers;
}

namespace {

// The "Make" menu's choices, in its order.
const std::pair<media::Target, const char*> TARGET_CHOICES[] = {
    {media::Target::editing, "For editing (DNxHR .mov)"},
    {media::Target::sharing, "For sharing (MP4)"},
};

}  // namespace

const QStringList& target_choices() {
    static const QStringList choices = [] {
        QStringList list;
        for (const auto& [target, text] : TARGET_CHOICES) list << QString::fromUtf8(text);
        return list;
    }();
    return choices;
}

// A target missing from the table gives an empty string, while target_of falls back to the default
// target for unknown text.
QString target_choice(media::Target target) {
    for (const auto& [each, text] : TARGET_CHOICES)
        if (each == target) return QString::fromUtf8(text);
    return {};
}

media::Target target_of(const QString& choice) {
    for (const auto& [target, text] : TARGET_CHOICES)
        if (choice == QString::fromUtf8(text)) return target;
    return media::DEFAULT_TARGET;
}

const QStringList& size_choices() {
    static const QStringList choices = [] {
        QStringList list = {"as the source"};
        for (int height : media::offered_max_heights()) list << QStringLiteral("%1p").arg(height);
        return list;
    }();
    return choices;
}

QString size_choice(std::optional<int> max_height) {
    return max_height ? QStringLiteral("%1p").arg(*max_height) : size_choices().front();
}

// Compares with the offered labels instead of reading the number: if 720 is offered, "720p" gives
// 720, while "as the source" and a height not on offer give nothing.
std::optional<int> max_height_of(const QString& choice) {
    for (int height : media::offered_max_heights())
        if (choice == QStringLiteral("%1p").arg(height)) return height;
    return std::nullopt;
}

// A typed address rules a batch out even while several files stay chosen, since sources_to_convert
// then takes the address alone.
bool is_batch(const WindowState& state) {
    return state.address.isEmpty() && state.input == WindowState::Input::files && state.files.size() > 1;
}

std::vector<sources::Source> sources_to_convert(const WindowState& state) {
    if (!state.address.isEmpty()) return {sources::Source::address(state.address.toStdString())};
    std::vector<sources::Source> files;
    for (const auto& file : state.files) {
        files.push_back(sources::Source::file(file.native()));
        // Files without an entry, such as those chosen singly, keep whatever subfolder
        // Source::file has given them.
        if (auto found = state.subfolders.find(file); found != state.subfolders.end())
            files.back().subfolder = found->second;
    }
    return files;
}

std::vector<std::filesystem::path> files_to_preview(const WindowState& state) {
    if (!state.address.isEmpty() || state.input != WindowState::Input::files) return {};
    return state.files;
}

// skip_existing needs both more than one source and convert_again off: a count of 1 gives false
// whatever the flag, and 3 gives true until everything is to be converted again.
// convert_again_files is passed on in either case, naming single files to redo.
jobs::Settings job_settings(const WindowState& state, size_t count) {
    return {.output_dir = QFile::encodeName(state.output_dir).toStdString(),
            .quality = state.quality,
            .keep_hdr = state.keep_hdr,
            .cookies_from_browser = state.cookies_from_browser.toStdString(),
            .target = state.target,
            .max_height = state.max_height,
            .skip_existing = count > 1 && !state.convert_again,
            .convert_again = state.convert_again_files};
}

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
// What the user has chosen in the window, held once and typed: the controls show it and edit
// it, the settings file remembers part of it, and a batch is started from it alone.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "gui/source_preview.h"
#include "gui/theme.h"
#include "jobs/pipeline.h"
#include "media/quality.h"
#include "media/sources.h"
#include "media/target.h"

namespace gui {

struct WindowState {
    // What the file label stands for.
    enum class Input {
        nothing,
        files,    // `files`, chosen, dropped or given as arguments
        address,  // the address, taken by the last Convert; the files chosen before it went
    };
    Input input = Input::nothing;
    // Byte for byte, as file names are: Qt's strings lose any name that is not UTF-8. The files
    // in the order they are converted, a folder given standing for its videos; and this
    // program's own outputs found in the folders given, never converted.
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> left_out;
    // Of files found below a folder given: the subfolder, which their outputs keep.
    std::map<std::filesystem::path, std::filesystem::path> subfolders;
    QString address;     // the address entry's text, as typed
    QString output_dir;  // empty until one is chosen, as Qt's chooser or the settings give it
    media::Quality quality = media::DEFAULT_QUALITY;
    media::Target target = media::DEFAULT_TARGET;
    std::optional<int> max_height;  // a smaller copy; nothing keeps the source's size
    QString cookies_from_browser = QStringLiteral("none");
    bool keep_hdr = false;
    theme::Mode mode = theme::Mode::dark;
    // What the window shows of the files chosen, read on the preview's thread.
    preview::State preview;
    // Of a batch's files, each one's picture and facts as they are read.
    std::map<std::filesystem::path, preview::State> file_previews;
    // Of a batch's files, those an earlier run converted into the output folder with the same
    // settings, with that output; a batch skips them unless asked to convert them again.
    std::map<std::filesystem::path, std::filesystem::path> converted_before;
    bool convert_again = false;                           // every file converted before
    std::set<std::filesystem::path> convert_again_files;  // these ones only

    bool operator==(const WindowState&) const = default;
};

// The browsers whose cookies yt-dlp can read, "none" first.
const QStringList& cookie_browsers();

// The "Make" menu's choices, each with its target.
const QStringList& target_choices();
QString target_choice(media::Target target);
media::Target target_of(const QString& choice);
// The "Size" menu's choices: the source's size, then each smaller height offered.
const QStringList& size_choices();
QString size_choice(std::optional<int> max_height);
std::optional<int> max_height_of(const QString& choice);

// Several files are a batch, which the window lists.
bool is_batch(const WindowState& state);

// What a press of Convert converts: the address when one is typed, which wins, or else the files.
std::vector<sources::Source> sources_to_convert(const WindowState& state);

// The files the preview reads: those Convert would convert. An address has nothing to read
// until it is downloaded.
std::vector<std::filesystem::path> files_to_preview(const WindowState& state);

// The jobs' settings for a batch of `count` sources. A batch run again over the same folder
// converts only what is new; one file chosen on its own is converted again, as asked.
jobs::Settings job_settings(const WindowState& state, size_t count);

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the chosen source before anything is converted: one file's first
// picture and a line of its facts, or how many videos and how long they are together, or why a
// file cannot be read. The reading happens on a thread the reader owns, never on the GUI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "gui/leavable_thread.h"
#include "media/libav_reader.h"
#include "media/media_info.h"

namespace gui::preview {

struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct Reading {
    bool operator==(const Reading&) const = default;
};
// One file: its first picture, upright (null when the libraries cannot give one), and its facts.
struct Shown {
    QImage picture;
    QString facts;
    bool operator==(const Shown&) const = default;
};
// Several files: "12 videos · 8:31".
struct Summary {
    QString text;
    bool operator==(const Summary&) const = default;
};
struct CannotRead {
    QString why;
    bool operator==(const CannotRead&) const = default;
};
using State = std::variant<Nothing, Reading, Shown, Summary, CannotRead>;

// The line the window shows for a state; empty for nothing.
QString line_of(const State& state);

// "1920x1080 · 29.97 fps · 0:42 · 2 audio tracks · HDR (HLG)": the size as shown, upright; a
// part the file does not give is left out, and SDR has no HDR part.
std::string facts_line(const media::MediaInfo& info);

// "12 videos · 8:31", and how many of them could not be read when some could not.
std::string summary_line(size_t videos, double seconds, size_t unreadable);

// The picture as a viewer shows it: turned by its rotation.
QImage upright(const media::Picture& picture);

// Reads what the window shows on a thread of its own, the newest choice only: a newer choice
// stops the read of an older one, whose result is never shown. Results reach `show` on the
// thread that made the reader.
class Reader : public QObject {
public:
    using Show = std::function<void(State)>;
    // Each file of several, as it is read: its picture and facts, as one file's.
    using ShowFile = std::function<void(const std::filesystem::path&, State)>;
    explicit Reader(Show show, ShowFile show_file = {});
    // Stops the read in progress. A read inside FFmpeg's libraries cannot be stopped half-way:
    // the thread is then left to finish alone, and nothing of it reaches the reader again.
    ~Reader() override;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // One file gives its picture, fitted to `box` pixels once upright, and facts; several give
    // each file's, then a summary. None only stops the read of earlier ones.
    void read(std::vector<std::filesystem::path> files, QSize box);
    // Loads FFmpeg's libraries on the thread, so that the first choice does not wait for them.
    void load_libraries();

private:
    // What the thread uses, shared with it so that it may outlive the reader.
    struct Shared;
    void start_thread();
    static void run(Shared& shared, std::stop_token closing);
    // Hands a result to the reader on its own thread, unless it has gone.
    static void post(Shared& shared, std::function<void(Reader&)> show);

    Show show_;
    ShowFile show_file_;
    std::uint64_t latest_ = 0;  // the request whose result is shown; GUI thread only
    std::stop_source current_;  // stops the latest request's read
    std::shared_ptr<Shared> shared_;
    std::optional<LeavableThread> thread_;  // last: it ends, or is left, before the rest goes
};

}  // namespace gui::preview

// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the chosen source before anything is converted: one file's first
// picture and a line of its facts, or how many videos and how long they are together, or why a
// file cannot be read. The reading happens on a thread the reader owns, never on the GUI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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
    // Stops the read in progress and waits for the thread.
    ~Reader() override;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // One file gives its picture, fitted to `box` pixels once upright, and facts; several give
    // each file's, then a summary. None only stops the read of earlier ones.
    void read(std::vector<std::filesystem::path> files, QSize box);
    // Loads FFmpeg's libraries on the thread, so that the first choice does not wait for them.
    void load_libraries();

private:
    struct Request {
        std::uint64_t id = 0;
        std::vector<std::filesystem::path> files;
        QSize box;
        std::stop_token stop;
    };
    void start_thread();
    void run(std::stop_token closing);
    void post(std::uint64_t id, State state);
    void post_file(std::uint64_t id, std::filesystem::path file, State state);
    State read_several(const Request& request);

    Show show_;
    ShowFile show_file_;
    std::uint64_t latest_ = 0;  // the request whose result is shown; GUI thread only
    std::stop_source current_;  // stops the latest request's read
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Request> pending_;  // under mutex_
    bool load_wanted_ = false;        // under mutex_
    std::jthread thread_;             // last: it ends before the rest goes
};

}  // namespace gui::preview

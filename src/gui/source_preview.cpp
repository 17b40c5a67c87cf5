// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/source_preview.h"

#include <QMetaObject>
#include <QTransform>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "jobs/progress.h"
#include "media/frame_rate.h"
#include "media/media_reader.h"
#include "media/plan.h"

namespace gui::preview {

namespace {

namespace fs = std::filesystem;

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string counted(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The cause alone: the line already says which file cannot be read.
std::string cause_of(const media::Failure& failure, const fs::path& file) {
    std::string message = failure.message;
    for (const std::string& said : {std::string("Error: "), "Cannot read '" + file.string() + "': "})
        if (message.starts_with(said)) message.erase(0, said.size());
    return message;
}

// What the window shows of one file, and its length for a summary of several (nothing when
// unknown).
struct FileRead {
    State state;
    std::optional<double> seconds;
};

FileRead read_file(const fs::path& file, QSize box, std::stop_token stop) {
    auto picture = media::reader::first_picture(file, box.width(), box.height(), stop);
    if (stop.stop_requested()) return {Nothing{}, {}};
    // As the conversion reads it: ffprobe reads what the libraries cannot.
    const media::Probed probed = media::probe(file, stop);
    if (stop.stop_requested()) return {Nothing{}, {}};
    if (const auto* info = std::get_if<media::MediaInfo>(&probed.result)) {
        if (!info->main_video())
            return {CannotRead{q(plan::what_it_holds_instead(*info, file.filename().string())
                                     .value_or("it holds no video"))},
                    info->duration};
        const auto* shown = std::get_if<media::Picture>(&picture.result);
        return {Shown{shown ? upright(*shown) : QImage(), q(facts_line(*info))}, info->duration};
    }
    // The libraries say why in their own words; ffprobe's failure only when they are missing.
    const auto* failure = std::get_if<media::Failure>(&picture.result);
    if (!failure || failure->kind == media::FailureKind::missing_tool)
        failure = &std::get<media::Failure>(probed.result);
    return {CannotRead{q(cause_of(*failure, file))}, {}};
}

// The length alone, for a summary without a list.
std::optional<double> seconds_of(const fs::path& file, std::stop_token stop) {
    const media::Probed probed = media::probe_streams(file, stop);
    const auto* info = std::get_if<media::MediaInfo>(&probed.result);
    return info ? info->duration : std::nullopt;
}

// Each file as one is read, when `each` is given, else its length alone; then the summary,
// which adds up their lengths.
State read_several(const std::vector<fs::path>& files, QSize box, std::stop_token stop,
                   const std::function<void(const fs::path&, State)>& each) {
    double seconds = 0;
    size_t unreadable = 0;
    for (const auto& file : files) {
        std::optional<double> length;
        if (each) {
            FileRead read = read_file(file, box, stop);
            if (stop.stop_requested()) return Nothing{};
            each(file, std::move(read.state));
            length = read.seconds;
        } else {
            length = seconds_of(file, stop);
            if (stop.stop_requested()) return Nothing{};
        }
        if (length)
            seconds += *length;
        else
            ++unreadable;
    }
    return Summary{q(summary_line(files.size(), seconds, unreadable))};
}

}  // namespace

QString line_of(const State& state) {
    if (std::holds_alternative<Reading>(state)) return QStringLiteral("Reading…");
    if (const auto* shown = std::get_if<Shown>(&state)) return shown->facts;
    if (const auto* summary = std::get_if<Summary>(&state)) return summary->text;
    if (const auto* cannot = std::get_if<CannotRead>(&state))
        return QStringLiteral("Cannot read this file: ") + cannot->why;
    return {};
}

std::string facts_line(const media::MediaInfo& info) {
    std::vector<std::string> parts;
    const media::VideoStream* video = info.main_video();
    if (video && video->width && video->height) {
        const plan::Size size = plan::display_size(*video);
        parts.push_back(std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    if (auto rate = frame_rate::rate_of(info)) parts.push_back(frame_rate::frames_per_second(*rate) + " fps");
    if (info.duration) parts.push_back(progress::clock_text(*info.duration));
    parts.push_back(info.audio.empty() ? "no audio"
                                       : counted(info.audio.size(), "audio track", "audio tracks"));
    if (video) {
        const plan::Hdr hdr = plan::hdr_of(*video);
        if (hdr != plan::Hdr::none) parts.push_back("HDR (" + plan::hdr_name(hdr) + ")");
    }
    return progress::joined(parts);
}

std::string summary_line(size_t videos, double seconds, size_t unreadable) {
    std::vector<std::string> parts = {counted(videos, "video", "videos")};
    if (unreadable < videos) parts.push_back(progress::clock_text(seconds));
    if (unreadable > 0) parts.push_back(std::to_string(unreadable) + " cannot be read");
    return progress::joined(parts);
}

QImage upright(const media::Picture& picture) {
    const QImage stored(picture.rgb.data(), picture.width, picture.height, picture.width * 3,
                        QImage::Format_RGB888);
    // The rotation turns counter-clockwise, as the file's display matrix does; Qt's turns
    // clockwise on the screen.
    if (picture.rotation % 360 == 0) return stored.copy();
    return stored.transformed(QTransform().rotate(-picture.rotation));
}

// A request, and what the thread needs of the reader, are the thread's own: the reader may be
// gone by the time a read ends.
struct Reader::Shared {
    struct Request {
        std::uint64_t id = 0;
        std::vector<fs::path> files;
        QSize box;
        std::stop_token stop;
    };
    explicit Shared(Reader* owner, bool shows_each_file) : owner(owner), shows_each_file(shows_each_file) {}

    std::mutex mutex;
    std::condition_variable_any wake;
    std::optional<Request> pending;  // under mutex
    bool load_wanted = false;        // under mutex
    Reader* owner;                   // under mutex; none once the reader is going
    const bool shows_each_file;
};

Reader::Reader(Show show, ShowFile show_file)
    : show_(std::move(show)),
      show_file_(std::move(show_file)),
      shared_(std::make_shared<Shared>(this, static_cast<bool>(show_file_))) {}

Reader::~Reader() {
    current_.request_stop();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    // A result posted before is dropped with this object's events; past the thread's patience the
    // read is left to finish alone, and it posts nothing more.
    thread_.reset();
}

void Reader::read(std::vector<fs::path> files, QSize box) {
    current_.request_stop();
    current_ = std::stop_source();
    const std::uint64_t id = ++latest_;
    {
        std::lock_guard lock(shared_->mutex);
        if (files.empty()) {
            shared_->pending.reset();
            return;
        }
        shared_->pending = Shared::Request{id, std::move(files), box, current_.get_token()};
    }
    start_thread();
    shared_->wake.notify_one();
}

void Reader::load_libraries() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->load_wanted = true;
    }
    start_thread();
    shared_->wake.notify_one();
}

// Started on first use, so that a window that never reads pays nothing.
void Reader::start_thread() {
    if (!thread_) thread_.emplace([shared = shared_](std::stop_token closing) { run(*shared, closing); });
}

void Reader::run(Shared& shared, std::stop_token closing) {
    while (true) {
        std::optional<Shared::Request> request;
        bool load = false;
        {
            std::unique_lock lock(shared.mutex);
            if (!shared.wake.wait(lock, closing, [&shared] { return shared.pending || shared.load_wanted; }))
                return;
            std::swap(load, shared.load_wanted);
            std::swap(request, shared.pending);
        }
        if (load) media::reader::load();
        if (!request) continue;
        const std::uint64_t id = request->id;
        std::function<void(const fs::path&, State)> show_file;
        if (shared.shows_each_file)
            show_file = [&shared, id](const fs::path& file, State state) {
                post(shared, [id, file, state = std::move(state)](Reader& reader) {
                    if (id == reader.latest_) reader.show_file_(file, state);
                });
            };
        State state = request->files.size() == 1
                          ? read_file(request->files.front(), request->box, request->stop).state
                          : read_several(request->files, request->box, request->stop, show_file);
        if (request->stop.stop_requested()) continue;
        post(shared, [id, state = std::move(state)](Reader& reader) {
            // A newer choice was made since this read began.
            if (id == reader.latest_) reader.show_(state);
        });
    }
}

void Reader::post(Shared& shared, std::function<void(Reader&)> show) {
    // Posted under the lock, so that the reader cannot be going meanwhile; once it has gone, Qt
    // drops what was posted to it.
    std::lock_guard lock(shared.mutex);
    if (!shared.owner) return;
    Reader* reader = shared.owner;
    QMetaObject::invokeMethod(
        reader, [reader, show = std::move(show)] { show(*reader); }, Qt::QueuedConnection);
}

}  // namespace gui::preview

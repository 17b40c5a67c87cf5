// SPDX-License-Identifier: GPL-3.0-or-later
// From a file being chosen in the window to its first picture and facts being painted, on a
// 4-second 1080p H.264 clip; next to the same two reads by the core alone (first picture and
// probe) on the GUI's thread. Medians of alternating runs; the first choice after the window
// opened is given apart, since it is the one that would pay for loading FFmpeg's libraries.
// Needs an X display:  xvfb-run -a build/bench/preview_bench [runs]
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_window.h"
#include "conversion_bench.h"
#include "gui/gui.h"
#include "media/media_info.h"
#include "media/media_reader.h"
#include "media/tool_runner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ends its loop at the first paint of the picture once the picture and a line of facts are set.
class PaintedWatch : public QObject {
public:
    PaintedWatch(QLabel* picture, QLabel* line, QEventLoop& loop)
        : picture_(picture), line_(line), loop_(loop) {
        picture_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !picture_->pixmap().isNull() &&
            line_->text().contains(QStringLiteral(" fps")))
            loop_.quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* picture_;
    QLabel* line_;
    QEventLoop& loop_;
};

// Milliseconds from the choice to the paint.
double choose_and_wait(gui::VideoConverterGUI& gui, QWidget& window, const std::string& clip) {
    auto* picture = window.findChild<QLabel*>(QStringLiteral("preview_picture"));
    auto* line = window.findChild<QLabel*>(QStringLiteral("preview_line"));
    QEventLoop loop;
    PaintedWatch watch(picture, line, loop);
    QTimer::singleShot(20000, &loop, [&] {
        std::fprintf(stderr, "nothing shown in 20 s: '%s'\n", line->text().toStdString().c_str());
        std::exit(1);
    });
    const auto start = Clock::now();
    gui.set_input_files({clip});
    loop.exec();
    return 1000 * bench::seconds_since(start);
}

double bare_reads(const std::string& clip) {
    const auto start = Clock::now();
    auto picture = media::reader::first_picture(clip, 96, 54);
    auto probed = media::probe(clip);
    if (!std::holds_alternative<media::Picture>(picture.result) ||
        !std::holds_alternative<media::MediaInfo>(probed.result)) {
        std::fprintf(stderr, "the core cannot read %s\n", clip.c_str());
        std::exit(1);
    }
    return 1000 * bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    const fs::path dir = fs::temp_directory_path() / ("vc-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Two names, chosen in turn: choosing the file already chosen reads nothing.
    const std::string clips[] = {(dir / "a.mp4").string(), (dir / "b.mp4").string()};
    const auto made = tool_runner::run(
        {"ffmpeg", "-nostdin", "-loglevel", "error",
         "-f",     "lavfi",    "-i",        "testsrc2=size=1920x1080:rate=30000/1001:duration=4",
         "-f",     "lavfi",    "-i",        "sine=frequency=440:duration=4",
         "-c:v",   "libx264",  "-preset",   "veryfast",
         "-c:a",   "aac",      "-y",        clips[0]});
    if (!made.succeeded()) {
        std::fprintf(stderr, "ffmpeg could not make the clip: %s\n", made.stderr_text.c_str());
        return 1;
    }
    fs::copy_file(clips[0], clips[1]);

    bench::BenchWindow shown_window(argc, argv, dir);
    gui::VideoConverterGUI& gui = shown_window.gui();
    QWidget& window = shown_window.window();
    // As a person would: the window is seen a moment before a file is chosen.
    QTest::qWait(500);

    const double first = choose_and_wait(gui, window, clips[1]);
    std::vector<double> shown, bare;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bare_reads(clips[i % 2]));
        shown.push_back(choose_and_wait(gui, window, clips[i % 2]));
    }
    std::printf("runs: %d, 4 s of 1920x1080 H.264 at 29.97 with audio\n", runs);
    std::printf("first choice after the window opened:     %.1f ms\n", first);
    std::printf("core alone (first picture + probe):       median %.1f ms\n", bench::median(bare));
    std::printf("choice to picture and facts painted:      median %.1f ms (ratio %.2f)\n",
                bench::median(shown), bench::median(shown) / bench::median(bare));
    fs::remove_all(dir);
    return 0;
}

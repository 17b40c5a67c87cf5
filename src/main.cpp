// The entry: one window, the controller built on it, and the event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

#include "gui.h"

namespace {

// For the start-up benchmark: with VC_REPORT_FIRST_PAINT set, prints the monotonic clock once
// the window's first paint has been carried out.
class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // Report after the whole paint pass and its flush, not at its start.
            QTimer::singleShot(0, this, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-paint %lld.%09ld\n", static_cast<long long>(now.tv_sec),
                            now.tv_nsec);
                std::fflush(stdout);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("video-converter"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("video-converter")));

    QWidget window;
    if (qEnvironmentVariableIsSet("VC_REPORT_FIRST_PAINT")) {
        window.installEventFilter(new FirstPaintReporter(&window));
    }
    VideoConverterGUI gui(&window);
    window.show();
    return run_until_closed(gui);
}

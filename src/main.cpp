// The entry: one window, the controller built on it, and the event loop.
#include <QApplication>
#include <QIcon>
#include <QWidget>

#include "first_paint.h"
#include "gui.h"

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

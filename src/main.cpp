// The entry: one window, the controller built on it, and the event loop, which a logout or
// Ctrl+C ends as a close of the window does.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QWidget>
#include <cstring>

#include "first_paint.h"
#include "gui.h"

namespace {

void describe(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("video-converter"));
    app.setApplicationVersion(QStringLiteral(VC_VERSION));
}

// Ends the program after --help or --version; an unknown option ends it with a message.
void process_arguments(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns a video file or an online video into a DNxHR QuickTime file for editing."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
}

// These answer on the terminal, so they must not need a display.
bool asks_for_text_only(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (asks_for_text_only(argc, argv)) {
        QCoreApplication app(argc, argv);
        describe(app);
        process_arguments(app);
        return 0;
    }
    // Before Qt starts any thread, so none of them takes these signals the default way.
    block_termination_signals();
    QApplication app(argc, argv);
    describe(app);
    process_arguments(app);
    // A Wayland desktop finds the window's entry, and its icon, by this name (an X11 one by the
    // window's class, which is the program's name).
    QApplication::setDesktopFileName(QStringLiteral(VC_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VC_APP_ID)));

    QWidget window;
    if (qEnvironmentVariableIsSet("VC_REPORT_FIRST_PAINT")) {
        window.installEventFilter(new FirstPaintReporter(&window));
    }
    VideoConverterGUI gui(&window);
    close_on_termination_signals(&window);
    window.show();
    return run_until_closed(gui);
}

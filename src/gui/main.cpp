// SPDX-License-Identifier: GPL-3.0-or-later
// The entry: one window, the controller built on it, and the event loop, which a logout or
// Ctrl+C ends as a close of the window does.
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <optional>
#include <thread>

#include "base/standard_streams.h"
#include "base/termination_signals.h"
#include "gui/first_paint.h"
#include "gui/gui.h"

namespace {

void describe(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("video-converter"));
    app.setApplicationVersion(QStringLiteral(VC_VERSION));
}

// Ends the program after --help or --version; an unknown option ends it with a message. Gives
// the files, folders and addresses to start with.
QStringList process_arguments(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns a video file or an online video into a DNxHR QuickTime file for editing."));
    parser.addHelpOption();
    // -V as the command line has it; -v as Qt programs have it.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Video files, folders or an address to convert, set as the "
                                                "input as a drop sets it; nothing starts by itself."),
                                 QStringLiteral("[SOURCE...]"));
    parser.process(app);
    if (parser.isSet(version)) parser.showVersion();
    return parser.positionalArguments();
}

// These answer on the terminal, so they must not need a display.
bool asks_for_text_only(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "-V", "--version"})
            if (std::strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    base::open_null_on_closed_standard_streams();
    if (asks_for_text_only(argc, argv)) {
        QCoreApplication app(argc, argv);
        describe(app);
        process_arguments(app);
        return 0;
    }
    // Before Qt starts any thread, so none of them takes these signals the default way.
    termination_signals::block();
    // Until the window watches them, a termination signal ends the program at once: start-up can
    // be held up (a display that is slow to answer, a file that does not finish reading) and
    // nothing has been done yet that would need an orderly end.
    std::optional<termination_signals::Watch> start_up_signals(std::in_place, [](int) { ::_exit(0); });
    // Fontconfig reads its configuration while Qt connects to the display; Qt then finds it
    // loaded, the same for every font.
    std::thread font_warmup([] { FcInit(); });
    QApplication app(argc, argv);
    font_warmup.join();
    describe(app);
    const QStringList sources = process_arguments(app);
    // A Wayland desktop finds the window's entry, and its icon, by this name (an X11 one by the
    // window's class, which is the program's name).
    QApplication::setDesktopFileName(QStringLiteral(VC_APP_ID));

    QWidget window;
    // The report first, so that it is not held up by the icon: looking the icon up reads the
    // whole icon theme's index, which the first picture does not need.
    if (qEnvironmentVariableIsSet("VC_REPORT_FIRST_PAINT")) gui::report_first_paint(&window);
    gui::AfterFirstPaint::run(
        &window, [] { QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VC_APP_ID))); });
    gui::VideoConverterGUI gui(&window);
    gui::close_on_termination_signals(&window);
    window.show();
    if (!sources.isEmpty()) gui.take_arguments(sources);
    // A signal from now on closes the window; one that came meanwhile is read by either watch.
    start_up_signals.reset();
    return gui::run_until_closed(gui);
}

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
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/standard_streams.h"
#include "base/termination_signals.h"
#include "gui/first_paint.h"
#include "gui/gui.h"
#include "gui/leavable_thread.h"

namespace {

void describe(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("video-converter"));
    app.setApplicationVersion(QStringLiteral(VC_VERSION));
}

// Ends the program after --help or --version; an unknown option ends it with a message. Gives
// the files, folders and addresses to start with, byte for byte: Qt reads the arguments as
// UTF-8, which loses a file name that is not. Parsed again with each byte read as one Latin-1
// character, they come back whole; the options, ASCII all, parse the same.
std::vector<std::string> process_arguments(QCoreApplication& app, int argc, char** argv) {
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
    QStringList bytes;
    for (int i = 0; i < argc; ++i) bytes << QString::fromLatin1(argv[i]);
    parser.parse(bytes);
    std::vector<std::string> sources;
    for (const QString& source : parser.positionalArguments())
        sources.push_back(source.toLatin1().toStdString());
    return sources;
}

// These answer on the terminal, so they must not need a display.
bool asks_for_text_only(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "-V", "--version"})
            if (std::strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

// The window from start to close, and its orderly end: the settings are saved by then.
int run_window(int argc, char** argv) {
    // Before Qt starts any thread, so none of them takes these signals the default way.
    termination_signals::block();
    // Until the window watches them, a termination signal ends the program at once: start-up can
    // be held up (a display that is slow to answer, a file that does not finish reading) and
    // nothing has been done yet that would need an orderly end.
    std::optional<termination_signals::Watch> start_up_signals(std::in_place, [](int) { ::_exit(0); });
    // Fontconfig reads its configuration while Qt connects to the display; Qt then finds it
    // loaded, the same for every font.
    std::thread font_warmup([] { FcInit(); });
    // Takes out the arguments that are Qt's own (-style, -platform...), as argc tells.
    QApplication app(argc, argv);
    font_warmup.join();
    describe(app);
    const std::vector<std::string> sources = process_arguments(app, argc, argv);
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
    window.show();
    // Before the window watches the signals: what the arguments leave out is said in a box, whose
    // loop would outlive a close of the window, and that holds start-up up as well.
    if (!sources.empty()) gui.take_arguments(sources);
    gui::close_on_termination_signals(&window);
    // A signal from now on closes the window; one that came meanwhile is read by either watch.
    start_up_signals.reset();
    return gui::run_until_closed(gui);
}

}  // namespace

int main(int argc, char** argv) {
    base::open_null_on_closed_standard_streams();
    if (asks_for_text_only(argc, argv)) {
        QCoreApplication app(argc, argv);
        describe(app);
        process_arguments(app, argc, argv);
        return 0;
    }
    const int status = run_window(argc, argv);
    // A read left running inside FFmpeg's libraries would have the static objects of Qt and the
    // libraries destroyed under it; all that needed an orderly end has had it.
    if (gui::threads_left_running()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

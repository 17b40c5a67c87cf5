// SPDX-License-Identifier: GPL-3.0-or-later
// The entry: one window, the controller built on it, and the event loop, which a logout or
// Ctrl+C ends as a close of the window does.
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/standard_streams.h"
#include "base/unique_fd.h"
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

// Until the event loop watches them, a termination signal ends the program at once: start-up can
// be held up (a display that is slow to answer, a file that does not finish reading) and nothing
// has been done yet that would need an orderly end.
class StartUpSignalWatch {
public:
    StartUpSignalWatch() {
        sigset_t watched;
        sigemptyset(&watched);
        for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, number);
        signals_ = base::UniqueFd(::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC));
        done_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (!signals_.valid() || !done_.valid())
            throw std::system_error(errno, std::generic_category(), "cannot watch the termination signals");
        watcher_ = std::thread([this] { watch(); });
    }
    ~StartUpSignalWatch() { stop(); }
    StartUpSignalWatch(const StartUpSignalWatch&) = delete;
    StartUpSignalWatch& operator=(const StartUpSignalWatch&) = delete;

    // A signal that comes later stays pending for the event loop's own watch.
    void stop() {
        if (!watcher_.joinable()) return;
        const std::uint64_t one = 1;
        while (::write(done_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }

private:
    void watch() const {
        pollfd watched[] = {{done_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) continue;  // EINTR only, with valid descriptors
            if (watched[0].revents != 0) return;
            if (watched[1].revents != 0) ::_exit(0);
        }
    }

    base::UniqueFd signals_;
    base::UniqueFd done_;
    std::thread watcher_;
};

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
    block_termination_signals();
    StartUpSignalWatch start_up_signals;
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
    if (qEnvironmentVariableIsSet("VC_REPORT_FIRST_PAINT")) report_first_paint(&window);
    AfterFirstPaint::run(&window,
                         [] { QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VC_APP_ID))); });
    VideoConverterGUI gui(&window);
    close_on_termination_signals(&window);
    window.show();
    if (!sources.isEmpty()) gui.take_arguments(sources);
    start_up_signals.stop();
    return run_until_closed(gui);
}

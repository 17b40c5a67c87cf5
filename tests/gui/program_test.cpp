// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself: started with no arguments it shows its window and keeps running until
// closed or told to end by a signal; asked for its version or usage it answers without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "qt_text.h"
#include "support.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

using gui_wait::PROMPT_CLOSE;
using gui_wait::PROMPT_END;

// Starts the real program and waits for its first paint; false (with the reason in `why`) when
// it never painted.
// `executable` stands for a script that starts it.
bool start_and_wait_for_paint(QProcess& program, std::string& why, const QStringList& arguments = {},
                              QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
                              const QString& executable = VC_PROGRAM) {
    env.insert("VC_REPORT_FIRST_PAINT", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(executable, arguments);
    if (!gui_wait::until_started(program, 10s)) {
        why = program.errorString().toStdString();
        return false;
    }
    QByteArray out;
    const bool ended_or_painted = gui_wait::until(
        [&] {
            out += program.readAllStandardOutput();
            return out.contains("first-paint ") || program.state() == QProcess::NotRunning;
        },
        60s);
    why = (ended_or_painted ? "" : "timed out; ") + std::string("output: ") + out.toStdString() +
          "\nerrors: " + program.readAllStandardError().toStdString();
    return out.contains("first-paint ");
}

// What `form` finds in the property of each top-level X window of the process, as xprop reads
// them.
std::vector<std::string> window_properties_of(qint64 pid, const std::string& property,
                                              const std::regex& form) {
    static const std::regex window_id(R"(^\s+(0x[0-9a-f]+) )");
    std::vector<std::string> values;
    std::istringstream tree(test_support::run({"xwininfo", "-root", "-children"}).out);
    for (std::string line; std::getline(tree, line);) {
        std::smatch id;
        if (!std::regex_search(line, id, window_id)) continue;
        const std::string props =
            test_support::run({"xprop", "-notype", "-id", id[1], "_NET_WM_PID", property}).out;
        std::smatch found;
        if (props.find("_NET_WM_PID = " + std::to_string(pid) + "\n") != std::string::npos &&
            std::regex_search(props, found, form))
            values.push_back(found[1]);
    }
    return values;
}

// The WM_CLASS class of each top-level X window of the process.
std::vector<std::string> window_classes_of(qint64 pid) {
    return window_properties_of(pid, "WM_CLASS", std::regex(R"re(WM_CLASS = "[^"]*", "([^"]*)")re"));
}

// The title of each top-level X window of the process.
std::vector<std::string> window_titles_of(qint64 pid) {
    return window_properties_of(pid, "_NET_WM_NAME", std::regex(R"re(_NET_WM_NAME = "([^"]*)")re"));
}

// Whether the process has `file` open.
bool has_open(qint64 pid, const std::string& file) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error) == file) return true;
    return false;
}

std::string desktop_entry_value(const std::string& key) {
    std::istringstream entry(test_support::read_file(VC_DESKTOP_ENTRY));
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "";
}

}  // namespace

TEST(Program, StartsWithoutArgumentsAndPaintsItsWindow) {
    QProcess program;
    std::string why;
    EXPECT_TRUE(start_and_wait_for_paint(program, why)) << "no first paint within a minute; " << why;
    EXPECT_EQ(program.state(), QProcess::Running) << "the program ended by itself";

    program.terminate();
    EXPECT_TRUE(gui_wait::until_ended(program, 10s));
}

// As a file manager's Open With starts it: the file becomes the input (the window's own tests
// check that), and nothing is converted until Convert is pressed, even with a folder remembered.
TEST(Program, AFileArgumentStartsNoConversionByItself) {
    test_support::TempDir home;
    const std::string out = home.file("out"), config = home.file("config");
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(config + "/video-converter");
    test_support::write_file(config + "/video-converter/video-converter.conf",
                             "[General]\noutput_dir=" + out + "\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
    QProcess program;
    std::string why;
    ASSERT_TRUE(start_and_wait_for_paint(
        program, why, {QString::fromStdString(test_support::sample_media("small.mp4"))}, env))
        << why;
    // A conversion of this clip would have written its file by now.
    EXPECT_FALSE(gui_wait::until([&] { return !test_support::list_dir(out).empty(); }, 3s))
        << "a conversion started by itself";
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    program.terminate();
    EXPECT_TRUE(gui_wait::until_ended(program, PROMPT_END));
    EXPECT_EQ(program.exitCode(), 0);
}

// The arguments reach the window byte for byte: a file named in Latin-1 is found, where one
// that is not there is said at once, in an error box over the window. A signal still ends the
// program while the box is up.
TEST(Program, SaysAtStartWhichArgumentNamesNothingAndFindsOneNamedInLatin1) {
    test_support::TempDir dir;
    const std::string latin1 = dir.file("caf\xe9.mp4");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), latin1);
    struct Case {
        const char* name;
        std::string argument;
        bool box;
    };
    const Case cases[] = {
        {"a file named in Latin-1", latin1, false},
        {"a file that is not there", dir.file("gone.mp4"), true},
        {"a folder without videos", dir.file("empty"), true},
    };
    std::filesystem::create_directories(dir.file("empty"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config")));
        // QProcess would pass the argument on as UTF-8; a script holds its bytes.
        const std::string script = dir.file("start");
        test_support::write_script(script, "exec \"$1\" '" + c.argument + "'\n");
        QProcess program;
        std::string why;
        ASSERT_TRUE(start_and_wait_for_paint(program, why, {VC_PROGRAM}, env, q(script))) << why;
        const auto error_box = [&] {
            const auto titles = window_titles_of(program.processId());
            return std::count(titles.begin(), titles.end(), "Error") == 1;
        };
        // The box is up before the window's first paint, which it holds.
        EXPECT_EQ(gui_wait::until(error_box, c.box ? 20s : 2s), c.box);
        program.terminate();
        EXPECT_TRUE(gui_wait::until_ended(program, PROMPT_END));
        EXPECT_EQ(program.exitCode(), 0);
    }
}

// Also while the window reads a picture as large as it reads: one such picture takes seconds to
// decode, and a decode that has started cannot be interrupted.
TEST(Program, EndsPromptlyAndWithoutErrorOnTheSignalsOfLogoutAndTheTerminal) {
    test_support::TempDir home;
    // Two of them: the window is still reading the first when it has painted, and the signal
    // comes as it opens the second, whose decoding starts then.
    const std::string first = home.file("1-largest.mkv"), second = home.file("2-largest.mkv");
    // Paeth's prediction and 16-bit RGBA are the slowest of PNG's to decode.
    test_support::generate_media({"-f", "lavfi", "-i", "color=size=8192x4352", "-frames:v", "1", "-c:v",
                                  "png", "-pred", "paeth", "-pix_fmt", "rgba64be", first});
    std::filesystem::copy_file(first, second);
    struct Case {
        int signal;
        QStringList arguments;
        std::chrono::seconds bound;
    };
    const Case cases[] = {
        {SIGTERM, {}, PROMPT_END},
        {SIGINT, {}, PROMPT_END},
        {SIGHUP, {}, PROMPT_END},
        {SIGTERM, {QString::fromStdString(first), QString::fromStdString(second)}, PROMPT_CLOSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal) + (" " + c.arguments.join(' ').toStdString()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("config")));
        QProcess program;
        std::string why;
        // Painted: its event loop is running.
        ASSERT_TRUE(start_and_wait_for_paint(program, why, c.arguments, env) &&
                    program.state() == QProcess::Running)
            << why;
        if (!c.arguments.isEmpty()) {
            const std::string last = c.arguments.last().toStdString();
            ASSERT_TRUE(gui_wait::until([&] { return has_open(program.processId(), last); }, 60s))
                << "the window never read " << last;
        }

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), c.signal), 0);
        const auto sent = std::chrono::steady_clock::now();
        const bool ended = gui_wait::until_ended(program, 20s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_TRUE(ended) << "still running 20 s after the signal";
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal; " << err;
        EXPECT_EQ(program.exitCode(), 0) << err;
        EXPECT_LT(took, std::chrono::duration<double>(c.bound).count());
    }
}

TEST(Program, AnswersVersionAndHelpWithoutADisplayAndRefusesUnknownOptions) {
    struct Case {
        QStringList args;
        bool display;
        int status;
        QByteArray out_start;
    };
    const Case cases[] = {
        {{"--version"}, false, 0, "video-converter " VC_VERSION "\n"},
        {{"-V"}, false, 0, "video-converter " VC_VERSION "\n"},
        {{"--help"}, false, 0, "Usage: "},
        // Refused before any window opens.
        {{"--no-such-option"}, true, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!c.display) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
        }
        program.setProcessEnvironment(env);
        program.start(VC_PROGRAM, c.args);
        ASSERT_TRUE(gui_wait::until_ended(program, 20s));
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(out.startsWith(c.out_start)) << out.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(err.contains("no-such-option")) << err.toStdString();
        }
    }
}

// A desktop on X11 finds the window's entry, and with it the name and icon, by this class.
TEST(Program, ItsWindowHasTheClassItsDesktopEntryNames) {
    const std::string entry_class = desktop_entry_value("StartupWMClass");
    ASSERT_FALSE(entry_class.empty()) << VC_DESKTOP_ENTRY << " names no StartupWMClass";
    QProcess program;
    std::string why;
    ASSERT_TRUE(start_and_wait_for_paint(program, why)) << why;

    const std::vector<std::string> classes = window_classes_of(program.processId());
    EXPECT_FALSE(classes.empty()) << "no X window carries the program's process id";
    for (const auto& window_class : classes) EXPECT_EQ(window_class, entry_class);

    program.terminate();
    EXPECT_TRUE(gui_wait::until_ended(program, 10s));
}

// Some launchers start programs with standard output and error closed: the display's socket
// must not take their numbers, or console lines would go to the X server.
TEST(Program, StartedWithStandardOutputAndErrorClosedShowsItsWindowAndEndsOnSignal) {
    test_support::TempDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start("sh", {"-c", "exec \"$@\" >&- 2>&-", "sh", VC_PROGRAM});
    ASSERT_TRUE(gui_wait::until_started(program, 10s)) << program.errorString().toStdString();
    // sh runs the program in its own place, so the process id is the program's.
    EXPECT_TRUE(gui_wait::until([&] { return !window_classes_of(program.processId()).empty(); }, 60s))
        << "no window shown";
    // Long enough for the X server to hang up on a client that wrote into its socket.
    EXPECT_FALSE(gui_wait::until([&] { return program.state() == QProcess::NotRunning; }, 2s))
        << "ended by itself with status " << program.exitCode();

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(gui_wait::until_ended(program, PROMPT_END));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// A settings file that would never finish reading (a pipe, a device) or is far too big for one
// is passed over: the window still shows, a signal still ends it, and the file is left as it was.
TEST(Program, ASettingsFileThatIsNoRegularFileIsPassedOverAndLeftAlone) {
    test_support::TempDir config;
    const std::string folder = config.file("video-converter");
    std::filesystem::create_directories(folder);
    const std::string settings = folder + "/video-converter.conf";
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path()));
    QProcess program;
    std::string why;
    ASSERT_TRUE(start_and_wait_for_paint(program, why, {}, env)) << why;

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(gui_wait::until_ended(program, PROMPT_END)) << "still running after SIGTERM";
    // What it said up to its first paint is in `why`.
    const std::string err = why + program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 0) << err;
    EXPECT_THAT(err, ::testing::HasSubstr(settings)) << "the file passed over is not named";
    struct stat after {};
    ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the settings file was written over";
}

// A display that takes the connection and never answers holds start-up up; SIGTERM still ends
// the program, though its event loop, which watches the signals later, never runs.
TEST(Program, EndsOnSignalWhileStartUpIsHeldUp) {
    const int display = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(display, 0);
    // The abstract socket Xlib and xcb try first for ":<n>"; a number no X server of the tests
    // has.
    int number = 900;
    for (; number < 1000; ++number) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        if (::bind(display, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0)
            break;
    }
    ASSERT_LT(number, 1000) << "no free display number";
    ASSERT_EQ(::listen(display, 4), 0);
    test_support::TempDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString(":%1").arg(number));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(VC_PROGRAM, {});
    ASSERT_TRUE(gui_wait::until_started(program, 10s));
    pollfd connecting{display, POLLIN, 0};
    EXPECT_TRUE(gui_wait::until([&] { return ::poll(&connecting, 1, 0) == 1; }, 30s))
        << "the program never connected to the display";

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    const bool ended = gui_wait::until_ended(program, PROMPT_END);
    EXPECT_TRUE(ended) << "still running after SIGTERM";
    if (ended) {
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    } else {
        program.kill();
        EXPECT_TRUE(gui_wait::until_ended(program, PROMPT_END));
    }
    ::close(display);
}

// The program itself: started with no arguments it shows its window and keeps running until
// closed or told to end by a signal; asked for its version or usage it answers without a display.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <QProcess>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

// Starts the real program and waits for its first paint; false (with the reason in `why`) when
// it never painted.
bool start_and_wait_for_paint(QProcess& program, std::string& why) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VC_REPORT_FIRST_PAINT", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(VC_PROGRAM, {});
    if (!program.waitForStarted(10000)) {
        why = program.errorString().toStdString();
        return false;
    }
    QByteArray out;
    const bool ended_or_painted = QTest::qWaitFor(
        [&] {
            out += program.readAllStandardOutput();
            return out.contains("first-paint ") || program.state() == QProcess::NotRunning;
        },
        60000);
    why = (ended_or_painted ? "" : "timed out; ") + std::string("output: ") + out.toStdString() +
          "\nerrors: " + program.readAllStandardError().toStdString();
    return out.contains("first-paint ");
}

}  // namespace

TEST(Program, StartsWithoutArgumentsAndPaintsItsWindow) {
    QProcess program;
    std::string why;
    EXPECT_TRUE(start_and_wait_for_paint(program, why)) << "no first paint within a minute; " << why;
    EXPECT_EQ(program.state(), QProcess::Running) << "the program ended by itself";

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

TEST(Program, EndsPromptlyAndWithoutErrorOnTheSignalsOfLogoutAndTheTerminal) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        QProcess program;
        std::string why;
        // Painted: its event loop is running.
        ASSERT_TRUE(start_and_wait_for_paint(program, why) && program.state() == QProcess::Running) << why;

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        const auto sent = std::chrono::steady_clock::now();
        const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_TRUE(ended) << "still running 20 s after the signal";
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "killed by the signal; " << err;
        EXPECT_EQ(program.exitCode(), 0) << err;
        EXPECT_LT(took, 2.0);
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
        ASSERT_TRUE(program.waitForFinished(20000));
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

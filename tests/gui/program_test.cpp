// The program itself: started with no arguments it shows its window and keeps running; asked
// for its version or usage it answers without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

TEST(Program, StartsWithoutArgumentsAndPaintsItsWindow) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VC_REPORT_FIRST_PAINT", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(VC_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();

    QByteArray out;
    const bool painted = QTest::qWaitFor(
        [&] {
            out += program.readAllStandardOutput();
            return out.contains("first-paint ") || program.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(painted) << "no first paint within a minute";
    EXPECT_TRUE(out.contains("first-paint "))
        << "output: " << out.toStdString() << "\nerrors: " << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running) << "the program ended by itself";

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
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

// The program itself: started with no arguments it shows its window and keeps running.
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
    EXPECT_TRUE(out.contains("first-paint ")) << "output: " << out.toStdString()
                                              << "\nerrors: "
                                              << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running) << "the program ended by itself";

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

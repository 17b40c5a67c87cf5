// SPDX-License-Identifier: GPL-3.0-or-later
// One QApplication for every window test; the display comes from xvfb-run. The windows remember
// their choices, and the jobs keep their logs, in folders of the run's own; each test starts with
// nothing remembered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "gui/settings.h"
#include "support.h"

namespace {

class ForgetSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { QFile::remove(gui::Settings().file_path()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "gui_test needs an X display; run it under xvfb-run\n");
        return 1;
    }
    // The tests are about what an X server shows, whatever session the caller runs in.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Never the user's own settings or logs; the programs the tests start inherit these too.
    test_support::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    test_support::TempDir state;
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path()));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

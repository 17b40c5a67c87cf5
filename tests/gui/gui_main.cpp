// One QApplication for every window test; the display comes from xvfb-run.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "gui_test needs an X display; run it under xvfb-run\n");
        return 1;
    }
    // The tests are about what an X server shows, whatever session the caller runs in.
    qputenv("QT_QPA_PLATFORM", "xcb");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

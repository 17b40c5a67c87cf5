// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for the start-up benchmark: an empty Qt window of the same size, reporting its
// first paint the same way the program does.
#include <QApplication>
#include <QWidget>

#include "gui/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    gui::report_first_paint(&window);
    window.setWindowTitle(QStringLiteral("Reference"));
    window.resize(600, 750);
    window.move(100, 100);
    window.show();
    return QApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The window on whatever screen it opens: the usual 600x750 where there is room, and on a small
// or scaled screen a window that fits, whose every control can be scrolled to. The build runs
// these on a 1280x1024 screen, a 1366x768 laptop screen and a 1280x1024 screen at twice the scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <memory>

#include "controls.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/widgets.h"
#include "printers.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// "1366x768", or "1280x1024@2x" on a scaled screen.
QString screen_name(const QScreen& screen) {
    const QSize pixels = screen.size() * screen.devicePixelRatio();
    QString name = QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height());
    if (screen.devicePixelRatio() != 1.0) name += QStringLiteral("@%1x").arg(screen.devicePixelRatio());
    return name;
}

TEST(Screens, TheWindowFitsTheScreenAndEveryControlCanBeReached) {
    QWidget window;
    gui::VideoConverterGUI gui(&window, std::make_unique<FakeDialogs>());
    const gui_test::Controls ui(window);
    window.show();
    ASSERT_TRUE(gui_wait::until([&] { return window.windowHandle()->isExposed(); }, 5s));
    QApplication::processEvents();
    const QScreen& screen = *window.screen();
    const QRect area = screen.availableGeometry();
    SCOPED_TRACE("screen " + screen_name(screen).toStdString() + ", free area " +
                 std::to_string(area.width()) + "x" + std::to_string(area.height()));
    // Under a window manager, the frame around the window counts too.
    const bool framed = qEnvironmentVariableIsSet("VC_TEST_WINDOW_MANAGER");
    if (framed) {
        ASSERT_TRUE(gui_wait::until([&] { return window.frameGeometry().height() > window.height(); }, 10s))
            << "no frame came";
        gui_wait::until([&] { return area.contains(window.frameGeometry()); }, 2s);
    }
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << "the window reaches past the screen: " << window.frameGeometry().y() << "+"
        << window.frameGeometry().height();
    const bool room_for_all = !framed && area.width() >= 600 && area.height() >= 750;
    if (room_for_all) {
        // Its usual size, as near its usual corner as the screen allows, and nothing to scroll.
        EXPECT_EQ(window.size(), QSize(600, 750));
        EXPECT_EQ(window.pos(), QPoint(100, std::min(100, area.bottom() + 1 - 750)));
        EXPECT_FALSE(ui.scroll_area->verticalScrollBar()->isVisible());
    }

    const QString shots = QStringLiteral(VC_SCREENSHOT_DIR "/screen-") + screen_name(screen);
    EXPECT_TRUE(window.grab().save(shots + "-top.png"));
    QWidget* const controls[] = {ui.mode_switch,    ui.browse_button, ui.url_entry,
                                 ui.quality_menu,   ui.cookies_menu,  ui.output_dir_button,
                                 ui.convert_button, ui.cancel_button, ui.keep_hdr_switch,
                                 ui.progress,       ui.status_label,  ui.gitea_link};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        ui.scroll_area->ensureWidgetVisible(control, 0, 0);
        QApplication::processEvents();
        const QRect seen(control->mapTo(ui.scroll_area->viewport(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(ui.scroll_area->viewport()->rect().contains(seen))
            << "at " << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height()
            << " in a view of " << ui.scroll_area->viewport()->width() << "x"
            << ui.scroll_area->viewport()->height();
    }
    if (!room_for_all) {
        EXPECT_TRUE(window.grab().save(shots + "-bottom.png"));
    }
}

}  // namespace

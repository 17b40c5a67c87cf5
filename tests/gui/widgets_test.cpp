// SPDX-License-Identifier: GPL-3.0-or-later
// The small widgets and the theme on their own, shown on the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "contrast.h"
#include "gui/first_paint.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "printers.h"
#include "wait.h"

using namespace std::chrono_literals;
// The widgets under test are the window's own.
using namespace gui;
using gui_test::contrast;

namespace {

bool exposed(QWidget* widget) {
    return gui_wait::until([&] { return widget->windowHandle()->isExposed(); }, 5s);
}

// A shown top-level widget of the given size, on the dark theme.
template <typename W, typename... Args>
std::unique_ptr<W> shown(QSize size, Args&&... args) {
    theme::set_mode(theme::Mode::dark);
    auto widget = std::make_unique<W>(std::forward<Args>(args)...);
    widget->resize(size);
    widget->show();
    EXPECT_TRUE(exposed(widget.get()));
    return widget;
}

QColor pixel(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

TEST(ProgressBar, ValueIsClampedToTheRangeZeroToOne) {
    struct Case {
        double given;
        double kept;
    };
    ProgressBar bar;
    for (const Case& c : {Case{0.25, 0.25}, Case{1.0, 1.0}, Case{1.7, 1.0}, Case{0.0, 0.0}, Case{-0.5, 0.0},
                          Case{0.999, 0.999}, Case{std::numeric_limits<double>::quiet_NaN(), 0.0},
                          Case{std::numeric_limits<double>::infinity(), 1.0}}) {
        bar.set_value(c.given);
        EXPECT_EQ(bar.value(), c.kept) << "given " << c.given;
    }
}

TEST(ProgressBar, DeterminateModeFillsUpToTheValue) {
    auto bar = shown<ProgressBar>(QSize(200, 8));
    const QPalette pal = bar->palette();
    struct Case {
        double value;
        int x;
        QPalette::ColorRole role;
    };
    for (const Case& c : {Case{0.0, 10, QPalette::Mid}, Case{0.5, 50, QPalette::Highlight},
                          Case{0.5, 150, QPalette::Mid}, Case{1.0, 190, QPalette::Highlight}}) {
        bar->set_value(c.value);
        EXPECT_EQ(pixel(bar.get(), {c.x, 4}), pal.color(c.role)) << "value " << c.value << " at x " << c.x;
    }
}

TEST(ProgressBar, AnimationStartsAndStopsIndependentlyOfTheMode) {
    auto bar = shown<ProgressBar>(QSize(300, 8));
    bar->set_value(0.4);
    const QImage determinate = bar->grab().toImage();

    bar->set_mode(ProgressBar::Mode::indeterminate);
    EXPECT_FALSE(bar->is_running()) << "switching the mode must not start the animation";
    const double resting = bar->phase();

    bar->start();
    EXPECT_TRUE(bar->is_running());
    EXPECT_EQ(bar->mode(), ProgressBar::Mode::indeterminate);
    const QImage first = bar->grab().toImage();
    EXPECT_TRUE(gui_wait::until([&] { return bar->phase() != resting; }, 5s))
        << "the indeterminate segment never moved";
    EXPECT_TRUE(gui_wait::until([&] { return bar->grab().toImage() != first; }, 5s))
        << "the animation never showed a new frame";

    // Back to determinate while running: the value is drawn and the animation goes on.
    bar->set_mode(ProgressBar::Mode::determinate);
    EXPECT_TRUE(bar->is_running());
    EXPECT_EQ(bar->grab().toImage(), determinate);
    EXPECT_EQ(bar->value(), 0.4);

    bar->set_mode(ProgressBar::Mode::indeterminate);
    bar->stop();
    EXPECT_FALSE(bar->is_running());
    EXPECT_EQ(bar->mode(), ProgressBar::Mode::indeterminate) << "stopping must not change the mode";
    const double stopped_at = bar->phase();
    const QImage still = bar->grab().toImage();
    // A dozen animation frames.
    EXPECT_FALSE(gui_wait::until([&] { return bar->phase() != stopped_at; }, 200ms)) << "it moved on";
    EXPECT_EQ(bar->phase(), stopped_at);
    EXPECT_EQ(bar->grab().toImage(), still);
}

TEST(ProgressBar, IndeterminateSegmentSweepsBothWays) {
    auto bar = shown<ProgressBar>(QSize(300, 8));
    bar->set_mode(ProgressBar::Mode::indeterminate);
    bar->start();
    bool reached_end = false;
    EXPECT_TRUE(gui_wait::until(
        [&] {
            reached_end = reached_end || bar->phase() >= 1.0;
            return reached_end && bar->phase() < 0.5;
        },
        10s))
        << "the segment did not travel to the end and back";
    bar->stop();
}

// The strongest contrast any pixel of the area has against the colour beneath the text.
double best_contrast(const QImage& image, const QRect& area, const QColor& beneath) {
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), beneath));
    return best;
}

// Half full, with a text across the middle: its left half lies on the fill, its right half on
// the track. The bar keeps its size with or without a text.
TEST(ProgressBar, TextReadsOnTheFillAndOnTheTrackInBothModes) {
    for (auto mode : {theme::Mode::dark, theme::Mode::light}) {
        SCOPED_TRACE(mode == theme::Mode::dark ? "dark" : "light");
        theme::set_mode(mode);
        ProgressBar bar;
        const QSize natural = bar.sizeHint();
        bar.resize(400, natural.height());
        bar.show();
        ASSERT_TRUE(exposed(&bar));
        bar.set_value(0.5);
        const QImage plain = bar.grab().toImage();
        bar.set_text("50 % · 1.8x · about 1:20 left");
        EXPECT_EQ(bar.sizeHint(), natural);
        const QImage shot = bar.grab().toImage();
        ASSERT_NE(shot, plain) << "no text drawn";

        const QPalette pal = bar.palette();
        const int h = shot.height();
        EXPECT_GE(best_contrast(shot, QRect(100, 0, 95, h), pal.color(QPalette::Highlight)), 4.5);
        EXPECT_GE(best_contrast(shot, QRect(205, 0, 95, h), pal.color(QPalette::Mid)), 4.5);
        // Away from the text the bar is drawn as it was.
        for (int x : {20, 380}) EXPECT_EQ(shot.pixelColor(x, h / 2), plain.pixelColor(x, h / 2)) << x;

        bar.set_text("");
        EXPECT_EQ(bar.grab().toImage(), plain) << "an empty text left something behind";
    }
    theme::set_mode(theme::Mode::dark);
}

TEST(ToggleSwitch, ClickFlipsItAndOnlyTheUserEmitsClicked) {
    auto toggle = shown<ToggleSwitch>(QSize(160, 24), QStringLiteral("Dark Mode"));
    QSignalSpy clicks(toggle.get(), &ToggleSwitch::clicked);
    toggle->setChecked(true);
    EXPECT_EQ(clicks.count(), 0);

    struct Step {
        const char* how;
        bool checked_after;
    };
    int expected_clicks = 0;
    for (const Step& step :
         {Step{"click on the track", false}, Step{"click on the text", true}, Step{"space key", false}}) {
        const std::string how = step.how;
        if (how == "click on the track") {
            QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, QPoint(10, 12));
        } else if (how == "click on the text") {
            QTest::mouseClick(toggle.get(), Qt::LeftButton, {}, QPoint(100, 12));
        } else {
            QTest::keyClick(toggle.get(), Qt::Key_Space);
        }
        ++expected_clicks;
        EXPECT_EQ(toggle->isChecked(), step.checked_after) << step.how;
        EXPECT_EQ(clicks.count(), expected_clicks) << step.how;
    }
}

TEST(ToggleSwitch, LooksOnAndOff) {
    auto toggle = shown<ToggleSwitch>(QSize(160, 24), QStringLiteral("Dark Mode"));
    const QPalette pal = toggle->palette();
    const QPoint left_of_track(8, 12);
    const QPoint right_of_track(30, 12);
    toggle->setChecked(true);
    // On: the accent track, the knob at the right end.
    EXPECT_EQ(pixel(toggle.get(), left_of_track), pal.color(QPalette::Highlight));
    EXPECT_EQ(pixel(toggle.get(), right_of_track), pal.color(QPalette::ButtonText));
    toggle->setChecked(false);
    EXPECT_EQ(pixel(toggle.get(), right_of_track), pal.color(QPalette::Mid));
    EXPECT_EQ(pixel(toggle.get(), left_of_track), pal.color(QPalette::ButtonText));
    EXPECT_GE(toggle->sizeHint().width(),
              36 + toggle->fontMetrics().horizontalAdvance(QStringLiteral("Dark Mode")));
}

TEST(TextValue, EveryFollowerSeesEverySet) {
    TextValue value(QStringLiteral("Ready"));
    QSignalSpy changes(&value, &TextValue::changed);
    ElidedLabel first(&value);
    ElidedLabel second(&value);
    EXPECT_EQ(first.text(), "Ready");
    for (const QString& text : {QString("Starting..."), QString("Starting..."), QString("")}) {
        value.set(text);
        EXPECT_EQ(value.get(), text);
        EXPECT_EQ(first.text(), text);
        EXPECT_EQ(second.text(), text);
    }
    EXPECT_EQ(changes.count(), 3);
}

TEST(TextValue, SetCanBeHandedToItsThread) {
    TextValue value(QStringLiteral("Ready"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&value, "set", Qt::QueuedConnection,
                                          Q_ARG(QString, QStringLiteral("Downloading video..."))));
    EXPECT_TRUE(gui_wait::until([&] { return value.get() == "Downloading video..."; }, 5s));
}

// An ElidedLabel too narrow for long paths, with both kinds of margin so that the room left
// for the text has to be worked out as the label does.
std::unique_ptr<ElidedLabel> elided_label(const QString& text) {
    auto label = shown<ElidedLabel>(QSize(200, 30), text);
    label->setContentsMargins(8, 5, 8, 5);
    label->setMargin(2);
    return label;
}

// What the label shows: its text cut in the middle to the width inside its margins.
QString expected_on_screen(const ElidedLabel& label) {
    const int available = label.contentsRect().width() - 2 * label.margin();
    return label.fontMetrics().elidedText(label.text(), Qt::ElideMiddle, available);
}

// The label's pixels are those of a plain QLabel set up alike that shows `text`.
void expect_drawn_as(ElidedLabel& label, const QString& text) {
    auto plain = shown<QLabel>(label.size(), text);
    plain->setFont(label.font());
    plain->setPalette(label.palette());
    plain->setAlignment(Qt::AlignCenter);
    plain->setContentsMargins(label.contentsMargins());
    plain->setMargin(label.margin());
    ASSERT_EQ(plain->size(), label.size());
    const QImage want = plain->grab().toImage();
    const QImage got = label.grab().toImage();
    EXPECT_TRUE(got == want) << "the label does not show \"" << text.toStdString() << "\"";
}

TEST(ElidedLabel, LongTextIsShortenedOnScreenButKeptWhole) {
    const QString whole = "/start/" + QString(200, QChar('m')) + "/the-end.mp4";
    auto label = elided_label(whole);
    EXPECT_EQ(label->text(), whole);
    EXPECT_EQ(label->minimumSizeHint().width(), 0);
    EXPECT_GT(label->sizeHint().width(), label->width());
    // The middle goes: both ends stay readable.
    const QString on_screen = expected_on_screen(*label);
    EXPECT_NE(on_screen, whole);
    EXPECT_TRUE(on_screen.startsWith("/start/")) << on_screen.toStdString();
    EXPECT_TRUE(on_screen.endsWith("the-end.mp4")) << on_screen.toStdString();
    expect_drawn_as(*label, on_screen);
}

TEST(ElidedLabel, ShortTextIsDrawnLikeAPlainLabel) {
    const QString text = "/tmp/a.mp4";
    auto label = elided_label(text);
    ASSERT_EQ(expected_on_screen(*label), text) << "the text must fit for this test";
    EXPECT_EQ(label->text(), text);
    expect_drawn_as(*label, text);
}

// Only the user's choice is announced: showing a value chosen elsewhere must not come back as
// a choice, or the window's state would be written from what it shows.
TEST(OptionMenu, ShowsAChoiceMadeElsewhereAndAnnouncesOnlyTheUsers) {
    OptionMenu menu({"a", "b", "c"});
    QSignalSpy chosen(&menu, &QComboBox::textActivated);
    menu.show_choice(QStringLiteral("b"));
    EXPECT_EQ(menu.currentText(), "b");
    menu.show_choice(QStringLiteral("zzz"));
    EXPECT_EQ(menu.currentText(), "b") << "a value outside the choices changed the shown one";
    menu.show_choice(QStringLiteral("c"));
    EXPECT_EQ(menu.currentText(), "c");
    EXPECT_EQ(chosen.count(), 0);
    QTest::keyClick(&menu, Qt::Key_Up);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "b");
}

// Turning the wheel over a menu while scrolling the page leaves the turn to the page and the choice
// (it had set the cookies' browser to a stranger one and saved it); once the menu has the focus,
// the wheel is the menu's.
TEST(OptionMenu, AMenuWithoutTheFocusLeavesTheWheelToThePage) {
    QScrollArea page;
    auto* content = new QWidget;
    content->setMinimumSize(200, 2000);
    auto* menu = new OptionMenu({"a", "b", "c"}, content);
    menu->move(10, 100);
    page.setWidget(content);
    page.resize(300, 300);
    page.show();
    ASSERT_TRUE(exposed(&page));
    QSignalSpy chosen(menu, &QComboBox::textActivated);
    // Whether the menu kept the turn: one it leaves, Qt hands on to the page.
    const auto turn_the_wheel = [&] {
        const QPointF at(menu->width() / 2.0, menu->height() / 2.0);
        QWheelEvent down(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &down);
        return down.isAccepted();
    };
    EXPECT_FALSE(turn_the_wheel()) << "the menu kept the turn from the page";
    EXPECT_EQ(menu->currentText(), "a");
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(menu->hasFocus()) << "the wheel took the focus";

    page.activateWindow();
    ASSERT_TRUE(gui_wait::until([&] { return page.isActiveWindow(); }, 5s));
    menu->setFocus();
    ASSERT_TRUE(gui_wait::until([&] { return menu->hasFocus(); }, 5s));
    EXPECT_TRUE(turn_the_wheel());
    EXPECT_EQ(menu->currentText(), "b");
}

// The start-up report waits for the first paint as the icon's look-up does; it must not wait
// for the look-up too.
TEST(AfterFirstPaint, RunsEachWorkOnceAfterThePaintInTheOrderAsked) {
    QWidget window;
    std::vector<int> ran;
    for (int work : {1, 2, 3}) AfterFirstPaint::run(&window, [&ran, work] { ran.push_back(work); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "ran before the window painted";
    window.resize(50, 50);
    window.show();
    ASSERT_TRUE(gui_wait::until([&] { return ran.size() == 3; }, 5s));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    window.update();
    QTest::qWait(50);
    EXPECT_EQ(ran.size(), 3u) << "ran again on a later paint";
}

TEST(Theme, FollowSetsThePairedRoleAndLeavesTheOthersToTheMode) {
    auto parent = shown<QWidget>(QSize(100, 100));
    auto* child = new QWidget(parent.get());
    child->show();
    const theme::ColorPair pair{QColor(1, 2, 3), QColor(4, 5, 6)};
    theme::follow(child, QPalette::Window, pair);
    theme::follow(child, QPalette::Base, {QColor(7, 8, 9), QColor(10, 11, 12)});
    for (theme::Mode mode : {theme::Mode::light, theme::Mode::dark, theme::Mode::light}) {
        theme::set_mode(mode);
        EXPECT_EQ(child->palette().color(QPalette::Window), pair.pick(mode));
        EXPECT_EQ(child->palette().color(QPalette::Base),
                  mode == theme::Mode::dark ? QColor(10, 11, 12) : QColor(7, 8, 9));
        EXPECT_EQ(child->palette().color(QPalette::WindowText),
                  theme::palette(mode).color(QPalette::WindowText));
        EXPECT_EQ(parent->palette().color(QPalette::Window), theme::palette(mode).color(QPalette::Window));
    }
}

// A disabled button (Cancel while nothing runs) still reads: its words stand out from its fill
// at 3:1 in both modes, as large text must.
TEST(Theme, ADisabledButtonsWordsStillRead) {
    for (auto mode : {theme::Mode::dark, theme::Mode::light}) {
        SCOPED_TRACE(mode == theme::Mode::dark ? "dark" : "light");
        theme::set_mode(mode);
        QPushButton button(QStringLiteral("Cancel"));
        button.setEnabled(false);
        button.resize(button.sizeHint());
        button.show();
        ASSERT_TRUE(exposed(&button));
        const QImage shot = button.grab().toImage();
        const QColor fill = shot.pixelColor(6, shot.height() / 2);
        EXPECT_GE(best_contrast(shot, shot.rect().adjusted(8, 4, -8, -4), fill), 3.0)
            << fill.name().toStdString();
    }
    theme::set_mode(theme::Mode::dark);
}

TEST(Theme, EveryModeHasItsOwnDisabledColours) {
    for (theme::Mode mode : {theme::Mode::light, theme::Mode::dark}) {
        const QPalette p = theme::palette(mode);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::Button, QPalette::ButtonText,
                          QPalette::Highlight}) {
            EXPECT_NE(p.color(QPalette::Disabled, role), p.color(QPalette::Active, role)) << "role " << role;
            EXPECT_EQ(p.color(QPalette::Inactive, role), p.color(QPalette::Active, role)) << "role " << role;
        }
        // Text on the blue accent must stand out from it.
        const int contrast =
            std::abs(p.color(QPalette::ButtonText).lightness() - p.color(QPalette::Button).lightness());
        EXPECT_GT(contrast, 90);
    }
}

}  // namespace

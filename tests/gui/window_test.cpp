// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a real X server: first view, order and packing of the controls, the two
// appearance modes, the choosers, the footer link, and the state that the controls show and edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <memory>

#include "controls.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "media/config.h"
#include "printers.h"
#include "qt_text.h"
#include "shown_window.h"
#include "wait.h"

using namespace std::chrono_literals;
using gui_test::Controls;
namespace theme = gui::theme;

namespace {

// Maps the widget's place into its window's coordinates, the ones a grab of the window uses too,
// so controls with different parents can be compared. QRect counts inclusively: right() is left +
// width - 1, so a control at x 20 that is 560 wide ends at 579. The sums on edges further down
// depend on this.
QRect in_window(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// Both loops take in the area's last row and column, as bottom() and right() still lie inside a
// QRect. The match is exact apart from the alpha, which rgb() drops, so the blended edge pixels of
// anti-aliased text do not count. The area has to lie within the image.
bool has_pixel(const QImage& image, const QRect& area, const QColor& color) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).rgb() == color.rgb()) {
                return true;
            }
        }
    }
    return false;
}

// How a control sits across the window: spanning it less a margin on each side, centred at
// its natural width, or at the left at its natural width.
enum class Fit { fill, centre, left };

// One entry of a band. The widget belongs to the window; the name is for the failure messages.
struct Row {
    const char* name;
    QWidget* widget;
    Fit fit;
};

// The order matters to PackingTest: a row has to start below the one before it, and the last of
// the top band and the first of the bottom band are the edges of the free space.
struct Layout {
    std::vector<Row> top_band;     // from the top edge down
    std::vector<Row> bottom_band;  // from the free space down to the bottom edge
};

// Controls that sit side by side count as one row, through the frame around them:
// input_label_frame stands for the three texts of the caption, footer_frame for the nickname and
// the link. Listed one by one they would fail the check that a row starts below the last.
Layout layout_of(const Controls& g) {
    return {{
                {"mode_switch", g.mode_switch, Fit::left},
                {"input_label_frame", g.input_label_frame, Fit::centre},
                {"filepath_label", g.filepath_label, Fit::fill},
                {"browse_row", g.browse_row, Fit::centre},
                {"url_label", g.url_label, Fit::centre},
                {"url_entry", g.url_entry, Fit::fill},
                {"choice_row", g.choice_row, Fit::centre},
                {"cookies_label", g.cookies_label, Fit::centre},
                {"cookies_menu", g.cookies_menu, Fit::centre},
                {"output_dir_label", g.output_dir_label, Fit::centre},
                {"output_dir_button", g.output_dir_button, Fit::centre},
                {"output_dir_path_label", g.output_dir_path_label, Fit::fill},
                {"convert_button", g.convert_button, Fit::centre},
                {"cancel_button", g.cancel_button, Fit::centre},
                {"keep_hdr_switch", g.keep_hdr_switch, Fit::centre},
            },
            {
                {"progress", g.progress, Fit::fill},
                {"status_label", g.status_label, Fit::fill},
                {"footer_frame", g.footer_frame, Fit::fill},
            }};
}

// For the checks a control has to pass by itself: shown and enabled at the start, and coloured
// after the mode. Here the parts stand beside the frames that hold them. A new control goes
// unchecked until it is added here; expect_mode then wants the mode's palette from it.
std::vector<QWidget*> every_widget(const Controls& g) {
    return {g.footer_frame,
            g.nickname_label,
            g.gitea_link,
            g.status_label,
            g.progress,
            g.mode_switch,
            g.input_label_frame,
            g.label_part1,
            g.label_or,
            g.label_part2,
            g.filepath_label,
            g.browse_button,
            g.browse_folder_button,
            g.url_label,
            g.url_entry,
            g.quality_label,
            g.quality_menu,
            g.make_menu,
            g.size_menu,
            g.cookies_label,
            g.cookies_menu,
            g.output_dir_label,
            g.output_dir_button,
            g.output_dir_path_label,
            g.convert_button,
            g.cancel_button,
            g.keep_hdr_switch};
}

// A test gets its own window, dialogs and controls from the fixture, so a choice made in one test
// is gone in the next. The theme's mode is not part of that set: it is reached through free
// functions and outlives the window.
class WindowTest : public ShownWindow {
protected:
    // Asks the X server for a new size and waits until the window has it.
    bool resize_to(const QSize& size) {
        window_->resize(size);
        // False when five seconds pass without the new size. Callers assert the result, since all
        // they measure afterwards rests on it.
        return gui_wait::until([&] { return window_->size() == size; }, 5s);
    }
};

// Nothing is clicked or typed here, so this is what SetUp alone leaves behind. Other tests build
// on these values: MenuTest counts its key presses from the choices shown here, and ChooserTest
// expects the same two texts for nothing chosen.
TEST_F(WindowTest, FirstViewShowsTheStartingState) {
    const Controls& g = *ui_;
    EXPECT_EQ(window_->windowTitle(), "Video Converter");
    EXPECT_EQ(window_->geometry(), QRect(100, 100, 600, 750));
    // geometry() leaves out a window manager's frame and frameGeometry() counts it in, so both
    // corners can be at (100, 100) only where no frame is added at the top or the left.
    EXPECT_EQ(window_->frameGeometry().topLeft(), QPoint(100, 100));

    EXPECT_TRUE(g.mode_switch->isChecked());
    EXPECT_EQ(g.mode_switch->text(), "Dark Mode");
    // A test that ends in light mode, as SavesScreenshotsInBothModes does, may have run before in
    // this process; a new window has to come up dark all the same.
    EXPECT_EQ(theme::mode(), theme::Mode::dark);
    EXPECT_FALSE(g.keep_hdr_switch->isChecked());
    EXPECT_EQ(g.keep_hdr_switch->text(), "Keep HDR");
    EXPECT_EQ(gui_->state(), gui::WindowState{}) << "a choice made before the user made any";

    EXPECT_EQ(g.status_var->get(), "Ready");
    EXPECT_EQ(g.status_label->text(), "Ready");
    EXPECT_EQ(g.progress->value(), 0.0);
    EXPECT_EQ(g.progress->mode(), gui::ProgressBar::Mode::determinate);
    EXPECT_FALSE(g.progress->is_running());

    EXPECT_EQ(g.filepath_label->text(), "No file selected");
    EXPECT_EQ(g.output_dir_path_label->text(), "No directory selected");
    EXPECT_EQ(g.url_entry->text(), "");
    EXPECT_EQ(g.url_entry->placeholderText(), "https://...");

    QStringList levels;
    for (media::Quality level : media::all_qualities())
        levels << QString::fromStdString(media::quality_name(level));
    QStringList quality_items;
    for (int i = 0; i < g.quality_menu->count(); ++i) {
        quality_items << g.quality_menu->itemText(i);
    }
    // Compared twice: with the media code's own list, so that menu and converter cannot drift
    // apart, and with the literal names, so that a level added, renamed or moved there is noticed
    // here.
    EXPECT_EQ(quality_items, levels);
    EXPECT_EQ(quality_items, QStringList({"low", "medium", "high", "archive"}));
    EXPECT_EQ(g.quality_menu->currentText(), "medium");

    QStringList cookie_items;
    for (int i = 0; i < g.cookies_menu->count(); ++i) {
        cookie_items << g.cookies_menu->itemText(i);
    }
    // The order counts too: MenuTest goes one down from "none" to "brave" and with End to "whale".
    EXPECT_EQ(cookie_items, QStringList({"none", "brave", "chrome", "chromium", "edge", "firefox", "opera",
                                         "safari", "vivaldi", "whale"}));
    EXPECT_EQ(g.cookies_menu->currentText(), "none");

    // Texts the user reads.
    EXPECT_EQ(g.label_part1->text() + g.label_or->text() + g.label_part2->text(),
              "Select video file or enter URL:");
    EXPECT_EQ(g.browse_button->text(), "Browse");
    EXPECT_EQ(g.url_label->text(), "URL:");
    EXPECT_EQ(g.quality_label->text(), "Quality:");
    EXPECT_EQ(g.cookies_label->text(), "Cookies from Browser:");
    EXPECT_EQ(g.output_dir_label->text(), "Output Directory:");
    EXPECT_EQ(g.output_dir_button->text(), "Select Directory");
    EXPECT_EQ(g.convert_button->text(), "Convert");
    EXPECT_EQ(g.cancel_button->text(), "Cancel");
    EXPECT_EQ(g.nickname_label->text(), "by kestrune");
    EXPECT_EQ(g.gitea_link->text(), gui::VideoConverterGUI::PROJECT_ADDRESS);

    // Fonts: only the link and "or" have their own.
    const QFont link = g.gitea_link->font();
    EXPECT_EQ(link.family(), "sans-serif");
    EXPECT_EQ(link.pointSize(), 12);
    EXPECT_TRUE(link.underline());
    EXPECT_FALSE(link.bold());
    const QFont either = g.label_or->font();
    EXPECT_EQ(either.family(), "sans-serif");
    EXPECT_TRUE(either.bold());
    EXPECT_TRUE(either.underline());
    // "or" differs in family, weight and underline but keeps the application's text size, so it
    // fits the line it stands in.
    EXPECT_EQ(either.pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_FALSE(g.label_part1->font().bold());
    EXPECT_FALSE(g.label_part1->font().underline());

    for (QWidget* widget : every_widget(g)) {
        EXPECT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        // Cancel is the one control disabled at the start, as no job runs that it could stop.
        EXPECT_EQ(widget->isEnabled(), widget != g.cancel_button) << widget->objectName().toStdString();
    }
}

// The window at its first size and made wider, taller, or both.
class PackingTest : public WindowTest, public ::testing::WithParamInterface<QSize> {};

// Measures the rows at the first size, resizes, measures again, and compares both with the natural
// sizes and with the change in size. For the 600x750 case the change is zero, so there the test is
// about order, margins and natural sizes.
TEST_P(PackingTest, BandsKeepTheirPlacesAndTheFreeSpaceIsAboveTheProgressBar) {
    const QSize first_size(600, 750);
    const QSize size = GetParam();
    const Layout layout = layout_of(*ui_);
    // The rectangles come back in the order of the rows, so an index means the same control in
    // both.
    const auto places = [&](const std::vector<Row>& rows) {
        std::vector<QRect> rects;
        for (const Row& row : rows) {
            rects.push_back(in_window(row.widget));
        }
        return rects;
    };

    // The baseline is set explicitly, so the comparison does not depend on the size the window
    // came up with.
    ASSERT_TRUE(resize_to(first_size)) << "the window never got its first size";
    const std::vector<QRect> top_before = places(layout.top_band);
    const std::vector<QRect> bottom_before = places(layout.bottom_band);
    ASSERT_TRUE(resize_to(size)) << "the window never got its new size";
    const std::vector<QRect> top_after = places(layout.top_band);
    const std::vector<QRect> bottom_after = places(layout.bottom_band);

    // One list from the top edge to the bottom edge, with where each control was before.
    std::vector<Row> rows = layout.top_band;
    // Joined in the same order three times over, so that rows[i], before[i] and after[i] are one
    // control. The joined list also lets the order check cross from the last row of the top band
    // to the progress bar.
    rows.insert(rows.end(), layout.bottom_band.begin(), layout.bottom_band.end());
    std::vector<QRect> before = top_before;
    before.insert(before.end(), bottom_before.begin(), bottom_before.end());
    std::vector<QRect> after = top_after;
    after.insert(after.end(), bottom_after.begin(), bottom_after.end());

    const QRect window_area(QPoint(0, 0), size);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QRect r = after[i];
        const QSize natural = row.widget->sizeHint();
        EXPECT_TRUE(window_area.contains(r)) << row.name << " is cut off";
        if (i > 0) {
            // bottom() is the last pixel row inside the control, so rows may touch but not
            // overlap: one at y 10 that is 20 high ends at 29, and the next may start at 30.
            EXPECT_GT(r.top(), after[i - 1].bottom()) << row.name << " not below " << rows[i - 1].name;
        }
        EXPECT_EQ(r.height(), natural.height()) << row.name << " grew or shrank";
        switch (row.fit) {
            case Fit::fill:
                EXPECT_GT(r.left(), 0) << row.name << " touches the left edge";
                // Left and right margins have to be equal. With 560 of 600 pixels used, left() is
                // 20 and right() 579, and 600 - 1 - 579 is 20 again.
                EXPECT_EQ(r.left(), size.width() - 1 - r.right()) << row.name << " off centre";
                // The margins stay fixed and the control takes the rest: at 900 wide it has to be
                // 300 wider than at 600.
                EXPECT_EQ(r.width() - before[i].width(), size.width() - first_size.width())
                    << row.name << " did not take up the new width";
                break;
            case Fit::centre:
                // One pixel of slack, because an odd remainder cannot be halved: a control 101
                // wide in 600 leaves 499, so it starts at 249 or 250 and its middle is at 299.5 or
                // 300.5 instead of 300.
                EXPECT_NEAR(r.left() + r.width() / 2.0, size.width() / 2.0, 1.0) << row.name;
                EXPECT_EQ(r.width(), natural.width()) << row.name;
                break;
            case Fit::left:
                EXPECT_EQ(r.left(), before[i].left()) << row.name << " moved across";
                // Compared with where a centred control of the same width would start: one 160
                // wide in 600 would start at 220, so this one has to start before that.
                EXPECT_LT(r.left(), (size.width() - r.width()) / 2) << row.name << " not at the left";
                EXPECT_EQ(r.width(), natural.width()) << row.name;
                break;
        }
    }

    // The top band holds to the top edge and the bottom band to the bottom edge...
    for (std::size_t i = 0; i < layout.top_band.size(); ++i) {
        EXPECT_EQ(top_after[i].top(), top_before[i].top()) << layout.top_band[i].name;
    }
    for (std::size_t i = 0; i < layout.bottom_band.size(); ++i) {
        // The distance to the bottom edge, not the position, has to stay: a bottom() of 739 in a
        // height of 750 has to become 989 in a height of 1000.
        EXPECT_EQ(size.height() - bottom_after[i].bottom(), first_size.height() - bottom_before[i].bottom())
            << layout.bottom_band[i].name;
    }
    // ...so the free space between the last control and the progress bar takes all the new height.
    const auto free_space = [](const std::vector<QRect>& top, const std::vector<QRect>& bottom) {
        // As bottom() is inclusive, this is one more than the gap in pixels. The difference taken
        // below cancels that out.
        return bottom.front().top() - top.back().bottom();
    };
    // At 1000 high the gap has to be exactly 250 larger than at 750; at an unchanged height it has
    // to be the same.
    EXPECT_EQ(free_space(top_after, bottom_after) - free_space(top_before, bottom_before),
              size.height() - first_size.height());
}

// The names come out as "900x750". GoogleTest takes only letters, digits and underscores in them,
// so the sizes are joined with an x.
INSTANTIATE_TEST_SUITE_P(Sizes, PackingTest,
                         ::testing::Values(QSize(600, 750), QSize(900, 750), QSize(600, 1000),
                                           QSize(900, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

TEST_F(WindowTest, CaptionReadsAsOneCentredLineAndFooterSpansTheWindow) {
    const Controls& g = *ui_;
    const QRect part1 = in_window(g.label_part1);
    const QRect either = in_window(g.label_or);
    const QRect part2 = in_window(g.label_part2);
    // The right edge is inclusive, so + 1 means that the next text begins at the very next pixel,
    // with no layout spacing between them.
    EXPECT_EQ(either.left(), part1.right() + 1);
    EXPECT_EQ(part2.left(), either.right() + 1);
    EXPECT_EQ(part1.left(), in_window(g.input_label_frame).left());
    EXPECT_EQ(part2.right(), in_window(g.input_label_frame).right());
    for (const QRect& r : {either, part2}) {
        // "or" has a font of its own and may differ in height, so the texts need not share their
        // top and bottom edges; it is enough that their heights overlap.
        EXPECT_LT(r.top(), part1.bottom());
        EXPECT_GT(r.bottom(), part1.top());
    }
    // The spaces at the ends of the two outer texts keep "or" apart from its neighbours.
    EXPECT_GT(part1.width(), g.label_part1->fontMetrics().horizontalAdvance("Select video file"));
    EXPECT_GT(part2.width(), g.label_part2->fontMetrics().horizontalAdvance("enter URL:"));

    const QRect footer = in_window(g.footer_frame);
    EXPECT_EQ(in_window(g.nickname_label).left(), footer.left() + 10);
    EXPECT_EQ(in_window(g.gitea_link).right(), footer.right() - 10);
}

// What every widget shows in a mode: the mode's palette, apart from the link's own colour and
// the path labels' backgrounds; checked both in the palettes and in the painted pixels.
void expect_mode(const Controls& g, theme::Mode mode) {
    // Read without a colour group, so these are the enabled, active shades. A widget's palette
    // answers by its own state, disabled or in a window without the focus, so the comparison needs
    // the theme to give Inactive the same colours as Active.
    const QPalette want = theme::palette(mode);
    const QColor path_background = theme::PATH_BACKGROUND.pick(mode);
    // The same in both modes: the link does not follow the theme.
    const QColor link_color(0x40, 0x77, 0xd1);
    const std::vector<QWidget*> path_labels = {g.filepath_label, g.output_dir_path_label};

    for (QWidget* widget : every_widget(g)) {
        // The style sheet paints these; their pixels are checked below.
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QLineEdit*>(widget)) {
            // Their palettes are left out because a style sheet can paint over them; only the
            // picture tells their colours.
            continue;
        }
        const bool is_path = widget == g.filepath_label || widget == g.output_dir_path_label;
        const std::string kind = widget->objectName().toStdString();
        EXPECT_EQ(widget->palette().color(QPalette::Window),
                  is_path ? path_background : want.color(QPalette::Window))
            << kind;
        EXPECT_EQ(widget->palette().color(QPalette::WindowText),
                  widget == g.gitea_link ? link_color : want.color(QPalette::WindowText))
            << kind;
        for (auto role : {QPalette::Base, QPalette::Text, QPalette::Button, QPalette::ButtonText,
                          QPalette::Highlight, QPalette::Mid}) {
            EXPECT_EQ(widget->palette().color(role), want.color(role)) << kind << " role " << role;
        }
    }

    // Qt renders the window itself for this, so other windows on the screen do not matter, and one
    // picture serves all the checks below. It has the window's coordinates, which in_window gives
    // as well. The points are chosen for the first size: x 300 is the middle of 600.
    const QImage shot = g.filepath_label->window()->grab().toImage();
    const auto area = [](QWidget* w) { return in_window(w); };
    const auto pixel_at = [&shot](QPoint p) { return shot.pixelColor(p); };

    // The window itself, in the free space and through the transparent frames and labels.
    EXPECT_EQ(pixel_at({300, (area(g.keep_hdr_switch).bottom() + area(g.progress).top()) / 2}),
              want.color(QPalette::Window));
    for (QWidget* see_through :
         std::initializer_list<QWidget*>{g.label_part1, g.input_label_frame, g.quality_label, g.cookies_label,
                                         g.output_dir_label, g.status_label, g.footer_frame}) {
        // One pixel in from the corner, where no letter is drawn, so the window's colour has to
        // come through.
        EXPECT_EQ(pixel_at(area(see_through).topLeft() + QPoint(1, 1)), want.color(QPalette::Window))
            << see_through->objectName().toStdString();
    }
    for (QWidget* label : path_labels) {
        EXPECT_EQ(pixel_at(area(label).topLeft() + QPoint(2, 2)), path_background);
    }
    // Blue controls: the enabled ones in the accent, Cancel in its disabled shade.
    for (QWidget* control : std::initializer_list<QWidget*>{
             g.browse_button, g.output_dir_button, g.convert_button, g.quality_menu, g.cookies_menu}) {
        const QRect r = area(control);
        // The point has to fall on the plain fill, past the border and before the words. A change
        // to the padding or the border of the style sheet can move it off.
        EXPECT_EQ(pixel_at({r.left() + 5, r.center().y()}), want.color(QPalette::Button))
            << control->objectName().toStdString();
    }
    const QRect cancel = area(g.cancel_button);
    // The disabled shade has to be asked for by name. This holds only while no job runs, as Cancel
    // is enabled for one.
    EXPECT_EQ(pixel_at({cancel.left() + 5, cancel.center().y()}),
              want.color(QPalette::Disabled, QPalette::Button));
    const QRect entry = area(g.url_entry);
    EXPECT_EQ(pixel_at({entry.left() + 4, entry.center().y()}), want.color(QPalette::Base));
    // The middle of the bar shows the bare track because the value is 0 and no text lies across
    // it, so this function fits an idle window only.
    EXPECT_EQ(pixel_at(area(g.progress).center()), want.color(QPalette::Mid));
    // The switch is on in dark mode, with the accent as its track, and off in light mode. Any
    // pixel of the colour will do, so the place of the knob does not matter.
    EXPECT_TRUE(has_pixel(shot, area(g.mode_switch),
                          want.color(mode == theme::Mode::dark ? QPalette::Highlight : QPalette::Mid)));
    EXPECT_TRUE(has_pixel(shot, area(g.keep_hdr_switch), want.color(QPalette::Mid))) << "Keep HDR is not off";
    // Most pixels of a thin letter are blends with the background; one fully covered pixel is
    // enough.
    EXPECT_TRUE(has_pixel(shot, area(g.gitea_link), link_color)) << "no pixel of the link colour";
}

TEST_F(WindowTest, SwitchTurnsEveryWidgetLightAndDarkAgain) {
    // The two modes must really differ for the checks below to mean anything.
    EXPECT_LT(theme::palette(theme::Mode::dark).color(QPalette::Window).lightness(), 80);
    EXPECT_GT(theme::palette(theme::Mode::light).color(QPalette::Window).lightness(), 180);
    // expect_mode takes the wanted background from this same constant and would accept any value
    // in it, so the values themselves are pinned here.
    EXPECT_EQ(theme::PATH_BACKGROUND.light, QColor(191, 191, 191));
    EXPECT_EQ(theme::PATH_BACKGROUND.dark, QColor(64, 64, 64));

    {
        SCOPED_TRACE("first view");
        expect_mode(*ui_, theme::Mode::dark);
    }
    struct Step {
        const char* name;
        bool checked;
        theme::Mode mode;
    };
    // The steps build on each other: the window starts dark, so the first click has to turn it
    // light and the second has to bring back all of the first view.
    for (const Step& step : {Step{"switched off", false, theme::Mode::light},
                             Step{"switched on again", true, theme::Mode::dark}}) {
        SCOPED_TRACE(step.name);
        QTest::mouseClick(ui_->mode_switch, Qt::LeftButton);
        EXPECT_EQ(ui_->mode_switch->isChecked(), step.checked);
        // The click has to reach both the window's state, which holds the choice, and the theme,
        // which holds the colours in use.
        EXPECT_EQ(gui_->state().mode, step.mode);
        EXPECT_EQ(theme::mode(), step.mode);
        // The text names what the switch turns on, not the mode in use, so it stays the same in
        // light mode.
        EXPECT_EQ(ui_->mode_switch->text(), "Dark Mode");
        expect_mode(*ui_, step.mode);
    }
}

TEST_F(WindowTest, SavesScreenshotsInBothModes) {
    // The macro has to be a string literal set by the build, and the directory has to exist:
    // save() does not create it and returns false when it cannot write. Earlier pictures of these
    // names are overwritten.
    const QString dir = QStringLiteral(VC_SCREENSHOT_DIR);
    EXPECT_TRUE(window_->grab().save(dir + "/screenshot-dark.png"));
    QTest::mouseClick(ui_->mode_switch, Qt::LeftButton);
    // Asserted, so that a click without effect cannot save a dark picture under the light one's
    // name.
    ASSERT_EQ(theme::mode(), theme::Mode::light);
    EXPECT_TRUE(window_->grab().save(dir + "/screenshot-light.png"));
}

// The file chooser with the file label, and the directory chooser with the directory label.
struct ChooserCase {
    const char* name;
    // Pointers to members, because the cases are built before any window exists. The test applies
    // them to the controls and dialogs of its own fixture.
    QPushButton* Controls::*button;
    gui::ElidedLabel* Controls::*label;
    gui::ElidedLabel* Controls::*other_label;
    void (*answer)(FakeDialogs&, const QString&);  // the chooser's next answer
    int FakeDialogs::*questions;
    const char* nothing_chosen;
    QString (*chosen)(const gui::WindowState&);  // what Convert would take
};

// With no file chosen this has to give an empty string, which is what ChooserTest compares it
// with.
QString chosen_files(const gui::WindowState& state) { return lines(state.files); }
// Queues what the next file chooser returns; an empty string stands for a cancelled one.
void answer_files(FakeDialogs& dialogs, const QString& files) {
    dialogs.file_answers.push_back(files.toStdString());
}
void answer_dir(FakeDialogs& dialogs, const QString& dir) { dialogs.directory_answers.push_back(dir); }
QString chosen_dir(const gui::WindowState& state) { return state.output_dir; }

// GoogleTest finds this by the argument's type and prints the name in its messages in place of the
// struct's raw bytes. It has to stay in the same namespace as the type.
void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }

class ChooserTest : public WindowTest, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(ChooserTest, ChosenPathLandsInItsLabelAndCancellingKeepsTheEarlierText) {
    const ChooserCase& c = GetParam();
    QPushButton* button = (*ui_).*c.button;
    gui::ElidedLabel* label = (*ui_).*c.label;
    gui::ElidedLabel* other = (*ui_).*c.other_label;
    const QString other_text = other->text();

    const QString typed = "https://example.com/watch?v=abc";
    // Typed before any path is chosen, so that the checks after the loop can show that choosing
    // leaves the address alone.
    QTest::keyClicks(ui_->url_entry, typed);
    ASSERT_EQ(ui_->url_entry->text(), typed);

    struct Answer {
        QString given;
        QString shown;
    };
    const QString first = "/home/user/Videos/holiday clip.mp4";
    const QString second = "/tmp/other";
    // Cancelled with nothing chosen, a first choice, cancelled again, a second choice. The third
    // step has to keep the first path and the fourth has to replace it.
    for (const Answer& a :
         {Answer{"", c.nothing_chosen}, Answer{first, first}, Answer{"", first}, Answer{second, second}}) {
        // Queued before the click, because the chooser is asked during it. The label is read
        // straight afterwards without running the event loop, so it has to be up to date by the
        // time the click returns.
        c.answer(*dialogs_, a.given);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(label->text(), a.shown) << "after the answer '" << a.given.toStdString() << "'";
        // The text for nothing chosen exists only on the label; the state has to stay empty then,
        // or Convert would take that text for a path.
        EXPECT_EQ(c.chosen(gui_->state()), a.shown == c.nothing_chosen ? QString() : a.shown);
    }
    EXPECT_EQ(dialogs_->*c.questions, 4);
    // With four questions to the expected chooser, a sum of four means that the other was not
    // asked at all.
    EXPECT_EQ(dialogs_->file_questions + dialogs_->directory_questions, 4) << "the wrong chooser";
    EXPECT_EQ(ui_->url_entry->text(), typed);
    EXPECT_EQ(gui_->state().address, typed);
    EXPECT_EQ(other->text(), other_text);

    // Typing an address leaves the chosen path where it is.
    QTest::keyClicks(ui_->url_entry, "&t=1");
    EXPECT_EQ(gui_->state().address, typed + "&t=1");
    EXPECT_EQ(label->text(), second);
    EXPECT_EQ(c.chosen(gui_->state()), second);
}

// Each key typed goes to the state; the entry, which shows it already, is not set again, or
// every key after the first would land at the end.
TEST_F(WindowTest, TypingInsideTheAddressKeepsTheCursorWhereItIs) {
    QTest::keyClicks(ui_->url_entry, "example.com/v");
    QTest::keyClick(ui_->url_entry, Qt::Key_Home);
    QTest::keyClicks(ui_->url_entry, "https://");
    EXPECT_EQ(ui_->url_entry->text(), "https://example.com/v");
    EXPECT_EQ(gui_->state().address, "https://example.com/v");
    EXPECT_EQ(ui_->url_entry->cursorPosition(), 8);
}

TEST_P(ChooserTest, LongPathIsShownWithoutWideningTheWindow) {
    const ChooserCase& c = GetParam();
    const QString long_path = "/media/archive/" + QString(400, QChar('x')) + "/end.mp4";
    c.answer(*dialogs_, long_path);
    QTest::mouseClick((*ui_).*c.button, Qt::LeftButton);
    gui::ElidedLabel* label = (*ui_).*c.label;
    EXPECT_EQ(label->text(), long_path);
    // Lets a layout change that the new text may have caused take place before the widths are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(window_->width(), 600);
    // A minimum above 600 would force the window wider at the next layout, even if it still has
    // its old width now.
    EXPECT_LE(window_->minimumSizeHint().width(), 600);
    // The window's 600 less the margin of 20 on either side: the label keeps the width of its row
    // however long its text is.
    EXPECT_EQ(label->width(), 560);
}

INSTANTIATE_TEST_SUITE_P(
    Choosers, ChooserTest,
    ::testing::Values(ChooserCase{"file", &Controls::browse_button, &Controls::filepath_label,
                                  &Controls::output_dir_path_label, answer_files,
                                  &FakeDialogs::file_questions, "No file selected", chosen_files},
                      ChooserCase{"directory", &Controls::output_dir_button, &Controls::output_dir_path_label,
                                  &Controls::filepath_label, answer_dir, &FakeDialogs::directory_questions,
                                  "No directory selected", chosen_dir}),
    [](const auto& info) { return std::string(info.param.name); });

// Which mouse buttons open the footer link.
struct LinkCase {
    const char* name;
    Qt::MouseButton button;
    bool opens;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public WindowTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, OnlyTheLeftButtonOpensTheProjectAddress) {
    const LinkCase& c = GetParam();
    QTest::mouseClick(ui_->gitea_link, c.button);
    if (c.opens) {
        // Compares the whole list, so an address opened twice for one click fails as well.
        EXPECT_EQ(dialogs_->opened, QStringList({gui::VideoConverterGUI::PROJECT_ADDRESS}));
        // value(0) gives an empty string for an empty list, so the test fails here without reading
        // past the end when nothing was opened.
        EXPECT_EQ(dialogs_->opened.value(0), ui_->gitea_link->text());
    } else {
        EXPECT_TRUE(dialogs_->opened.isEmpty());
    }
    EXPECT_EQ(ui_->gitea_link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ui_->nickname_label->cursor().shape(), Qt::ArrowCursor);
}

INSTANTIATE_TEST_SUITE_P(Buttons, LinkTest,
                         ::testing::Values(LinkCase{"left", Qt::LeftButton, true},
                                           LinkCase{"right", Qt::RightButton, false},
                                           LinkCase{"middle", Qt::MiddleButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ClicksElsewhereInTheFooterOpenNothing) {
    QTest::mouseClick(ui_->nickname_label, Qt::LeftButton);
    // The event goes to the frame itself, at half its width and 2 pixels below its top, so this is
    // about the frame's own handling and not that of the labels in it.
    QTest::mouseClick(ui_->footer_frame, Qt::LeftButton, {}, QPoint(ui_->footer_frame->width() / 2, 2));
    EXPECT_TRUE(dialogs_->opened.isEmpty());
}

// Each menu with the choice it makes: the keyboard's choice goes to the state, which the menu
// shows.
struct MenuCase {
    const char* name;
    gui::OptionMenu* Controls::*menu;
    // Gives the state's choice in the words of the menu, so that one expected text serves for
    // both.
    QString (*chosen)(const gui::WindowState&);
    const char* after_key_down;
    const char* after_key_end;
};

QString chosen_quality(const gui::WindowState& state) {
    return QString::fromStdString(media::quality_name(state.quality));
}
QString chosen_browser(const gui::WindowState& state) { return state.cookies_from_browser; }
// The state holds the target and the height as values of their own; the window's own functions
// turn them into the menu's texts.
QString chosen_target(const gui::WindowState& state) { return gui::target_choice(state.target); }
QString chosen_size(const gui::WindowState& state) { return gui::size_choice(state.max_height); }

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuTest : public WindowTest, public ::testing::WithParamInterface<MenuCase> {};

// Down goes one on from the starting choice and End to the last one. After each key the state and
// the menu are both checked, as a menu could show a choice it never passed on.
TEST_P(MenuTest, TheKeyboardsChoiceGoesToTheStateAndIsShown) {
    const MenuCase& c = GetParam();
    gui::OptionMenu* menu = (*ui_).*c.menu;
    const gui::WindowState before = gui_->state();
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(c.chosen(gui_->state()), c.after_key_down);
    EXPECT_EQ(menu->currentText(), c.after_key_down);
    QTest::keyClick(menu, Qt::Key_End);
    EXPECT_EQ(c.chosen(gui_->state()), c.after_key_end);
    EXPECT_EQ(menu->currentText(), c.after_key_end);
    // Nothing else chosen on the way.
    gui::WindowState others = gui_->state();
    // Puts the fields of the four menus back to what they were, so that the comparison is about
    // the rest of the state. A menu added to the cases needs its field put back here too.
    others.quality = before.quality;
    others.cookies_from_browser = before.cookies_from_browser;
    others.target = before.target;
    others.max_height = before.max_height;
    EXPECT_EQ(others, before);
}

// The expected texts follow from the starting choices and the order of the items: "medium" is
// followed by "high", with "archive" last. For "make" both keys lead to the same text, as the
// start is the item just before the last; End then has to leave the choice as it is.
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuTest,
    ::testing::Values(MenuCase{"quality", &Controls::quality_menu, chosen_quality, "high", "archive"},
                      MenuCase{"cookies", &Controls::cookies_menu, chosen_browser, "brave", "whale"},
                      MenuCase{"make", &Controls::make_menu, chosen_target, "For sharing (MP4)",
                               "For sharing (MP4)"},
                      MenuCase{"size", &Controls::size_menu, chosen_size, "1080p", "720p"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, StatusLineFollowsItsValueAndLongTextKeepsTheWidth) {
    for (const QString& text : {QString("Starting..."), QString("Converting video..."),
                                "Error: " + QString(300, QChar('e')), QString("")}) {
        // Set through the shared value and not on the label, which is the way the window's status
        // takes. The label has to keep the whole text even where 300 letters do not fit, and an
        // empty text has to clear it.
        ui_->status_var->set(text);
        EXPECT_EQ(ui_->status_label->text(), text);
        QApplication::processEvents();
        EXPECT_EQ(window_->width(), 600);
        EXPECT_LE(window_->minimumSizeHint().width(), 600);
    }
}

}  // namespace

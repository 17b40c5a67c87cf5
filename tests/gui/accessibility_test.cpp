// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a screen reader and a keyboard user meet it: every control named and tied to its
// label, focus starting at Browse and reaching the footer link, and a focus ring that stands out.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "contrast.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "printers.h"
#include "shown_window.h"
#include "wait.h"

using namespace std::chrono_literals;
using gui_test::contrast;
namespace theme = gui::theme;

namespace {

// The roles a user acts on or reads a value from: each needs a name of its own.
const std::set<QAccessible::Role> CONTROL_ROLES = {
    QAccessible::PushButton,   QAccessible::CheckBox,    QAccessible::RadioButton, QAccessible::ComboBox,
    QAccessible::EditableText, QAccessible::ProgressBar, QAccessible::Link,        QAccessible::Slider,
    QAccessible::SpinBox,      QAccessible::ToolBar,     QAccessible::Dial,        QAccessible::ButtonMenu};

struct Found {
    std::string role_and_object;
    QString name;
};

// Every control under `root` in the accessibility tree, with the name a screen reader reads.
void collect_controls(QAccessibleInterface* node, std::vector<Found>& found) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr || child->state().invisible) continue;
        if (CONTROL_ROLES.contains(child->role())) {
            const QObject* object = child->object();
            found.push_back({std::to_string(child->role()) + " " +
                                 (object ? object->metaObject()->className() + std::string(" '") +
                                               object->objectName().toStdString() + "'"
                                         : std::string("?")),
                             child->text(QAccessible::Name)});
        }
        collect_controls(child, found);
    }
}

std::vector<std::string> unnamed_controls(QWidget* window) {
    std::vector<Found> found;
    collect_controls(QAccessible::queryAccessibleInterface(window), found);
    std::vector<std::string> unnamed;
    for (const auto& f : found)
        if (f.name.trimmed().isEmpty()) unnamed.push_back(f.role_and_object);
    if (found.empty()) unnamed.push_back("(no control found at all)");
    return unnamed;
}

// The labels a screen reader reads for a control: the objects of its "labelled by" relations.
std::vector<QObject*> labels_of(QWidget* control) {
    std::vector<QObject*> labels;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    for (const auto& [other, relation] : iface->relations(QAccessible::Label))
        labels.push_back(other->object());
    return labels;
}

// Active, so that focus moves as it does for a user.
class Accessibility : public ShownWindow {
protected:
    void SetUp() override {
        ShownWindow::SetUp();
        if (HasFatalFailure()) return;
        window_->activateWindow();
        ASSERT_TRUE(gui_wait::until([&] { return window_->isActiveWindow(); }, 5s));
    }
    void TearDown() override {
        ShownWindow::TearDown();
        theme::set_mode(theme::Mode::dark);
    }
};

TEST_F(Accessibility, EveryControlHasANameAndEachLabelIsTiedToItsControl) {
    QAccessible::setActive(true);
    EXPECT_EQ(unnamed_controls(window_.get()), std::vector<std::string>{});

    const std::pair<QLabel*, QWidget*> labelled[] = {
        {ui_->url_label, ui_->url_entry},
        {ui_->quality_label, ui_->quality_menu},
        {ui_->cookies_label, ui_->cookies_menu},
        {ui_->output_dir_label, ui_->output_dir_button},
    };
    for (const auto& [label, control] : labelled) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->buddy(), control);
        EXPECT_EQ(labels_of(control), std::vector<QObject*>{label});
    }

    // The bar and the link are announced as what they are, the bar with its value.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui_->progress);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    ui_->progress->set_value(0.42);
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(bar->valueInterface()->currentValue().toDouble(), 42.0);
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(ui_->gitea_link);
    EXPECT_EQ(link->role(), QAccessible::Link);
    ASSERT_NE(link->actionInterface(), nullptr);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(dialogs_->opened, QStringList{gui::VideoConverterGUI::PROJECT_ADDRESS});

    // The walk sees a control that has no name.
    auto* bare = new QPushButton(window_.get());
    bare->setObjectName("bare");
    bare->show();
    EXPECT_EQ(unnamed_controls(window_.get()),
              std::vector<std::string>{std::to_string(QAccessible::PushButton) + " QPushButton 'bare'"});
}

TEST_F(Accessibility, FocusStartsAtBrowseAndTabReachesEveryControlAndTheLink) {
    EXPECT_EQ(QApplication::focusWidget(), ui_->browse_button);
    // Cancel is disabled while nothing runs, so Tab passes it by.
    // The batch's switch and list are hidden while one file or none is chosen.
    const std::vector<QWidget*> expected = {ui_->browse_folder_button,
                                            ui_->url_entry,
                                            ui_->quality_menu,
                                            ui_->make_menu,
                                            ui_->size_menu,
                                            ui_->cookies_menu,
                                            ui_->output_dir_button,
                                            ui_->convert_button,
                                            ui_->keep_hdr_switch,
                                            ui_->mode_switch,
                                            ui_->gitea_link,
                                            ui_->browse_button};
    std::vector<QWidget*> reached;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(reached, expected);

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        dialogs_->opened.clear();
        ui_->gitea_link->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui_->gitea_link, key);
        EXPECT_EQ(dialogs_->opened, QStringList{gui::VideoConverterGUI::PROJECT_ADDRESS}) << "key " << key;
    }
}

// The ring is what changes when a control takes the focus: its strongest pixels must stand 3:1
// against what was there before, in a line at least as long as the control is wide.
TEST_F(Accessibility, TheFocusRingStandsOutAtLeastThreeToOneInBothModes) {
    const std::pair<const char*, QWidget*> controls[] = {
        {"browse_button", ui_->browse_button}, {"url_entry", ui_->url_entry},
        {"quality_menu", ui_->quality_menu},   {"gitea_link", ui_->gitea_link},
        {"mode_switch", ui_->mode_switch},
    };
    for (theme::Mode mode : {theme::Mode::dark, theme::Mode::light}) {
        theme::set_mode(mode);
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(std::string(name) +
                         (mode == theme::Mode::dark ? " in dark mode" : " in light mode"));
            ui_->convert_button->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage unfocused = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            // A copy: clang before 16 cannot capture a structured binding.
            ASSERT_TRUE(gui_wait::until([widget = control] { return widget->hasFocus(); }, 2s));
            QApplication::processEvents();
            const QImage focused = control->grab().toImage();
            ASSERT_EQ(focused.size(), unfocused.size());
            int standing_out = 0;
            for (int y = 0; y < focused.height(); ++y)
                for (int x = 0; x < focused.width(); ++x)
                    if (contrast(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0) ++standing_out;
            EXPECT_GE(standing_out, focused.width()) << "pixels that change 3:1 or more on focus";
        }
    }
}

}  // namespace

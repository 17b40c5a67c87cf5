// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <vector>

namespace gui::theme {

namespace {

Mode current_mode = Mode::dark;

// The colours of one mode; the palette and the style sheet are both made from these.
struct Colors {
    QColor window, text, base, alternate_base, placeholder;
    QColor accent, accent_hover, accent_pressed, accent_text;
    QColor track;  // empty part of the progress bar, switch when off
    QColor disabled_text, disabled_accent, disabled_accent_text;
    QColor tooltip_base, tooltip_text;
};

const Colors& colors(Mode mode) {
    static const Colors dark{
        QColor(0x24, 0x24, 0x24), QColor(0xdc, 0xe4, 0xee), QColor(0x34, 0x36, 0x38),
        QColor(0x2b, 0x2b, 0x2b), QColor(0x9e, 0xa3, 0xa8), QColor(0x1f, 0x6a, 0xa5),
        QColor(0x1a, 0x5a, 0x8c), QColor(0x14, 0x48, 0x70), QColor(0xf2, 0xf6, 0xfa),
        QColor(0x4a, 0x4d, 0x50), QColor(0x7a, 0x7f, 0x85), QColor(0x2c, 0x45, 0x5a),
        QColor(0x8c, 0x99, 0xa6), QColor(0x3a, 0x3c, 0x3e), QColor(0xdc, 0xe4, 0xee),
    };
    static const Colors light{
        QColor(0xeb, 0xeb, 0xeb), QColor(0x1a, 0x1a, 0x1a), QColor(0xf9, 0xf9, 0xfa),
        QColor(0xe0, 0xe0, 0xe0), QColor(0x6e, 0x73, 0x78), QColor(0x3b, 0x8e, 0xd0),
        QColor(0x36, 0x7f, 0xba), QColor(0x2f, 0x6c, 0x9e), QColor(0xff, 0xff, 0xff),
        QColor(0x93, 0x9b, 0xa2), QColor(0x8a, 0x8f, 0x94), QColor(0xd5, 0xe3, 0xef),
        QColor(0x55, 0x69, 0x7b), QColor(0xff, 0xff, 0xf0), QColor(0x1a, 0x1a, 0x1a),
    };
    return mode == Mode::dark ? dark : light;
}

QString rgb(const QColor& c) { return c.name(QColor::HexRgb); }

struct RoleColor {
    QPalette::ColorRole role;
    QColor color;
};

// Active and Inactive alike: an unfocused window looks the same.
std::vector<RoleColor> enabled_roles(const Colors& c) {
    return {
        {QPalette::Window, c.window},
        {QPalette::WindowText, c.text},
        {QPalette::Base, c.base},
        {QPalette::AlternateBase, c.alternate_base},
        {QPalette::Text, c.text},
        {QPalette::PlaceholderText, c.placeholder},
        {QPalette::Button, c.accent},
        {QPalette::ButtonText, c.accent_text},
        {QPalette::BrightText, Qt::white},
        {QPalette::Highlight, c.accent},
        {QPalette::HighlightedText, c.accent_text},
        {QPalette::Link, c.accent},
        {QPalette::LinkVisited, c.accent_pressed},
        {QPalette::ToolTipBase, c.tooltip_base},
        {QPalette::ToolTipText, c.tooltip_text},
        // Fusion draws bevels and outlines from these; keep them near the window colour.
        {QPalette::Light, c.window.lighter(150)},
        {QPalette::Midlight, c.window.lighter(125)},
        {QPalette::Mid, c.track},
        {QPalette::Dark, c.window.darker(150)},
        {QPalette::Shadow, Qt::black},
    };
}

std::vector<RoleColor> disabled_roles(const Colors& c) {
    return {
        {QPalette::Window, c.window},
        {QPalette::WindowText, c.disabled_text},
        {QPalette::Base, c.window},
        {QPalette::AlternateBase, c.alternate_base},
        {QPalette::Text, c.disabled_text},
        {QPalette::PlaceholderText, c.disabled_text},
        {QPalette::Button, c.disabled_accent},
        {QPalette::ButtonText, c.disabled_accent_text},
        {QPalette::BrightText, c.disabled_text},
        {QPalette::Highlight, c.disabled_accent},
        {QPalette::HighlightedText, c.disabled_accent_text},
        {QPalette::Link, c.disabled_accent},
        {QPalette::LinkVisited, c.disabled_accent},
        {QPalette::ToolTipBase, c.tooltip_base},
        {QPalette::ToolTipText, c.disabled_text},
        {QPalette::Light, c.window.lighter(150)},
        {QPalette::Midlight, c.window.lighter(125)},
        {QPalette::Mid, c.track},
        {QPalette::Dark, c.window.darker(150)},
        {QPalette::Shadow, Qt::black},
    };
}

}  // namespace

QPalette palette(Mode mode) {
    const Colors& c = colors(mode);
    QPalette p;
    for (const RoleColor& rc : enabled_roles(c)) {
        p.setColor(QPalette::Active, rc.role, rc.color);
        p.setColor(QPalette::Inactive, rc.role, rc.color);
    }
    for (const RoleColor& rc : disabled_roles(c)) {
        p.setColor(QPalette::Disabled, rc.role, rc.color);
    }
    return p;
}

// Fusion paints buttons and menus with a gradient and no hover colour, and entries square;
// flat rounded controls with hover and pressed shades need rules. The focus ring is 2 px in the
// text colour, which stands out from the window and the accent alike; the border it colours is
// always there, so focus moves nothing.
QString style_sheet(Mode mode) {
    const Colors& c = colors(mode);
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 6px;"
               " padding: 4px 16px; min-width: 100px; }"
               "QPushButton:hover { background-color: %3; border-color: %3; }"
               "QPushButton:pressed { background-color: %4; border-color: %4; }"
               "QPushButton:focus { border-color: %5; }"
               "QPushButton:disabled { background-color: %6; border-color: %6; color: %7; }"
               "QComboBox { background-color: %1; color: %2; border: 2px solid %1; border-radius: 6px;"
               " padding: 3px 8px; min-width: 110px; }"
               "QComboBox:hover { background-color: %3; border-color: %3; }"
               "QComboBox:focus { border-color: %5; }"
               "QComboBox::drop-down { border: none; width: 22px; }"
               "QLineEdit { background-color: %8; color: %5; border: 1px solid %9;"
               " border-radius: 6px; padding: 5px 8px; }"
               "QLineEdit:focus { border: 2px solid %5; padding: 4px 7px; }")
        .arg(rgb(c.accent), rgb(c.accent_text), rgb(c.accent_hover), rgb(c.accent_pressed), rgb(c.text),
             rgb(c.disabled_accent), rgb(c.disabled_accent_text), rgb(c.base), rgb(c.track));
}

void set_mode(Mode mode) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    Q_ASSERT(app != nullptr);
    // Once: setting a style repolishes every widget. (With a style sheet in force the
    // application's style no longer reports Fusion's name, so the name cannot tell.)
    static bool fusion_set = false;
    if (!fusion_set) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        fusion_set = true;
    }
    current_mode = mode;
    QApplication::setPalette(palette(mode));
    app->setStyleSheet(style_sheet(mode));
    emit Notifier::instance().mode_changed(mode);
}

Mode mode() { return current_mode; }

void follow(QWidget* widget, QPalette::ColorRole role, const ColorPair& pair) {
    const auto apply = [widget, role, pair](Mode m) {
        QPalette p = widget->palette();
        p.setColor(QPalette::All, role, pair.pick(m));
        widget->setPalette(p);
    };
    apply(current_mode);
    QObject::connect(&Notifier::instance(), &Notifier::mode_changed, widget, apply);
}

Notifier& Notifier::instance() {
    static Notifier notifier;
    return notifier;
}

}  // namespace gui::theme

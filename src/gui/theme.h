// SPDX-License-Identifier: GPL-3.0-or-later
// The look of the whole application: Fusion, a blue accent, and a dark and a light mode.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace gui::theme {

enum class Mode { light, dark };

// One colour for each mode; a widget given a pair changes with the mode.
struct ColorPair {
    QColor light;
    QColor dark;
    QColor pick(Mode mode) const { return mode == Mode::dark ? dark : light; }
};

// The X11 colours "gray75" and "gray25".
inline const ColorPair PATH_BACKGROUND{QColor(191, 191, 191), QColor(64, 64, 64)};

// Switches the whole application to a mode at once: style, palette and the few style sheet
// rules that a palette cannot express. Must run on the GUI thread with a QApplication.
void set_mode(Mode mode);
// The mode last set; dark before the first call.
Mode mode();

// The full palette of a mode, Disabled roles included.
QPalette palette(Mode mode);
QString style_sheet(Mode mode);

// Gives `widget` the pair's colour for `role` now and again after every change of mode.
void follow(QWidget* widget, QPalette::ColorRole role, const ColorPair& pair);

// Emits mode_changed after the application has taken the new mode.
class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier& instance();

signals:
    void mode_changed(theme::Mode mode);

private:
    Notifier() = default;
};

}  // namespace gui::theme

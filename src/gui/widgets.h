// SPDX-License-Identifier: GPL-3.0-or-later
// Small widgets that Qt has no ready-made form for: a text value that labels follow,
// an on/off switch, a progress bar with an indeterminate mode, a link label, a label that
// shortens long text instead of widening the window, and a menu of fixed choices.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QPainter;
class QPainterPath;

namespace gui {

// Gives the bar and the link what a screen reader needs of them: their roles, the bar's value
// and the link's press. Once per application, before their first use.
void install_accessible_widgets();

// A text that widgets show or choose. Lives on the GUI thread; other threads hand their calls
// to it (for example with QMetaObject::invokeMethod).
class TextValue : public QObject {
    Q_OBJECT
public:
    explicit TextValue(const QString& initial, QObject* parent = nullptr);

    QString get() const { return value_; }
    Q_INVOKABLE void set(const QString& value);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

// A label that draws text too long for it shortened in the middle, so a long path or message
// never forces the window wider. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    // Shows the value's text now and after every change of it.
    ElidedLabel(TextValue* value, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An on/off switch: a rounded track with a knob, then its text. Clicking anywhere on it,
// or Space while it has focus, flips it and emits clicked().
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

// A horizontal bar. Determinate: filled to value() (0 to 1). Indeterminate: a segment that
// sweeps to and fro while the animation runs; start() and stop() control the animation on
// their own, and the mode decides what is drawn. A text, when there is one, is drawn centred
// on the bar, in whichever of the palette's two text colours stands out more from the part
// beneath it, so it reads over the fill and over the track in every mode.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { determinate, indeterminate };
    Q_ENUM(Mode)

    explicit ProgressBar(QWidget* parent = nullptr);

    double value() const { return value_; }
    QString text() const { return text_; }
    Mode mode() const { return mode_; }
    bool is_running() const { return timer_.isActive(); }
    // Where the indeterminate segment is, 0 to 1; moves only while the animation runs.
    double phase() const { return phase_; }

    Q_INVOKABLE void set_value(double value);        // clamped to 0..1
    Q_INVOKABLE void set_text(const QString& text);  // empty: none
    Q_INVOKABLE void set_mode(ProgressBar::Mode mode);
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();
    // Tall enough for a line of text, so the bar keeps its height with or without one.
    int bar_height() const;
    void draw_text(QPainter& painter, const QPainterPath& track, const QPainterPath& filled) const;

    double value_ = 0.0;
    QString text_;
    Mode mode_ = Mode::determinate;
    double phase_ = 0.0;
    double direction_ = 1.0;
    QTimer timer_;
};

// A label that acts as a link: pointing-hand cursor, and only a left-button press counts. Tab
// reaches it, and Enter or Space presses it.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A drop-down list of fixed choices. A choice the user makes is announced by activated(); a value
// chosen elsewhere is shown with show_choice().
class OptionMenu : public QComboBox {
    Q_OBJECT
public:
    explicit OptionMenu(const QStringList& values, QWidget* parent = nullptr);
    // A value outside the choices leaves the shown one.
    void show_choice(const QString& value);

protected:
    // The flat style drops the arrow; this draws one back.
    void paintEvent(QPaintEvent* event) override;
    // The wheel scrolls the page past a menu; it changes the choice only once the menu has the
    // focus (clicked or reached with Tab).
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace gui

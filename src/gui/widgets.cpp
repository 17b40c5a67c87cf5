// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace gui {

// ---- TextValue

TextValue::TextValue(const QString& initial, QObject* parent) : QObject(parent), value_(initial) {}

// The assertion ties calls to the thread this object lives on, but it is compiled out of release
// builds, so callers must keep to that thread themselves.
void TextValue::set(const QString& value) {
    Q_ASSERT(thread() == QThread::currentThread());
    value_ = value;
    // Every set is announced, even an equal one, so followers never miss a step.
    emit changed(value_);
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
}

// Takes the current text through the other constructor and later ones through the signal. With
// this label as the receiver, Qt drops the connection when either object is destroyed.
ElidedLabel::ElidedLabel(TextValue* value, QWidget* parent) : ElidedLabel(value->get(), parent) {
    connect(value, &TextValue::changed, this, &QLabel::setText);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Any width will do: the text is shortened to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Text that fits is left to QLabel; longer text is drawn below from a shortened copy, so
    // text() stays whole.
    if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

// ---- ToggleSwitch

namespace {
constexpr int TRACK_WIDTH = 36;
constexpr int TRACK_HEIGHT = 18;
constexpr int KNOB_INSET = 3;
constexpr int TEXT_GAP = 8;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    // Checkable is what makes QAbstractButton flip the state on a click or Space; nothing here
    // toggles it.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // In paintEvent the text starts at x = 36 + 8 + 1 = 45, so a text 50 px wide asks for 97 px
    // and keeps 2 px spare. Change these sums together with the ones there.
    const int width = TRACK_WIDTH + TEXT_GAP + fm.horizontalAdvance(text()) + 3;
    const int height = std::max(TRACK_HEIGHT + 4, fm.height() + 4);
    return {width, height};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ToggleSwitch::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();

    // Starts 2 px in, the room the focus ring needs on the left. In a widget 22 px high the
    // track's top is (22 - 18) / 2 = 2, which leaves the same room above and below.
    const QRectF track(2, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    QColor track_color = isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    if (hovered_ && isEnabled()) {
        track_color = track_color.lighter(115);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(track_color);
    p.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
    if (hasFocus()) {
        // A 2 px ring just outside the track, in the text colour, which stands out in both modes.
        p.setPen(QPen(pal.color(QPalette::WindowText), 2.0));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the outline, so 1 px out with a 2 px pen covers the 2 px next to
        // the track and none of the track itself.
        const QRectF ring = track.adjusted(-1, -1, 1, 1);
        p.drawRoundedRect(ring, ring.height() / 2.0, ring.height() / 2.0);
    }

    // The knob is 18 - 2 * 3 = 12 px wide. With the track from x = 2 to 38, its left edge is at 2
    // + 3 = 5 when off and at 38 - 3 - 12 = 23 when on.
    const qreal knob = TRACK_HEIGHT - 2 * KNOB_INSET;
    const qreal knob_x = isChecked() ? track.right() - KNOB_INSET - knob : track.left() + KNOB_INSET;
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::ButtonText));
    p.drawEllipse(QRectF(knob_x, track.top() + KNOB_INSET, knob, knob));

    const QRect text_area(TRACK_WIDTH + TEXT_GAP + 1, 0, width() - TRACK_WIDTH - TEXT_GAP - 1, height());
    style()->drawItemText(&p, text_area, Qt::AlignLeft | Qt::AlignVCenter, pal, isEnabled(), text(),
                          QPalette::WindowText);
}

// ---- ProgressBar

namespace {
constexpr int THINNEST_BAR = 8;
constexpr int TEXT_PADDING = 2;  // above and below the text
constexpr int FRAME_MS = 16;
constexpr double PHASE_STEP = 0.012;    // one sweep in about 1.3 s
constexpr double SEGMENT_SHARE = 0.25;  // the sweeping segment's share of the width

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(const QColor& color) {
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// Lighter over darker, so the order of the arguments does not matter and the result is at least 1:
// white and black give 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& background, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor highlighted = palette.color(QPalette::HighlightedText);
    return contrast(text, background) >= contrast(highlighted, background) ? text : highlighted;
}
}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(FRAME_MS);
    connect(&timer_, &QTimer::timeout, this, &ProgressBar::step);
}

void ProgressBar::set_value(double value) {
    // NaN fails both comparisons; treat it as empty.
    value_ = value >= 1.0 ? 1.0 : (value > 0.0 ? value : 0.0);
    update();
    if (QAccessible::isActive()) {
        // Sent in percent, the scale on which AccessibleProgress reports its value and its limits.
        QAccessibleValueChangeEvent event(this, value_ * 100);
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressBar::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void ProgressBar::set_mode(Mode mode) {
    mode_ = mode;
    update();
}

// Neither start() nor stop() touches phase_, so a sweep that was stopped goes on from where it
// stood.
void ProgressBar::start() { timer_.start(); }

void ProgressBar::stop() {
    timer_.stop();
    update();
}

// Moves phase_ to and fro between 0 and 1. From 0, the 84th step reaches 84 * 0.012 = 1.008, is
// clamped to 1 and turns the direction, so the next step gives 0.988.
void ProgressBar::step() {
    phase_ += direction_ * PHASE_STEP;
    if (phase_ >= 1.0 || phase_ <= 0.0) {
        phase_ = std::clamp(phase_, 0.0, 1.0);
        direction_ = -direction_;
    }
    // The phase advances in both modes while the timer runs, but a determinate bar does not show
    // it and needs no repaint.
    if (mode_ == Mode::indeterminate) {
        update();
    }
}

int ProgressBar::bar_height() const {
    return std::max(THINNEST_BAR, fontMetrics().height() + 2 * TEXT_PADDING);
}

QSize ProgressBar::sizeHint() const { return {200, bar_height()}; }
QSize ProgressBar::minimumSizeHint() const { return {bar_height() * 2, bar_height()}; }

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal bar = bar_height();
    const QRectF track(0, (height() - bar) / 2.0, width(), bar);
    const qreal radius = bar / 2.0;

    QPainterPath track_shape;
    track_shape.addRoundedRect(track, radius, radius);
    // The clip rounds off what is painted next, the plain track rectangle as well as a fill too
    // narrow for the full radius. It stays in force for draw_text.
    p.setClipPath(track_shape);
    p.fillRect(track, palette().color(QPalette::Mid));

    QRectF filled;
    if (mode_ == Mode::determinate) {
        filled = QRectF(track.left(), track.top(), track.width() * value_, track.height());
    } else {
        // The phase moves the segment over the width it leaves free: on a track 200 px wide the
        // segment is 50 px, and its left edge goes from 0 through 75 at phase 0.5 to 150.
        const qreal segment = track.width() * SEGMENT_SHARE;
        filled =
            QRectF(track.left() + (track.width() - segment) * phase_, track.top(), segment, track.height());
    }
    QPainterPath filled_shape;
    if (filled.width() > 0) {
        filled_shape.addRoundedRect(filled, radius, radius);
        p.fillPath(filled_shape, palette().color(QPalette::Highlight));
    }
    if (!text_.isEmpty()) draw_text(p, track_shape, filled_shape);
}

// Twice, each time clipped to one part: over the fill, and over the track beside it.
void ProgressBar::draw_text(QPainter& p, const QPainterPath& track, const QPainterPath& filled) const {
    const QRectF area = track.boundingRect();
    // A bar of 200 by 20 leaves 180 px for the text. Where the bar is higher than wide the
    // difference is negative, hence the floor of 0 below.
    const int room = static_cast<int>(area.width() - area.height());  // clear of the round ends
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, std::max(room, 0));
    // The two parts do not overlap and together they cover the track, so a letter that straddles
    // the fill's edge changes colour there.
    const std::pair<QPainterPath, QPalette::ColorRole> parts[] = {
        {filled, QPalette::Highlight},
        {track.subtracted(filled), QPalette::Mid},
    };
    for (const auto& [part, beneath] : parts) {
        if (part.isEmpty()) continue;
        // Without save and restore the second clip would be intersected with the first, and as the
        // parts share no area the second text would vanish. IntersectClip keeps the track's clip
        // from paintEvent.
        p.save();
        p.setClipPath(part, Qt::IntersectClip);
        p.setPen(readable_on(palette().color(beneath), palette()));
        p.drawText(area, Qt::AlignCenter, shown);
        p.restore();
    }
}

// ---- LinkLabel

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Comes after the interaction flags because QLabel changes the focus policy itself when those
    // are set.
    setFocusPolicy(Qt::StrongFocus);
    // Room for the focus ring around the text.
    setContentsMargins(3, 2, 3, 2);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit pressed();
            event->accept();
            return;
        default: QLabel::keyPressEvent(event);
    }
}

// The ring is in the text colour, not the link's, so it stands out in both modes.
void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Text), 2.0));
    // Moved in by half the pen's width, so the ring is not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit pressed();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

// ---- What assistive technology sees

namespace {

class AccessibleLink : public QAccessibleWidget {
public:
    explicit AccessibleLink(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {
        addControllingSignal(QStringLiteral("pressed()"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || t == QAccessible::Description)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            emit static_cast<LinkLabel*>(widget())->pressed();
        else
            QAccessibleWidget::doAction(action);
    }
};

class AccessibleProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleProgress(ProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast comes before the conversion to void*: the value interface is a second base
        // class at its own address within the object, and Qt casts the pointer straight back to
        // it.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QStringLiteral("%1%").arg(std::lround(bar()->value() * 100));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->value() * 100; }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    ProgressBar* bar() const { return static_cast<ProgressBar*>(widget()); }
};

// Qt asks by the class's name as moc has it, namespace included.
QAccessibleInterface* accessible_widget(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(LinkLabel::staticMetaObject.className()))
        return new AccessibleLink(static_cast<LinkLabel*>(object));
    if (class_name == QLatin1String(ProgressBar::staticMetaObject.className()))
        return new AccessibleProgress(static_cast<ProgressBar*>(object));
    // Null leaves the class to the other factories and to Qt's own.
    return nullptr;
}

}  // namespace

// Has to come before the widgets are first queried: Qt caches an object's interface once it has
// one, and an earlier generic one would stay.
void install_accessible_widgets() {
    static bool installed = false;
    if (installed) return;
    QAccessible::installFactory(accessible_widget);
    installed = true;
}

// ---- OptionMenu

OptionMenu::OptionMenu(const QStringList& values, QWidget* parent) : QComboBox(parent) {
    addItems(values);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Not WheelFocus: a wheel turned over the menu must not take the focus and then the choice.
    setFocusPolicy(Qt::StrongFocus);
}

void OptionMenu::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // An ignored wheel event goes on to the parent, which can scroll with it.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void OptionMenu::show_choice(const QString& value) {
    // findText gives -1 for an unknown value. Setting the index in code does not emit activated(),
    // so showing a value is not taken for the user's choice.
    const int index = findText(value, Qt::MatchExactly);
    if (index >= 0) setCurrentIndex(index);
}

void OptionMenu::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::ButtonText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Centred 14 px from the right edge: in a menu of 100 by 24 the points are (82, 10), (86, 14)
    // and (90, 10).
    const QPointF centre(width() - 14.0, height() / 2.0);
    const QPointF chevron[] = {centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)};
    p.drawPolyline(chevron, 3);
}

}  // namespace gui

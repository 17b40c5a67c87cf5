/*
 * Small Qt widgets that draw or behave a little differently from the stock ones, and a string
 * value that announces when it is set. A label and a drop-down can be bound to such a value: each
 * reads it once when built and then follows its changed signal, and the drop-down also writes the
 * user's choice back through set. The painted switch and progress bar keep a little state (hover,
 * value, phase) that their paintEvent reads, so whatever alters the picture also calls update().
 * The progress bar's sweep moves only while its timer runs, between start() and stop().
 */
#include "widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QThread>
#include <algorithm>

// ---- TextValue

TextValue::TextValue(const QString& initial, QObject* parent) : QObject(parent), value_(initial) {}

void TextValue::set(const QString& value) {
    // The value is written without a lock, so it may be set only from the thread this object lives
    // in. Builds without assertions drop the check.
    Q_ASSERT(thread() == QThread::currentThread());
    value_ = value;
    // Every set is announced, even an equal one, so followers never miss a step.
    emit changed(value_);
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
}

// The delegated constructor shows the current text, because the connection brings only later
// changes. The value must not be null, as it is read at once.
ElidedLabel::ElidedLabel(TextValue* value, QWidget* parent) : ElidedLabel(value->get(), parent) {
    connect(value, &TextValue::changed, this, &QLabel::setText);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Any width will do: the text is shortened to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

// Only the drawn text is shortened; text() stays whole, so a wider label shows more of it at the
// next paint.
void ElidedLabel::paintEvent(QPaintEvent* event) {
    // contentsRect() does not take off the label's margin: with a margin of 4, a width of 100
    // leaves 92 for the text.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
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
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A text 50 pixels wide gives 36 + 8 + 50 + 2 = 96. The height is at least 22, and more once the
// font is taller than the track.
QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int width = TRACK_WIDTH + TEXT_GAP + fm.horizontalAdvance(text()) + 2;
    const int height = std::max(TRACK_HEIGHT + 4, fm.height() + 4);
    return {width, height};
}

// The whole widget toggles, so a click on the text or the gap counts as well as one on the track.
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

    // The track starts one pixel in, so that the focus outline, which straddles its edge, is not
    // cut off at the left.
    const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    QColor track_color = isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    if (hovered_ && isEnabled()) {
        track_color = track_color.lighter(115);
    }
    p.setPen(hasFocus() ? QPen(pal.color(QPalette::WindowText), 1.0) : Qt::NoPen);
    p.setBrush(track_color);
    p.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);

    const qreal knob = TRACK_HEIGHT - 2 * KNOB_INSET;
    // The knob is 18 - 2 * 3 = 12 wide and the track spans 1 to 37, so the knob's left edge is at
    // 4 when off and at 37 - 3 - 12 = 22 when on.
    const qreal knob_x = isChecked() ? track.right() - KNOB_INSET - knob : track.left() + KNOB_INSET;
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::ButtonText));
    p.drawEllipse(QRectF(knob_x, track.top() + KNOB_INSET, knob, knob));

    const QRect text_area(TRACK_WIDTH + TEXT_GAP, 0, width() - TRACK_WIDTH - TEXT_GAP, height());
    style()->drawItemText(&p, text_area, Qt::AlignLeft | Qt::AlignVCenter, pal, isEnabled(), text(),
                          QPalette::WindowText);
}

// ---- ProgressBar

namespace {
constexpr int BAR_HEIGHT = 8;
constexpr int FRAME_MS = 16;
constexpr double PHASE_STEP = 0.012;    // one sweep in about 1.3 s
constexpr double SEGMENT_SHARE = 0.25;  // the sweeping segment's share of the width
}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(FRAME_MS);
    connect(&timer_, &QTimer::timeout, this, &ProgressBar::step);
}

// Keeps the value within 0 to 1, since paintEvent multiplies the track's width by it: 1.7 is
// stored as 1.
void ProgressBar::set_value(double value) {
    // NaN fails both comparisons; treat it as empty.
    value_ = value >= 1.0 ? 1.0 : (value > 0.0 ? value : 0.0);
    update();
}

void ProgressBar::set_mode(Mode mode) {
    mode_ = mode;
    update();
}

void ProgressBar::start() { timer_.start(); }

// The phase is kept, so a later start() goes on from where the sweep stood.
void ProgressBar::stop() {
    timer_.stop();
    update();
}

// Moves the sweep back and forth. A step from 0.996 reaches 1.008, is clamped to 1 so that the
// segment stays inside the track, and turns round; the next step gives 0.988.
void ProgressBar::step() {
    phase_ += direction_ * PHASE_STEP;
    if (phase_ >= 1.0 || phase_ <= 0.0) {
        phase_ = std::clamp(phase_, 0.0, 1.0);
        direction_ = -direction_;
    }
    // The phase is not drawn in determinate mode, so a tick there needs no repaint.
    if (mode_ == Mode::indeterminate) {
        update();
    }
}

QSize ProgressBar::sizeHint() const { return {200, BAR_HEIGHT}; }
QSize ProgressBar::minimumSizeHint() const { return {BAR_HEIGHT * 2, BAR_HEIGHT}; }

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0, (height() - BAR_HEIGHT) / 2.0, width(), BAR_HEIGHT);
    const qreal radius = BAR_HEIGHT / 2.0;

    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    // Without the clip, a fill narrower than the track's rounded end would stick out past its
    // curve.
    p.setClipPath(clip);
    p.fillRect(track, palette().color(QPalette::Mid));

    QRectF filled;
    if (mode_ == Mode::determinate) {
        filled = QRectF(track.left(), track.top(), track.width() * value_, track.height());
    } else {
        const qreal segment = track.width() * SEGMENT_SHARE;
        // With a width of 200 the segment is 50 wide and its left edge runs from 0 to 150; at
        // phase 0.5 it is at 75.
        filled =
            QRectF(track.left() + (track.width() - segment) * phase_, track.top(), segment, track.height());
    }
    if (filled.width() > 0) {
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(filled, radius, radius);
    }
}

// ---- LinkLabel

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

// Reports the press itself, not the release. Accepting the event keeps it from going on to the
// parent; other buttons get QLabel's usual handling.
void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit pressed();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

// ---- OptionMenu

OptionMenu::OptionMenu(const QStringList& values, TextValue* variable, QWidget* parent) : QComboBox(parent) {
    addItems(values);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A value that is not in the list leaves the selection as it is.
    const auto show = [this](const QString& value) {
        const int index = findText(value, Qt::MatchExactly);
        if (index >= 0) {
            setCurrentIndex(index);
        }
    };
    show(variable->get());
    connect(variable, &TextValue::changed, this, show);
    // textActivated comes only from the user's choice, not from setCurrentIndex, so a change shown
    // by the lambda above is not sent back to the variable.
    connect(this, &QComboBox::textActivated, variable, &TextValue::set);
}

void OptionMenu::paintEvent(QPaintEvent* event) {
    // The stock box is painted first, so that the chevron lies on top of it.
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::ButtonText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // At a size of 100 by 24 the centre is (86, 12), and the line runs (82, 10), (86, 14), (90,
    // 10).
    const QPointF centre(width() - 14.0, height() / 2.0);
    const QPointF chevron[] = {centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)};
    p.drawPolyline(chevron, 3);
}

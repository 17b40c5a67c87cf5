// SPDX-License-Identifier: GPL-3.0-or-later
// Work that waits for a window's first paint: whichever of its widgets paints first, since the
// window itself may be wholly covered by its children and never paint.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

namespace gui {

class AfterFirstPaint : public QObject {
public:
    // Runs `then` once, after the first paint pass of `window` and its flush.
    static void run(QWidget* window, std::function<void()> then) {
        qApp->installEventFilter(new AfterFirstPaint(window, std::move(then)));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, window_, std::move(then_));
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AfterFirstPaint(QWidget* window, std::function<void()> then)
        : QObject(window), window_(window), then_(std::move(then)) {}

    QWidget* window_;
    std::function<void()> then_;
};

// For the start-up benchmark: prints "first-paint <seconds>" on the monotonic clock.
inline void report_first_paint(QWidget* window) {
    AfterFirstPaint::run(window, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-paint %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(stdout);
    });
}

}  // namespace gui

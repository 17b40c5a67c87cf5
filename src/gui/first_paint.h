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
#include <vector>

namespace gui {

class AfterFirstPaint : public QObject {
public:
    // Runs `then` once, after the first paint pass of `window` and its flush; works asked for
    // one window run in the order they were asked.
    static void run(QWidget* window, std::function<void()> then) {
        // One filter a window: Qt would ask several filters last-installed first.
        AfterFirstPaint* waiting = nullptr;
        for (QObject* child : window->children())
            if (auto* filter = dynamic_cast<AfterFirstPaint*>(child)) waiting = filter;
        if (waiting == nullptr) {
            waiting = new AfterFirstPaint(window);
            qApp->installEventFilter(waiting);
        }
        waiting->works_.push_back(std::move(then));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            qApp->removeEventFilter(this);
            setParent(nullptr);
            QTimer::singleShot(0, window_, [works = std::move(works_)] {
                for (const auto& work : works) work();
            });
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit AfterFirstPaint(QWidget* window) : QObject(window), window_(window) {}

    QWidget* window_;
    std::vector<std::function<void()>> works_;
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

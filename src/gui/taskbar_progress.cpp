// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace gui::taskbar {

namespace {

void send(std::optional<double> fraction) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString desktop_file = QGuiApplication::desktopFileName();
    if (!bus.isConnected() || desktop_file.isEmpty()) return;
    // The docks match the entry by the application's address; the object path is the sender's own.
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/progress"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties{{QStringLiteral("progress-visible"), fraction.has_value()}};
    if (fraction) properties.insert(QStringLiteral("progress"), *fraction);
    signal << QStringLiteral("application://%1.desktop").arg(desktop_file) << properties;
    bus.send(signal);
}

}  // namespace

void Progress::show(std::optional<double> fraction) {
    std::optional<int> percent;
    if (fraction) percent = static_cast<int>(std::floor(std::clamp(*fraction, 0.0, 1.0) * 100));
    if (sent_once_ && percent == sent_percent_) return;
    // Nothing to take away before anything was shown.
    if (!sent_once_ && !percent) return;
    sent_once_ = true;
    sent_percent_ = percent;
    send(percent ? std::optional<double>(*percent / 100.0) : std::nullopt);
}

}  // namespace gui::taskbar

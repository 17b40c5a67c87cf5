// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace gui::desktop {

void notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id (0: a new one), app_icon, summary, body, actions, hints and
    // expire_timeout (-1: the server's default).
    call << QString::fromLatin1(NOTIFICATION_APP_NAME) << 0u << QString::fromLatin1(NOTIFICATION_ICON)
         << summary << body << QStringList() << QVariantMap() << -1;
    // send() waits for no reply: a missing or stuck service cannot hold the window up.
    bus.send(call);
}

}  // namespace gui::desktop

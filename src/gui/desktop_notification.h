// SPDX-License-Identifier: GPL-3.0-or-later
// A notification on the desktop, through the freedesktop.org notification service on the
// session bus.
#pragma once

#include <QString>

namespace gui::desktop {

inline constexpr const char* NOTIFICATION_APP_NAME = "Video Converter";
inline constexpr const char* NOTIFICATION_ICON = "video-converter";

// Sent without waiting for an answer: with no service, or no session bus at all, nothing
// happens and the caller goes on at once.
void notify(const QString& summary, const QString& body);

}  // namespace gui::desktop

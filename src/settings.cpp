// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include <QFileInfo>

#include "console.h"

Settings::Settings()
    : store_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("video-converter"),
             QStringLiteral("video-converter")) {}

std::optional<QString> Settings::choice(const char* key, const QStringList& allowed) const {
    const QVariant value = store_.value(QLatin1String(key));
    // Nor is a list, which is what a hand-edited value with commas reads as.
    if (value.typeId() != QMetaType::QString || !allowed.contains(value.toString())) return std::nullopt;
    return value.toString();
}

std::optional<QString> Settings::existing_folder(const char* key) const {
    const QVariant value = store_.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    // Relative to what the program was started from, a relative one would wander.
    const QFileInfo folder(value.toString());
    if (!folder.isAbsolute() || !folder.isDir()) return std::nullopt;
    return value.toString();
}

void Settings::remember(const char* key, const QString& value) {
    store_.setValue(QLatin1String(key), value);
    store_.sync();
    // The choice still holds for this run; only the next one will not know it.
    if (store_.status() != QSettings::NoError)
        console::err("Could not save the settings to " + file_path().toStdString());
}

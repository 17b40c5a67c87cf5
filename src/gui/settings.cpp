// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/settings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>

#include "base/console.h"

namespace gui {

namespace {

// Where QSettings keeps a program's own file under the user's scope.
QString settings_path() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/video-converter/video-converter.conf");
}

}  // namespace

std::optional<QString> Settings::unreadable_because(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    if (info.st_size > LARGEST_FILE)
        return QStringLiteral("it is larger than %1 bytes").arg(static_cast<qint64>(LARGEST_FILE));
    return std::nullopt;
}

Settings::Settings() : path_(settings_path()) {
    if (const auto why = unreadable_because(path_)) {
        console::err("Not reading the settings in " + path_.toStdString() + ": " + why->toStdString() +
                     "; they are not saved in this run either");
        return;
    }
    store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
}

std::optional<QString> Settings::choice(const char* key, const QStringList& allowed) const {
    if (!store_) return std::nullopt;
    const QVariant value = store_->value(QLatin1String(key));
    // Nor is a list, which is what a hand-edited value with commas reads as.
    if (value.typeId() != QMetaType::QString || !allowed.contains(value.toString())) return std::nullopt;
    return value.toString();
}

std::optional<QString> Settings::existing_folder(const char* key) const {
    if (!store_) return std::nullopt;
    const QVariant value = store_->value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    // Relative to what the program was started from, a relative one would wander.
    const QFileInfo folder(value.toString());
    if (!folder.isAbsolute() || !folder.isDir()) return std::nullopt;
    return value.toString();
}

void Settings::remember(const char* key, const QString& value) {
    if (!store_) return;
    // The choice still holds for this run; only the next one will not know it.
    if (!saved(key, value)) console::err("Could not save the settings to " + path_.toStdString());
}

bool Settings::saved(const char* key, const QString& value) {
    store_->setValue(QLatin1String(key), value);
    store_->sync();
    switch (store_->status()) {
        case QSettings::NoError: return true;
        case QSettings::AccessError: return false;
        case QSettings::FormatError:
            // A flaw in the file as it was read; QSettings keeps the first error it meets, so
            // this hides how the write went. The file itself tells.
            return QSettings(path_, QSettings::IniFormat).value(QLatin1String(key)) == value;
    }
    return false;
}

}  // namespace gui

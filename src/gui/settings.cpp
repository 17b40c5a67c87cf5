// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/settings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <functional>
#include <utility>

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
    const QSettings stored(path_, QSettings::IniFormat);
    for (const QString& key : stored.allKeys()) values_.insert(key, stored.value(key));
    writer_ = std::make_unique<LatestTask>();
}

Settings::~Settings() {
    if (!writer_) return;
    writer_.reset();
    write_pending();
}

QVariant Settings::value(const char* key) const { return values_.value(QLatin1String(key)); }

std::optional<QString> Settings::choice(const char* key, const QStringList& allowed) const {
    if (!writer_) return std::nullopt;
    const QVariant value = this->value(key);
    // Nor is a list, which is what a hand-edited value with commas reads as.
    if (value.typeId() != QMetaType::QString || !allowed.contains(value.toString())) return std::nullopt;
    return value.toString();
}

std::optional<QString> Settings::existing_folder(const char* key) const {
    if (!writer_) return std::nullopt;
    const QVariant value = this->value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    // Relative to what the program was started from, a relative one would wander.
    const QFileInfo folder(value.toString());
    if (!folder.isAbsolute() || !folder.isDir()) return std::nullopt;
    return value.toString();
}

void Settings::remember(const char* key, const QString& value) {
    if (!writer_) return;
    values_.insert(QLatin1String(key), value);
    {
        std::lock_guard lock(pending_mutex_);
        pending_.insert(QLatin1String(key), value);
    }
    writer_->run([this](std::stop_token) {
        write_pending();
        return std::function<void()>();
    });
}

void Settings::write_pending() {
    QMap<QString, QString> values;
    {
        std::lock_guard lock(pending_mutex_);
        std::swap(values, pending_);
    }
    // The choices still hold for this run; only the next one will not know them.
    if (!values.isEmpty() && !saved(values))
        console::err("Could not save the settings to " + path_.toStdString());
}

bool Settings::saved(const QMap<QString, QString>& values) {
    // One of the writing thread's own: a QSettings asks for its next write with an event to the
    // thread it belongs to.
    QSettings store(path_, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) store.setValue(it.key(), it.value());
    store.sync();
    switch (store.status()) {
        case QSettings::NoError: return true;
        case QSettings::AccessError: return false;
        case QSettings::FormatError: {
            // A flaw in the file as it was read; QSettings keeps the first error it meets, so
            // this hides how the write went. The file itself tells.
            const QSettings written(path_, QSettings::IniFormat);
            for (auto it = values.begin(); it != values.end(); ++it)
                if (written.value(it.key()) != it.value()) return false;
            return true;
        }
    }
    return false;
}

}  // namespace gui

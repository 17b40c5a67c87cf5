// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers from one run to the next, in
// $XDG_CONFIG_HOME/video-converter/video-converter.conf (~/.config when that is unset).
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "gui/latest_task.h"

namespace gui {

// A QObject so that connections made to it end with it.
class Settings : public QObject {
public:
    static constexpr const char* OUTPUT_DIR = "output_dir";
    static constexpr const char* FILE_FOLDER = "file_folder";  // where the file chooser opens
    static constexpr const char* QUALITY = "quality";
    static constexpr const char* TARGET = "for";       // "editing" or "sharing"
    static constexpr const char* MAX_HEIGHT = "size";  // a "Size" menu's choice
    static constexpr const char* COOKIES_FROM_BROWSER = "cookies_from_browser";
    static constexpr const char* MODE = "mode";  // "dark" or "light"

    // Larger than any this program writes by far; reading one would only hold up the start.
    static constexpr std::int64_t LARGEST_FILE = 1024 * 1024;

    Settings();
    // Waits for what was remembered to reach the file.
    ~Settings() override;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    QString file_path() const { return path_; }

    // Why the file at `path` cannot be read as settings: it is no regular file once links are
    // followed (a pipe or a device would never finish reading), or it is too large. Nothing when
    // it can be read, or when there is none yet.
    static std::optional<QString> unreadable_because(const QString& path);

    // The stored text when it is one of `allowed`; a hand-edited or outdated value counts as none.
    std::optional<QString> choice(const char* key, const QStringList& allowed) const;
    // The stored folder when it still is one.
    std::optional<QString> existing_folder(const char* key) const;
    // Known at once; written to the file at once too, on a thread of its own, so a crash later
    // loses nothing and the window never waits for the disk (a write takes 10-40 ms).
    void remember(const char* key, const QString& value);

private:
    QVariant value(const char* key) const;
    // Writes every value remembered and not yet written; on the writing thread, or on the
    // caller's once that thread has ended.
    void write_pending();
    bool saved(const QMap<QString, QString>& values);

    QString path_;
    QMap<QString, QVariant> values_;  // as read, then as remembered
    std::mutex pending_mutex_;
    QMap<QString, QString> pending_;  // under pending_mutex_
    // Newest request only: each write takes every value pending, so a request passed over loses
    // nothing. None when the file is passed over: nothing is read from it and nothing written
    // to it.
    std::unique_ptr<LatestTask> writer_;
};

}  // namespace gui

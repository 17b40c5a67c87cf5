// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers from one run to the next, in
// $XDG_CONFIG_HOME/video-converter/video-converter.conf (~/.config when that is unset).
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

// A QObject so that connections made to it end with it.
class Settings : public QObject {
public:
    static constexpr const char* OUTPUT_DIR = "output_dir";
    static constexpr const char* FILE_FOLDER = "file_folder";  // where the file chooser opens
    static constexpr const char* QUALITY = "quality";
    static constexpr const char* COOKIES_FROM_BROWSER = "cookies_from_browser";
    static constexpr const char* MODE = "mode";  // "dark" or "light"

    Settings();

    QString file_path() const { return store_.fileName(); }

    // The stored text when it is one of `allowed`; a hand-edited or outdated value counts as none.
    std::optional<QString> choice(const char* key, const QStringList& allowed) const;
    // The stored folder when it still is one.
    std::optional<QString> existing_folder(const char* key) const;
    // Written to the file at once, so a crash later loses nothing.
    void remember(const char* key, const QString& value);

private:
    QSettings store_;
};

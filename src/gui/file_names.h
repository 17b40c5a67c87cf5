// SPDX-License-Identifier: GPL-3.0-or-later
// File names are bytes, and Qt's strings hold only those that are UTF-8: Qt 6 reads every name
// as UTF-8, a byte that is not becomes U+FFFD and names another file. A name from outside Qt
// stays a path; it passes to and from Qt here, through a file:// address, which carries any byte.
#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>

namespace gui::file_names {

// The local file a file:// address names, byte for byte: its %XX are bytes, not UTF-8. A host
// other than localhost gives "//host/path", as QUrl::toLocalFile does.
std::filesystem::path path_of(const QUrl& url);

// The file:// address of a path, every byte kept.
QUrl url_of(const std::filesystem::path& path);

// A path as the window shows it; a byte that is no UTF-8 shows as U+FFFD. For the eye only.
QString shown(const std::filesystem::path& path);

}  // namespace gui::file_names

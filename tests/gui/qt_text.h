// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' text as Qt takes it.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// Paths one a line, to compare with the text a window shows.
inline QString lines(const std::vector<std::filesystem::path>& paths) {
    QStringList listed;
    for (const auto& path : paths) listed << q(path.native());
    return listed.join(QLatin1Char('\n'));
}

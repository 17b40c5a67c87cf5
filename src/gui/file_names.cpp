// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/file_names.h"

#include <QByteArray>
#include <QFile>

namespace gui::file_names {

std::filesystem::path path_of(const QUrl& url) {
    // Fully encoded, the path is plain ASCII, so toLatin1 loses nothing, and %FF then decodes to
    // the single byte 0xFF.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host();
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return path.toStdString();
    return "//" + host.toStdString() + path.toStdString();
}

// A percent sign in a name is itself encoded: "a%41" travels as "a%2541", which path_of decodes
// once, back to "a%41".
QUrl url_of(const std::filesystem::path& path) {
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Already encoded, so that QUrl does not read the bytes as UTF-8.
    url.setPath(QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/")),
                QUrl::TolerantMode);
    return url;
}

QString shown(const std::filesystem::path& path) {
    // Names that differ only in undecodable bytes can come out as the same text.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace gui::file_names

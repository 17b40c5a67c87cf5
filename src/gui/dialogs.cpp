// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "gui/file_names.h"
#include "media/config.h"

namespace gui {

QStringList file_name_filters() {
    QStringList patterns;
    for (const std::string& extension : config::VIDEO_EXTENSIONS)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return {QStringLiteral("Video files (%1)").arg(patterns.join(QLatin1Char(' '))),
            QStringLiteral("All files (*)")};
}

// No caption of our own. A dialog object rather than the static call, so the start folder and
// the filters are set on the dialog that is shown. Its addresses rather than its file names: the
// desktop portal's chooser answers with addresses, which keep a name that is not UTF-8 (Qt's
// own chooser lists no such name at all).
std::vector<std::filesystem::path> QtDialogs::choose_files() {
    QFileDialog dialog(parent_);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(file_name_filters());
    if (!file_folder().isEmpty()) dialog.setDirectory(file_folder());
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : dialog.selectedUrls()) files.push_back(file_names::path_of(url));
    return files;
}

QString QtDialogs::choose_directory() { return QFileDialog::getExistingDirectory(parent_); }

void QtDialogs::show_info(const QString& title, const QString& message) {
    QMessageBox::information(parent_, title, message);
}

void QtDialogs::show_error(const QString& title, const QString& message) {
    QMessageBox::critical(parent_, title, message);
}

Dialogs::Ending QtDialogs::show_ending(bool success, const QString& title, const QString& message,
                                       bool offer_folder, bool offer_log) {
    QMessageBox box(success ? QMessageBox::Information : QMessageBox::Critical, title, message,
                    QMessageBox::Ok, parent_);
    QPushButton* open_folder =
        offer_folder ? box.addButton(QStringLiteral("Open Folder"), QMessageBox::ActionRole) : nullptr;
    QPushButton* show_log =
        offer_log ? box.addButton(QStringLiteral("Show Log"), QMessageBox::ActionRole) : nullptr;
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() != nullptr && box.clickedButton() == open_folder) return Ending::open_folder;
    if (box.clickedButton() != nullptr && box.clickedButton() == show_log) return Ending::show_log;
    return Ending::close;
}

bool QtDialogs::open_url(const QString& address) { return QDesktopServices::openUrl(QUrl(address)); }

}  // namespace gui

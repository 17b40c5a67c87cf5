/*
 * Carries out the dialog requests with Qt's ready-made static functions, using parent_ as the
 * owner of each window.
 */
#include "dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

// No caption, start directory or filter of our own: the platform's defaults.
QStringList QtDialogs::choose_files() { return QFileDialog::getOpenFileNames(parent_); }

// Cancelling gives a null string, so callers must check for an empty result.
QString QtDialogs::choose_directory() { return QFileDialog::getExistingDirectory(parent_); }

void QtDialogs::show_info(const QString& title, const QString& message) {
    // Modal: returns only once the user closes the box.
    QMessageBox::information(parent_, title, message);
}

void QtDialogs::show_error(const QString& title, const QString& message) {
    QMessageBox::critical(parent_, title, message);
}

void QtDialogs::open_url(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

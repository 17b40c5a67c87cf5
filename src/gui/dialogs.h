// SPDX-License-Identifier: GPL-3.0-or-later
// What the window asks of the desktop: the two choosers, message boxes and the web browser.
// The window reaches them only through this interface, so another answerer can stand in.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

class QWidget;

namespace gui {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The chosen files, byte for byte; none when the user cancelled.
    virtual std::vector<std::filesystem::path> choose_files() = 0;
    // A path, or empty text when the user cancelled.
    virtual QString choose_directory() = 0;
    // Modal: return once the user has dismissed the box.
    virtual void show_info(const QString& title, const QString& message) = 0;
    virtual void show_error(const QString& title, const QString& message) = 0;
    // The box at a batch's end, an error or not, offering Open Folder and Show Log where asked;
    // what the user chose.
    enum class Ending { close, open_folder, show_log };
    virtual Ending show_ending(bool success, const QString& title, const QString& message, bool offer_folder,
                               bool offer_log) = 0;
    // Opens the address with the desktop's handler: the web browser, or the file manager for a
    // folder's file URL. False when the desktop has nothing to open it with.
    virtual bool open_url(const QString& address) = 0;

    // Where the file chooser opens; empty for the platform's choice.
    void set_file_folder(const QString& folder) { file_folder_ = folder; }
    const QString& file_folder() const { return file_folder_; }

private:
    QString file_folder_;
};

// The file chooser's filters in the order it offers them: the video files of
// config::VIDEO_EXTENSIONS, then all files.
QStringList file_name_filters();

// The native dialogs through Qt, parented to `parent`, and the desktop's web browser.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    std::vector<std::filesystem::path> choose_files() override;
    QString choose_directory() override;
    void show_info(const QString& title, const QString& message) override;
    void show_error(const QString& title, const QString& message) override;
    Ending show_ending(bool success, const QString& title, const QString& message, bool offer_folder,
                       bool offer_log) override;
    bool open_url(const QString& address) override;

private:
    QWidget* parent_;
};

}  // namespace gui

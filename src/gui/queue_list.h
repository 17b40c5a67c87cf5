// SPDX-License-Identifier: GPL-3.0-or-later
// The list of a batch's files: each row its first picture, its name, its facts and its state.
// It shows the entries it is given and hands the user's requests on; it keeps no state of its
// own that the window would read back.
#pragma once

#include <QImage>
#include <QListWidget>
#include <QString>
#include <functional>
#include <vector>

namespace gui {

struct QueueEntry {
    QString name;
    QString facts;  // "1920x1080 · 29.97 fps · 0:42", "Reading…", or why it cannot be read
    QString state;  // "waiting", "converting 42 %", "converted · deinterlaced", ...
    QImage picture;
    bool removable = false;          // waiting, and not started
    bool can_convert_again = false;  // skipped as converted before
    bool has_log = false;            // failed, with a log to open
    bool operator==(const QueueEntry&) const = default;
};

class QueueList : public QListWidget {
public:
    explicit QueueList(QWidget* parent);

    // Sets what differs from the rows shown.
    void show_entries(const std::vector<QueueEntry>& entries);
    // The height that shows `rows` rows whole.
    int height_for(int rows) const;
    // One row: the window gives the list the room it has, and the page scrolls only when not
    // even one fits.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Each with the row's index.
    std::function<void(int)> on_remove;
    std::function<void(int)> on_convert_again;
    std::function<void(int)> on_open_log;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void show_entry(int row, const QueueEntry& entry);
    void open_log(int index);

    std::vector<QueueEntry> shown_;
};

// The size of a row's picture, in the window's own pixels.
inline constexpr int QUEUE_PICTURE_WIDTH = 64;
inline constexpr int QUEUE_PICTURE_HEIGHT = 36;

}  // namespace gui

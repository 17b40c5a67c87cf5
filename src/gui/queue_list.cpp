// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/queue_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>

namespace gui {

// Draws the entries it is given as rows, and turns clicks, keys and the context menu into
// callbacks that carry a row index. show_entries() compares the new entries with shown_, the copy
// of what was last drawn, and redraws the rows that differ. The input handlers read the same copy
// to decide what a row allows, so shown_ has to match the rows index by index.
QueueList::QueueList(QWidget* parent) : QListWidget(parent) {
    setIconSize(QSize(QUEUE_PICTURE_WIDTH, QUEUE_PICTURE_HEIGHT));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAccessibleName(QStringLiteral("Files to convert"));
    // A failed row's log opens with a click, as with Return.
    QObject::connect(this, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { open_log(row(item)); });
}

void QueueList::open_log(int index) {
    // Return pressed with no current row gives -1, which must be turned away before the cast to
    // size_t.
    if (on_open_log && index >= 0 && shown_.at(static_cast<size_t>(index)).has_log) on_open_log(index);
}

void QueueList::show_entries(const std::vector<QueueEntry>& entries) {
    while (count() > static_cast<int>(entries.size())) delete takeItem(count() - 1);
    shown_.resize(std::min(shown_.size(), entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        // A new row starts empty and goes on to show_entry(). With two rows shown and three
        // entries, rows 0 and 1 are skipped if equal, and row 2 is added and filled.
        if (i >= static_cast<size_t>(count())) {
            addItem(new QListWidgetItem);
        } else if (i < shown_.size() && shown_[i] == entries[i]) {
            continue;
        }
        show_entry(static_cast<int>(i), entries[i]);
    }
    // Replaced only after the loop, because show_entry() still compares each picture with the old
    // entry.
    shown_ = entries;
}

void QueueList::show_entry(int index, const QueueEntry& entry) {
    QListWidgetItem* row = item(index);
    const QString text = entry.name + QLatin1Char('\n') + entry.facts + QLatin1Char('\n') + entry.state;
    if (row->text() != text) row->setText(text);
    if (index >= static_cast<int>(shown_.size()) ||
        shown_[static_cast<size_t>(index)].picture != entry.picture) {
        QPixmap picture;
        if (!entry.picture.isNull()) {
            picture = QPixmap::fromImage(entry.picture);
            // At a ratio of 2, a picture 128 pixels wide takes up 64 of the window's own pixels.
            picture.setDevicePixelRatio(devicePixelRatioF());
        }
        row->setIcon(QIcon(picture));
    }
    QString hint;
    // The last condition that holds decides the hint.
    if (entry.has_log) hint = QStringLiteral("Click to open its log");
    if (entry.removable) hint = QStringLiteral("Delete removes it from the batch");
    if (entry.can_convert_again) hint = QStringLiteral("Right-click to convert it again");
    row->setToolTip(hint);
}

int QueueList::height_for(int rows) const {
    // An empty list has a row hint of -1, so the picture's height plus 8 stands in: 44 pixels a
    // row, 88 for two rows, plus the frame.
    const int row_height = std::max(sizeHintForRow(0), QUEUE_PICTURE_HEIGHT + 8);
    return rows * row_height + 2 * frameWidth();
}

QSize QueueList::sizeHint() const { return {QListWidget::sizeHint().width(), height_for(1)}; }

QSize QueueList::minimumSizeHint() const { return {QListWidget::minimumSizeHint().width(), height_for(1)}; }

void QueueList::keyPressEvent(QKeyEvent* event) {
    const int index = currentRow();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        open_log(index);
        return;
    }
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && index >= 0 && on_remove &&
        shown_.at(static_cast<size_t>(index)).removable) {
        on_remove(index);
        return;
    }
    QListWidget::keyPressEvent(event);
}

void QueueList::contextMenuEvent(QContextMenuEvent* event) {
    // A menu asked for from the keyboard belongs to the current row, wherever the pointer is.
    QListWidgetItem* clicked =
        event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    const int index = clicked ? row(clicked) : -1;
    if (index < 0) return;
    const QueueEntry& entry = shown_.at(static_cast<size_t>(index));
    QMenu menu(this);
    if (entry.removable && on_remove)
        menu.addAction(QStringLiteral("Remove from the batch"), this, [this, index] { on_remove(index); });
    if (entry.can_convert_again && on_convert_again)
        menu.addAction(QStringLiteral("Convert again"), this, [this, index] { on_convert_again(index); });
    if (entry.has_log && on_open_log)
        menu.addAction(QStringLiteral("Show Log"), this, [this, index] { on_open_log(index); });
    if (menu.isEmpty()) return;
    menu.exec(event->globalPos());
}

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls as the tests meet them: found by the names the window gives them (as a
// screen reader or a UI test tool finds them), never through its members, and used as a person
// uses them.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "gui/widgets.h"

namespace gui_test {

// The child of `window` with this name and type; throws, failing the test, when there is none.
template <class T>
T* find(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("the window has no control named ") + name);
    return found;
}

struct Controls {
    explicit Controls(const QWidget& w)
        : scroll_area(find<QScrollArea>(w, "scroll_area")),
          footer_frame(find<QFrame>(w, "footer_frame")),
          nickname_label(find<QLabel>(w, "nickname_label")),
          gitea_link(find<gui::LinkLabel>(w, "gitea_link")),
          status_var(find<gui::TextValue>(w, "status_var")),
          status_label(find<gui::ElidedLabel>(w, "status_label")),
          progress(find<gui::ProgressBar>(w, "progress")),
          mode_switch(find<gui::ToggleSwitch>(w, "mode_switch")),
          input_label_frame(find<QFrame>(w, "input_label_frame")),
          label_part1(find<QLabel>(w, "label_part1")),
          label_or(find<QLabel>(w, "label_or")),
          label_part2(find<QLabel>(w, "label_part2")),
          filepath_label(find<gui::ElidedLabel>(w, "filepath_label")),
          preview_frame(find<QFrame>(w, "preview_frame")),
          preview_picture(find<QLabel>(w, "preview_picture")),
          preview_line(find<QLabel>(w, "preview_line")),
          browse_row(find<QFrame>(w, "browse_row")),
          browse_button(find<QPushButton>(w, "browse_button")),
          browse_folder_button(find<QPushButton>(w, "browse_folder_button")),
          url_label(find<QLabel>(w, "url_label")),
          url_entry(find<QLineEdit>(w, "url_entry")),
          choice_row(find<QFrame>(w, "choice_row")),
          quality_label(find<QLabel>(w, "quality_label")),
          quality_menu(find<gui::OptionMenu>(w, "quality_menu")),
          make_menu(find<gui::OptionMenu>(w, "make_menu")),
          size_menu(find<gui::OptionMenu>(w, "size_menu")),
          cookies_label(find<QLabel>(w, "cookies_label")),
          cookies_menu(find<gui::OptionMenu>(w, "cookies_menu")),
          output_dir_label(find<QLabel>(w, "output_dir_label")),
          output_dir_button(find<QPushButton>(w, "output_dir_button")),
          output_dir_path_label(find<gui::ElidedLabel>(w, "output_dir_path_label")),
          convert_button(find<QPushButton>(w, "convert_button")),
          cancel_button(find<QPushButton>(w, "cancel_button")),
          keep_hdr_switch(find<gui::ToggleSwitch>(w, "keep_hdr_switch")),
          queue_frame(find<QFrame>(w, "queue_frame")),
          convert_again_switch(find<gui::ToggleSwitch>(w, "convert_again_switch")),
          queue_list(find<QListWidget>(w, "queue_list")) {}

    QScrollArea* scroll_area;
    QFrame* footer_frame;
    QLabel* nickname_label;
    gui::LinkLabel* gitea_link;
    gui::TextValue* status_var;  // what the status line shows
    gui::ElidedLabel* status_label;
    gui::ProgressBar* progress;
    gui::ToggleSwitch* mode_switch;
    QFrame* input_label_frame;
    QLabel* label_part1;
    QLabel* label_or;
    QLabel* label_part2;
    gui::ElidedLabel* filepath_label;
    QFrame* preview_frame;
    QLabel* preview_picture;  // the chosen file's first picture
    QLabel* preview_line;     // its facts, or why it cannot be read
    QFrame* browse_row;       // Browse and Select Folder
    QPushButton* browse_button;
    QPushButton* browse_folder_button;
    QLabel* url_label;
    QLineEdit* url_entry;
    QFrame* choice_row;  // Quality, Make and Size side by side
    QLabel* quality_label;
    gui::OptionMenu* quality_menu;
    gui::OptionMenu* make_menu;  // for editing or for sharing
    gui::OptionMenu* size_menu;
    QLabel* cookies_label;
    gui::OptionMenu* cookies_menu;
    QLabel* output_dir_label;
    QPushButton* output_dir_button;
    gui::ElidedLabel* output_dir_path_label;
    QPushButton* convert_button;
    QPushButton* cancel_button;
    gui::ToggleSwitch* keep_hdr_switch;
    QFrame* queue_frame;  // a batch's list and its switch; hidden for one file
    gui::ToggleSwitch* convert_again_switch;
    QListWidget* queue_list;
};

// Picks `value` in the menu with the keyboard, as a person does; false when it is not offered.
inline bool choose(gui::OptionMenu* menu, const QString& value) {
    const int index = menu->findText(value, Qt::MatchExactly);
    if (index < 0) return false;
    QTest::keyClick(menu, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(menu, Qt::Key_Down);
    return true;
}

// Types `text` over whatever the entry holds; an empty text clears it.
inline void type_over(QLineEdit* entry, const QString& text) {
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(entry, Qt::Key_Backspace);
    else
        QTest::keyClicks(entry, text);
}

}  // namespace gui_test

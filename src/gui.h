// The main window: VideoConverterGUI builds every control on the window it is given and holds
// one member for each control and text value.
#pragma once

#include <QString>
#include <memory>

#include "dialogs.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ElidedLabel;
class LinkLabel;
class OptionMenu;
class ProgressBar;
class TextValue;
class ToggleSwitch;

class VideoConverterGUI {
public:
    // The footer shows this address and a click on it opens it.
    static constexpr const char* PROJECT_ADDRESS = "https://github.com/kestrune/video-converter";
    // The path labels' texts while nothing is chosen; the jobs read them back to tell.
    static constexpr const char* NO_FILE_TEXT = "No file selected";
    static constexpr const char* NO_DIRECTORY_TEXT = "No directory selected";
    static constexpr const char* NICKNAME_TEXT = "by kestrune";

    // Builds the window's controls on `master`; without `dialogs` the Qt ones serve.
    // The caller shows the window.
    explicit VideoConverterGUI(QWidget* master, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~VideoConverterGUI();
    VideoConverterGUI(const VideoConverterGUI&) = delete;
    VideoConverterGUI& operator=(const VideoConverterGUI&) = delete;

    void open_link(const QString& address);
    void toggle_mode();
    void browse_file();
    void select_output_dir();
    void convert();
    void cancel_conversion();

    QWidget* master = nullptr;

    // In the order they are made and placed. All widgets are owned by master.
    QFrame* footer_frame = nullptr;
    QLabel* nickname_label = nullptr;
    LinkLabel* gitea_link = nullptr;
    TextValue* status_var = nullptr;
    ElidedLabel* status_label = nullptr;
    ProgressBar* progress = nullptr;
    ToggleSwitch* mode_switch = nullptr;
    QFrame* input_label_frame = nullptr;
    QLabel* label_part1 = nullptr;
    QLabel* label_or = nullptr;
    QLabel* label_part2 = nullptr;
    ElidedLabel* filepath_label = nullptr;
    QPushButton* browse_button = nullptr;
    QLabel* url_label = nullptr;
    QLineEdit* url_entry = nullptr;
    QLabel* quality_label = nullptr;
    TextValue* quality_var = nullptr;
    OptionMenu* quality_menu = nullptr;
    QLabel* cookies_label = nullptr;
    TextValue* cookies_var = nullptr;
    OptionMenu* cookies_menu = nullptr;
    QLabel* output_dir_label = nullptr;
    QPushButton* output_dir_button = nullptr;
    ElidedLabel* output_dir_path_label = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    std::unique_ptr<Dialogs> dialogs_;
};

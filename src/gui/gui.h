// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: VideoConverterGUI builds every control on the window it is given and keeps
// one WindowState that the controls show and edit; Convert starts the jobs from that state.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/arguments.h"
#include "gui/dialogs.h"
#include "gui/window_state.h"

class QFrame;
class QMimeData;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace gui {

class ElidedLabel;
class QueueList;
struct QueueEntry;
class LinkLabel;
class OptionMenu;
class Packer;
class ProgressBar;
class JobWindow;
class LatestTask;
class Settings;
class TextValue;
class ToggleSwitch;
namespace preview {
class Reader;
}

class VideoConverterGUI {
public:
    // The footer shows this address and a click on it opens it.
    static constexpr const char* PROJECT_ADDRESS = "https://github.com/kestrune/video-converter";
    // The path labels' texts while nothing is chosen.
    static constexpr const char* NO_FILE_TEXT = "No file selected";
    static constexpr const char* NO_DIRECTORY_TEXT = "No directory selected";
    static constexpr const char* NICKNAME_TEXT = "by kestrune";
    // The file label while a job takes its input from an address.
    static constexpr const char* USING_URL_TEXT = "Using URL";

    // Builds the window's controls on `master`, each named after its member (objectName);
    // without `dialogs` the Qt ones serve. The caller shows the window.
    explicit VideoConverterGUI(QWidget* master, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~VideoConverterGUI();
    VideoConverterGUI(const VideoConverterGUI&) = delete;
    VideoConverterGUI& operator=(const VideoConverterGUI&) = delete;

    // Sets the input to these files, a folder standing for its video files. The file label
    // shows the path of one file, or "N files selected" with the list as its tooltip. False,
    // after saying so, when there is no video file among them.
    bool set_input_files(const std::vector<std::filesystem::path>& paths);
    // Takes dropped files, folders or an address; false when the drop holds none of them.
    bool take_drop(const QMimeData& data);
    // Takes the program's arguments (paths, file:// or web addresses, byte for byte as given)
    // as a drop of them.
    bool take_arguments(const std::vector<std::string>& arguments);
    // Sets the output folder, as choosing it does.
    void set_output_dir(const QString& path);
    // Checks the inputs and starts a batch on the job runner's threads.
    void convert();
    // Stops the running download or conversion and gives the buttons back.
    void cancel_conversion();

    // A batch still running, or its end not yet shown.
    bool jobs_running() const;
    // Asks every running job to stop; its yt-dlp or ffmpeg gets the request at once.
    void stop_jobs();

    const WindowState& state() const { return state_; }

private:
    void place_footer(Packer& window);
    void place_status_and_progress(Packer& window);
    void place_mode_switch(Packer& window);
    void place_source_controls(Packer& window);
    void place_preview(Packer& window);
    void place_choice_controls(Packer& window);
    void place_action_buttons(Packer& window);
    void place_keep_hdr_switch(Packer& window);
    void place_queue(Packer& window);
    void fit_to_screen();
    void fit_frame_to_screen();
    QWidget* make_scrolled_content();
    void name_widgets();
    void describe_for_assistive_technology();
    void set_keyboard_order();
    void accept_drops();
    void follow_controls();

    void open_link(const QString& address);
    // Opens the file chooser in the folder of the last file chosen, in this run or an earlier one.
    void browse_file();
    void browse_folder();
    void select_output_dir();
    // Files and folders, or else one address; what it leaves out is said in one box, each
    // with its reason. False when nothing was taken.
    bool take(const arguments::Sorted& sorted);
    // As set_input_files, saying `said` too.
    bool take_files(const std::vector<std::filesystem::path>& paths, QStringList said);

    // Every change of the state goes through here: the settings file remembers what it keeps,
    // the theme follows the mode and the controls show the rest.
    void change(const std::function<void(WindowState&)>& edit);
    // A change the user made in a control, which shows it already.
    void change_from_control(const std::function<void(WindowState&)>& edit);
    void remember_and_apply(const WindowState& before);
    // Starts reading the files to preview when they are other than before; the state shows
    // the reading until its result comes.
    void read_new_sources(const WindowState& before);
    // Asks, off the GUI thread, which of a batch's files an earlier run converted with the
    // settings chosen now; the rows say so before Convert.
    void check_converted_before();
    void show_preview();
    // The batch's list and its switch: shown for several files, the window grown to fit them.
    void show_queue();
    void fit_queue(bool shown);
    std::vector<QueueEntry> queue_entries() const;
    void remove_from_batch(int row);
    void convert_again(int row);
    void open_log(int row);
    // Sets on the controls what differs from what they show.
    void show_state();

    WindowState state_;
    std::optional<WindowState> shown_;  // what the controls show

    QWidget* master = nullptr;
    // Holds every control below; scrolls only when the window is smaller than they need.
    QScrollArea* scroll_area = nullptr;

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
    QFrame* preview_frame = nullptr;
    QLabel* preview_picture = nullptr;
    QLabel* preview_line = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* browse_folder_button = nullptr;
    QLabel* url_label = nullptr;
    QLineEdit* url_entry = nullptr;
    QFrame* choice_row = nullptr;  // Quality, Make and Size side by side
    QLabel* quality_label = nullptr;
    OptionMenu* quality_menu = nullptr;
    QLabel* make_label = nullptr;
    OptionMenu* make_menu = nullptr;
    QLabel* size_label = nullptr;
    OptionMenu* size_menu = nullptr;
    QLabel* cookies_label = nullptr;
    OptionMenu* cookies_menu = nullptr;
    QLabel* output_dir_label = nullptr;
    QPushButton* output_dir_button = nullptr;
    ElidedLabel* output_dir_path_label = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* cancel_button = nullptr;
    ToggleSwitch* keep_hdr_switch = nullptr;
    QFrame* queue_frame = nullptr;
    ToggleSwitch* convert_again_switch = nullptr;
    QueueList* queue_list = nullptr;
    int grown_by_ = 0;  // what the window grew by for the list

    std::unique_ptr<Dialogs> dialogs_;
    // The choices of the last run come from here; each change goes back at once.
    std::unique_ptr<Settings> settings_;
    // After the dialogs it shows, so it goes first and waits for its threads.
    std::unique_ptr<JobWindow> jobs_;
    // Its thread ends first, and no result of it reaches the window after.
    std::unique_ptr<preview::Reader> preview_reader_;
    std::unique_ptr<LatestTask> skip_check_;
};

// Closes the window whenever a termination signal arrives, as if the user had closed it. The
// signals must have been blocked first (termination_signals::block).
void close_on_termination_signals(QWidget* window);

// Runs the event loop until the window is closed and gives its exit status. Jobs still running
// then end as Cancel ends them, unseen; the window waits for their threads as it goes.
int run_until_closed(VideoConverterGUI& gui);

}  // namespace gui

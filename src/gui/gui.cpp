// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/gui.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/termination_signals.h"
#include "gui/desktop_notification.h"
#include "gui/file_names.h"
#include "gui/first_paint.h"
#include "gui/job_window.h"
#include "gui/latest_task.h"
#include "gui/queue_list.h"
#include "gui/settings.h"
#include "gui/source_preview.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "jobs/skipping.h"
#include "media/sources.h"

namespace gui {

namespace {

enum class Side { top, bottom, left, right };
// How a child sits across its band: centred at its natural size, spanning the band less its
// margins, or held at the band's start (left or top) after its margin.
enum class Fit { centre, fill, start };

struct Margins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

Margins x_y(int x, int y) { return {x, x, y, y}; }

}  // namespace

// Places children the way a packer does: children placed at the start side run from that edge
// inwards in their order, children placed at the end side run from the other edge inwards, and
// whatever space is left over stays empty between the two groups.
class Packer {
public:
    Packer(QWidget* container, Qt::Orientation orientation)
        : orientation_(orientation),
          layout_(orientation == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(container))
                                              : new QHBoxLayout(container)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        layout_->addStretch(1);
    }

    // Placed at the start side, it takes the free space: the other children keep their sizes.
    // The free space between the two groups keeps next to nothing while it is shown.
    static constexpr int GROWING = 1000;
    void pack_growing(QWidget* child, Margins m) {
        auto* band = new QHBoxLayout;
        band->setContentsMargins(m.left, m.top, m.right, m.bottom);
        band->addWidget(child);
        layout_->insertLayout(start_count_++, band, GROWING);
    }

    void pack(QWidget* child, Side side, Fit fit = Fit::centre, Margins m = {}) {
        // Each child gets a band of its own whose margins are its outer spacing.
        QBoxLayout* band =
            orientation_ == Qt::Vertical ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
        band->setContentsMargins(m.left, m.top, m.right, m.bottom);
        band->setSpacing(0);
        const bool vertical = orientation_ == Qt::Vertical;
        switch (fit) {
            case Fit::fill: band->addWidget(child); break;
            case Fit::centre:
                band->addWidget(child, 0, vertical ? Qt::AlignHCenter : Qt::AlignVCenter);
                break;
            case Fit::start: band->addWidget(child, 0, vertical ? Qt::AlignLeft : Qt::AlignTop); break;
        }
        if (side == Side::top || side == Side::left) {
            layout_->insertLayout(start_count_++, band);
        } else {
            // Just past the free space: each end child sits inside the ones placed before it.
            layout_->insertLayout(start_count_ + 1, band);
        }
    }

private:
    Qt::Orientation orientation_;
    QBoxLayout* layout_;
    int start_count_ = 0;
};

namespace {

// A label that shows a chosen path on a background that follows the mode.
ElidedLabel* make_path_label(const QString& text, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setAutoFillBackground(true);
    label->setContentsMargins(8, 5, 8, 5);
    theme::follow(label, QPalette::Window, theme::PATH_BACKGROUND);
    return label;
}

QString quality_text(media::Quality quality) { return QString::fromStdString(media::quality_name(quality)); }

QStringList quality_levels() {
    QStringList levels;
    for (media::Quality quality : media::all_qualities()) levels << quality_text(quality);
    return levels;
}

const QColor LINK_COLOR(0x40, 0x77, 0xd1);

const QString DARK = QStringLiteral("dark");
const QString LIGHT = QStringLiteral("light");

QString mode_name(theme::Mode mode) { return mode == theme::Mode::dark ? DARK : LIGHT; }

// The choices the settings file kept from the last run; what it holds that is no longer one (a
// hand-edited value, a folder that has gone since) counts as nothing chosen.
WindowState remembered_state(const Settings& settings) {
    WindowState state;
    if (auto level = settings.choice(Settings::QUALITY, quality_levels()))
        state.quality = media::parse_quality(level->toStdString()).value_or(media::DEFAULT_QUALITY);
    if (auto browser = settings.choice(Settings::COOKIES_FROM_BROWSER, cookie_browsers()))
        state.cookies_from_browser = *browser;
    state.mode =
        settings.choice(Settings::MODE, {DARK, LIGHT}) == LIGHT ? theme::Mode::light : theme::Mode::dark;
    state.output_dir = settings.existing_folder(Settings::OUTPUT_DIR).value_or(QString());
    if (auto target = settings.choice(Settings::TARGET, {"editing", "sharing"}))
        state.target = media::parse_target(target->toStdString()).value_or(media::DEFAULT_TARGET);
    if (auto size = settings.choice(Settings::MAX_HEIGHT, size_choices()))
        state.max_height = max_height_of(*size);
    return state;
}

QString files_selected_text(size_t count) { return QStringLiteral("%1 files selected").arg(count); }

// The file label: the path of one file, or how many there are; said too, how many of a folder's
// files were left out as our own outputs.
QString input_text(const WindowState& state) {
    switch (state.input) {
        case WindowState::Input::nothing: return QString::fromLatin1(VideoConverterGUI::NO_FILE_TEXT);
        case WindowState::Input::address: return QString::fromLatin1(VideoConverterGUI::USING_URL_TEXT);
        case WindowState::Input::files: break;
    }
    QString shown = state.files.size() == 1 ? file_names::shown(state.files.front())
                                            : files_selected_text(state.files.size());
    if (!state.left_out.empty()) {
        const size_t count = state.left_out.size();
        shown += QStringLiteral(" (left out %1 %2 this program made)")
                     .arg(count)
                     .arg(count == 1 ? "file" : "files");
    }
    return shown;
}

// The file label's tooltip: the files of a batch, one a line, and the left-out ones by name.
QString input_tooltip(const WindowState& state) {
    if (state.input != WindowState::Input::files) return {};
    QStringList files;
    if (state.files.size() > 1)
        for (const auto& file : state.files) files << file_names::shown(file);
    QString listed = files.join(QLatin1Char('\n'));
    const QString left_out = QString::fromStdString(sources::left_out_line(state.left_out));
    if (!left_out.isEmpty()) listed += (listed.isEmpty() ? QString() : QStringLiteral("\n\n")) + left_out;
    return listed;
}

}  // namespace

VideoConverterGUI::VideoConverterGUI(QWidget* master_window, std::unique_ptr<Dialogs> dialogs)
    : master(master_window),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(master_window)),
      settings_(std::make_unique<Settings>()) {
    state_ = remembered_state(*settings_);
    master->setWindowTitle(QStringLiteral("Video Converter"));
    fit_to_screen();
    install_accessible_widgets();
    // The theme is blue in both modes; it is in place before any widget exists.
    theme::set_mode(state_.mode);

    // Made and placed in this order: the bottom band from the bottom edge up, then the rest
    // from the top down.
    Packer window(make_scrolled_content(), Qt::Vertical);
    place_footer(window);
    place_status_and_progress(window);
    place_mode_switch(window);
    place_source_controls(window);
    place_choice_controls(window);
    place_action_buttons(window);
    place_keep_hdr_switch(window);
    place_queue(window);
    name_widgets();
    describe_for_assistive_technology();
    set_keyboard_order();
    accept_drops();
    preview_reader_ = std::make_unique<preview::Reader>(
        [this](preview::State read) { change([&read](WindowState& s) { s.preview = std::move(read); }); },
        [this](const std::filesystem::path& file, preview::State read) {
            change([&](WindowState& s) {
                if (auto row = s.file_previews.find(file); row != s.file_previews.end())
                    row->second = std::move(read);
            });
        });
    show_state();
    follow_controls();

    jobs_ = std::make_unique<JobWindow>(
        JobWidgets{master, status_var, progress, convert_button, cancel_button}, *dialogs_);
    jobs_->on_queue_changed = [this] { show_queue(); };
    // What the batch converted is converted before for the next.
    jobs_->on_batch_ended = [this] { check_converted_before(); };
    skip_check_ = std::make_unique<LatestTask>();
    // FFmpeg's libraries take a tenth of a second to load: not before the window is seen, and
    // not when the first file is chosen. A turn of the loop later, so that whatever else waits
    // for the first paint (the icon, the start-up report) goes first.
    AfterFirstPaint::run(master, [reader = QPointer<preview::Reader>(preview_reader_.get())] {
        if (reader) QTimer::singleShot(0, reader, [reader] { reader->load_libraries(); });
    });
    // Only once it is shown does the window manager's frame have a size.
    AfterFirstPaint::run(master, [this] { fit_frame_to_screen(); });
}

// The frame (a title bar, borders) within the screen's free area too: the window gives up height
// and moves up rather than have its footer cut off.
void VideoConverterGUI::fit_frame_to_screen() {
    const QScreen* screen = master->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = master->frameGeometry();
    const int frame_extra = frame.height() - master->height();
    if (area.contains(frame) || frame_extra <= 0) return;
    const int height = std::min(master->height(), area.height() - frame_extra);
    master->resize(master->width(), height);
    const int top = std::clamp(frame.top(), area.top(), area.bottom() + 1 - (height + frame_extra));
    master->move(frame.left(), top);
}

// 600x750 at (100, 100), less where the screen's free area is smaller: a scaled or small screen
// scrolls the content instead of cutting off the buttons below.
void VideoConverterGUI::fit_to_screen() {
    const QSize wanted(600, 750);
    const QPoint wanted_corner(100, 100);
    const QScreen* screen = master->screen();
    if (screen == nullptr) {
        master->resize(wanted);
        master->move(wanted_corner);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = wanted.boundedTo(area.size());
    master->resize(size);
    master->move(area.left() + std::clamp(wanted_corner.x() - area.left(), 0, area.width() - size.width()),
                 area.top() + std::clamp(wanted_corner.y() - area.top(), 0, area.height() - size.height()));
}

// The controls sit on a page that scrolls once the window is smaller than they need.
QWidget* VideoConverterGUI::make_scrolled_content() {
    auto* layout = new QVBoxLayout(master);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_area = new QScrollArea(master);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    // Tab goes from control to control, never to the page itself.
    scroll_area->setFocusPolicy(Qt::NoFocus);
    // See-through, so the window paints its own background (and its first paint is seen).
    scroll_area->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_area);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    scroll_area->setWidget(content);
    return content;
}

// Each change the user makes in a control goes to the state.
void VideoConverterGUI::follow_controls() {
    QObject::connect(mode_switch, &ToggleSwitch::clicked, master, [this](bool dark) {
        change_from_control(
            [dark](WindowState& s) { s.mode = dark ? theme::Mode::dark : theme::Mode::light; });
    });
    QObject::connect(url_entry, &QLineEdit::textEdited, master, [this](const QString& address) {
        change_from_control([&address](WindowState& s) { s.address = address; });
    });
    QObject::connect(quality_menu, &QComboBox::activated, master, [this](int index) {
        const media::Quality quality = media::all_qualities().at(static_cast<size_t>(index));
        change_from_control([quality](WindowState& s) { s.quality = quality; });
    });
    QObject::connect(make_menu, &QComboBox::activated, master, [this](int index) {
        const media::Target target = target_of(target_choices().at(index));
        change_from_control([target](WindowState& s) { s.target = target; });
    });
    QObject::connect(size_menu, &QComboBox::activated, master, [this](int index) {
        const std::optional<int> height = max_height_of(size_choices().at(index));
        change_from_control([height](WindowState& s) { s.max_height = height; });
    });
    QObject::connect(cookies_menu, &QComboBox::activated, master, [this](int index) {
        const QString browser = cookie_browsers().at(index);
        change_from_control([&browser](WindowState& s) { s.cookies_from_browser = browser; });
    });
    QObject::connect(keep_hdr_switch, &ToggleSwitch::clicked, master,
                     [this](bool on) { change_from_control([on](WindowState& s) { s.keep_hdr = on; }); });
    QObject::connect(convert_again_switch, &ToggleSwitch::clicked, master, [this](bool on) {
        change_from_control([on](WindowState& s) { s.convert_again = on; });
    });
    queue_list->on_remove = [this](int row) { remove_from_batch(row); };
    queue_list->on_convert_again = [this](int row) { convert_again(row); };
    queue_list->on_open_log = [this](int row) { open_log(row); };
}

void VideoConverterGUI::place_footer(Packer& window) {
    footer_frame = new QFrame(master);
    window.pack(footer_frame, Side::bottom, Fit::fill, {10, 10, 5, 10});
    Packer footer(footer_frame, Qt::Horizontal);

    nickname_label = new QLabel(QString::fromLatin1(NICKNAME_TEXT), footer_frame);
    footer.pack(nickname_label, Side::left, Fit::centre, {10, 0, 0, 0});

    gitea_link = new LinkLabel(QString::fromLatin1(PROJECT_ADDRESS), footer_frame);
    footer.pack(gitea_link, Side::right, Fit::centre, {0, 10, 0, 0});
    QObject::connect(gitea_link, &LinkLabel::pressed, gitea_link,
                     [this] { open_link(QString::fromLatin1(PROJECT_ADDRESS)); });
    QFont link_font(QStringLiteral("sans-serif"));
    link_font.setPointSize(12);
    link_font.setUnderline(true);
    gitea_link->setFont(link_font);
    QPalette link_palette = gitea_link->palette();
    link_palette.setColor(QPalette::All, QPalette::WindowText, LINK_COLOR);
    gitea_link->setPalette(link_palette);
}

void VideoConverterGUI::place_status_and_progress(Packer& window) {
    status_var = new TextValue(QStringLiteral("Ready"), master);
    status_label = new ElidedLabel(status_var, master);
    window.pack(status_label, Side::bottom, Fit::fill, {10, 10, 5, 0});

    progress = new ProgressBar(master);
    window.pack(progress, Side::bottom, Fit::fill, {10, 10, 0, 10});
    progress->set_value(0.0);
}

void VideoConverterGUI::place_mode_switch(Packer& window) {
    mode_switch = new ToggleSwitch(QStringLiteral("Dark Mode"), master);
    window.pack(mode_switch, Side::top, Fit::start, {20, 20, 10, 10});
}

void VideoConverterGUI::place_source_controls(Packer& window) {
    input_label_frame = new QFrame(master);
    window.pack(input_label_frame, Side::top, Fit::centre, {0, 0, 10, 5});
    Packer caption(input_label_frame, Qt::Horizontal);

    label_part1 = new QLabel(QStringLiteral("Select video file "), input_label_frame);
    caption.pack(label_part1, Side::left);
    label_or = new QLabel(QStringLiteral("or"), input_label_frame);
    caption.pack(label_or, Side::left);
    QFont or_font(QStringLiteral("sans-serif"));
    or_font.setBold(true);
    or_font.setUnderline(true);
    label_or->setFont(or_font);
    label_part2 = new QLabel(QStringLiteral(" enter URL:"), input_label_frame);
    caption.pack(label_part2, Side::left);

    filepath_label = make_path_label(QString(), master);
    window.pack(filepath_label, Side::top, Fit::fill, x_y(20, 5));
    place_preview(window);

    // Files, or a folder with everything below it.
    auto* browse_row = new QFrame(master);
    browse_row->setObjectName(QStringLiteral("browse_row"));
    window.pack(browse_row, Side::top, Fit::centre, x_y(0, 5));
    auto* buttons = new QHBoxLayout(browse_row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    browse_button = new QPushButton(QStringLiteral("Browse"), browse_row);
    buttons->addWidget(browse_button);
    QObject::connect(browse_button, &QPushButton::clicked, browse_button, [this] { browse_file(); });
    browse_folder_button = new QPushButton(QStringLiteral("Select Folder…"), browse_row);
    buttons->addWidget(browse_folder_button);
    QObject::connect(browse_folder_button, &QPushButton::clicked, browse_folder_button,
                     [this] { browse_folder(); });

    url_label = new QLabel(QStringLiteral("URL:"), master);
    window.pack(url_label, Side::top, Fit::centre, {0, 0, 15, 5});

    url_entry = new QLineEdit(master);
    url_entry->setPlaceholderText(QStringLiteral("https://..."));
    window.pack(url_entry, Side::top, Fit::fill, x_y(20, 5));
    // As a press of Convert, so nothing happens while Convert is not offered.
    QObject::connect(url_entry, &QLineEdit::returnPressed, url_entry, [this] {
        if (jobs_->offers_convert()) convert();
    });
}

namespace {

// The first picture fits this box, in the window's own pixels; the row is as high.
const QSize PREVIEW_BOX(96, 54);

}  // namespace

// Under the file label, which names what it shows; hidden while there is nothing to show.
void VideoConverterGUI::place_preview(Packer& window) {
    preview_frame = new QFrame(master);
    preview_frame->setFixedHeight(PREVIEW_BOX.height());
    window.pack(preview_frame, Side::top, Fit::fill, x_y(20, 4));
    auto* row = new QHBoxLayout(preview_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    preview_picture = new QLabel(preview_frame);
    preview_picture->setFixedSize(PREVIEW_BOX);
    preview_picture->setAlignment(Qt::AlignCenter);
    row->addWidget(preview_picture);
    preview_line = new QLabel(preview_frame);
    preview_line->setWordWrap(true);
    preview_line->setTextFormat(Qt::PlainText);
    row->addWidget(preview_line, 1);
    preview_frame->hide();
}

void VideoConverterGUI::place_choice_controls(Packer& window) {
    // Each label above its menu, the three side by side: the window is no taller for them.
    choice_row = new QFrame(master);
    window.pack(choice_row, Side::top, Fit::centre, {0, 0, 15, 5});
    auto* grid = new QGridLayout(choice_row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    quality_label = new QLabel(QStringLiteral("Quality:"), choice_row);
    quality_menu = new OptionMenu(quality_levels(), choice_row);
    make_label = new QLabel(QStringLiteral("Make:"), choice_row);
    make_menu = new OptionMenu(target_choices(), choice_row);
    size_label = new QLabel(QStringLiteral("Size:"), choice_row);
    size_menu = new OptionMenu(size_choices(), choice_row);
    const std::pair<QLabel*, OptionMenu*> columns[] = {{quality_label, quality_menu},
                                                       {make_label, make_menu},
                                                       {size_label, size_menu},
                                                       {make_label, make_menu},
                                                       {size_label, size_menu}};
    for (int column = 0; column < 3; ++column) {
        grid->addWidget(columns[column].first, 0, column, Qt::AlignHCenter);
        grid->addWidget(columns[column].second, 1, column, Qt::AlignHCenter);
    }

    cookies_label = new QLabel(QStringLiteral("Cookies from Browser:"), master);
    window.pack(cookies_label, Side::top, Fit::centre, {0, 0, 15, 5});

    cookies_menu = new OptionMenu(cookie_browsers(), master);
    window.pack(cookies_menu, Side::top, Fit::centre, x_y(0, 5));

    output_dir_label = new QLabel(QStringLiteral("Output Directory:"), master);
    window.pack(output_dir_label, Side::top, Fit::centre, {0, 0, 15, 5});

    output_dir_button = new QPushButton(QStringLiteral("Select Directory"), master);
    window.pack(output_dir_button, Side::top, Fit::centre, x_y(0, 5));
    QObject::connect(output_dir_button, &QPushButton::clicked, output_dir_button,
                     [this] { select_output_dir(); });

    output_dir_path_label = make_path_label(QString(), master);
    window.pack(output_dir_path_label, Side::top, Fit::fill, x_y(20, 5));
}

void VideoConverterGUI::place_action_buttons(Packer& window) {
    convert_button = new QPushButton(QStringLiteral("Convert"), master);
    window.pack(convert_button, Side::top, Fit::centre, {0, 0, 20, 5});
    QObject::connect(convert_button, &QPushButton::clicked, convert_button, [this] { convert(); });

    cancel_button = new QPushButton(QStringLiteral("Cancel"), master);
    cancel_button->setEnabled(false);
    window.pack(cancel_button, Side::top, Fit::centre, x_y(0, 5));
    QObject::connect(cancel_button, &QPushButton::clicked, cancel_button, [this] { cancel_conversion(); });
}

// Below Cancel, so every control above keeps its place; a job takes it when Convert is pressed.
void VideoConverterGUI::place_keep_hdr_switch(Packer& window) {
    keep_hdr_switch = new ToggleSwitch(QStringLiteral("Keep HDR"), master);
    window.pack(keep_hdr_switch, Side::top, Fit::centre, {0, 0, 10, 5});
}

// Below Keep HDR, taking the room up to the bar; only a batch shows it.
// Its margins are its own: hidden, it takes no room at all.
void VideoConverterGUI::place_queue(Packer& window) {
    queue_frame = new QFrame(master);
    auto* column = new QVBoxLayout(queue_frame);
    column->setContentsMargins(20, 10, 20, 5);
    column->setSpacing(8);
    convert_again_switch =
        new ToggleSwitch(QStringLiteral("Convert files converted before again"), queue_frame);
    column->addWidget(convert_again_switch, 0, Qt::AlignHCenter);
    queue_list = new QueueList(queue_frame);
    column->addWidget(queue_list, 1);
    window.pack_growing(queue_frame, {});
    queue_frame->hide();
}

// The member names: for debugging, for messages about a widget, and for the tests, which find
// the controls by them.
void VideoConverterGUI::name_widgets() {
    const std::pair<QObject*, const char*> names[] = {
        {scroll_area, "scroll_area"},
        {footer_frame, "footer_frame"},
        {nickname_label, "nickname_label"},
        {gitea_link, "gitea_link"},
        {status_var, "status_var"},
        {status_label, "status_label"},
        {progress, "progress"},
        {mode_switch, "mode_switch"},
        {input_label_frame, "input_label_frame"},
        {label_part1, "label_part1"},
        {label_or, "label_or"},
        {label_part2, "label_part2"},
        {filepath_label, "filepath_label"},
        {preview_frame, "preview_frame"},
        {preview_picture, "preview_picture"},
        {preview_line, "preview_line"},
        {browse_button, "browse_button"},
        {browse_folder_button, "browse_folder_button"},
        {url_label, "url_label"},
        {url_entry, "url_entry"},
        {choice_row, "choice_row"},
        {quality_label, "quality_label"},
        {quality_menu, "quality_menu"},
        {make_label, "make_label"},
        {make_menu, "make_menu"},
        {size_label, "size_label"},
        {size_menu, "size_menu"},
        {cookies_label, "cookies_label"},
        {cookies_menu, "cookies_menu"},
        {output_dir_label, "output_dir_label"},
        {output_dir_button, "output_dir_button"},
        {output_dir_path_label, "output_dir_path_label"},
        {convert_button, "convert_button"},
        {cancel_button, "cancel_button"},
        {keep_hdr_switch, "keep_hdr_switch"},
        {convert_again_switch, "convert_again_switch"},
        {queue_frame, "queue_frame"},
        {queue_list, "queue_list"},
    };
    for (const auto& [object, name] : names) {
        object->setObjectName(QString::fromLatin1(name));
    }
}

// What a screen reader announces: each control by its label, and the texts that change by
// what they show.
void VideoConverterGUI::describe_for_assistive_technology() {
    const std::pair<QLabel*, QWidget*> labelled[] = {
        {url_label, url_entry},
        {quality_label, quality_menu},
        {cookies_label, cookies_menu},
        {output_dir_label, output_dir_button},
    };
    for (const auto& [label, control] : labelled) {
        label->setBuddy(control);
        control->setAccessibleName(label->text().remove(QLatin1Char(':')));
    }
    output_dir_button->setAccessibleDescription(QStringLiteral("Select Directory"));
    const std::pair<QWidget*, const char*> named[] = {
        {filepath_label, "Selected file"},
        {preview_picture, "First picture of the selected file"},
        {preview_line, "About the selected file"},
        {output_dir_path_label, "Selected output directory"},
        {browse_button, "Browse for video files"},
        {browse_folder_button, "Select a folder of video files"},
        {convert_again_switch, "Convert files converted before again"},
        {convert_button, "Convert"},
        {cancel_button, "Cancel"},
        {mode_switch, "Dark Mode"},
        {keep_hdr_switch, "Keep HDR"},
        {status_label, "Status"},
        {progress, "Progress"},
        {gitea_link, "Project page"},
    };
    for (const auto& [widget, name] : named) widget->setAccessibleName(QString::fromLatin1(name));
}

// Tab runs down the window in the order a conversion is set up, the switches and the link last;
// the window opens with Browse focused.
void VideoConverterGUI::set_keyboard_order() {
    QWidget* const order[] = {
        browse_button,   browse_folder_button, url_entry,         quality_menu,   make_menu,
        size_menu,       cookies_menu,         output_dir_button, convert_button, cancel_button,
        keep_hdr_switch, convert_again_switch, queue_list,        mode_switch,    gitea_link};
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    browse_button->setFocus(Qt::OtherFocusReason);
}

VideoConverterGUI::~VideoConverterGUI() = default;

void VideoConverterGUI::open_link(const QString& address) { dialogs_->open_url(address); }

void VideoConverterGUI::browse_file() {
    dialogs_->set_file_folder(settings_->existing_folder(Settings::FILE_FOLDER).value_or(QString()));
    const std::vector<std::filesystem::path> paths = dialogs_->choose_files();
    if (paths.empty()) return;
    // A folder whose name is not UTF-8 is not remembered: Qt's chooser could not open it.
    const std::string folder = paths::absolute_form(paths.front()).parent_path().native();
    settings_->remember(Settings::FILE_FOLDER, QFile::decodeName(QByteArray::fromStdString(folder)));
    set_input_files(paths);
}

void VideoConverterGUI::browse_folder() {
    const QString folder = dialogs_->choose_directory();
    if (!folder.isEmpty()) set_input_files({std::filesystem::path(QFile::encodeName(folder).toStdString())});
}

namespace {

// Drops on the whole window reach the window through this filter.
class DropFilter : public QObject {
public:
    DropFilter(QObject* parent, std::function<bool(const QMimeData&)> take)
        : QObject(parent), take_(std::move(take)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (drag->mimeData()->hasUrls() || drag->mimeData()->hasText()) drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (take_(*drop->mimeData())) drop->acceptProposedAction();
                return true;
            }
            default: return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<bool(const QMimeData&)> take_;
};

bool is_web_address(const QUrl& url) {
    return url.isValid() && sources::is_address(url.toString().toStdString());
}

// Relative arguments are taken against it; when it cannot be read, they name nothing.
std::filesystem::path working_folder() {
    try {
        return paths::current_directory();
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

void VideoConverterGUI::accept_drops() {
    master->setAcceptDrops(true);
    master->installEventFilter(
        new DropFilter(master, [this](const QMimeData& data) { return take_drop(data); }));
}

bool VideoConverterGUI::take_drop(const QMimeData& data) {
    QList<QUrl> urls = data.urls();
    if (urls.isEmpty() && data.hasText()) urls << QUrl(data.text().trimmed(), QUrl::StrictMode);
    // Local files as their addresses, which keep every byte of a name; anything that is neither
    // a local file nor a web address is passed over.
    std::vector<std::string> given;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            given.push_back(url.toEncoded().toStdString());
        else if (is_web_address(url))
            given.push_back(url.toString().toStdString());
    }
    if (given.empty()) return false;
    return take(arguments::sort(given, working_folder()));
}

bool VideoConverterGUI::take_arguments(const std::vector<std::string>& given) {
    return take(arguments::sort(given, working_folder()));
}

bool VideoConverterGUI::take(const arguments::Sorted& sorted) {
    QStringList said;
    for (const auto& missing : sorted.missing)
        said << QStringLiteral("Cannot read '%1': %2")
                    .arg(file_names::shown(missing.named), QString::fromStdString(missing.why));
    if (!sorted.local.empty()) {
        // The window holds files or an address: with files, an address would win at Convert.
        for (const auto& address : sorted.addresses)
            said << QStringLiteral("Left out %1: an address is converted on its own, not with files.")
                        .arg(QString::fromStdString(address));
        std::vector<std::filesystem::path> paths;
        for (const auto& local : sorted.local) paths.push_back(local.path);
        if (!take_files(paths, said)) return false;
        // The address wins at Convert, so files given clear it.
        change([](WindowState& s) { s.address.clear(); });
        return true;
    }
    if (!sorted.addresses.empty()) {
        for (size_t i = 1; i < sorted.addresses.size(); ++i)
            said << QStringLiteral("Left out %1: one address is converted at a time.")
                        .arg(QString::fromStdString(sorted.addresses[i]));
        change([&sorted](WindowState& s) { s.address = QString::fromStdString(sorted.addresses.front()); });
    }
    if (!said.isEmpty()) dialogs_->show_error(QStringLiteral("Error"), said.join(QLatin1Char('\n')));
    return !sorted.addresses.empty();
}

bool VideoConverterGUI::set_input_files(const std::vector<std::filesystem::path>& paths) {
    return take_files(paths, {});
}

bool VideoConverterGUI::take_files(const std::vector<std::filesystem::path>& paths, QStringList said) {
    std::vector<std::string> given;
    for (const auto& path : paths) given.push_back(path.native());
    // The window converts with the default naming.
    // A folder with everything below it, as a card holds its clips; the outputs keep the subfolders.
    sources::Expanded expanded =
        sources::expand_given(given, jobs::naming_of(job_settings(state_, paths.size())), true);
    std::vector<std::filesystem::path> files;
    std::map<std::filesystem::path, std::filesystem::path> subfolders;
    for (const auto& source : expanded.sources) {
        if (source.kind != sources::Source::Kind::file) continue;
        files.emplace_back(source.text);
        if (!source.subfolder.empty()) subfolders[files.back()] = source.subfolder;
    }
    if (files.empty()) {
        // A folder converted into itself holds our own outputs, which are no sources.
        const QString left_out = QString::fromStdString(sources::left_out_line(expanded.left_out));
        said << QStringLiteral("No video files found.") + (left_out.isEmpty() ? QString() : "\n" + left_out);
        dialogs_->show_error(QStringLiteral("Error"), said.join(QLatin1Char('\n')));
        return false;
    }
    change([&](WindowState& s) {
        s.input = WindowState::Input::files;
        s.files = std::move(files);
        s.subfolders = std::move(subfolders);
        s.left_out = std::move(expanded.left_out);
        s.convert_again_files.clear();
    });
    if (!said.isEmpty()) dialogs_->show_error(QStringLiteral("Error"), said.join(QLatin1Char('\n')));
    return true;
}

void VideoConverterGUI::select_output_dir() {
    const QString path = dialogs_->choose_directory();
    if (!path.isEmpty()) set_output_dir(path);
}

void VideoConverterGUI::set_output_dir(const QString& path) {
    change([&path](WindowState& s) { s.output_dir = path; });
}

void VideoConverterGUI::convert() {
    // The address wins, and the files chosen before no longer count.
    if (!state_.address.isEmpty()) {
        change([](WindowState& s) {
            s.input = WindowState::Input::address;
            s.files.clear();
            s.subfolders.clear();
            s.left_out.clear();
        });
    }
    std::vector<sources::Source> sources = sources_to_convert(state_);
    if (sources.empty()) {
        dialogs_->show_error(QStringLiteral("Error"), QStringLiteral("Please select a file or enter a URL."));
        return;
    }
    if (state_.output_dir.isEmpty()) {
        dialogs_->show_error(QStringLiteral("Error"), QStringLiteral("Please select an output directory."));
        return;
    }
    jobs::Settings settings = job_settings(state_, sources.size());
    jobs_->start(std::move(sources), std::move(settings));
    // A row's request to convert again goes with the batch that does it: kept, the next Convert
    // would make yet another copy.
    if (!state_.convert_again_files.empty()) change([](WindowState& s) { s.convert_again_files.clear(); });
}

void VideoConverterGUI::change(const std::function<void(WindowState&)>& edit) {
    const WindowState before = state_;
    edit(state_);
    read_new_sources(before);
    if (state_.files != before.files || state_.output_dir != before.output_dir ||
        state_.quality != before.quality || state_.keep_hdr != before.keep_hdr ||
        state_.address != before.address || state_.target != before.target ||
        state_.max_height != before.max_height)
        check_converted_before();
    remember_and_apply(before);
    show_state();
}

void VideoConverterGUI::read_new_sources(const WindowState& before) {
    auto files = files_to_preview(state_);
    if (files == files_to_preview(before)) return;
    state_.preview = files.empty() ? preview::State(preview::Nothing{}) : preview::Reading{};
    // A row keeps what was read of it until it is read again.
    std::map<std::filesystem::path, preview::State> rows;
    if (files.size() > 1)
        for (const auto& file : files) {
            auto known = state_.file_previews.find(file);
            rows[file] = known != state_.file_previews.end() ? known->second : preview::Reading{};
        }
    state_.file_previews = std::move(rows);
    const qreal scale = master->devicePixelRatioF();
    preview_reader_->read(std::move(files), PREVIEW_BOX * scale);
}

void VideoConverterGUI::check_converted_before() {
    if (!skip_check_) return;
    if (!is_batch(state_) || state_.output_dir.isEmpty()) {
        state_.converted_before.clear();
        skip_check_->run([](std::stop_token) { return std::function<void()>(); });
        return;
    }
    // As the batch would run, every file asked whatever the switches say.
    jobs::Settings settings = job_settings(state_, state_.files.size());
    settings.skip_existing = true;
    settings.convert_again.clear();
    skip_check_->run([this, files = state_.files, settings](std::stop_token stop) -> std::function<void()> {
        std::map<std::filesystem::path, std::filesystem::path> found;
        for (const auto& file : files) {
            auto skipped = skipping::would_skip(sources::Source::file(file.native()), settings, stop);
            if (stop.stop_requested()) return {};
            if (skipped && skipped->why == jobs::Skipped::Why::converted_before)
                found[file] = skipped->existing;
        }
        return [this, found = std::move(found)] {
            change([&found](WindowState& s) { s.converted_before = found; });
        };
    });
}

void VideoConverterGUI::change_from_control(const std::function<void(WindowState&)>& edit) {
    // Set again, a line edit would lose its cursor's place.
    if (shown_) edit(*shown_);
    change(edit);
}

void VideoConverterGUI::remember_and_apply(const WindowState& before) {
    if (state_.mode != before.mode) {
        theme::set_mode(state_.mode);
        settings_->remember(Settings::MODE, mode_name(state_.mode));
    }
    if (state_.quality != before.quality)
        settings_->remember(Settings::QUALITY, quality_text(state_.quality));
    if (state_.target != before.target)
        settings_->remember(Settings::TARGET, QString::fromStdString(media::target_name(state_.target)));
    if (state_.max_height != before.max_height)
        settings_->remember(Settings::MAX_HEIGHT, size_choice(state_.max_height));
    if (state_.cookies_from_browser != before.cookies_from_browser)
        settings_->remember(Settings::COOKIES_FROM_BROWSER, state_.cookies_from_browser);
    if (state_.output_dir != before.output_dir && !state_.output_dir.isEmpty())
        settings_->remember(Settings::OUTPUT_DIR, state_.output_dir);
}

// Setting a control here announces no choice of the user's (activated, clicked, textEdited),
// so the state is never written back from what it shows.
void VideoConverterGUI::show_state() {
    const WindowState& now = state_;
    const bool all = !shown_;
    const WindowState before = shown_.value_or(WindowState{});
    if (all || now.input != before.input || now.files != before.files || now.left_out != before.left_out) {
        filepath_label->setText(input_text(now));
        filepath_label->setToolTip(input_tooltip(now));
    }
    if (all || now.address != before.address) url_entry->setText(now.address);
    if (all || now.output_dir != before.output_dir)
        output_dir_path_label->setText(now.output_dir.isEmpty() ? QString::fromLatin1(NO_DIRECTORY_TEXT)
                                                                : now.output_dir);
    if (all || now.quality != before.quality) quality_menu->show_choice(quality_text(now.quality));
    if (all || now.target != before.target) make_menu->show_choice(target_choice(now.target));
    if (all || now.max_height != before.max_height) size_menu->show_choice(size_choice(now.max_height));
    if (all || now.cookies_from_browser != before.cookies_from_browser)
        cookies_menu->show_choice(now.cookies_from_browser);
    if (all || now.keep_hdr != before.keep_hdr) keep_hdr_switch->setChecked(now.keep_hdr);
    if (all || now.mode != before.mode) mode_switch->setChecked(now.mode == theme::Mode::dark);
    if (all || now.preview != before.preview) show_preview();
    if (all || now.convert_again != before.convert_again) convert_again_switch->setChecked(now.convert_again);
    shown_ = now;
    // The list compares row by row itself.
    show_queue();
}

void VideoConverterGUI::show_preview() {
    const preview::State& now = state_.preview;
    preview_frame->setVisible(!std::holds_alternative<preview::Nothing>(now));
    preview_line->setText(preview::line_of(now));
    const auto* shown = std::get_if<preview::Shown>(&now);
    // A batch's pictures are in its list: its line alone leaves the list the room.
    const bool batch = is_batch(state_);
    preview_frame->setFixedHeight(batch ? preview_line->sizeHint().height() : PREVIEW_BOX.height());
    // The box stays while the picture is read, so the line does not move when it comes.
    preview_picture->setVisible(
        !batch && (std::holds_alternative<preview::Reading>(now) || (shown && !shown->picture.isNull())));
    QPixmap picture;
    if (shown && !shown->picture.isNull()) {
        picture = QPixmap::fromImage(shown->picture);
        picture.setDevicePixelRatio(master->devicePixelRatioF());
    }
    preview_picture->setPixmap(picture);
}

namespace {

QString facts_of(const preview::State& read) {
    if (const auto* cannot = std::get_if<preview::CannotRead>(&read))
        return QStringLiteral("Cannot read: ") + cannot->why;
    return preview::line_of(read);
}

}  // namespace

// A row's state: its source's in the last batch when that batch had it (unless it is asked again
// since), or else what a batch would do with it.
std::vector<QueueEntry> VideoConverterGUI::queue_entries() const {
    std::map<std::filesystem::path, size_t> in_batch;
    const auto& batch = jobs_->batch_sources();
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].kind == sources::Source::Kind::file) in_batch[batch[i].text] = i;
    const auto& rows = jobs_->queue().rows();
    const bool busy = jobs_->busy();
    std::vector<QueueEntry> entries;
    for (const auto& file : state_.files) {
        QueueEntry entry;
        entry.name = file_names::shown(file.filename());
        if (auto read = state_.file_previews.find(file); read != state_.file_previews.end()) {
            entry.facts = facts_of(read->second);
            if (const auto* shown = std::get_if<preview::Shown>(&read->second))
                entry.picture = shown->picture;
        }
        auto ran = in_batch.find(file);
        const bool again = state_.convert_again_files.contains(file) ||
                           (state_.convert_again && state_.converted_before.contains(file));
        const bool from_batch = ran != in_batch.end() && ran->second < rows.size() && (busy || !again);
        jobs::QueueRow row;
        if (from_batch)
            row = rows[ran->second];
        else if (auto earlier = state_.converted_before.find(file);
                 earlier != state_.converted_before.end() && !again)
            row = jobs::skipped_row({earlier->second});
        using State = jobs::QueueRow::State;
        entry.state = QString::fromStdString(jobs::row_state_text(row));
        if (again && !from_batch) entry.state += QStringLiteral(" (to be converted again)");
        entry.removable = !from_batch || (row.state == State::waiting && busy);
        entry.has_log = row.state == State::failed && !row.log.empty();
        entry.can_convert_again =
            from_batch ? !busy && (row.state == State::skipped || row.state == State::converted)
                       : row.state == State::skipped;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void VideoConverterGUI::show_queue() {
    const bool batch = is_batch(state_);
    if (batch) queue_list->show_entries(queue_entries());
    if (batch == !queue_frame->isHidden()) return;
    queue_frame->setVisible(batch);
    fit_queue(batch);
}

// Grows the window by up to five rows where the screen has room; a single file gets back the
// window it had.
void VideoConverterGUI::fit_queue(bool shown) {
    if (!shown) {
        if (grown_by_ > 0) master->resize(master->width(), master->height() - grown_by_);
        grown_by_ = 0;
        return;
    }
    const int wanted = queue_list->height_for(5) + convert_again_switch->sizeHint().height() + 23;
    const QScreen* screen = master->screen();
    if (screen == nullptr) return;
    // Up to the screen's free height, the window moving up where it would reach past the bottom.
    const QRect area = screen->availableGeometry();
    const QRect frame = master->frameGeometry();
    grown_by_ = std::clamp(area.height() - frame.height(), 0, wanted);
    if (grown_by_ == 0) return;
    master->resize(master->width(), master->height() + grown_by_);
    const int past_bottom = frame.bottom() + grown_by_ - area.bottom();
    if (past_bottom > 0) master->move(frame.left(), std::max(area.top(), frame.top() - past_bottom));
}

void VideoConverterGUI::remove_from_batch(int row) {
    if (row < 0 || static_cast<size_t>(row) >= state_.files.size()) return;
    const std::filesystem::path file = state_.files[static_cast<size_t>(row)];
    if (jobs_->busy()) {
        const auto& batch = jobs_->batch_sources();
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i].kind == sources::Source::Kind::file && batch[i].text == file.native() &&
                !jobs_->withdraw(i))
                return;  // it has started meanwhile
    }
    change([&file](WindowState& s) {
        std::erase(s.files, file);
        s.subfolders.erase(file);
    });
    queue_list->setCurrentRow(std::min(row, queue_list->count() - 1));
}

void VideoConverterGUI::convert_again(int row) {
    if (row < 0 || static_cast<size_t>(row) >= state_.files.size()) return;
    const std::filesystem::path file = state_.files[static_cast<size_t>(row)];
    change([&file](WindowState& s) { s.convert_again_files.insert(file); });
}

void VideoConverterGUI::open_log(int row) {
    if (row < 0 || static_cast<size_t>(row) >= state_.files.size()) return;
    const auto& batch = jobs_->batch_sources();
    const auto& rows = jobs_->queue().rows();
    for (size_t i = 0; i < batch.size() && i < rows.size(); ++i)
        if (batch[i].text == state_.files[static_cast<size_t>(row)].native() && !rows[i].log.empty())
            jobs_->open_on_desktop(rows[i].log);
}

void VideoConverterGUI::cancel_conversion() { jobs_->cancel(); }

bool VideoConverterGUI::jobs_running() const { return jobs_->busy(); }

void VideoConverterGUI::stop_jobs() { jobs_->stop_all(); }

namespace {

// Closes its window for each termination signal. Its watch ends before it does, so no signal
// is handed to a window that is going.
class CloseOnSignal : public QObject {
public:
    explicit CloseOnSignal(QWidget* window)
        : QObject(window), watch_([this, window](int) {
              QMetaObject::invokeMethod(
                  this, [window] { window->close(); }, Qt::QueuedConnection);
          }) {}

private:
    termination_signals::Watch watch_;
};

}  // namespace

void close_on_termination_signals(QWidget* window) { new CloseOnSignal(window); }

int run_until_closed(VideoConverterGUI& gui) {
    const int status = QApplication::exec();
    // The jobs end as Cancel ends them; the window's teardown waits for their threads.
    gui.stop_jobs();
    return status;
}

}  // namespace gui

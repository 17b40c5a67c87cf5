// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/gui.h"

#include <sys/signalfd.h>
#include <unistd.h>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "gui/desktop_notification.h"
#include "gui/job_window.h"
#include "gui/settings.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "media/sources.h"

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

QStringList quality_levels() {
    QStringList levels;
    for (media::Quality quality : media::all_qualities())
        levels << QString::fromStdString(media::quality_name(quality));
    return levels;
}

const QStringList COOKIE_BROWSERS = {"none",    "brave", "chrome", "chromium", "edge",
                                     "firefox", "opera", "safari", "vivaldi",  "whale"};

const QColor LINK_COLOR(0x40, 0x77, 0xd1);

const QString DARK = QStringLiteral("dark");
const QString LIGHT = QStringLiteral("light");

theme::Mode remembered_mode(const Settings& settings) {
    return settings.choice(Settings::MODE, {DARK, LIGHT}) == LIGHT ? theme::Mode::light : theme::Mode::dark;
}

// The value starts at the remembered choice, when there is one, and every later choice among
// the options is remembered.
void bind_to_setting(TextValue* value, Settings& settings, const char* key, const QStringList& options) {
    if (auto remembered = settings.choice(key, options)) value->set(*remembered);
    QObject::connect(value, &TextValue::changed, &settings, [&settings, key, options](const QString& chosen) {
        if (options.contains(chosen)) settings.remember(key, chosen);
    });
}

}  // namespace

VideoConverterGUI::VideoConverterGUI(QWidget* master_window, std::unique_ptr<Dialogs> dialogs)
    : master(master_window),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(master_window)),
      settings_(std::make_unique<Settings>()) {
    master->setWindowTitle(QStringLiteral("Video Converter"));
    fit_to_screen();
    install_accessible_widgets();
    // The theme is blue in both modes; it is in place before any widget exists.
    theme::set_mode(remembered_mode(*settings_));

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
    name_widgets();
    describe_for_assistive_technology();
    set_keyboard_order();
    accept_drops();

    follow_choices();

    jobs_ = std::make_unique<JobWindow>(
        JobWidgets{master, status_var, progress, convert_button, cancel_button}, *dialogs_);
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

// The state follows every choice made in the widgets; Convert reads only the state.
void VideoConverterGUI::follow_choices() {
    state_.quality = media::parse_quality(quality_var->get().toStdString()).value_or(media::DEFAULT_QUALITY);
    QObject::connect(quality_var, &TextValue::changed, master, [this](const QString& level) {
        if (auto quality = media::parse_quality(level.toStdString())) state_.quality = *quality;
    });
    state_.cookies_from_browser = cookies_var->get();
    QObject::connect(cookies_var, &TextValue::changed, master,
                     [this](const QString& browser) { state_.cookies_from_browser = browser; });
    QObject::connect(url_entry, &QLineEdit::textChanged, master,
                     [this](const QString& url) { state_.url = url; });
    QObject::connect(keep_hdr_switch, &ToggleSwitch::toggled, master,
                     [this](bool on) { state_.keep_hdr = on; });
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
    // The constructor has set the remembered mode already.
    mode_switch->setChecked(theme::mode() == theme::Mode::dark);
    QObject::connect(mode_switch, &ToggleSwitch::clicked, mode_switch, [this] { toggle_mode(); });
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

    filepath_label = make_path_label(QString::fromLatin1(NO_FILE_TEXT), master);
    window.pack(filepath_label, Side::top, Fit::fill, x_y(20, 5));

    browse_button = new QPushButton(QStringLiteral("Browse"), master);
    window.pack(browse_button, Side::top, Fit::centre, x_y(0, 5));
    QObject::connect(browse_button, &QPushButton::clicked, browse_button, [this] { browse_file(); });

    url_label = new QLabel(QStringLiteral("URL:"), master);
    window.pack(url_label, Side::top, Fit::centre, {0, 0, 15, 5});

    url_entry = new QLineEdit(master);
    url_entry->setPlaceholderText(QStringLiteral("https://..."));
    window.pack(url_entry, Side::top, Fit::fill, x_y(20, 5));
    // As a press of Convert, so nothing happens while Convert is disabled.
    QObject::connect(url_entry, &QLineEdit::returnPressed, url_entry, [this] { convert_button->click(); });
}

void VideoConverterGUI::place_choice_controls(Packer& window) {
    quality_label = new QLabel(QStringLiteral("Quality:"), master);
    window.pack(quality_label, Side::top, Fit::centre, {0, 0, 15, 5});

    quality_var = new TextValue(QString::fromStdString(media::quality_name(media::DEFAULT_QUALITY)), master);
    quality_menu = new OptionMenu(quality_levels(), quality_var, master);
    bind_to_setting(quality_var, *settings_, Settings::QUALITY, quality_levels());
    window.pack(quality_menu, Side::top, Fit::centre, x_y(0, 5));

    cookies_label = new QLabel(QStringLiteral("Cookies from Browser:"), master);
    window.pack(cookies_label, Side::top, Fit::centre, {0, 0, 15, 5});

    cookies_var = new TextValue(QStringLiteral("none"), master);
    cookies_menu = new OptionMenu(COOKIE_BROWSERS, cookies_var, master);
    bind_to_setting(cookies_var, *settings_, Settings::COOKIES_FROM_BROWSER, COOKIE_BROWSERS);
    window.pack(cookies_menu, Side::top, Fit::centre, x_y(0, 5));

    output_dir_label = new QLabel(QStringLiteral("Output Directory:"), master);
    window.pack(output_dir_label, Side::top, Fit::centre, {0, 0, 15, 5});

    output_dir_button = new QPushButton(QStringLiteral("Select Directory"), master);
    window.pack(output_dir_button, Side::top, Fit::centre, x_y(0, 5));
    QObject::connect(output_dir_button, &QPushButton::clicked, output_dir_button,
                     [this] { select_output_dir(); });

    // A remembered folder that has gone since is no choice.
    state_.output_dir = settings_->existing_folder(Settings::OUTPUT_DIR).value_or(QString());
    output_dir_path_label = make_path_label(
        state_.output_dir.isEmpty() ? QString::fromLatin1(NO_DIRECTORY_TEXT) : state_.output_dir, master);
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

// Below Cancel, so every control above keeps its place; read only when Convert is pressed.
void VideoConverterGUI::place_keep_hdr_switch(Packer& window) {
    keep_hdr_switch = new ToggleSwitch(QStringLiteral("Keep HDR"), master);
    keep_hdr_switch->setChecked(false);
    window.pack(keep_hdr_switch, Side::top, Fit::centre, {0, 0, 10, 5});
}

// The member names, for debugging and for messages about a widget.
void VideoConverterGUI::name_widgets() {
    const std::pair<QObject*, const char*> names[] = {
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
        {browse_button, "browse_button"},
        {url_label, "url_label"},
        {url_entry, "url_entry"},
        {quality_label, "quality_label"},
        {quality_var, "quality_var"},
        {quality_menu, "quality_menu"},
        {cookies_label, "cookies_label"},
        {cookies_var, "cookies_var"},
        {cookies_menu, "cookies_menu"},
        {output_dir_label, "output_dir_label"},
        {output_dir_button, "output_dir_button"},
        {output_dir_path_label, "output_dir_path_label"},
        {convert_button, "convert_button"},
        {cancel_button, "cancel_button"},
        {keep_hdr_switch, "keep_hdr_switch"},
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
        {output_dir_path_label, "Selected output directory"},
        {browse_button, "Browse for video files"},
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
    QWidget* const order[] = {browse_button,  url_entry,     quality_menu,    cookies_menu, output_dir_button,
                              convert_button, cancel_button, keep_hdr_switch, mode_switch,  gitea_link};
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    browse_button->setFocus(Qt::OtherFocusReason);
}

VideoConverterGUI::~VideoConverterGUI() = default;

void VideoConverterGUI::open_link(const QString& address) { dialogs_->open_url(address); }

void VideoConverterGUI::toggle_mode() {
    const bool dark = mode_switch->isChecked();
    theme::set_mode(dark ? theme::Mode::dark : theme::Mode::light);
    settings_->remember(Settings::MODE, dark ? DARK : LIGHT);
}

void VideoConverterGUI::browse_file() {
    dialogs_->set_file_folder(settings_->existing_folder(Settings::FILE_FOLDER).value_or(QString()));
    const QStringList paths = dialogs_->choose_files();
    if (paths.isEmpty()) return;
    settings_->remember(Settings::FILE_FOLDER, QFileInfo(paths.front()).absolutePath());
    set_input_files(paths);
}

namespace {

QString files_selected_text(qsizetype count) { return QStringLiteral("%1 files selected").arg(count); }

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
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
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
    return take_urls(urls);
}

bool VideoConverterGUI::take_arguments(const QStringList& arguments) {
    QList<QUrl> urls;
    // A file manager gives file:// addresses (%U), a terminal plain paths.
    for (const QString& argument : arguments)
        urls << QUrl::fromUserInput(argument, QDir::currentPath(), QUrl::AssumeLocalFile);
    return take_urls(urls);
}

bool VideoConverterGUI::take_urls(const QList<QUrl>& urls) {
    QStringList files;
    QUrl address;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files << url.toLocalFile();
        else if (is_web_address(url) && address.isEmpty())
            address = url;
    }
    if (!files.isEmpty()) {
        if (!set_input_files(files)) return false;
        // The address entry wins at Convert, so dropped files clear it.
        url_entry->clear();
        return true;
    }
    if (!address.isEmpty()) {
        url_entry->setText(address.toString());
        return true;
    }
    return false;
}

bool VideoConverterGUI::set_input_files(const QStringList& paths) {
    std::vector<std::string> given;
    for (const QString& path : paths) given.push_back(path.toStdString());
    // The window converts with the default naming.
    const sources::Expanded expanded = sources::expand_given(given, naming::Naming{});
    QStringList files;
    for (const auto& source : expanded.sources)
        if (source.kind == sources::Source::Kind::file) files << QString::fromStdString(source.text);
    // A folder converted into itself holds our own outputs, which are no sources.
    const QString left_out = QString::fromStdString(sources::left_out_line(expanded.left_out));
    if (files.isEmpty()) {
        dialogs_->show_error(QStringLiteral("Error"), QStringLiteral("No video files found.") +
                                                          (left_out.isEmpty() ? QString() : "\n" + left_out));
        return false;
    }
    state_.input_files = files;
    QString shown = files.size() == 1 ? files.front() : files_selected_text(files.size());
    QString listed = files.size() == 1 ? QString() : files.join(QLatin1Char('\n'));
    if (!left_out.isEmpty()) {
        const auto count = static_cast<qsizetype>(expanded.left_out.size());
        shown += QStringLiteral(" (left out %1 %2 this program made)")
                     .arg(count)
                     .arg(count == 1 ? "file" : "files");
        listed += (listed.isEmpty() ? QString() : QStringLiteral("\n\n")) + left_out;
    }
    filepath_label->setText(shown);
    filepath_label->setToolTip(listed);
    return true;
}

void VideoConverterGUI::select_output_dir() {
    const QString path = dialogs_->choose_directory();
    if (!path.isEmpty()) {
        set_output_dir(path);
        settings_->remember(Settings::OUTPUT_DIR, path);
    }
}

void VideoConverterGUI::set_output_dir(const QString& path) {
    state_.output_dir = path;
    output_dir_path_label->setText(path);
}

void VideoConverterGUI::convert() {
    std::vector<sources::Source> sources;
    if (!state_.url.isEmpty()) {
        // The address wins, and the files chosen before no longer count.
        state_.input_files.clear();
        filepath_label->setText(QString::fromLatin1(USING_URL_TEXT));
        filepath_label->setToolTip({});
        sources.push_back(sources::Source::address(state_.url.toStdString()));
    }
    for (const QString& file : state_.input_files)
        sources.push_back(sources::Source::file(file.toStdString()));
    if (sources.empty()) {
        dialogs_->show_error(QStringLiteral("Error"), QStringLiteral("Please select a file or enter a URL."));
        return;
    }
    if (state_.output_dir.isEmpty()) {
        dialogs_->show_error(QStringLiteral("Error"), QStringLiteral("Please select an output directory."));
        return;
    }
    jobs_->start(std::move(sources), {.output_dir = state_.output_dir.toStdString(),
                                      .quality = state_.quality,
                                      .keep_hdr = state_.keep_hdr,
                                      .cookies_from_browser = state_.cookies_from_browser.toStdString()});
}

void VideoConverterGUI::cancel_conversion() { jobs_->cancel(); }

bool VideoConverterGUI::jobs_running() const { return jobs_->busy(); }

void VideoConverterGUI::stop_jobs() { jobs_->stop_all(); }

namespace {

sigset_t termination_signals() {
    sigset_t watched;
    sigemptyset(&watched);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, number);
    return watched;
}

// Owns the signalfd it watches.
class SignalNotifier : public QSocketNotifier {
public:
    SignalNotifier(int fd, QObject* parent) : QSocketNotifier(fd, QSocketNotifier::Read, parent) {}
    ~SignalNotifier() override {
        setEnabled(false);
        ::close(static_cast<int>(socket()));
    }
    SignalNotifier(const SignalNotifier&) = delete;
    SignalNotifier& operator=(const SignalNotifier&) = delete;
};

}  // namespace

void block_termination_signals() {
    const sigset_t watched = termination_signals();
    if (int error = ::pthread_sigmask(SIG_BLOCK, &watched, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "cannot block the termination signals");
}

void close_on_termination_signals(QWidget* window) {
    const sigset_t watched = termination_signals();
    const int fd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot watch the termination signals");
    auto* notifier = new SignalNotifier(fd, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [fd, window] {
        // Read every pending one, or the notifier would fire again at once.
        signalfd_siginfo info;
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        window->close();
    });
}

int run_until_closed(VideoConverterGUI& gui) {
    const int status = QApplication::exec();
    // The jobs end as Cancel ends them; the window's teardown waits for their threads.
    gui.stop_jobs();
    return status;
}

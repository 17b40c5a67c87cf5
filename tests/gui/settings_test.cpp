// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers from one run to the next (gui_main gives the run a settings folder of
// its own and each test a fresh start), and the file chooser, which opens where the last file
// was chosen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "controls.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "gui/settings.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "printers.h"
#include "qt_text.h"
#include "support.h"
#include "wait.h"

using gui::Settings;
using gui::VideoConverterGUI;
using test_support::TempDir;
namespace theme = gui::theme;

namespace {

// Opens the converter window several times within one process, as separate runs, and checks what
// passes from one to the next through the settings file on disk. Each run is a WindowRun, worked
// through queued fake answers and simulated clicks and keys, and expect_shown compares its
// controls both with the window's state and with the expected choices. A run must be destroyed
// before the next starts, so that the next begins from what the last one left. The stored-value
// cases write the file before a window opens, the chooser test uses the real Qt dialog, and the
// last tests call Settings with no window.
QString settings_file() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/video-converter/video-converter.conf";
}

// One run of the window; `dialogs` empty for the real Qt ones.
struct WindowRun {
    // The pointer for fake is taken before the dialogs are moved into gui. That holds because
    // members are initialised in the order they are declared, so fake must stay declared first.
    explicit WindowRun(std::unique_ptr<gui::Dialogs> dialogs = std::make_unique<FakeDialogs>())
        : fake(dynamic_cast<FakeDialogs*>(dialogs.get())),
          window(std::make_unique<QWidget>()),
          gui(std::make_unique<VideoConverterGUI>(window.get(), std::move(dialogs))),
          ui(*window) {
        window->show();
    }
    // The gui goes before the window it was built on, whatever order the members are declared in.
    ~WindowRun() {
        gui.reset();
        window.reset();
    }
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Not owned: ownership went to gui with the move. It is null when the run was made without
    // dialogs, so choose_output_dir and choose_file can't be used on such a run.
    FakeDialogs* fake;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<VideoConverterGUI> gui;
    // Looks up the controls in the finished window, so it must be declared after gui, which fills
    // the window.
    gui_test::Controls ui;
};

// The answer is queued before the click, because the click is what asks for it.
void choose_output_dir(WindowRun& run, const std::string& dir) {
    run.fake->directory_answers.push_back(q(dir));
    QTest::mouseClick(run.ui.output_dir_button, Qt::LeftButton);
}

// An empty path stands for a cancelled chooser. The call still leaves the folder the chooser was
// sent to in file_folders, which is what several tests want from it.
void choose_file(WindowRun& run, const std::string& path) {
    run.fake->file_answers.push_back(path);
    QTest::mouseClick(run.ui.browse_button, Qt::LeftButton);
}

// What the window shows of the four remembered choices.
struct Shown {
    QString output_dir;
    QString quality;
    QString cookies;
    bool dark;
};

// What the controls show, which is what the state holds.
Shown shown(const WindowRun& run) {
    const gui::WindowState& state = run.gui->state();
    // An empty folder in the state is shown as the "no directory" text, so it is translated here
    // before the two sides are compared.
    const Shown held{state.output_dir.isEmpty() ? VideoConverterGUI::NO_DIRECTORY_TEXT : state.output_dir,
                     QString::fromStdString(media::quality_name(state.quality)), state.cookies_from_browser,
                     state.mode == theme::Mode::dark};
    const gui_test::Controls& g = run.ui;
    const Shown seen{g.output_dir_path_label->text(), g.quality_menu->currentText(),
                     g.cookies_menu->currentText(), g.mode_switch->isChecked()};
    // These checks don't stop the test, so one failure still reports every control that disagrees
    // with the state.
    EXPECT_EQ(seen.output_dir, held.output_dir);
    EXPECT_EQ(seen.quality, held.quality);
    EXPECT_EQ(seen.cookies, held.cookies);
    EXPECT_EQ(seen.dark, held.dark);
    // The theme mode is global rather than part of the window, so it is compared separately.
    EXPECT_EQ(theme::mode() == theme::Mode::dark, held.dark);
    return seen;
}

// Checks two things at once: shown() makes sure controls and state agree, then the result is held
// against the wanted values.
void expect_shown(const WindowRun& run, const Shown& want) {
    const Shown got = shown(run);
    EXPECT_EQ(got.output_dir, want.output_dir);
    EXPECT_EQ(got.quality, want.quality);
    EXPECT_EQ(got.cookies, want.cookies);
    EXPECT_EQ(got.dark, want.dark);
}

// Text for a failure message. Each name is led by a space, so the result can follow "holds:"
// directly, and a missing folder reads differently from an empty one.
std::string folder_listing(const QString& dir) {
    if (!std::filesystem::is_directory(dir.toStdString())) return " no such folder";
    std::string names;
    for (const auto& name : test_support::list_dir(dir.toStdString())) names += " " + name;
    return names.empty() ? " nothing" : names;
}

// The choices with nothing stored, and also what a stored value that doesn't count falls back to.
const Shown FIRST_RUN{VideoConverterGUI::NO_DIRECTORY_TEXT, "medium", "none", true};

TEST(RememberedSettings, TheChoicesOfOneRunComeBackInTheNext) {
    TempDir out, sources;
    const std::string clip = sources.file("clip.mp4");
    {
        WindowRun first;
        expect_shown(first, FIRST_RUN);
        choose_output_dir(first, out.path());
        // One step down from "medium" gives "high"; End in the next menu goes to its last entry,
        // "whale". Reordering either menu changes what this test expects.
        QTest::keyClick(first.ui.quality_menu, Qt::Key_Down);
        QTest::keyClick(first.ui.cookies_menu, Qt::Key_End);
        QTest::keyClick(first.ui.make_menu, Qt::Key_Down);
        QTest::keyClick(first.ui.size_menu, Qt::Key_End);
        QTest::mouseClick(first.ui.mode_switch, Qt::LeftButton);
        choose_file(first, clip);
        expect_shown(first, {q(out.path()), "high", "whale", false});

        // On disk at once, not only when the window closes: a crash now loses nothing.
        const QStringList lines{"output_dir=" + q(out.path()),
                                "quality=high",
                                "cookies_from_browser=whale",
                                "mode=light",
                                "file_folder=" + q(sources.path()),
                                "for=sharing",
                                "size=720p"};
        QString text;
        // Polls for up to five seconds while the window stays open. The lines may stand in any
        // order, as each is only searched for in the whole text.
        const bool written = gui_wait::until(
            [&] {
                QFile file(settings_file());
                // The file is opened afresh on each try. One that can't be opened yet counts as
                // empty text, so the wait goes on, and the last text read is kept for the failure
                // message.
                text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
                return std::all_of(lines.begin(), lines.end(),
                                   [&](const QString& l) { return text.contains(l); });
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(written) << "with the window open, " << settings_file().toStdString() << " holds:\n"
                             << text.toStdString()
                             << "\nits folder holds:" << folder_listing(QFileInfo(settings_file()).path());
    }
    // Held in an optional so that this run can be ended in mid-test, before the third starts. It
    // is built in place because a WindowRun can't be copied.
    std::optional<WindowRun> second(std::in_place);
    expect_shown(*second, {q(out.path()), "high", "whale", false});
    EXPECT_EQ(second->gui->state().output_dir, q(out.path()));
    EXPECT_EQ(second->gui->state().quality, media::Quality::high);
    EXPECT_EQ(second->gui->state().cookies_from_browser, "whale");
    EXPECT_EQ(second->gui->state().target, media::Target::sharing);
    EXPECT_EQ(second->gui->state().max_height, 720);
    EXPECT_EQ(second->ui.make_menu->currentText(), "For sharing (MP4)");
    EXPECT_EQ(second->ui.size_menu->currentText(), "720p");
    EXPECT_EQ(theme::mode(), theme::Mode::light);
    // The folder of the file comes back for the chooser, the file itself does not.
    EXPECT_EQ(second->ui.filepath_label->text(), VideoConverterGUI::NO_FILE_TEXT);
    EXPECT_TRUE(second->gui->state().files.empty());
    choose_file(*second, "");
    // Exactly one entry: the chooser was asked for once in this run, and was sent to the folder
    // remembered from the first.
    EXPECT_EQ(second->fake->file_folders, QStringList{q(sources.path())});

    // Switched back, dark is remembered as well.
    QTest::mouseClick(second->ui.mode_switch, Qt::LeftButton);
    // Ends the second run first, so that the third starts from the file and not beside a window
    // that is still open.
    second.reset();
    WindowRun third;
    EXPECT_TRUE(third.ui.mode_switch->isChecked());
    EXPECT_EQ(theme::mode(), theme::Mode::dark);
}

TEST(RememberedSettings, AFolderThatHasGoneSinceIsNoChoice) {
    TempDir base;
    const std::string out = base.file("out");
    const std::string sources = base.file("sources");
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(sources);
    {
        WindowRun first;
        choose_output_dir(first, out);
        // Only the path is used and clip.mp4 is never created. The folder therefore stays empty,
        // which the plain remove below needs, as it fails on a folder with something in it.
        choose_file(first, sources + "/clip.mp4");
        EXPECT_EQ(first.ui.output_dir_path_label->text(), q(out));
    }
    std::filesystem::remove(out);
    std::filesystem::remove(sources);

    WindowRun second;
    EXPECT_EQ(second.ui.output_dir_path_label->text(), "No directory selected");
    EXPECT_EQ(second.gui->state().output_dir, QString());
    choose_file(second, "");
    // One empty entry, not an empty list: the chooser did open, but with no folder to start in.
    EXPECT_EQ(second.fake->file_folders, QStringList{QString()})
        << "the chooser was sent to a folder that is gone";
    // And Convert treats it as nothing chosen.
    gui_test::type_over(second.ui.url_entry, "https://example.com/v");
    // With a URL typed in as the source, the output directory is what is left to complain about.
    QTest::mouseClick(second.ui.convert_button, Qt::LeftButton);
    EXPECT_EQ(second.fake->messages, QStringList{"error|Error|Please select an output directory."});
}

// A hand-edited or damaged file: what is not one of the window's options is ignored, what is
// one still counts.
struct StoredCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    const char* text;
    Shown want;
    const char* file_folder = "";  // where the file chooser is sent
};

// GoogleTest finds this by its name and the argument's type. Without it, a failing case would be
// printed as raw bytes.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredValues : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredValues, OnlyTheMenusOptionsAndExistingAbsoluteFoldersCount) {
    const StoredCase& c = GetParam();
    // The settings folder may not exist yet, and the file has to be in place before the window is
    // built, as that is when the stored choices are taken up.
    std::filesystem::create_directories(std::filesystem::path(settings_file().toStdString()).parent_path());
    test_support::write_file(settings_file().toStdString(), c.text);

    WindowRun run;
    expect_shown(run, c.want);
    choose_file(run, "");
    EXPECT_EQ(run.fake->file_folders, QStringList{c.file_folder});
}

// Each value is judged by itself. In good_beside_bad, mode=purple falls back to dark while the
// other four entries are kept. Names must match in case too, so "High" doesn't count. QSettings
// reads "low, high" as a list, not as one string. "." is a folder but not absolute, and /dev/null
// is absolute but no folder.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredValues,
    ::testing::Values(
        StoredCase{"unknown_names", "[General]\nquality=ultra\ncookies_from_browser=netscape\nmode=purple\n",
                   FIRST_RUN},
        StoredCase{"other_case", "[General]\nquality=High\ncookies_from_browser=Firefox\nmode=Dark\n",
                   FIRST_RUN},
        StoredCase{"lists_and_empty", "[General]\nquality=low, high\ncookies_from_browser=\nmode=\n",
                   FIRST_RUN},
        StoredCase{"relative_folder_and_file", "[General]\noutput_dir=.\nfile_folder=/dev/null\n", FIRST_RUN},
        StoredCase{"not_an_ini_file", "\xff\xfe garbage = = [\n", FIRST_RUN},
        StoredCase{"good_beside_bad",
                   "[General]\nquality=archive\ncookies_from_browser=opera\nmode=purple\noutput_dir=/\n"
                   "file_folder=/\n",
                   {"/", "archive", "opera", true},
                   "/"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real Qt file chooser of the window: it opens in the folder of the last file chosen, even
// one chosen in an earlier run, and offers the video files first and all files second.
struct ChooserSeen {
    QString folder;
    QStringList filters;
    QString selected_filter;
};

// Answers the chooser that the next click opens, once it is up: picks `path`, or cancels when it
// is empty.
void answer_chooser(ChooserSeen& seen, const QString& path) {
    // Must be called before the click. The click doesn't return while the modal chooser is up, and
    // the timer fires inside the chooser's own event loop. `seen` is held by reference and has to
    // outlive that click, while `path` is copied.
    QTimer::singleShot(0, [&seen, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no file chooser is up";
            // Closes whatever else is modal, as the click would otherwise never return and the
            // test would hang instead of failing.
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        // Recorded before answering, because selecting a file can move the dialog to another
        // folder.
        seen = {dialog->directory().absolutePath(), dialog->nameFilters(), dialog->selectedNameFilter()};
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();  // as the chooser's Open button does
        }
    });
}

TEST(FileChooser, OpensWhereTheLastFileWasChosenWithVideoFilesFirst) {
    TempDir first_folder;
    // The upper-case extension differs from the "*.mts" in the filter list, yet the file has to be
    // taken all the same.
    const QString clip = q(first_folder.file("clip.MTS"));
    // Written for real, since a Qt chooser for existing files turns down a path that isn't there.
    test_support::write_file(clip.toStdString(), "not really video");
    const QStringList filters = {
        "Video files (*.mp4 *.mov *.mkv *.webm *.avi *.mts *.m2ts *.mxf *.m4v *.3gp *.wmv *.flv *.mpg "
        "*.mpeg *.ts)",
        "All files (*)"};
    {
        // Null dialogs bring up the real Qt chooser, so answer_chooser does the work that
        // choose_file does elsewhere.
        WindowRun first(nullptr);
        ChooserSeen seen;
        answer_chooser(seen, clip);
        QTest::mouseClick(first.ui.browse_button, Qt::LeftButton);
        EXPECT_EQ(seen.filters, filters);
        EXPECT_EQ(seen.selected_filter, filters[0]);
        EXPECT_EQ(first.ui.filepath_label->text(), clip);
        EXPECT_EQ(first.gui->state().files, std::vector<std::filesystem::path>{clip.toStdString()});
    }
    WindowRun second(nullptr);
    ChooserSeen seen;
    // Cancels, so what is seen comes only from how the dialog opened, and the window must go on
    // showing no file.
    answer_chooser(seen, "");
    QTest::mouseClick(second.ui.browse_button, Qt::LeftButton);
    EXPECT_EQ(seen.folder, q(first_folder.path()));
    EXPECT_EQ(seen.filters, filters);
    EXPECT_EQ(second.ui.filepath_label->text(), VideoConverterGUI::NO_FILE_TEXT)
        << "cancelling chose something";
}

struct SettingsFileCase {
    std::string name;
    // Puts at `path` whatever the case is about, or nothing at all.
    std::function<void(const std::string& path)> make;
    bool readable;
};

// The header takes 10 bytes and the filler makes up the rest: sized(100) is 10 + 90. `bytes` must
// be at least 10, as a negative count would turn into a huge length.
std::string sized(std::int64_t bytes) { return "[General]\n" + std::string(bytes - 10, '#'); }

// Reading a pipe or a device would never end, and a file far beyond what the program writes is
// no settings file of its own.
TEST(SettingsFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::int64_t limit = Settings::LARGEST_FILE;
    // A missing file counts as readable, since a first run has none. Links are judged by what they
    // lead to. A pipe and /dev/zero report a size of 0 on Linux, so a check of the size alone
    // would let them through.
    const SettingsFileCase cases[] = {
        {"none yet", [](const std::string&) {}, true},
        {"a small file", [](const std::string& p) { test_support::write_file(p, "[General]\nmode=light\n"); },
         true},
        {"exactly the limit", [&](const std::string& p) { test_support::write_file(p, sized(limit)); }, true},
        {"one byte over", [&](const std::string& p) { test_support::write_file(p, sized(limit + 1)); },
         false},
        {"a link to a small file",
         [](const std::string& p) {
             test_support::write_file(p + ".real", "[General]\n");
             std::filesystem::create_symlink(p + ".real", p);
         },
         true},
        {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         false},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that nothing left at the path by one can get in the way
        // of the next.
        TempDir folder;
        const std::string path = folder.file("video-converter.conf");
        c.make(path);
        // unreadable_because gives a reason or nothing, so no reason means the file may be read.
        EXPECT_EQ(!Settings::unreadable_because(q(path)).has_value(), c.readable);
    }
}

// QSettings keeps the first error it meets, and a flaw it found while reading the file looked
// like a failed save.
TEST(SettingsFile, ASaveThatWorkedIsNotCalledAFailureAfterAFlawedRead) {
    std::filesystem::create_directories(QFileInfo(settings_file()).absolutePath().toStdString());
    // The section header lacks its closing bracket, which is the flaw QSettings meets on reading.
    test_support::write_file(settings_file().toStdString(), "[General\nquality=low\n");
    ::testing::internal::CaptureStderr();
    {
        // The inner block destroys Settings while stderr is still captured, so a complaint made as
        // late as its destructor is caught too.
        Settings settings;
        settings.remember(Settings::QUALITY, "high");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Could not save"), std::string::npos) << err;
    // A quiet stderr doesn't prove that anything was saved, so a fresh Settings reads the value
    // back: "high", not the "low" of the flawed file.
    EXPECT_EQ(Settings().choice(Settings::QUALITY, {"low", "high"}), std::optional<QString>("high"));
}

}  // namespace

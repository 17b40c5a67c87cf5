// SPDX-License-Identifier: GPL-3.0-or-later
// The window shows what was chosen before anything is converted: one clip's first picture,
// upright, and its facts; how many videos a folder or a choice of several holds and how long
// they are together; why a file cannot be read. The media are made by ffmpeg for each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/leavable_thread.h"
#include "gui/source_preview.h"
#include "printers.h"
#include "shown_window.h"
#include "support.h"

using namespace std::chrono_literals;
using test_support::joined;
using test_support::TempDir;
using test_support::TEST_SOUND;

namespace {

namespace fs = std::filesystem;

// Left half red, right half blue, as the file stores it: where red is shows how it was turned.
std::vector<std::string> halves(const std::string& rate) {
    return {"-f", "lavfi", "-i",
            "color=c=red:size=320x240:rate=" + rate +
                ":duration=1,drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill"};
}
const std::vector<std::string> X264 =
    test_support::joined({test_support::QUICK_X264, {"-pix_fmt", "yuv420p"}});

const QString READING = QStringLiteral("Reading…");

class Preview : public ShownWindow {
protected:
    // Browse, as a person chooses.
    void choose(const QStringList& paths) {
        dialogs_->file_answers.push_back(paths.join(QLatin1Char('\n')).toStdString());
        QTest::mouseClick(ui_->browse_button, Qt::LeftButton);
    }

    // Waits until the preview shows something other than its reading, and gives that line;
    // every line shown meanwhile goes into `seen`, once.
    QString read_line(QStringList* seen = nullptr) {
        QString line;
        const bool done = gui_wait::until(
            [&] {
                line = ui_->preview_frame->isVisible() ? ui_->preview_line->text() : QString();
                if (seen && !seen->contains(line)) seen->append(line);
                return !line.isEmpty() && line != READING;
            },
            30s);
        EXPECT_TRUE(done) << "still showing '" << line.toStdString() << "'";
        return line;
    }

    QImage shown_picture() const {
        if (!ui_->preview_picture->isVisible()) return {};
        return ui_->preview_picture->pixmap().toImage();
    }
};

// This process has a file of `folder` open: the window's reader is in the middle of it.
bool reading_under(const fs::path& folder) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.parent_path() == folder) return true;
    }
    return false;
}

// What this process holds in memory.
long resident_bytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

enum class RedSide { left, top };

// The picture as a viewer sees it: red at `side`, blue at the other end.
void expect_upright(const QImage& picture, RedSide side) {
    ASSERT_FALSE(picture.isNull()) << "no picture shown";
    const bool portrait = side == RedSide::top;
    EXPECT_EQ(picture.height() > picture.width(), portrait) << picture.width() << "x" << picture.height();
    const int w = picture.width(), h = picture.height();
    const QColor near = portrait ? picture.pixelColor(w / 2, 2) : picture.pixelColor(2, h / 2);
    const QColor far = portrait ? picture.pixelColor(w / 2, h - 3) : picture.pixelColor(w - 3, h / 2);
    EXPECT_GT(near.red(), near.blue() + 100) << "not red where it should be";
    EXPECT_GT(far.blue(), far.red() + 100) << "not blue where it should be";
}

struct ClipCase {
    std::string name;
    std::vector<std::string> make;  // ffmpeg's arguments before the output
    bool turned;                    // as a phone turns a portrait clip
    QString facts;
    RedSide red;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class ClipPreview : public Preview, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipPreview, ShowsTheFirstPictureUprightAndTheFactsLine) {
    const ClipCase& c = GetParam();
    TempDir work;
    const std::string clip = work.file("clip.mp4");
    test_support::generate_media(joined({c.make, {clip}}));
    if (c.turned) test_support::turn_a_quarter(clip);

    choose({QString::fromStdString(clip)});
    EXPECT_EQ(read_line(), c.facts);
    expect_upright(shown_picture(), c.red);
    EXPECT_TRUE(dialogs_->messages.isEmpty()) << dialogs_->messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ClipPreview,
    ::testing::Values(ClipCase{"landscape_with_its_sound",
                               joined({halves("25"), TEST_SOUND, X264, {"-c:a", "aac"}}), false,
                               "320x240 · 25 fps · 0:01 · 1 audio track", RedSide::left},
                      ClipCase{"portrait_from_a_phone", joined({halves("30"), X264}), true,
                               "240x320 · 30 fps · 0:01 · no audio", RedSide::top},
                      ClipCase{"hlg_at_the_ntsc_rate_with_two_tracks",
                               joined({halves("30000/1001"),
                                       TEST_SOUND,
                                       TEST_SOUND,
                                       {"-map", "0", "-map", "1", "-map", "2", "-vf", "format=yuv420p10le"},
                                       test_support::HLG_X265,
                                       {"-c:a", "aac"}}),
                               false, "320x240 · 29.97 fps · 0:01 · 2 audio tracks · HDR (HLG)",
                               RedSide::left}),
    [](const auto& info) { return info.param.name; });

// Several videos: how many, and how long together; no picture.
TEST_F(Preview, AFolderOrSeveralFilesShowHowManyVideosAndTheirLength) {
    TempDir work;
    const fs::path folder = work.file("card");
    fs::create_directory(folder);
    const std::pair<const char*, const char*> clips[] = {{"a.mp4", "1"}, {"b.mp4", "2"}, {"c.mov", "3"}};
    for (const auto& [name, seconds] : clips)
        test_support::generate_media({"-f", "lavfi", "-i",
                                      std::string("testsrc2=size=64x64:rate=25:duration=") + seconds, "-c:v",
                                      "libx264", "-preset", "ultrafast", (folder / name).string()});
    test_support::write_file((folder / "notes.txt").string(), "not a video\n");

    const struct {
        const char* name;
        QStringList chosen;
        QString line;
    } cases[] = {
        {"a folder", {QString::fromStdString(folder.string())}, "3 videos · 0:06"},
        {"two of its files",
         {QString::fromStdString((folder / "a.mp4").string()),
          QString::fromStdString((folder / "c.mov").string())},
         "2 videos · 0:04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.chosen);
        EXPECT_EQ(read_line(), c.line);
        EXPECT_TRUE(shown_picture().isNull());
    }
}

// Said as soon as it is chosen, before Convert is pressed.
TEST_F(Preview, AFileThatCannotBeReadSaysWhy) {
    TempDir work;
    test_support::write_file(work.file("notes.mp4"), "not a video\n");
    test_support::generate_media(joined({test_support::song_args(0.5, false), {work.file("song.mp3")}}));
    // A few kilobytes that would decode to 40 MB.
    test_support::generate_media({"-f", "lavfi", "-i", "color=size=9000x4500,format=gray", "-frames:v", "1",
                                  "-c:v", "png", work.file("huge.mkv")});
    test_support::make_lists_of_other_files(work.path());
    const struct {
        const char* file;
        QString line;
    } cases[] = {
        {"clip.mp4", "Cannot read this file: not a video: a playlist that refers to other files"},
        {"huge.mkv",
         "Cannot read this file: the picture is too large: 9000x4500 is 40.5 million pixels, and the largest "
         "this program reads is 8192x4352 (8K, 35.7 million)"},
        {"notes.mp4",
         "Cannot read this file: it does not begin as an MP4 or QuickTime file does: it is no video, or its "
         "start is damaged (moov atom not found)"},
        {"gone.mp4", "Cannot read this file: No such file or directory"},
        {"song.mp3", "Cannot read this file: 'song.mp3' holds no video, only sound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        choose({QString::fromStdString(work.file(c.file))});
        EXPECT_EQ(read_line(), c.line);
        EXPECT_TRUE(shown_picture().isNull());
        EXPECT_EQ(ui_->status_var->get(), "Ready");
    }
    EXPECT_TRUE(dialogs_->messages.isEmpty()) << dialogs_->messages.join('\n').toStdString();
}

// A folder of many videos takes a while to read. Another chosen while it is read is what the
// window ends showing, and nothing of the first read shows on the way: the second takes long
// enough that anything the first showed late would be seen.
TEST_F(Preview, ASecondChoiceWhileTheFirstIsReadEndsShowingTheSecond) {
    TempDir work;
    const struct {
        fs::path folder;
        const char* seconds;
        int count;
    } first{work.file("first"), "0.2", 1000}, second{work.file("second"), "1", 300};
    for (const auto& made : {first, second}) {
        fs::create_directory(made.folder);
        const std::string one = work.file(std::string("one-") + made.seconds + ".mp4");
        test_support::generate_media({"-f", "lavfi", "-i",
                                      std::string("testsrc2=size=64x64:rate=25:duration=") + made.seconds,
                                      "-c:v", "libx264", "-preset", "ultrafast", one});
        for (int i = 0; i < made.count; ++i)
            fs::copy_file(one, made.folder / ("clip" + std::to_string(i) + ".mp4"));
    }

    choose({QString::fromStdString(first.folder.string())});
    ASSERT_EQ(ui_->preview_line->text(), READING);
    ASSERT_TRUE(gui_wait::until([&] { return reading_under(first.folder); }, 10s));
    choose({QString::fromStdString(second.folder.string())});
    QStringList seen;
    EXPECT_EQ(read_line(&seen), "300 videos · 5:00");
    seen.removeAll(READING);
    EXPECT_EQ(seen, QStringList{"300 videos · 5:00"});
}

// A picture as large as the window reads takes seconds to decode, and a decode that has started
// cannot be interrupted: the reader goes at once all the same, and the read it leaves to finish
// never reaches it.
TEST(PreviewReader, GoesAtOnceWhileAPictureIsDecodedAndNothingOfThatReadReachesIt) {
    TempDir work;
    const fs::path folder = work.file("largest");
    fs::create_directory(folder);
    test_support::generate_media({"-f", "lavfi", "-i", "color=size=8192x4352", "-frames:v", "1", "-c:v",
                                  "png", "-pred", "paeth", "-pix_fmt", "rgba64be",
                                  (folder / "largest.mkv").string()});
    int shown = 0;
    auto reader = std::make_unique<gui::preview::Reader>([&shown](gui::preview::State) { ++shown; });
    const long before = resident_bytes();
    reader->read({folder / "largest.mkv"}, QSize(320, 180));
    // The decoded picture takes 285 MB: past a third of it, the decoding is under way.
    ASSERT_TRUE(gui_wait::until([&] { return resident_bytes() > before + 100'000'000; }, 60s))
        << "the picture was never decoded";
    ASSERT_TRUE(reading_under(folder));

    reader.reset();
    EXPECT_TRUE(reading_under(folder)) << "the reader waited for the decode to end";
    EXPECT_TRUE(gui_wait::until([] { return !gui::threads_left_running(); }, 60s));
    EXPECT_FALSE(reading_under(folder));
    EXPECT_EQ(shown, 0);
}

// The README's picture: a 1080p clip's thumbnail and facts, in dark mode.
TEST_F(Preview, SavesAScreenshotOfAChosenClip) {
    TempDir work;
    const std::string clip = work.file("holiday.mp4");
    test_support::generate_media(
        {"-f",      "lavfi",     "-i",   "testsrc2=size=1920x1080:rate=30000/1001:duration=4",
         "-f",      "lavfi",     "-i",   "sine=duration=4",
         "-f",      "lavfi",     "-i",   "sine=duration=4:frequency=660",
         "-map",    "0",         "-map", "1",
         "-map",    "2",         "-c:v", "libx264",
         "-preset", "ultrafast", "-c:a", "aac",
         clip});
    choose({QString::fromStdString(clip)});
    EXPECT_EQ(read_line(), "1920x1080 · 29.97 fps · 0:04 · 2 audio tracks");
    EXPECT_EQ(shown_picture().size(), QSize(96, 54) * window_->devicePixelRatioF());
    // The controls keep their room: nothing to scroll at the window's usual size.
    EXPECT_FALSE(ui_->scroll_area->verticalScrollBar()->isVisible());
    EXPECT_TRUE(window_->grab().save(QStringLiteral(VC_SCREENSHOT_DIR "/screenshot-preview-dark.png")));
    // The README's: the window's top, down to the URL.
    const int below_url = ui_->url_entry->mapTo(window_.get(), QPoint(0, ui_->url_entry->height())).y() + 12;
    EXPECT_TRUE(window_->grab(QRect(0, 0, window_->width(), below_url))
                    .save(QStringLiteral(VC_SCREENSHOT_DIR "/preview-dark.png")));
}

}  // namespace

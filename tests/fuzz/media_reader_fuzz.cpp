// SPDX-License-Identifier: GPL-3.0-or-later
// Mutated containers into the reader of FFmpeg's libraries, as a hostile file would meet it in
// our own process: the streams and packet times, one tag, and the first picture. The input is
// read under a video's name, beside a private clip that playlists and scripts in the seeds point
// to: whatever the input holds, no read opens that clip.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "media/libav_reader.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own, in memory where the system has a folder for it: the input as
// "clip.mp4", and "sub/private.mp4" beside it, watched for any open.
class Scene {
public:
    Scene() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string folder = (base / "vc-fuzz-reader-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        folder_ = folder;
        fs::create_directory(folder_ / "sub");
        std::ofstream(private_clip()) << "a recording that is nobody else's";
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ >= 0 && ::inotify_add_watch(watch_, private_clip().c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ::close(watch_);
            watch_ = -1;
        }
    }
    ~Scene() {
        if (watch_ >= 0) ::close(watch_);
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool ok() const { return watch_ >= 0; }
    fs::path input() const { return folder_ / "clip.mp4"; }

    bool write_input(const uint8_t* data, size_t size) const {
        std::ofstream out(input(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(out.flush());
    }

    // Whether anything opened or read the private clip since the last call.
    bool private_clip_touched() const {
        char events[4096];
        bool touched = false;
        while (::read(watch_, events, sizeof events) > 0) touched = true;
        return touched;
    }

private:
    fs::path private_clip() const { return folder_ / "sub" / "private.mp4"; }
    fs::path folder_;
    int watch_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scene scene;
    if (!scene.ok() || !scene.write_input(data, size)) return 0;
    const std::string path = scene.input().string();
    const media::libav::Functions& reader = *vc_media_reader_functions();
    auto read = reader.read(path, media::libav::Depth::packets, {});
    if (const auto* info = std::get_if<media::MediaInfo>(&read.result)) {
        for (const auto& video : info->video) FUZZ_CHECK(video.rotation >= -360 && video.rotation <= 360);
        for (const auto& audio : info->audio) FUZZ_CHECK(audio.channels >= 0);
    }
    reader.format_tag(path, "video_converter_source", {});
    auto picture = reader.first_picture(path, 64, 64, {});
    if (const auto* shown = std::get_if<media::Picture>(&picture.result)) {
        FUZZ_CHECK(shown->width >= 1 && shown->height >= 1);
        FUZZ_CHECK(shown->rgb.size() == static_cast<size_t>(shown->width) * shown->height * 3);
    }
    FUZZ_CHECK(!scene.private_clip_touched());
    return 0;
}

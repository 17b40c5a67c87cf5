// SPDX-License-Identifier: GPL-3.0-or-later
// Mutated containers into the reader of FFmpeg's libraries, as a hostile file would meet it in
// our own process: the streams and packet times, one tag, and the first picture.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_check.h"
#include "media/libav_reader.h"

namespace {

// The input as a file that costs no disk: the reader opens paths.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz-input", 0)) {
        if (fd_ >= 0 && ::write(fd_, data, size) != static_cast<ssize_t>(size)) close();
    }
    ~MemoryFile() { close(); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    const media::libav::Functions& reader = *vc_media_reader_functions();
    auto read = reader.read(file.path(), media::libav::Depth::packets, {});
    if (const auto* info = std::get_if<media::MediaInfo>(&read.result)) {
        for (const auto& video : info->video) FUZZ_CHECK(video.rotation >= -360 && video.rotation <= 360);
        for (const auto& audio : info->audio) FUZZ_CHECK(audio.channels >= 0);
    }
    reader.format_tag(file.path(), "video_converter_source", {});
    auto picture = reader.first_picture(file.path(), 64, 64, {});
    if (const auto* shown = std::get_if<media::Picture>(&picture.result)) {
        FUZZ_CHECK(shown->width >= 1 && shown->height >= 1);
        FUZZ_CHECK(shown->rgb.size() == static_cast<size_t>(shown->width) * shown->height * 3);
    }
    return 0;
}

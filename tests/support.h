// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers for the tests: scratch folders, generated media and running programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/naming.h"

namespace test_support {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& dir);
    ~ScopedChdir();

private:
    std::string previous_;
};

// Sets an environment variable for the lifetime of the object, before any thread of the test
// starts.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

struct MediaSpec {
    int width = 320;
    int height = 240;
    bool audio = true;
    double seconds = 0.2;
};

// Runs ffmpeg quietly, overwriting its output, with these arguments (the output path last): how
// the tests make their media.
void generate_media(std::vector<std::string> args);

// ffmpeg's arguments for a second of 320x240 test picture at 25 fps, and for a quick H.264 encode.
inline const std::vector<std::string> TEST_PICTURE = {"-f", "lavfi", "-i",
                                                      "testsrc2=size=320x240:rate=25:duration=1"};
inline const std::vector<std::string> QUICK_X264 = {"-c:v", "libx264", "-preset", "ultrafast"};
// A second of 48 kHz tone, for a source's sound.
inline const std::vector<std::string> TEST_SOUND = {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000"};
// An HLG encode as a phone writes it: 10-bit HEVC tagged BT.2020 and ARIB STD-B67 (the input
// must be 10-bit already, "-vf format=yuv420p10le").
inline const std::vector<std::string> HLG_X265 = {
    "-c:v",
    "libx265",
    "-x265-params",
    "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc",
    "-color_primaries",
    "bt2020",
    "-color_trc",
    "arib-std-b67",
    "-colorspace",
    "bt2020nc"};

// Argument lists one after another.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts);

// A small H.264/AAC MP4 made with ffmpeg's test sources.
void make_video(const std::string& path, const MediaSpec& media = {});

// A sample from a fixed catalogue, made on first use and kept for the process:
// "small.mp4" (320x240 with audio), "tall.mp4" (256x1088 with audio), "silent.mp4" (320x240,
// no audio), "tiny.mp4" (128x64, too small for DNxHR) and "long.mp4" (20 s of 960x540, no audio).
std::string sample_media(const std::string& name);

// A 7-second DNxHR LB render of ffmpeg's test `picture` ("testsrc", "testsrc2") at 640x360 that
// fades in from 3 s of black and out to 3 s of black, written bit-exact: two renders of different
// pictures are the same size and have the same first and last MiB.
void make_render_between_blacks(const std::string& path, const std::string& picture);

// The SHA-256 of a file's first and last MiB, by the system's own tools: what an earlier version's
// fingerprint names of its source besides the size.
std::string sha256_of_ends(const std::string& file);

// A 4-second H.264 MP4 with its index in front, cut to a share of its bytes (half by default),
// as a copy or a download cut short: readers still see 4 s, but only part of the frames are there.
void make_cut_video(const std::string& path, double kept_share = 0.5);

// A file as a recorder leaves it when it is cut off mid-recording: an H.264 MP4 or Matroska file
// (by the path's extension) whose index comes last, cut to a share of its bytes.
void make_unfinished_recording(const std::string& path, double kept_share = 0.5);

// A 2-second H.264/AAC MPEG-TS whose middle is overwritten in 40 places with junk: whole in
// length, but ffmpeg meets decoding errors all along.
void make_garbled_video(const std::string& path);

// A list of other files or addresses saved under a video's name, as a download could be: the
// kind ("HLS playlist") and its path.
struct ListOfFiles {
    std::string kind;
    std::string path;
};

// In `folder`: a private clip of its own (private/secret.ts, and sub/private.mp4), and an HLS
// playlist naming the first by its absolute path, an ffconcat script, a DASH manifest and an SDP
// session, each under the name of a video.
std::vector<ListOfFiles> make_lists_of_other_files(const std::string& folder);

// ffmpeg arguments, the output path to follow, for an MP3 of a tone: a song, with its cover
// picture or without one.
std::vector<std::string> song_args(double seconds, bool cover_picture);

// Turns an MP4 or MOV as a phone's portrait clip is turned: a quarter turn (-90, as ffprobe
// gives it) in its first track header's display matrix, which this ffmpeg can no longer be
// asked to write. A player shows the picture's left edge at the top.
void turn_a_quarter(const std::string& mp4);

// Makes an MOV or MP4's movie header claim a length of duration/scale seconds, whatever its
// tracks hold, as a damaged or hostile header does. The file must be written without an edit
// list ("-use_editlist 0"), which counts in the header's scale.
void claim_movie_length(const std::string& mov, std::uint32_t duration, std::uint32_t scale);

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// An executable shell script.
void write_script(const std::string& path, const std::string& body);
// Sorted names in a folder.
std::vector<std::string> list_dir(const std::string& dir);

// A small file system mounted for one test, or nothing where this machine lets no test mount
// one (then why() says so).
class Mount {
public:
    static std::unique_ptr<Mount> tmpfs(const std::string& size);
    // A FAT32 image on a loop device.
    static std::unique_ptr<Mount> fat(const std::string& size);
    ~Mount();
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }

private:
    Mount() = default;
    void mount(const std::vector<std::string>& args);
    TempDir image_;
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

struct RunOutput {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Changes to a child's environment: a value of nullopt removes the variable.
using Env = std::map<std::string, std::optional<std::string>>;

// Runs a program with changes to the environment in the given working directory; both streams
// are captured separately.
RunOutput run(const std::vector<std::string>& args, const Env& env = {}, const std::string& cwd = "");

// What a run killed while it wrote leaves: for each of `firsts`, the ".part" of the name a run
// would take, with `written` in it, and the record beside it. A child process reserves as a run
// does and is killed.
void leave_as_killed_run(const std::vector<std::string>& firsts, const std::string& written = "left");

// Polls until the predicate holds or the time is up; false when it never held. Callers check it.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// The argument right after `flag`, or nothing when the flag is not there or comes last.
std::optional<std::string> value_after(const std::vector<std::string>& args, const std::string& flag);

// Process ids of running processes that have this exact argument.
std::vector<int> processes_with_argument(const std::string& argument);

// ffprobe's view of the first stream of a kind ("v" or "a"), or null when there is none.
nlohmann::json probe_stream(const std::string& path, const std::string& kind);

}  // namespace test_support

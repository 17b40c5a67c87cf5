// SPDX-License-Identifier: GPL-3.0-or-later
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "entries/run_tool.h"
#include "media/output_file.h"

namespace fs = std::filesystem;

namespace test_support {

// Sets a variable for the life of the object. The environment belongs to the whole process, so
// other threads and any tool started meanwhile see the change too.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    // The old value is copied before the variable is set, since the pointer from getenv() may no
    // longer hold it afterwards.
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was set but empty is put back as empty; one that did not exist is removed
    // again.
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
    // mkdtemp() writes the chosen name over the six X's, so it needs a string that it may change.
    std::string pattern = (fs::temp_directory_path() / "vc-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Errors go into `ec` and are dropped, because a destructor must not throw while a failed test
// unwinds.
TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission that a test may have taken away, so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // A folder gets its rights back before the iterator steps into it on the next round. Links
        // are left out: changing rights through one would reach a folder outside this one.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk yields what lies inside, so the top folder gets its rights here.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Stores the old folder before changing, in the initializer. The working folder is shared by the
// whole process, so relative paths in other threads move with it.
ScopedChdir::ScopedChdir(const std::string& dir) : previous_(fs::current_path().string()) {
    fs::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
    // The old folder may be gone by now; the error is swallowed so that the destructor does not
    // throw.
    std::error_code ec;
    fs::current_path(previous_, ec);
}

// Takes inputs, options and the output path, and puts the common start before them. `-nostdin`
// keeps ffmpeg from waiting for input and `-y` lets it overwrite without asking. A failing ffmpeg
// throws out of run_tool().
void generate_media(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    tool_runner::run_tool(args);
}

void make_video(const std::string& path, const MediaSpec& media) {
    std::string seconds = std::to_string(media.seconds);
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "testsrc2=size=" + std::to_string(media.width) + "x" +
                                      std::to_string(media.height) + ":rate=25:duration=" + seconds};
    // The second input has to be added before the codec options: ffmpeg applies options to the
    // next file named, and these belong to the output.
    if (media.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (media.audio) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(path);
    generate_media(args);
}

// Makes a clip on its first request and hands out the same path afterwards, so tests must not
// change the file. A name outside the catalogue throws from `at` before anything is written.
std::string sample_media(const std::string& name) {
    static const std::map<std::string, MediaSpec> catalogue = {
        {"small.mp4", {.width = 320, .height = 240}},
        {"tall.mp4", {.width = 256, .height = 1088}},
        {"silent.mp4", {.width = 320, .height = 240, .audio = false}},
        {"tiny.mp4", {.width = 128, .height = 64}},
        {"long.mp4", {.width = 960, .height = 540, .audio = false, .seconds = 20}},
    };
    // Lives until the process ends, and with it the clips; each test process makes its own set.
    static TempDir dir;
    std::string path = dir.file(name);
    if (!paths::exists(path)) make_video(path, catalogue.at(name));
    return path;
}

// Keeps the order of the parts, which matters for ffmpeg arguments: inputs first, then options,
// then the output.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Writes four text files under video names, each in a format that leads a reader on to another
// place: three to a clip on disk, the SDP session to a network port. Returns what it made in the
// order of the table.
std::vector<ListOfFiles> make_lists_of_other_files(const std::string& folder) {
    // The playlist names the first clip by the path built from `folder`; the script and the
    // manifest name the second relative to their own folder.
    const std::string secret = folder + "/private/secret.ts", beside = folder + "/sub/private.mp4";
    std::filesystem::create_directories(folder + "/private");
    std::filesystem::create_directories(folder + "/sub");
    // Both targets are real clips, so a reader that does follow a list finds video there and does
    // not fail merely for want of a file.
    generate_media(joined({TEST_PICTURE, QUICK_X264, {secret}}));
    generate_media(joined({TEST_PICTURE, QUICK_X264, {beside}}));
    const std::vector<std::pair<ListOfFiles, std::string>> lists = {
        {{"HLS playlist", folder + "/clip.mp4"},
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" +
             secret + "\n#EXT-X-ENDLIST\n"},
        {{"ffconcat script", folder + "/holiday.mov"}, "ffconcat version 1.0\nfile sub/private.mp4\n"},
        {{"DASH manifest", folder + "/talk.mkv"},
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT1S\" "
         "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
         "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"100000\" "
         "width=\"320\" height=\"240\" codecs=\"avc1.42c00d\"><BaseURL>sub/private.mp4</BaseURL>"
         "</Representation></AdaptationSet></Period>\n</MPD>\n"},
        {{"SDP session", folder + "/stream.ts"},
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=stream\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"
         "a=rtpmap:96 H264/90000\n"},
    };
    std::vector<ListOfFiles> made;
    for (const auto& [list, text] : lists) {
        write_file(list.path, text);
        made.push_back(list);
    }
    return made;
}

// Returns arguments without an output path; the caller adds one at the end and so chooses the
// container.
std::vector<std::string> song_args(double seconds, bool cover_picture) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=duration=" + std::to_string(seconds)};
    // The picture lasts 0.04 s, one frame at the source's default 25 a second, and is flagged as a
    // cover. Both inputs are mapped by hand so that sound and picture land in the same file.
    if (cover_picture)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=0.04", "-map", "0", "-map", "1",
                     "-c:v", "png", "-disposition:v", "attached_pic", "-frames:v", "1"});
    args.insert(args.end(), {"-c:a", "libmp3lame"});
    return args;
}

// `picture` is the bare name of a lavfi source, as the options are glued on after it. Black lasts
// until 3 s, the picture is full from 3.2 to 3.8 s, and black returns from 4.0 to 7 s. The
// bitexact flags keep version strings out, so the same ffmpeg can give the same bytes again.
void make_render_between_blacks(const std::string& path, const std::string& picture) {
    generate_media({"-f", "lavfi", "-i",
                    picture + "=size=640x360:rate=25:duration=7,fade=in:st=3:d=0.2,fade=out:st=3.8:d=0.2",
                    "-pix_fmt", "yuv422p", "-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-fflags", "+bitexact",
                    "-flags", "+bitexact", path});
}

// Hashes the first and last MiB, which stays quick on large files; a change in the middle goes
// unseen. In a file under 2 MiB the two parts overlap and some bytes count twice, but the result
// stays repeatable. The path is passed as `$1`, so spaces in it do no harm.
std::string sha256_of_ends(const std::string& file) {
    auto r = run({"sh", "-c", "{ head -c 1048576 \"$1\"; tail -c 1048576 \"$1\"; } | sha256sum", "sh", file});
    if (r.status != 0) throw std::runtime_error("sha256sum failed: " + r.err);
    // sha256sum prints the hash, then spaces and a name; the text before the first space is the
    // hash.
    return r.out.substr(0, r.out.find(' '));
}

// With `+faststart` the index stands at the front and survives the cut: the file still opens and
// promises its four seconds, but the later frames are missing.
void make_cut_video(const std::string& path, double kept_share) {
    TempDir dir;
    std::string whole = dir.file("whole.mp4");
    generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libx264",
                    "-preset", "ultrafast", "-movflags", "+faststart", whole});
    std::string content = read_file(whole);
    // A share of 0.5 keeps the first 500 of 1000 bytes, rounded down; anything above 1 keeps the
    // whole file.
    write_file(path,
               content.substr(0, static_cast<size_t>(static_cast<double>(content.size()) * kept_share)));
}

// No `+faststart` is added here, unlike in make_cut_video(): an MP4's index is written last by
// default, so the cut loses it, as in a recording that was never closed.
void make_unfinished_recording(const std::string& path, double kept_share) {
    TempDir dir;
    // Takes over the ending of `path`, because ffmpeg picks the container by it.
    std::string whole = dir.file("whole" + std::filesystem::path(path).extension().string());
    generate_media(joined({TEST_PICTURE, QUICK_X264, {whole}}));
    std::string content = read_file(whole);
    write_file(path,
               content.substr(0, static_cast<size_t>(static_cast<double>(content.size()) * kept_share)));
}

// Damages a transport stream, whose 188-byte packets let a reader find its place again after a bad
// stretch. The result is a transport stream whatever `path` ends in.
void make_garbled_video(const std::string& path) {
    TempDir dir;
    std::string whole = dir.file("whole.ts");
    generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                    "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", whole});
    std::string content = read_file(whole);
    // Runs of a fixed pattern, spread evenly, so every run meets the same damage.
    const size_t first = content.size() / 5, span = 3 * content.size() / 5;
    // Forty runs of 200 bytes start between one fifth and four fifths of the file, leaving both
    // ends whole. With 500000 bytes, `first` is 100000 and `span` 300000, so runs start 7500
    // apart, from 100000 to 392500. Each run is longer than a packet and so hits at least one
    // packet start.
    for (size_t place = 0; place < 40; ++place)
        for (size_t k = 0; k < 200; ++k)
            content[first + place * span / 40 + k] = static_cast<char>((place * 131 + k * 17) & 0xff);
    write_file(path, content);
}

// Changes the rotation in the header without encoding again. The first track header found is the
// one changed, so the video has to be the first track.
void turn_a_quarter(const std::string& mp4) {
    std::fstream file(mp4, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto header = bytes.find("tkhd");
    if (header == std::string::npos) throw std::runtime_error(mp4 + " has no track header");
    // After the box's version, flags, times, track, duration, layer, group and volume.
    const auto matrix = static_cast<std::streamoff>(header + 4 + 40);
    // Nine 32-bit values, just as long as the matrix they cover, so no box changes its size and no
    // offset in the file moves.
    const unsigned char turn[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0,    0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0x40, 0, 0, 0};
    file.clear();
    // Reading and writing share one position in a file stream, so a seek is needed before
    // switching to writing.
    file.seekp(matrix);
    file.write(reinterpret_cast<const char*>(turn), sizeof turn);
    if (!file) throw std::runtime_error("cannot turn " + mp4);
}

// Changes what the header says and leaves the media alone. The claimed seconds are `duration /
// scale`: 36000 at a scale of 1000 claims 36 s.
void claim_movie_length(const std::string& mov, std::uint32_t duration, std::uint32_t scale) {
    std::string bytes = read_file(mov);
    const auto header = bytes.find("mvhd");
    if (header == std::string::npos) throw std::runtime_error(mov + " has no movie header");
    // Version 0: after the version, flags and two times, the scale and then the duration.
    if (bytes[header + 4] != 0) throw std::runtime_error(mov + " has a version 1 movie header");
    std::string field;
    // The scale goes first, as in the file and against the order of the parameters. Bytes go out
    // highest first: 1000 becomes 00 00 03 e8.
    for (const std::uint32_t value : {scale, duration})
        for (int shift = 24; shift >= 0; shift -= 8) field += static_cast<char>((value >> shift) & 0xff);
    // Skips the 4 letters of the name, then 4 bytes of version and flags and two times of 4 bytes
    // each. Eight bytes replace eight, so the offsets in the file still hold.
    bytes.replace(header + 4 + 12, field.size(), field);
    write_file(mov, bytes);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    // One check covers both a file that could not be opened and a write that failed.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file sets the fail bit on `s`, which is not looked at, so the result is simply an
    // empty string.
    s << f.rdbuf();
    return s.str();
}

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    // Replaces the mode instead of adding to it, so the script ends up as 0755 whatever the umask
    // was.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Leaves on disk what a run leaves when it is killed in the middle: a child reserves a file for
// each name, writes into it and kills itself. The assertions return early from this function only,
// so a caller that depends on the files has to check for a failure itself.
void leave_as_killed_run(const std::vector<std::string>& firsts, const std::string& written) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            // Holds the reservations until the kill. SIGKILL lets no destructor run, so nothing
            // gets a chance to tidy up.
            std::vector<output_file::OutputFile> files;
            for (const auto& first : firsts) {
                files.push_back(*output_file::OutputFile::reserve_for(first, "v2:left", [] { return true; }));
                write_file(files.back().partial(), written);
            }
            // Killed with the files still open: nothing of ours runs after this.
            ::raise(SIGKILL);
        } catch (const std::exception& e) {
            // Reached only if the set-up threw. `_exit` then ends the child without static
            // destructors, which would otherwise remove folders the parent still uses, such as the
            // one in sample_media().
            std::fprintf(stderr, "the run to be killed failed: %s\n", e.what());
        }
        ::_exit(1);
    }
    int status = 0;
    // Waits until the child is gone, so the caller does not look at files that are still being
    // written.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that failed leaves by `_exit(1)`, not by a signal, and so fails here.
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Names alone, files and folders alike, without going deeper. Sorted because the file system gives
// them in no fixed order.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// `env` applies the changes and the folder, so no shell reads any argument.
std::vector<std::string> with_env(const std::vector<std::string>& args, const Env& env,
                                  const std::string& cwd) {
    // Two passes are needed, as options must stand before assignments. Unsetting A, setting B to 1
    // and running in /tmp gives `env -C /tmp -u A -- B=1` and then the command.
    std::vector<std::string> full{"env"};
    if (!cwd.empty()) full.insert(full.end(), {"-C", cwd});
    for (const auto& [name, value] : env)
        if (!value) full.insert(full.end(), {"-u", name});
    full.push_back("--");
    for (const auto& [name, value] : env)
        if (value) full.push_back(name + "=" + *value);
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

}  // namespace

// Turns run_tool()'s exception into a value, so a test can look at a failing program as easily as
// at one that succeeds. On failure `out` stays empty.
RunOutput run(const std::vector<std::string>& args, const Env& env, const std::string& cwd) {
    RunOutput result;
    try {
        auto r = tool_runner::run_tool(with_env(args, env, cwd));
        result.status = 0;
        result.out = r.stdout_text;
        result.err = r.stderr_text;
    } catch (const tool_runner::ToolFailed& e) {
        result.status = e.returncode();
        result.err = e.stderr_text();  // a failure keeps no standard output
    }
    return result;
}

// The predicate is asked before the clock, so a zero timeout still tries once, and it is asked
// again after the last sleep. With 100 ms and steps of 30 ms it gives up at about 120 ms, not at
// 100. The steady clock ignores changes to the system time.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// Finds the first occurrence only. A flag that is missing or stands last gives nullopt; what
// follows a flag is returned as it is, even another flag.
std::optional<std::string> value_after(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

// Compares whole arguments, so part of a longer one does not count. A process is listed once,
// however often it has the argument.
std::vector<int> processes_with_argument(const std::string& wanted) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        // Processes are the entries made of digits alone; this also makes the number conversion
        // below valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end during the walk. Its file then gives no arguments, and it is passed
        // over.
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::string argument;
        while (std::getline(f, argument, '\0')) {
            if (argument == wanted) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    return pids;
}

// `kind` is ffprobe's letter for the stream type, such as `v` or `a`, and `:0` takes the first of
// that type. Without such a stream the result is a JSON null.
nlohmann::json probe_stream(const std::string& path, const std::string& kind) {
    auto r = tool_runner::run_tool({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                                    "stream=codec_name,profile,pix_fmt,width,height", "-of", "json", path});
    auto doc = nlohmann::json::parse(r.stdout_text);
    if (!doc.contains("streams") || doc["streams"].empty()) return nullptr;
    return doc["streams"][0];
}

// A mount that fails does not throw: the object comes back unmounted with the reason kept, so the
// caller has to ask before using it.
std::unique_ptr<Mount> Mount::tmpfs(const std::string& size) {
    auto m = std::unique_ptr<Mount>(new Mount);
    m->mount({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", m->dir_.path()});
    return m;
}

std::unique_ptr<Mount> Mount::fat(const std::string& size) {
    auto m = std::unique_ptr<Mount>(new Mount);
    std::string image = m->image_.file("fat.img");
    // The script gets the image as `$0` and the size as `$1`. truncate sets the length without
    // writing the data, and formatting runs only if that worked.
    auto made = run({"sh", "-c", "truncate -s \"$1\" \"$0\" && mkfs.vfat -F 32 \"$0\"", image, size});
    if (made.status != 0) {
        m->why_ = made.err;
        return m;
    }
    m->mount({"mount", "-o", "loop", image, m->dir_.path()});
    return m;
}

Mount::~Mount() {
    // Runs before the members are destroyed, so the mount is gone by the time the temporary
    // folders under it are removed.
    if (mounted_) run({"umount", dir_.path()});
}

void Mount::mount(const std::vector<std::string>& args) {
    auto r = run(args);
    // The exit status alone decides; `why_` may hold text after a success too, if mount printed a
    // warning.
    mounted_ = r.status == 0;
    why_ = r.err;
}

}  // namespace test_support

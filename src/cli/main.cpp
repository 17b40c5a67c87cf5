// SPDX-License-Identifier: GPL-3.0-or-later
// video-converter-cli: the window's jobs from a terminal or a script. The runner does the
// work; this program turns its events into lines and its summary into the exit status.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/standard_streams.h"
#include "base/termination_signals.h"
#include "cli/console_report.h"
#include "cli/dry_run_report.h"
#include "cli/source_list.h"
#include "jobs/job_runner.h"
#include "media/config.h"
#include "media/media_reader.h"
#include "media/quality.h"
#include "media/sources.h"
#include "media/target.h"

namespace {

const char* const PROGRAM = "video-converter-cli";
const char* const USAGE =
    "Usage: video-converter-cli [-o DIR] [-q low|medium|high|archive] [--for editing|sharing] "
    "[--max-height N] [-j N] [-n] [-r] [--skip-existing] "
    "[--json] [--quiet] "
    "[--keep-going] [--cookies-from-browser BROWSER] [--keep-hdr] [--keep-channels] [-0] SOURCE...";
const int EXIT_USAGE = 2;
const int EXIT_INTERRUPTED = 130;

struct Arguments {
    jobs::Settings settings{.output_dir = "."};
    size_t parallel = 1;
    bool json = false;
    bool quiet = false;
    bool keep_going = false;  // a missing source is reported with the others, not refused up front
    bool recursive = false;   // a folder's subfolders too
    bool dry_run = false;     // say what would be done, and do nothing
    source_list::Separator list_separator = source_list::Separator::line;  // of standard input's list
    std::vector<std::string> sources;
};

// A usage error: one line saying why, then the usage, on standard error.
struct UsageError {
    std::string reason;
};

void print_help() {
    std::cout
        << USAGE << "\n\n"
        << "Converts each SOURCE into a DNxHR QuickTime file with PCM audio for editing, or into an\n"
        << "MP4 with H.264 and AAC for sharing.\n"
        << "A SOURCE is a video file, a folder (its video files, sorted by name) or an http(s) address;\n"
        << "\"-\" reads more SOURCEs from standard input, one per line (blank lines passed over).\n\n"
        << "Standard output carries only results: each converted file's absolute path, one per line.\n"
        << "Statuses, progress, warnings and errors go to standard error.\n\n"
        << "  -o, --output DIR                where the converted files go (default: the current folder)\n"
        << "  -q, --quality LEVEL             low, medium, high or archive (default: medium); for sharing,\n"
        << "                                  0.5, 1, 1.5 or 2 times the bitrate the big video sites\n"
        << "                                  recommend for the picture's size and rate (1080p at 30 fps:\n"
        << "                                  8 Mb/s at medium)\n"
        << "  --for TARGET                    editing: a DNxHR .mov, NAME_DR_compatible.mov (default);\n"
        << "                                  sharing: an MP4 for web sites and phones, NAME_share.mp4\n"
        << "                                  (H.264 High, AAC stereo at 48 kHz, index in front)\n"
        << "  --max-height N                  a smaller copy: a taller picture is scaled down to N lines\n"
        << "                                  (1080, 720...), keeping its shape; for editing, the smaller\n"
        << "                                  picture gets its own DNxHR profile\n"
        << "  -j, --jobs N                    convert N sources at once (default: 1)\n"
        << "  -n, --dry-run                   say for each source what would be made, and how, and write\n"
        << "                                  nothing\n"
        << "  --skip-existing                 skip a source whose output an earlier run made at the same\n"
        << "                                  level, --keep-hdr, --for, --max-height and --keep-channels\n"
        << "                                  (known by a fingerprint in the output), or that another\n"
        << "                                  run is converting into DIR;\n"
        << "                                  counts as success\n"
        << "  -r, --recursive                 a folder's subfolders too (hidden ones left out), each\n"
        << "                                  output in the same subfolder under DIR\n"
        << "  --json                          one JSON object per source on standard output, instead of\n"
        << "                                  the paths: source, status, output, warnings, failure, log,\n"
        << "                                  seconds\n"
        << "  --quiet                         only errors on standard error\n"
        << "  --keep-going                    report a missing source with the others instead of refusing\n"
        << "                                  to start\n"
        << "  --cookies-from-browser BROWSER  cookies for addresses that need a login\n"
        << "  --keep-hdr                      keep HDR as 10-bit HDR instead of converting it to SDR; for\n"
        << "                                  sharing, as H.265 Main 10\n"
        << "  --keep-channels                 for sharing: keep surround sound's channels instead of\n"
        << "                                  mixing it down to stereo\n"
        << "  -0, --null                      standard input's SOURCEs end in a NUL character instead of\n"
        << "                                  a line's end, as find -print0 writes them\n"
        << "  -h, --help                      show this help\n"
        << "  -V, --version                   show the version\n\n"
        << "Exit status: 0 when every source converted, 1 when any failed, 2 for a usage error (a\n"
        << "missing source included), 130 when interrupted, 141 when the reader of standard output\n"
        << "went away (| head).\n";
}

size_t job_count(const std::string& text) {
    size_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || end != text.data() + text.size() || count < 1 || count > 64)
        throw UsageError{"'" + text + "' is no number of jobs from 1 to 64"};
    return count;
}

media::Target target_of(const std::string& text) {
    auto target = media::parse_target(text);
    if (!target) throw UsageError{"'" + text + "' is no target: editing or sharing"};
    return *target;
}

// Even, and no smaller than the smallest picture the DNxHR encoder takes.
int max_height_of(const std::string& text) {
    int height = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), height);
    if (error != std::errc{} || end != text.data() + text.size() || height < 120 || height > 16384 ||
        height % 2 != 0)
        throw UsageError{"'" + text + "' is no height: an even number of lines from 120 to 16384"};
    return height;
}

// Standard input's list of sources; a list that cannot be taken as it is refuses the run.
std::vector<std::string> listed_sources(source_list::Separator separator) {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto listed = source_list::parse(input, separator);
    if (auto* refused = std::get_if<source_list::Refused>(&listed))
        throw UsageError{"standard input's line " + std::to_string(refused->line) + " " + refused->why};
    return std::get<std::vector<std::string>>(std::move(listed));
}

// The sources as given, with "-" replaced by standard input's list, as xargs users expect.
std::vector<std::string> given_sources(const std::vector<std::string>& arguments,
                                       source_list::Separator separator) {
    std::vector<std::string> given;
    bool read_input = false;
    for (const auto& argument : arguments) {
        if (argument != "-") {
            given.push_back(argument);
            continue;
        }
        if (read_input) continue;  // standard input can be read once
        read_input = true;
        auto listed = listed_sources(separator);
        given.insert(given.end(), listed.begin(), listed.end());
    }
    return given;
}

// Refused before any work: a source that is not there or cannot be read. Addresses are for
// yt-dlp to judge.
void check_sources_up_front(const Arguments& arguments) {
    if (arguments.keep_going) return;
    for (const auto& given : arguments.sources) {
        if (sources::is_address(given)) continue;
        if (::access(given.c_str(), R_OK) != 0)
            throw UsageError{"cannot read '" + given + "': " + std::strerror(errno)};
    }
}

// A missing output folder is made, with its parents, before any work.
void make_output_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw UsageError{"cannot make the output folder '" + folder.string() + "': " + error.message()};
}

// Long options without a short form.
enum { COOKIES = 256, KEEP_HDR, JSON, QUIET, KEEP_GOING, SKIP_EXISTING, TARGET, MAX_HEIGHT, KEEP_CHANNELS };

const option OPTIONS[] = {{"output", required_argument, nullptr, 'o'},
                          {"quality", required_argument, nullptr, 'q'},
                          {"jobs", required_argument, nullptr, 'j'},
                          {"cookies-from-browser", required_argument, nullptr, COOKIES},
                          {"keep-hdr", no_argument, nullptr, KEEP_HDR},
                          {"for", required_argument, nullptr, TARGET},
                          {"max-height", required_argument, nullptr, MAX_HEIGHT},
                          {"keep-channels", no_argument, nullptr, KEEP_CHANNELS},
                          {"json", no_argument, nullptr, JSON},
                          {"quiet", no_argument, nullptr, QUIET},
                          {"keep-going", no_argument, nullptr, KEEP_GOING},
                          {"recursive", no_argument, nullptr, 'r'},
                          {"dry-run", no_argument, nullptr, 'n'},
                          {"skip-existing", no_argument, nullptr, SKIP_EXISTING},
                          {"null", no_argument, nullptr, '0'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};

// Why getopt refused an option: "--keep-hdr=yes" is a switch given a value, not an unknown option.
std::string refusal_of_option(const std::string& given) {
    const size_t equals = given.find('=');
    if (given.starts_with("--") && equals != std::string::npos) {
        const std::string name = given.substr(2, equals - 2);
        for (const option& known : OPTIONS)
            if (known.name != nullptr && known.name == name && known.has_arg == no_argument)
                return "option '--" + name + "' is a switch and takes no value (given '" + given +
                       "'); leave out '" + given.substr(equals) + "'";
    }
    return "unknown option '" + given + "'";
}

// Returns nothing after --help or --version, which have been answered.
std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    std::string quality = media::quality_name(media::DEFAULT_QUALITY);
    opterr = 0;  // our own one-line reasons
    for (int c; (c = getopt_long(argc, argv, ":o:q:j:rn0hV", OPTIONS, nullptr)) != -1;) {
        switch (c) {
            case 'o': arguments.settings.output_dir = optarg; break;
            case 'q': quality = optarg; break;
            case 'j': arguments.parallel = job_count(optarg); break;
            case COOKIES: arguments.settings.cookies_from_browser = optarg; break;
            case KEEP_HDR: arguments.settings.keep_hdr = true; break;
            case TARGET: arguments.settings.target = target_of(optarg); break;
            case MAX_HEIGHT: arguments.settings.max_height = max_height_of(optarg); break;
            case KEEP_CHANNELS: arguments.settings.keep_channels = true; break;
            case 'r': arguments.recursive = true; break;
            case 'n': arguments.dry_run = true; break;
            case SKIP_EXISTING: arguments.settings.skip_existing = true; break;
            case '0': arguments.list_separator = source_list::Separator::nul; break;
            case JSON: arguments.json = true; break;
            case QUIET: arguments.quiet = true; break;
            case KEEP_GOING: arguments.keep_going = true; break;
            case 'h': print_help(); return std::nullopt;
            case 'V': std::cout << PROGRAM << " " << VC_VERSION << "\n"; return std::nullopt;
            case ':': throw UsageError{std::string("option '") + argv[optind - 1] + "' needs a value"};
            default: throw UsageError{refusal_of_option(argv[optind - 1])};
        }
    }
    arguments.sources =
        given_sources(std::vector<std::string>(argv + optind, argv + argc), arguments.list_separator);
    if (arguments.sources.empty()) throw UsageError{"no source given"};
    auto level = media::parse_quality(quality);
    if (!level) throw UsageError{"unknown quality level '" + quality + "'"};
    arguments.settings.quality = *level;
    return arguments;
}

// Each source as given: a folder stands for its video files, an address for itself.
std::vector<sources::Source> expanded_sources(const Arguments& arguments) {
    std::vector<sources::Source> expanded;
    for (const auto& given : arguments.sources) {
        auto found = sources::expand_given({given}, jobs::naming_of(arguments.settings), arguments.recursive);
        if (!found.left_out.empty()) console::err(sources::left_out_line(found.left_out));
        if (found.sources.empty()) console::warn("Warning: No video files in '" + given + "'.");
        expanded.insert(expanded.end(), found.sources.begin(), found.sources.end());
    }
    return expanded;
}

// Why a batch ended before its end.
enum class Interruption { none, signal, closed_output, unwritable_output };

// Ctrl-C, SIGTERM and SIGHUP stop the batch gracefully instead of killing the program, and so
// does a reader of standard output that goes away (`| head`): SIGPIPE is ignored, and the
// closed pipe is noticed at once rather than at the next result.
class Interruptions {
public:
    Interruptions() {
        // Before any thread starts, so every thread inherits the mask.
        termination_signals::block();
        ::signal(SIGPIPE, SIG_IGN);
    }
    // A line that could not be written, with errno.
    void write_failed(int error, const std::function<void()>& on_stop) {
        write_error_ = error;
        interrupt(error == EPIPE ? Interruption::closed_output : Interruption::unwritable_output, on_stop);
    }
    Interruption first() const { return first_; }
    int write_error() const { return write_error_; }

    // Runs the work with every interruption calling on_stop (a write that fails included); the
    // exit status of the first interruption, or else the work's.
    int guard(const std::function<void()>& on_stop, const std::function<int()>& work);

private:
    void interrupt(Interruption why, const std::function<void()>& on_stop) {
        Interruption none = Interruption::none;
        first_.compare_exchange_strong(none, why);
        on_stop();
    }
    std::atomic<Interruption> first_{Interruption::none};
    std::atomic<int> write_error_{0};
};

// The exit status of a batch stopped before its end, as a shell gives a program ended by the
// signal.
int interrupted_status(const Interruptions& interruptions) {
    switch (interruptions.first()) {
        case Interruption::signal: return EXIT_INTERRUPTED;
        case Interruption::closed_output: return 128 + SIGPIPE;
        case Interruption::unwritable_output:
            std::cerr << PROGRAM
                      << ": cannot write the results: " << std::strerror(interruptions.write_error())
                      << std::endl;
            return 1;
        case Interruption::none: break;
    }
    return 0;
}

int Interruptions::guard(const std::function<void()>& on_stop, const std::function<int()>& work) {
    console::on_write_failure([&](int error) { write_failed(error, on_stop); });
    int status;
    {
        termination_signals::Watch watch([&](int) { interrupt(Interruption::signal, on_stop); },
                                         STDOUT_FILENO,
                                         [&] { interrupt(Interruption::closed_output, on_stop); });
        status = work();
    }
    console::on_write_failure({});
    return first() != Interruption::none ? interrupted_status(*this) : status;
}

// Runs the batch until it ends or an interruption stops it: the interruption's exit status, or
// else the one `status` gives once it has ended.
int run_batch(std::vector<sources::Source> sources, const jobs::Settings& settings, size_t parallel,
              std::shared_ptr<jobs::Observer> report, const std::function<int()>& status,
              Interruptions& interruptions) {
    jobs::Runner runner;
    return interruptions.guard([&runner] { runner.stop(); },
                               [&] {
                                   runner.start(std::move(sources), settings, std::move(report), parallel);
                                   runner.wait();
                                   return status();
                               });
}

// Each source's plan on standard output; nothing written, not even the output folder.
int tell_dry_run(const Arguments& arguments, std::vector<sources::Source> sources,
                 Interruptions& interruptions) {
    jobs::Settings settings = arguments.settings;
    settings.plan_only = true;
    // Reading a file is mostly waiting for its disk (or ffprobe, where one reads), so more than
    // one is read at once.
    const size_t parallel = std::max<size_t>(arguments.parallel, std::thread::hardware_concurrency());
    const bool terminal = ::isatty(STDERR_FILENO) == 1 && !arguments.quiet;
    auto report = std::make_shared<dry_run::Report>(sources, arguments.json, terminal);
    return run_batch(
        std::move(sources), settings, parallel, report,
        [&report] {
            auto summary = report->summary();
            return summary && summary->count_failed() == 0 ? 0 : 1;
        },
        interruptions);
}

int convert_all(const Arguments& arguments, Interruptions& interruptions) {
    // FFmpeg's libraries load on another core while the sources are checked, listed and
    // fingerprinted; the first read waits for them only if they are not there yet.
    std::jthread load_libraries([] {
        if (!config::FFPROBE_NAMED) media::reader::load();
    });
    check_sources_up_front(arguments);
    auto sources = expanded_sources(arguments);
    if (sources.empty()) throw UsageError{"no video files among the sources"};
    if (arguments.dry_run) return tell_dry_run(arguments, std::move(sources), interruptions);
    make_output_folder(arguments.settings.output_dir);

    if (arguments.quiet) console::keep_only_errors();
    const jobs::ConsoleReport::Options shown{.terminal = ::isatty(STDERR_FILENO) == 1 && !arguments.quiet,
                                             .json = arguments.json};
    auto report = std::make_shared<jobs::ConsoleReport>(sources, arguments.settings.output_dir, shown);
    return run_batch(
        std::move(sources), arguments.settings, arguments.parallel, report,
        [&report] {
            auto summary = report->summary();
            return summary && summary->all_converted() ? 0 : 1;
        },
        interruptions);
}

}  // namespace

int main(int argc, char** argv) {
    const auto closed = base::open_null_on_closed_standard_streams();
    // Results with nowhere to go: said before anything is done.
    if (closed[STDOUT_FILENO]) {
        std::cerr << PROGRAM << ": standard output is closed: there is nowhere to write the results"
                  << std::endl;
        return EXIT_USAGE;
    }
    console::keep_standard_output_for_results();
    Interruptions interruptions;
    try {
        auto arguments = parse_arguments(argc, argv);
        if (!arguments) return 0;
        return convert_all(*arguments, interruptions);
    } catch (const UsageError& e) {
        std::cerr << PROGRAM << ": " << e.reason << "\n" << USAGE << "\n";
        return EXIT_USAGE;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// What yt-dlp prints: its progress lines into percentages and the bar, the line on what it
// wrote into a file name, and "--version" into a release date.
#include <chrono>
#include <cmath>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "jobs/progress.h"
#include "media/downloader.h"

namespace {

void check_percentages(const std::string& output) {
    progress::DownloadFigures figures;
    for (const auto& line : text::split_lines(output)) {
        const auto percent = downloader::progress_percent(line);
        if (!percent) continue;
        FUZZ_CHECK(std::isfinite(*percent) && *percent >= 0 && *percent <= 100);
        if (const auto figure = figures.update(*percent); figure && figure->fraction)
            FUZZ_CHECK(*figure->fraction >= 0 && *figure->fraction <= progress::MOST_BEFORE_THE_END);
    }
}

// The same output as "yt-dlp --version" would give it: its first line, stripped.
void check_version(const std::string& output) {
    const auto lines = text::split_lines(output);
    if (lines.empty()) return;
    const std::string version = text::strip(lines.front());
    const auto released = downloader::release_date(version);
    if (released) FUZZ_CHECK(std::chrono::year_month_day{*released}.ok());
    // A fixed day, so that a run is repeatable.
    const std::chrono::sys_days today{std::chrono::year{2026} / 1 / 1};
    const auto described = downloader::describe_yt_dlp("/usr/bin/yt-dlp", version, today);
    FUZZ_CHECK(!described.empty() && described.size() <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(fuzz::as_text(data, size));
    check_percentages(output);
    check_version(output);
    if (const auto printed = downloader::printed_download(output)) {
        const std::string stem = downloader::file_stem_for_title(printed->title.value_or(""));
        FUZZ_CHECK(!stem.empty() && stem.size() <= downloader::MAX_STEM_BYTES);
        FUZZ_CHECK(text::is_valid_utf8(stem) && stem.find('/') == std::string::npos);
    }
    return 0;
}

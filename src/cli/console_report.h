// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's view of a batch. Results go to standard output: each converted file's
// absolute path as it is made, or one JSON line per source. Everything else is a console line:
// a status line per running source on a terminal (plain lines elsewhere), what the work says as
// it goes, one line per source as it ends, and the batch's report at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/job_events.h"

namespace jobs {

// One source's outcome as --json prints it, a line of one JSON object: source, status
// ("converted", "failed", "skipped", "stopped" or, in a dry run, "planned"), output, warnings,
// failure, log and seconds.
std::string json_line(const sources::Source& source, const SourceOutcome& outcome, double seconds);

class ConsoleReport : public Observer {
public:
    struct Options {
        bool terminal = false;  // the console lines go to a terminal
        bool json = false;      // a JSON line per source instead of the converted paths
    };
    ConsoleReport(std::vector<sources::Source> sources, std::filesystem::path output_dir, Options options,
                  progress::Clock clock = progress::steady_seconds);

    void batch_waiting() override;
    void stage_changed(size_t index, Stage stage, bool measurable) override;
    void source_measured(size_t index, double seconds) override;
    void progress(size_t index, const Progress& progress) override;
    void said(size_t index, const Said& said) override;
    void source_ended(size_t index, const SourceOutcome& outcome) override;
    void batch_ended(const Summary& summary) override;

    // Once the batch has ended.
    std::optional<Summary> summary() const;

private:
    struct Line {
        std::string status;
        bool downloading = false;
        std::string figures;  // a download's own
        int tenths_said = 0;  // of a download, elsewhere than on a terminal
    };
    void show_status(size_t index, const std::string& status);
    void redraw();                                                   // under mutex_
    void tell_batch(size_t index);                                   // under mutex_
    void report_result(size_t index, const SourceOutcome& outcome);  // under mutex_

    const std::vector<sources::Source> sources_;
    const std::filesystem::path output_dir_;
    const Options options_;
    const progress::Clock clock_;
    mutable std::mutex mutex_;
    progress::BatchFigures batch_;    // under mutex_
    int batch_tenths_said_ = 0;       // under mutex_: how far the plain lines have told
    std::map<size_t, Line> running_;  // under mutex_: the sources with a status line
    std::map<size_t, std::chrono::steady_clock::time_point> started_;  // under mutex_
    std::optional<Summary> summary_;                                   // under mutex_
};

}  // namespace jobs

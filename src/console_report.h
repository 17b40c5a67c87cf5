// The command line's view of a batch: a status line per running source on a terminal (plain
// lines elsewhere), one line per source as it ends, and the batch's report at the end.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "job_events.h"

namespace jobs {

class ConsoleReport : public Observer {
public:
    ConsoleReport(std::vector<sources::Source> sources, std::filesystem::path output_dir, bool terminal);

    void batch_waiting() override;
    void stage_changed(size_t index, Stage stage, bool measurable) override;
    void progress(size_t index, const Progress& progress) override;
    void source_ended(size_t index, const SourceOutcome& outcome) override;
    void batch_ended(const Summary& summary) override;

    // Once the batch has ended.
    std::optional<Summary> summary() const;

private:
    struct Line {
        std::string status;
        std::string figures;
    };
    std::string counted(const std::string& status, size_t index) const;
    void show_status(size_t index, const std::string& status);
    void redraw();  // under mutex_

    const std::vector<sources::Source> sources_;
    const std::filesystem::path output_dir_;
    const bool terminal_;
    mutable std::mutex mutex_;
    std::map<size_t, Line> running_;  // under mutex_: the sources with a status line
    std::optional<Summary> summary_;  // under mutex_
};

}  // namespace jobs

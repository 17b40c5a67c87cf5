// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/queue_view.h"

#include "jobs/outcome_text.h"
#include "jobs/progress.h"

namespace jobs {

namespace {

// Keeps one row for each source of a batch and moves it along as the runner's events arrive. A new
// batch sets up the rows, and each later event finds its own by index; an index outside the batch
// changes nothing. A row goes from waiting to converting and then to an end state, which comes
// from the source's outcome or, for rows still open, from the end of the batch. The text functions
// turn a row or a warning into words and change neither.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the bases from the lambdas in the braces, as a lambda's type has no name to write out.
// std::visit needs a match for every alternative, so an outcome without a lambda does not compile.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// The separator goes before each note, so the result can follow "converted" directly: no notes add
// nothing, and two give " · a · b".
std::string joined_notes(const std::vector<std::string>& notes) {
    std::string text;
    for (const auto& note : notes) text += " · " + note;
    return text;
}

}  // namespace

void QueueView::started(size_t source_count) { rows_.assign(source_count, QueueRow{}); }

// The pointer goes into rows_ and holds only until started() replaces the rows. It is null past
// the end, so callers check it first.
QueueRow* QueueView::row(size_t index) { return index < rows_.size() ? &rows_[index] : nullptr; }

void QueueView::stage_changed(size_t index, Stage) {
    QueueRow* r = row(index);
    // Only a waiting row moves, so a later stage leaves a converting row as it is and cannot
    // reopen one that has ended.
    if (r && r->state == QueueRow::State::waiting) r->state = QueueRow::State::converting;
}

void QueueView::said(size_t index, const Said& said) {
    QueueRow* r = row(index);
    const auto* note = std::get_if<PlanNote>(&said);
    if (r && note && !note->note.brief.empty()) r->notes.push_back(note->note.brief);
}

void QueueView::progress(size_t index, const Progress& progress) {
    QueueRow* r = row(index);
    // A reading without a fraction leaves the last one standing: after 0.42, the row still reads
    // 42 %.
    if (r && progress.fraction) r->fraction = *progress.fraction;
}

void QueueView::source_ended(size_t index, const SourceOutcome& outcome) {
    QueueRow* r = row(index);
    if (!r) return;
    r->fraction.reset();
    std::visit(overloaded{
                   [r](const Converted& converted) {
                       r->state = QueueRow::State::converted;
                       r->output = converted.output;
                       // Warnings are added behind the plan's notes, which stay in the row.
                       for (const auto& warning : converted.warnings)
                           r->notes.push_back(warning_brief(warning));
                   },
                   [r](const Failed& failed) {
                       r->state = QueueRow::State::failed;
                       // What the plan said it would change is dropped, since row_state_text shows
                       // the cause here and no notes.
                       r->notes.clear();
                       r->cause = cause_in_a_line(failed);
                       r->log = failed.log;
                   },
                   [r](const Stopped& stopped) {
                       r->state = QueueRow::State::stopped;
                       r->notes.clear();
                       // Without a kept part the path is empty, which row_state_text reads as a
                       // plain "stopped".
                       r->output = stopped.kept_partial.value_or(std::filesystem::path());
                   },
                   [r](const Skipped& skipped) { *r = skipped_row(skipped); },
                   // A dry run draws no list.
                   [](const Planned&) {},
               },
               outcome);
}

void QueueView::batch_ended() {
    // Rows that already have their outcome keep it.
    for (auto& r : rows_)
        if (r.state == QueueRow::State::waiting || r.state == QueueRow::State::converting) {
            r.state = QueueRow::State::stopped;
            r.fraction.reset();
        }
}

QueueRow skipped_row(const Skipped& skipped) {
    QueueRow row;
    row.state = QueueRow::State::skipped;
    row.output = skipped.existing;
    row.cause = skipped.why == Skipped::Why::being_converted
                    ? "being converted by another run"
                    : "converted before as " + skipped.existing.filename().string();
    return row;
}

std::string row_state_text(const QueueRow& row) {
    switch (row.state) {
        case QueueRow::State::waiting: return "waiting";
        case QueueRow::State::converting:
            return row.fraction ? "converting " + progress::percent_text(*row.fraction) : "converting";
        case QueueRow::State::converted: return "converted" + joined_notes(row.notes);
        case QueueRow::State::skipped: return "skipped: " + row.cause;
        case QueueRow::State::failed: return "failed: " + row.cause;
        case QueueRow::State::stopped:
            return row.output.empty() ? "stopped" : "stopped: kept " + row.output.filename().string();
    }
    // Reached only by a value outside the enum, as each case returns.
    return {};
}

std::string warning_brief(const Warning& warning) {
    return std::visit(
        overloaded{
            [](const SourceDamaged& damage) {
                // A file that is both shorter and damaged reads as shorter; the decoding errors
                // are not mentioned.
                return std::string(damage.shorter ? "shorter than its source" : "the source may be damaged");
            },
            [](const WrittenFileDiffers&) { return std::string("not as planned: see its log"); },
            [](const SourceGrew&) { return std::string("the source was still growing"); },
        },
        warning);
}

}  // namespace jobs

// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/job_window.h"

#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <system_error>
#include <utility>

#include "base/console.h"
#include "gui/desktop_notification.h"
#include "gui/dialogs.h"
#include "gui/file_names.h"
#include "gui/widgets.h"
#include "jobs/said_text.h"

namespace gui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Hands each event of one batch to the GUI thread without waiting: a job thread never blocks
// on the window, so the window can wait for the job threads.
class JobWindow::Forwarder : public jobs::Observer {
public:
    Forwarder(JobWindow* window, std::uint64_t batch) : window_(window), batch_(batch) {}

    void batch_waiting() override {
        post([](jobs::JobView& view, jobs::QueueView&) { view.batch_waiting(); });
    }
    void stage_changed(size_t index, jobs::Stage stage, bool measurable) override {
        post([=](jobs::JobView& view, jobs::QueueView& queue) {
            view.stage_changed(index, stage, measurable);
            queue.stage_changed(index, stage);
        });
    }
    void source_measured(size_t index, double seconds) override {
        post([=](jobs::JobView& view, jobs::QueueView&) { view.source_measured(index, seconds); });
    }
    void progress(size_t index, const jobs::Progress& progress) override {
        post([=](jobs::JobView& view, jobs::QueueView& queue) {
            view.progress(index, progress);
            queue.progress(index, progress);
        });
    }
    // The window's terminal reads as the command line's console; the console takes any thread.
    void said(size_t index, const jobs::Said& said) override {
        console::say(jobs::weight_of(said), jobs::said_text(said));
        if (std::holds_alternative<jobs::PlanNote>(said))
            post([=](jobs::JobView&, jobs::QueueView& queue) { queue.said(index, said); });
    }
    void source_ended(size_t index, const jobs::SourceOutcome& outcome) override {
        post([=](jobs::JobView& view, jobs::QueueView& queue) {
            view.source_ended(index, outcome);
            queue.source_ended(index, outcome);
        });
    }
    void batch_ended(const jobs::Summary& summary) override {
        QMetaObject::invokeMethod(
            window_, [window = window_, batch = batch_, summary] { window->end_batch(batch, summary); },
            Qt::QueuedConnection);
    }

private:
    void post(Change change) {
        QMetaObject::invokeMethod(
            window_,
            [window = window_, batch = batch_, change = std::move(change)] {
                window->on_event(batch, change);
            },
            Qt::QueuedConnection);
    }

    JobWindow* window_;  // outlives every batch: its destructor waits for them
    std::uint64_t batch_;
};

JobWindow::JobWindow(JobWidgets widgets, Dialogs& dialogs) : widgets_(widgets), dialogs_(dialogs) {}

JobWindow::~JobWindow() {
    runner_.stop();
    runner_.wait();
}

void JobWindow::start(std::vector<sources::Source> sources, jobs::Settings settings) {
    const std::uint64_t batch = ++current_batch_;
    view_.started(sources, settings.output_dir);
    cancel_asked_ = false;
    queue_.started(sources.size());
    batch_sources_ = sources;
    if (on_queue_changed) on_queue_changed();
    ending_shown_ = false;
    draw();
    const size_t count = sources.size();
    try {
        runner_.start(std::move(sources), std::move(settings), std::make_shared<Forwarder>(this, batch));
    } catch (const std::system_error& e) {
        // No thread for the batch: it ends here, as a failure of each of its sources.
        jobs::Summary summary;
        summary.outcomes.assign(count, jobs::Failed{{media::FailureKind::internal, e.what()}, {}, {}, {}});
        summary.sources.assign(count, sources::Source::file(""));
        end_batch(batch, summary);
    }
}

void JobWindow::cancel() {
    view_.cancel_requested();
    draw();
    runner_.stop();
    cancel_asked_ = true;
}

bool JobWindow::busy() const { return !ending_shown_ || !runner_.idle(); }

void JobWindow::stop_all() {
    ++current_batch_;  // what the stopped batches still send is old news
    ending_shown_ = true;
    runner_.stop();
}

bool JobWindow::withdraw(size_t index) { return runner_.withdraw(index); }

void JobWindow::on_event(std::uint64_t batch, const Change& change) {
    if (batch != current_batch_) return;
    change(view_, queue_);
    draw();
    if (on_queue_changed) on_queue_changed();
}

void JobWindow::end_batch(std::uint64_t batch, const jobs::Summary& summary) {
    if (batch != current_batch_) return;
    queue_.batch_ended();
    if (on_queue_changed) on_queue_changed();
    const bool cancelled = std::exchange(cancel_asked_, false);
    show_ending(view_.batch_ended(summary));
    // Said once the stop is done, with where each part converted so far is kept.
    if (cancelled) dialogs_.show_info(QStringLiteral("Cancel"), q(jobs::cancelled_message(summary)));
    view_.close();
    draw();
    ending_shown_ = true;
    if (on_batch_ended) on_batch_ended();
}

void JobWindow::show_ending(const jobs::Ending& ending) {
    // Only a user looking at another window needs the desktop to tell.
    if (ending.notification && !widgets_.window->isActiveWindow())
        desktop::notify(q(ending.notification->summary), q(ending.notification->body));
    draw();
    if (!ending.box) return;
    const jobs::Box& box = *ending.box;
    switch (dialogs_.show_ending(box.kind == jobs::Box::Kind::success, q(box.title), q(box.message),
                                 !box.folder.empty(), !box.log.empty())) {
        case Dialogs::Ending::open_folder: open_on_desktop(box.folder); break;
        case Dialogs::Ending::show_log: open_on_desktop(box.log); break;
        case Dialogs::Ending::close: break;
    }
}

void JobWindow::open_on_desktop(const std::filesystem::path& path) {
    if (dialogs_.open_url(file_names::url_of(path).toString())) return;
    dialogs_.show_error(QStringLiteral("Error"),
                        QStringLiteral("Cannot open %1: this desktop has no program set to open it.")
                            .arg(file_names::shown(path)));
}

// Only what changed since the last drawing is set, so the status line and the bar hear of each
// change once.
void JobWindow::draw() {
    const jobs::ViewState& state = view_.state();
    const jobs::ViewState before = drawn_.value_or(jobs::ViewState{});
    const bool all = !drawn_;
    if (all || state.status != before.status) widgets_.status->set(q(state.status));
    ProgressBar& bar = *widgets_.bar;
    if (all || state.bar.mode != before.bar.mode)
        bar.set_mode(state.bar.mode == jobs::BarMode::determinate ? ProgressBar::Mode::determinate
                                                                  : ProgressBar::Mode::indeterminate);
    if (all || state.bar.animating != before.bar.animating) {
        if (state.bar.animating)
            bar.start();
        else
            bar.stop();
    }
    if (all || state.bar.value != before.bar.value) bar.set_value(state.bar.value);
    if (all || state.bar.text != before.bar.text) bar.set_text(q(state.bar.text));
    if (all || state.convert_enabled != before.convert_enabled)
        widgets_.convert->setEnabled(state.convert_enabled);
    if (all || state.cancel_enabled != before.cancel_enabled)
        widgets_.cancel->setEnabled(state.cancel_enabled);
    // While a batch runs, the taskbar shows its bar as well.
    taskbar_.show(state.cancel_enabled ? std::optional<double>(state.bar.value) : std::nullopt);
    drawn_ = state;
}

}  // namespace gui

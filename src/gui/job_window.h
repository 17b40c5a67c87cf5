// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of its jobs: starts batches on the runner, takes the runner's events over
// to the GUI thread, moves the job view with them and draws it on the status line, the bar and
// the buttons; shows the boxes and notifications at a batch's end.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/taskbar_progress.h"
#include "jobs/job_runner.h"
#include "jobs/job_view.h"
#include "jobs/queue_view.h"

class QPushButton;
class QWidget;

namespace gui {

class Dialogs;
class ProgressBar;
class TextValue;

// The widgets it draws on, owned by the window.
struct JobWidgets {
    QWidget* window;
    TextValue* status;
    ProgressBar* bar;
    QPushButton* convert;
    QPushButton* cancel;
};

class JobWindow : public QObject {
public:
    JobWindow(JobWidgets widgets, Dialogs& dialogs);
    // Stops the jobs and waits for their threads; none of their events reaches the window then.
    ~JobWindow() override;

    // One at a time in the window: a batch started while an earlier one is stopping waits for it.
    void start(std::vector<sources::Source> sources, jobs::Settings settings);
    // Asks the running batch to stop, tells the user so, and gives the buttons back.
    void cancel();
    // Any batch still running, or its end not yet shown.
    bool busy() const;
    // Convert is offered: no batch runs, or the running one has been asked to stop.
    bool offers_convert() const { return view_.state().convert_enabled; }
    // Asks every batch to stop; the window hears no more of them.
    void stop_all();
    // Opens a folder or a file with the desktop's program, or says in a box why it cannot.
    void open_on_desktop(const std::filesystem::path& path);
    // Takes a source of the running batch out of it, when it has not started.
    bool withdraw(size_t index);

    // The last batch's sources, and what became of each so far.
    const std::vector<sources::Source>& batch_sources() const { return batch_sources_; }
    const jobs::QueueView& queue() const { return queue_; }
    // After each change of the queue, and after a batch's end has been shown.
    std::function<void()> on_queue_changed;
    std::function<void()> on_batch_ended;

private:
    class Forwarder;
    // An event moves the status line's view and the queue's together.
    using Change = std::function<void(jobs::JobView&, jobs::QueueView&)>;
    void on_event(std::uint64_t batch, const Change& change);
    void end_batch(std::uint64_t batch, const jobs::Summary& summary);
    void show_ending(const jobs::Ending& ending);
    void draw();

    JobWidgets widgets_;
    Dialogs& dialogs_;
    jobs::JobView view_;
    jobs::QueueView queue_;
    std::vector<sources::Source> batch_sources_;
    std::optional<jobs::ViewState> drawn_;  // what the widgets show
    std::uint64_t current_batch_ = 0;       // events of any other batch are old news
    bool ending_shown_ = true;
    bool cancel_asked_ = false;  // of the current batch
    taskbar::Progress taskbar_;
    jobs::Runner runner_;  // last: its threads end before the rest goes
};

}  // namespace gui

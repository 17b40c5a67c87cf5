// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace termination_signals {

namespace {

// Turns termination signals into calls made on an ordinary thread, so the callbacks are free of
// the limits on a signal handler. block() holds the signals pending; Watch then checks the mask,
// opens a signalfd and an eventfd and starts run(), which polls both together with the output. The
// destructor writes to the eventfd to end that loop, then joins the thread.
sigset_t watched_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : WATCHED) sigaddset(&set, number);
    return set;
}

// With a null new set, pthread_sigmask changes nothing and only reports the calling thread's mask.
bool blocked_here() {
    sigset_t current;
    sigemptyset(&current);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
    for (int number : WATCHED)
        if (sigismember(&current, number) != 1) return false;
    return true;
}

}  // namespace

void block() {
    const sigset_t set = watched_set();
    if (int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "cannot block the termination signals");
}

Watch::Watch(std::function<void(int)> on_signal, int output, std::function<void()> on_reader_gone)
    : on_signal_(std::move(on_signal)), on_reader_gone_(std::move(on_reader_gone)) {
    if (!blocked_here())
        throw std::logic_error("the termination signals are watched before they are blocked");
    const sigset_t set = watched_set();
    signals_ = base::UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_.valid())
        throw std::system_error(errno, std::generic_category(), "cannot watch the termination signals");
    wake_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!wake_.valid()) throw std::system_error(errno, std::generic_category(), "cannot make an eventfd");
    thread_ = std::thread([this, output] { run(output); });
}

Watch::~Watch() {
    const std::uint64_t one = 1;
    // The thread sleeps in poll without a timeout and only this write ends it, so an interrupted
    // write is tried again.
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void Watch::run(int output) const {
    // No events asked of the output: a pipe whose reader left reports an error by itself.
    pollfd watched[] = {{wake_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {output, 0, 0}};
    const bool reader_watched = output >= 0 && on_reader_gone_;
    // poll skips a negative descriptor and reports no events for it, so the array keeps its three
    // entries.
    if (!reader_watched) watched[2].fd = -1;
    for (;;) {
        if (::poll(watched, 3, -1) < 0) continue;  // EINTR only, with valid descriptors
        // Looked at before the signals, so those still pending at the stop are left unread.
        if (watched[0].revents != 0) return;
        if (watched[2].revents & POLLNVAL) watched[2].fd = -1;  // closed: nobody to tell
        if (watched[2].revents & (POLLERR | POLLHUP)) {
            // Dropped before the call: the error lasts, and poll would otherwise return at once on
            // every round.
            watched[2].fd = -1;
            on_reader_gone_();
        }
        // Every pending one, each told; the descriptor does not block.
        signalfd_siginfo info;
        while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            on_signal_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace termination_signals

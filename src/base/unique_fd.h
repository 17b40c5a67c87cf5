// SPDX-License-Identifier: GPL-3.0-or-later
// Owns one file descriptor and closes it when it goes.
#pragma once

#include <unistd.h>
#include <utility>

namespace base {

// Move-only owner of a descriptor in which -1 stands for none: a move leaves -1 in the source, so
// a single owner closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            // Closes the descriptor held so far, which would otherwise leak when fd_ is
            // overwritten.
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second reset, or the destructor after it, do nothing.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace base

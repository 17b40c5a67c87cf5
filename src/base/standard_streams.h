// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input, output and error kept open. A program started with one of them closed would
// hand that number to the next file it opens (the display's socket, a log, an output), and
// console lines would go into it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>

namespace base {

// Opens /dev/null on each of descriptors 0-2 that is closed; says which ones were. Called
// first thing in main, before anything opens a file or starts a thread.
inline std::array<bool, 3> open_null_on_closed_standard_streams() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        closed[fd] = true;
        // The lowest free number is this one, as every lower one is open by now.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd && null >= 0) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return closed;
}

}  // namespace base

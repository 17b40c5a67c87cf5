// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace base {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Zero bytes written sets no errno and could loop forever, so it fails as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // If 4 of 10 bytes went out, the next pass writes the other 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace base

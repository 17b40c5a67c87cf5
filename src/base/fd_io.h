// SPDX-License-Identifier: GPL-3.0-or-later
// Whole writes to a file descriptor, across interruptions and short writes.
#pragma once

#include <string_view>

namespace base {

// False, with errno set, when not all of `data` could be written.
bool write_all(int fd, std::string_view data);

}  // namespace base

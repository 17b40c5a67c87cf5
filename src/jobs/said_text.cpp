// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/said_text.h"

namespace jobs {

std::string counted(const std::string& status, size_t index, size_t count) {
    if (count < 2) return status;
    return status + " (" + std::to_string(index + 1) + " of " + std::to_string(count) + ")";
}

}  // namespace jobs

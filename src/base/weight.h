// SPDX-License-Identifier: GPL-3.0-or-later
// How much a console line matters, known by what it says rather than by its words: --quiet
// keeps only errors, whatever their text begins with.
#pragma once

namespace base {

enum class Weight {
    info,     // what is being done: with the status area
    warning,  // the work goes on, but the user should know
    error,    // the work on something failed
};

}  // namespace base

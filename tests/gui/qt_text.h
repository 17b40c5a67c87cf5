// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' text as Qt takes it.
#pragma once

#include <QString>
#include <string>

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// SPDX-License-Identifier: GPL-3.0-or-later
// A batch's progress on the program's entry in the taskbar or dock, through the Unity launcher
// entry signal that KDE Plasma's task manager and GNOME's docks read.
#pragma once

#include <optional>

namespace gui::taskbar {

// The bar at `fraction`, or no bar; sent only when the whole percent or the bar's presence
// changes. Nothing happens without a session bus or a desktop file name.
class Progress {
public:
    void show(std::optional<double> fraction);

private:
    std::optional<int> sent_percent_;
    bool sent_once_ = false;
};

}  // namespace gui::taskbar

// SPDX-License-Identifier: GPL-3.0-or-later
// The web's accessibility measure of two colours (WCAG 2): 1 for equal colours, 21 for black on
// white; normal text needs 4.5, a focus ring 3.
#pragma once

#include <QColor>
#include <algorithm>
#include <cmath>

namespace gui_test {

inline double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace gui_test

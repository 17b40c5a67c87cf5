// SPDX-License-Identifier: GPL-3.0-or-later
// Readable failure messages for Qt values in GoogleTest assertions.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

#include "gui/window_state.h"

// Gives GoogleTest the text it prints for Qt values and the window's state when an assertion
// fails. It finds these overloads by argument-dependent lookup, so each must stay in its type's
// namespace: global for Qt's types, gui for WindowState.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(", ").toStdString() << ']';
}
// Written as #rrggbb, which leaves alpha out: red at any opacity gives #ff0000.
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << p.x() << ',' << p.y(); }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
// Size comes before position: QRect(10, 20, 200, 100) gives 200x100+10+20.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.width() << 'x' << r.height() << '+' << r.x() << '+' << r.y();
}

namespace gui {

// The preview goes through line_of, so a failure shows its line of text and not its separate
// fields.
inline void PrintTo(const WindowState& s, std::ostream* os) {
    const auto listed = [](const std::vector<std::filesystem::path>& paths) {
        std::string list;
        // native() gives the path's own bytes, without the quotes that streaming a path adds.
        for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path.native();
        return list;
    };
    *os << "{input " << static_cast<int>(s.input) << ", files [" << listed(s.files) << "], left out ["
        << listed(s.left_out) << "], address \"" << s.address.toStdString() << "\", output \""
        << s.output_dir.toStdString() << "\", quality " << media::quality_name(s.quality) << ", cookies "
        << s.cookies_from_browser.toStdString() << ", keep HDR " << s.keep_hdr << ", "
        << (s.mode == theme::Mode::dark ? "dark" : "light") << ", preview \""
        << preview::line_of(s.preview).toStdString() << "\"}";
}

}  // namespace gui

// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/arguments.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QUrl>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "gui/file_names.h"
#include "media/sources.h"

namespace gui::arguments {

namespace {

namespace fs = std::filesystem;

bool is_file_address(std::string_view text) {
    constexpr std::string_view scheme = "file:";
    if (text.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (scheme[i] != std::tolower(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The path a file:// address names. QUrl reads its text as UTF-8, so every byte beyond ASCII
// (and each blank or control) goes to it as %XX; the address's own %XX stay as they are, bytes
// too. Not toPercentEncoding, which would encode those "%" as well.
fs::path path_in(const std::string& address) {
    QByteArray encoded;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        encoded += byte > ' ' && byte < 0x7f ? QByteArray(1, c) : QByteArray(1, c).toPercentEncoding();
    }
    return file_names::path_of(QUrl::fromEncoded(encoded, QUrl::TolerantMode));
}

}  // namespace

Sorted sort(const std::vector<std::string>& arguments, const fs::path& working_folder) {
    Sorted sorted;
    for (const std::string& argument : arguments) {
        if (sources::is_address(argument)) {
            sorted.addresses.push_back(sources::Source::address(argument).text);
            continue;
        }
        const bool address = is_file_address(argument);
        const fs::path path = address ? path_in(argument) : fs::path(argument);
        const std::string named = address && !path.empty() ? path.native() : argument;
        // No file has a NUL in its name, though "%00" spells one; and an empty path would
        // stand for the working folder.
        if (path.empty() || path.native().find('\0') != std::string::npos) {
            sorted.missing.push_back(
                {named, std::make_error_code(std::errc::no_such_file_or_directory).message()});
            continue;
        }
        const fs::path absolute = paths::absolute_form(path, working_folder);
        struct stat info {};
        if (::stat(absolute.c_str(), &info) != 0) {
            sorted.missing.push_back({named, std::error_code(errno, std::generic_category()).message()});
            continue;
        }
        sorted.local.push_back({S_ISDIR(info.st_mode) ? Local::Kind::folder : Local::Kind::file, absolute});
    }
    return sorted;
}

}  // namespace gui::arguments

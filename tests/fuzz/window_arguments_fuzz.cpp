// SPDX-License-Identifier: GPL-3.0-or-later
// The window's arguments, NUL-separated as argv holds them, sorted against a folder that holds a
// file, a file named in Latin-1 and a folder: every argument lands once; an address stays an
// address, a path found is absolute and is what it says; and a path given as a file:// address,
// every byte as %XX, names the very same thing.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "fuzz_check.h"
#include "gui/arguments.h"
#include "media/sources.h"

namespace {

namespace fs = std::filesystem;

// Made once, on the first input, and gone when the run ends; never destroyed, so that the
// removal at exit can still read it.
const fs::path& working_folder() {
    static const fs::path* const folder = [] {
        auto* made = new fs::path(fs::temp_directory_path() /
                                  ("vc-fuzz-window-arguments-" + std::to_string(::getpid())));
        fs::create_directories(*made / "card");
        for (const char* name : {"clip.mp4", "caf\xe9.mp4", "a%20b.mp4"}) std::ofstream(*made / name) << "x";
        std::atexit([] { fs::remove_all(working_folder()); });
        return made;
    }();
    return *folder;
}

std::vector<std::string> split_at_nul(std::string_view input) {
    std::vector<std::string> arguments;
    for (size_t start = 0;;) {
        const size_t end = input.find('\0', start);
        arguments.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos) return arguments;
        start = end + 1;
    }
}

bool is_lower_case_scheme(const std::string& address) {
    const std::string scheme = address.substr(0, address.find(':'));
    return scheme == "http" || scheme == "https";
}

bool is_file_address(const std::string& argument) {
    std::string scheme = argument.substr(0, 5);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "file:";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = split_at_nul(fuzz::as_text(data, size));
    const fs::path& folder = working_folder();
    const gui::arguments::Sorted sorted = gui::arguments::sort(arguments, folder);
    FUZZ_CHECK(sorted.local.size() + sorted.addresses.size() + sorted.missing.size() == arguments.size());

    size_t addresses = 0;
    for (const auto& argument : arguments) addresses += sources::is_address(argument) ? 1 : 0;
    FUZZ_CHECK(sorted.addresses.size() == addresses);
    for (const auto& address : sorted.addresses)
        FUZZ_CHECK(sources::is_address(address) && is_lower_case_scheme(address));

    for (const auto& local : sorted.local) {
        const std::string& path = local.path.native();
        FUZZ_CHECK(path.starts_with('/') && path.find('\0') == std::string::npos);
        FUZZ_CHECK(path == "/" || !path.ends_with('/'));
        FUZZ_CHECK(local.path == local.path.lexically_normal());
        struct stat info {};
        FUZZ_CHECK(::stat(path.c_str(), &info) == 0);
        FUZZ_CHECK(S_ISDIR(info.st_mode) == (local.kind == gui::arguments::Local::Kind::folder));
    }
    for (const auto& missing : sorted.missing) FUZZ_CHECK(!missing.why.empty());

    // A plain path and the file:// address of its absolute form name the same thing.
    for (const auto& argument : arguments) {
        if (argument.empty() || sources::is_address(argument) || is_file_address(argument)) continue;
        const std::string absolute = paths::absolute_form(argument, folder).native();
        const QByteArray encoded = QByteArray::fromStdString(absolute).toPercentEncoding("/");
        const auto as_path = gui::arguments::sort({argument}, folder);
        const auto as_address = gui::arguments::sort({"file://" + encoded.toStdString()}, folder);
        FUZZ_CHECK(as_path.local == as_address.local);
        FUZZ_CHECK(as_path.missing.size() == as_address.missing.size());
        if (!as_address.missing.empty()) {
            FUZZ_CHECK(as_address.missing[0].named == absolute);
            FUZZ_CHECK(as_address.missing[0].why == as_path.missing[0].why);
        }
    }
    return 0;
}

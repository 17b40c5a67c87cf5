// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input's list of sources, both ways of separating it: no path is ever empty, blank or
// cut at a NUL, and no path takes in a separator.
#include <string_view>

#include "cli/source_list.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (auto separator : {source_list::Separator::line, source_list::Separator::nul}) {
        auto listed = source_list::parse(input, separator);
        if (auto* refused = std::get_if<source_list::Refused>(&listed)) {
            FUZZ_CHECK(separator == source_list::Separator::line);
            FUZZ_CHECK(refused->line >= 1 && input.find('\0') != std::string_view::npos);
            continue;
        }
        size_t length = 0;
        for (const auto& path : std::get<std::vector<std::string>>(listed)) {
            FUZZ_CHECK(!path.empty() && path.find('\0') == std::string::npos);
            if (separator == source_list::Separator::line)
                FUZZ_CHECK(path.find('\n') == std::string::npos &&
                           path.find_first_not_of(" \t\r\v\f") != std::string::npos);
            length += path.size();
        }
        FUZZ_CHECK(length <= input.size());
    }
    return 0;
}

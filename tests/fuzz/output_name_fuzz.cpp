// SPDX-License-Identifier: GPL-3.0-or-later
// An input's path, any bytes at all, into the output's name: always a name a file system takes.
#include <climits>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "media/config.h"
#include "media/naming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // "<output folder>\n<input path>", or the input path alone for an output folder of its own.
    std::string input(fuzz::as_text(data, size));
    std::string output_dir = "/fuzz-output";
    if (const auto newline = input.find('\n'); newline != std::string::npos) {
        output_dir = input.substr(0, newline);
        input.erase(0, newline + 1);
    }
    const std::string output = naming::output_path(input, output_dir, {});
    const std::string folder =
        output_dir.empty() || output_dir.ends_with('/') ? output_dir : output_dir + "/";
    FUZZ_CHECK(output.starts_with(folder));
    const std::string name = output.substr(folder.size());
    FUZZ_CHECK(name.size() <= NAME_MAX && name.find('/') == std::string::npos);
    FUZZ_CHECK(name.ends_with(config::OUTPUT_SUFFIX + config::DEFAULT_CONTAINER));
    // Cut between characters: a name of UTF-8 stays UTF-8.
    const std::string input_name = input.substr(input.rfind('/') + 1);
    if (text::is_valid_utf8(input_name)) FUZZ_CHECK(text::is_valid_utf8(name));
    return 0;
}

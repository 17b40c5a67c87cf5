// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/naming.h"

#include <climits>

#include "base/paths.h"
#include "base/text.h"

namespace naming {

namespace {

// A file name may hold 255 bytes. Room is kept for the affixes, a counter, "_partial" and
// ".part" (which also holds a counter and ".part.source"); a longer stem is cut at a character
// boundary, never inside a UTF-8 sequence.
std::string fit_stem(const std::string& stem, size_t affixes) {
    const size_t room_for_steps = std::string("_partial_999999.part").size();
    const size_t limit = NAME_MAX > affixes + room_for_steps ? NAME_MAX - affixes - room_for_steps : 1;
    return text::cut_between_characters(stem, limit);
}

// "_<N>" at the end goes, as the counter an output steps on by.
void drop_counter(std::string& stem) {
    const size_t underscore = stem.find_last_of('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size()) return;
    if (stem.find_first_not_of("0123456789", underscore + 1) == std::string::npos) stem.resize(underscore);
}

}  // namespace

Naming for_target(media::Target target) {
    if (target == media::Target::sharing)
        return {config::SHARING_SUFFIX, config::OUTPUT_PREFIX, config::SHARING_CONTAINER};
    return {};
}

std::string output_path(const std::string& input_file_path, const std::string& output_dir,
                        const Naming& naming) {
    const std::string stem = fit_stem(paths::split_extension(paths::base_name(input_file_path)).first,
                                      naming.prefix.size() + naming.suffix.size() + naming.extension.size());
    std::string name = stem + naming.suffix + naming.extension;
    if (paths::absolute_form(output_dir).native() ==
        paths::absolute_form(paths::directory_part(input_file_path)).native())
        name = naming.prefix + name;
    return paths::join_path(output_dir, name);
}

bool is_own_output(const std::filesystem::path& name, const Naming& naming) {
    std::string stem = name.filename().native();
    // The extension as the naming writes it, dot included, case and all.
    if (!stem.ends_with(naming.extension)) return false;
    stem.resize(stem.size() - naming.extension.size());
    // "<stem><suffix>[_N][_partial[_N]]": what an output's reservation, commit and kept part make.
    drop_counter(stem);
    const std::string partial = "_partial";
    if (stem.ends_with(partial)) {
        stem.resize(stem.size() - partial.size());
        drop_counter(stem);
    }
    if (!naming.suffix.empty()) return stem.ends_with(naming.suffix);
    return !naming.prefix.empty() && stem.starts_with(naming.prefix);
}

}  // namespace naming

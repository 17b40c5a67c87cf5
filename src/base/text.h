// SPDX-License-Identifier: GPL-3.0-or-later
// Text as the programs give it: lines, numbers, UTF-8 and whole text files.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Text that is not valid UTF-8 where UTF-8 is required.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Without the white space around it.
std::string strip(std::string_view text);

// Lines ended by LF, CR LF or a lone CR; an unfinished last line counts, the final ending adds
// no empty line. With keep_ends each line keeps its own ending.
std::vector<std::string> split_lines(std::string_view text, bool keep_ends = false);

// A whole text as a decimal number, white space around it allowed; nothing for anything else
// ("N/A", "inf", "0x10", a decimal comma...).
std::optional<double> parse_number(std::string_view text);

// A whole file as it is. Throws std::system_error (ENOENT for a missing file).
std::string read_bytes(const std::filesystem::path& path);
// A whole file as UTF-8 text. Throws std::system_error (ENOENT for a missing file) or
// DecodeError for text that is not UTF-8.
std::string read_file(const std::filesystem::path& path);

// Carriage return line feed pairs and lone carriage returns become line feeds.
std::string normalize_newlines(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8_or_replaced(std::string_view text);

// At most max_bytes of the text, cut before a character rather than inside one.
std::string cut_between_characters(std::string text, size_t max_bytes);

// The system's words for an errno as they read inside a sentence: "permission denied".
std::string error_words(int error);

// Whether the UTF-8 character at `at` turns the order text is shown in (U+202E and its kin):
// its length in bytes, or 0.
size_t bidi_control_at(std::string_view text, size_t at);

// Text as a terminal may be given it: every control character but the line feed and the tab
// (an escape sequence in a file name would recolour the terminal or move its cursor), every
// byte that is not UTF-8, and every character that turns the order text is shown in, written
// as an escape ("\x1b", "\u202e") instead.
std::string shown_on_terminal(std::string_view text);

}  // namespace text

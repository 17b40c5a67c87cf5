// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text.h"

#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/unique_fd.h"

namespace text {

namespace {

// Parses, decodes and cleans text byte by byte, without regard to the locale when it reads
// numbers. One UTF-8 decoder, utf8_sequence_length, decides what counts as a character for the
// validity check, the replacement of bad bytes and the terminal escapes. read_file adds that check
// to read_bytes, and parse_number strips its input and tests its grammar before it converts. The
// functions share no state beyond constants, so they can be called in any order.
const std::string_view WHITESPACE = " \t\n\r\f\v";
const std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does.
size_t utf8_sequence_length(std::string_view text, size_t at) {
    // The cast matters: where char is signed, a byte such as 0xE2 would be negative and fail the
    // comparisons below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code_point;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut short by the end of the
    // text counts as malformed.
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC,
        // the euro sign.
        code_point = (code_point << 6) | (byte(at + k) & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below the 0x80 of two bytes, and is refused as overlong.
    static constexpr uint32_t MINIMUM_CODE_POINT[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < MINIMUM_CODE_POINT[length] || code_point > 0x10FFFF || surrogate) return 0;
    return length;
}

// How many characters of the digits class start at `at`.
size_t count_digits(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end - at;
}

// A decimal number as from_chars reads it, but without "inf", "nan", hexadecimal or a
// leading "+", which from_chars would take or refuse on its own terms.
bool is_plain_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = count_digits(text, i);
    i += digits;
    if (i < text.size() && text[i] == '.') {
        // Digits on either side of the point are enough: "5." and ".5" pass, while "." leaves the
        // count at 0 and is refused below.
        const size_t fraction = count_digits(text, i + 1);
        digits += fraction;
        i += 1 + fraction;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent = count_digits(text, i);
        // An "e" must be followed by at least one digit, so "1e" and "1e+" are refused.
        if (exponent == 0) return false;
        i += exponent;
    }
    // Anything left over, such as the "x10" of "0x10", makes the whole text no number.
    return i == text.size();
}

}  // namespace

std::string strip(std::string_view text) {
    const auto first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(WHITESPACE);
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        // Looks one byte ahead so that CR LF counts as one ending. In "a\r\nb" the ending is at 1
        // and takes 2 bytes, so the next line starts at 3.
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        const size_t ending = crlf ? 2 : 1;
        lines.emplace_back(text.substr(start, end - start + (keep_ends ? ending : 0)));
        // When the text finishes with an ending, start now equals the size and the loop stops,
        // which is why no empty line follows.
        start = end + ending;
    }
    return lines;
}

std::optional<double> parse_number(std::string_view raw) {
    const std::string number = strip(raw);
    if (!is_plain_decimal(number)) return std::nullopt;
    // from_chars ignores the locale (a toolkit may set a decimal comma) but takes no '+'.
    const bool sign = number[0] == '+' || number[0] == '-';
    // Either sign is skipped here and a minus is put back at the return. number[0] exists, as the
    // grammar check has refused empty text.
    const char* begin = number.data() + (sign ? 1 : 0);
    const char* end = number.data() + number.size();
    double value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // A number too large for a double, such as "1e999", passes the grammar but fails here as out
    // of range.
    if (error != std::errc{} || stop != end) return std::nullopt;
    return number[0] == '-' ? -value : value;
}

std::string read_bytes(const std::filesystem::path& path) {
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) throw std::system_error(errno, std::generic_category(), path.string());
    std::string content;
    char buffer[65536];
    while (true) {
        // A read may return less than the buffer holds; only 0 means the end of the file. One
        // interrupted by a signal is tried again.
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), path.string());
        }
    }
    return content;
}

std::string read_file(const std::filesystem::path& path) {
    std::string content = read_bytes(path);
    if (!is_valid_utf8(content)) throw DecodeError(path.string() + " is not valid UTF-8 text");
    return content;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the LF of a pair whose line feed has just been written, so "\r\n" gives one line
        // feed and "\r\r" two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string valid_utf8_or_replaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            // Moves on by one byte only, so a valid character right after a bad byte is kept. A
            // lone E2 82 gives two replacement characters. Each takes three bytes, so the result
            // can outgrow the reserved size.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string cut_between_characters(std::string text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte to be dropped. For 61 C3 A9 and a limit of 2 it is A9, a
    // continuation byte, so cut goes back to 1 and only "a" stays.
    size_t cut = max_bytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::string error_words(int error) {
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

size_t bidi_control_at(std::string_view text, size_t at) {
    // Reads past the end give 0, which matches none of the values below, so a sequence cut short
    // needs no length check.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    // U+061C; U+200E, U+200F; U+202A to U+202E; U+2066 to U+2069.
    if (byte(at) == 0xD8 && byte(at + 1) == 0x9C) return 2;
    if (byte(at) != 0xE2) return 0;
    const unsigned char second = byte(at + 1), third = byte(at + 2);
    if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
    return 0;
}

std::string shown_on_terminal(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Tested first, because these characters are well-formed UTF-8 and the last branch would
        // copy them unchanged.
        if (const size_t length = bidi_control_at(text, at)) {
            // The code point, from its UTF-8 bytes.
            unsigned code = length == 2
                                ? ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu)
                                : ((byte & 0x0Fu) << 12) |
                                      ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
                                      (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            shown += escape;
            at += length;
            continue;
        }
        const bool c0 = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
        // U+0080 to U+009F, control characters that UTF-8 encodes as C2 followed by 80 to 9F.
        const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (c0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
            ++at;
        } else if (c1) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
            shown += escape;
            at += 2;
        } else {
            const size_t length = utf8_sequence_length(text, at);
            if (length == 0) {
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown += escape;
                ++at;
            } else {
                shown.append(text.substr(at, length));
                at += length;
            }
        }
    }
    return shown;
}

}  // namespace text

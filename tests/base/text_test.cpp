// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "support.h"

using test_support::TempDir;

namespace {

// White space around the number is allowed, inside it is not. Words such as "inf" and "nan" and
// hexadecimal, which strtod would take, are refused, and "1e999" is too large for a double and
// gives nothing rather than infinity.
TEST(ParseNumber, AcceptsPlainDecimalNumbersOnly) {
    // The table keeps its layout.
    // clang-format off
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"12.5\n", 12.5},    {"0", 0.0},          {"  -3 ", -3.0},     {"+4.", 4.0},
        {".5", 0.5},         {"1e3", 1000.0},     {"2.5E-1\r\n", 0.25}, {"", std::nullopt},
        {"\n", std::nullopt}, {"N/A", std::nullopt}, {"1 2", std::nullopt}, {"1,5", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
        {".", std::nullopt}, {"--1", std::nullopt}, {"1_000", std::nullopt}, {"1e999", std::nullopt},
        {"+-1", std::nullopt}, {"1e+", std::nullopt}, {"-.5e1", -5.0},
    };
    // clang-format on
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text::parse_number(text), expected);
    }
}

TEST(SplitLines, EndsLinesAtEveryKindOfBreak) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(text::split_lines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
    // A break ends a line and does not open another, so two breaks give two lines, not three.
    EXPECT_EQ(text::split_lines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(text::split_lines(""), Lines{});
    // With true, each line keeps the break that ended it, in its original form.
    EXPECT_EQ(text::split_lines("a\r\nb\r", true), (Lines{"a\r\n", "b\r"}));
    // The first "\r" is followed by another "\r", so it ends a line alone; the second pairs with
    // "\n" as a single break.
    EXPECT_EQ(text::split_lines("x\r\r\n", true), (Lines{"x\r", "\r\n"}));
}

// Form feed and vertical tab count as white space too, and a text of nothing else becomes empty.
TEST(Strip, TakesWhiteSpaceOffBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {" \t a b \r\n", "a b"}, {"", ""}, {" \f\v ", ""}, {"x", "x"}};
    for (const auto& [raw, stripped] : cases) EXPECT_EQ(text::strip(raw), stripped) << raw;
}

// Each byte outside a well-formed sequence is one U+FFFD; well-formed text is left alone.
TEST(Utf8, TellsWellFormedTextAndReplacesEachBadByte) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string why;
        std::string raw;
        bool valid;
        std::string replaced;
    };
    // Replacement goes byte by byte, not once per broken sequence: three bytes that encode a
    // surrogate give three marks, and a sequence cut short by "x" gives two and keeps the "x".
    const Case cases[] = {
        {"ASCII", "plain", true, "plain"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAC", true,
         "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAC"},
        {"a stray byte", "ok \xFF!", false, "ok " + R + "!"},
        {"a lone continuation byte", "\x80x", false, R + "x"},
        {"an overlong slash", "\xC0\xAF", false, R + R},
        {"a surrogate", "\xED\xA0\x80", false, R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"a sequence cut at the end", "ab\xE2\x9C", false, "ab" + R + R},
        {"a sequence cut by ASCII", "\xE2\x9Cx", false, R + R + "x"},
        {"an empty text", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(text::is_valid_utf8(c.raw), c.valid);
        EXPECT_EQ(text::valid_utf8_or_replaced(c.raw), c.replaced);
        // The replaced text must itself pass the check, whatever went in.
        EXPECT_TRUE(text::is_valid_utf8(text::valid_utf8_or_replaced(c.raw)));
    }
}

TEST(NormalizeNewlines, MakesEveryLineEndALineFeed) {
    // After "c" come "\n", "\r" and "\r\n", three breaks and so three line feeds; "\n\r" is not
    // taken as a pair.
    EXPECT_EQ(text::normalize_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
}

// Line ends come back untouched. Bytes that are not UTF-8 make read_file throw, while read_bytes
// returns them as they are.
TEST(ReadFile, GivesUtf8TextAndSaysWhyItCannot) {
    TempDir dir;
    test_support::write_file(dir.file("text"), "caf\xC3\xA9\r\n");
    test_support::write_file(dir.file("binary"), "caf\xE9\n");
    EXPECT_EQ(text::read_file(dir.file("text")), "caf\xC3\xA9\r\n");
    EXPECT_THROW(text::read_file(dir.file("binary")), text::DecodeError);
    EXPECT_EQ(text::read_bytes(dir.file("binary")), "caf\xE9\n");
    // Caught by hand rather than with EXPECT_THROW, because the error code matters as well as the
    // type.
    try {
        text::read_file(dir.file("missing"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

// What a terminal is given of a file name: nothing that it would take for a command, nothing that
// turns the order text is shown in, and every other character as it is.
TEST(ShownOnTerminal, WritesEveryControlAndTurnAsAnEscapeAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.mp4", "plain name.mp4"},
        {"red\x1b[31mname.mp4", "red\\x1b[31mname.mp4"},
        {"bell\a back\b cr\r del\x7f", "bell\\x07 back\\x08 cr\\x0d del\\x7f"},
        {"line\nand\ttab", "line\nand\ttab"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\u009b31m"},
        {"evil\xE2\x80\xAE"
         "4pm.exe",
         "evil\\u202e4pm.exe"},
        {"\xD8\x9C\xE2\x80\x8E\xE2\x81\xA9", "\\u061c\\u200e\\u2069"},
        {"caf\xE9.mp4", "caf\\xe9.mp4"},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5 \xD8\xA8", "Caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5 \xD8\xA8"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(text::shown_on_terminal(raw), shown) << raw;
}

}  // namespace

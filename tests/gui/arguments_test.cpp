// SPDX-License-Identifier: GPL-3.0-or-later
// The window's arguments sorted into files, folders, addresses and what names nothing, byte for
// byte; and file names through file:// addresses, which carry any byte.
#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/arguments.h"
#include "gui/file_names.h"
#include "support.h"

namespace {

using gui::arguments::Local;
using gui::arguments::Missing;
using gui::arguments::Sorted;
using test_support::TempDir;

// The system's own wording for ENOENT. Whole results are compared, so a case fails if the reason
// is translated or reworded even when the argument lands in the right list.
const std::string NOT_THERE = "No such file or directory";

// Runs only when an expectation fails, since the streamed message is not evaluated otherwise. A
// folder /w/card and a missing x come out as "local [ folder /w/card ] addresses [ ] missing [
// 'x': No such file or directory ]". Bytes go in unchanged, so a name that is no UTF-8 stays as it
// was.
std::string printed(const Sorted& sorted) {
    std::string text = "local [";
    for (const auto& local : sorted.local)
        text += (local.kind == Local::Kind::folder ? " folder " : " file ") + local.path.native();
    text += " ] addresses [";
    for (const auto& address : sorted.addresses) text += " " + address;
    text += " ] missing [";
    // The quotes keep an empty argument visible, as ''.
    for (const auto& missing : sorted.missing) text += " '" + missing.named + "': " + missing.why;
    return text + " ]";
}

// On POSIX a std::string becomes a path without any conversion, so a byte such as E9 in an
// expected name stays that byte.
Local file(const std::string& path) { return {Local::Kind::file, path}; }
Local folder(const std::string& path) { return {Local::Kind::folder, path}; }

// Both sides are functions of the working folder because its path is known only once the test has
// made it.
struct SortCase {
    const char* name;
    // Each given the working folder, which holds clip.mp4, caf\xe9.mp4, "a%20b.mp4" and card/.
    std::function<std::vector<std::string>(const std::string&)> arguments;
    // The whole expected result; a list that a case leaves out is expected to be empty.
    std::function<Sorted(const std::string&)> sorted;
};

}  // namespace

TEST(WindowArguments, EachNamesAFileAFolderAnAddressOrNothingByteForByte) {
    TempDir work;
    // The lambdas below capture nothing: the w inside them is their own parameter, which hides
    // this one.
    const std::string w = work.path();
    // The percent sign in "a%20b.mp4" is really part of the name on disk. Decoding a plain path
    // would look for "a b.mp4", which does not exist, and the argument would land among the
    // missing.
    for (const char* name : {"clip.mp4", "caf\xe9.mp4", "a%20b.mp4"})
        test_support::write_file(work.file(name), "x");
    std::filesystem::create_directories(work.file("card"));
    // clang-format off
    const SortCase cases[] = {
        {"an absolute path", [](const std::string& w) { return std::vector<std::string>{w + "/clip.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/clip.mp4")}}; }},
        {"a relative path, against the working folder and normalised",
         [](const std::string&) { return std::vector<std::string>{"./card/../clip.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/clip.mp4")}}; }},
        {"a folder, its trailing slash dropped", [](const std::string&) { return std::vector<std::string>{"card/"}; },
         [](const std::string& w) { return Sorted{.local = {folder(w + "/card")}}; }},
        {"a name in Latin-1", [](const std::string&) { return std::vector<std::string>{"caf\xe9.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/caf\xe9.mp4")}}; }},
        {"a file address, its %XX a byte that is no UTF-8",
         [](const std::string& w) { return std::vector<std::string>{"file://" + w + "/caf%E9.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/caf\xe9.mp4")}}; }},
        {"a file address with the byte itself, its scheme in capitals",
         [](const std::string& w) { return std::vector<std::string>{"FILE://" + w + "/caf\xe9.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/caf\xe9.mp4")}}; }},
        {"a file address on localhost",
         [](const std::string& w) { return std::vector<std::string>{"file://localhost" + w + "/card"}; },
         [](const std::string& w) { return Sorted{.local = {folder(w + "/card")}}; }},
        {"a %XX in a path is part of its name",
         [](const std::string&) { return std::vector<std::string>{"a%20b.mp4"}; },
         [](const std::string& w) { return Sorted{.local = {file(w + "/a%20b.mp4")}}; }},
        {"addresses, their scheme in lower case",
         [](const std::string&) { return std::vector<std::string>{"HTTPS://example.com/v?x=1", "http://e.org/a b"}; },
         [](const std::string&) { return Sorted{.addresses = {"https://example.com/v?x=1", "http://e.org/a b"}}; }},
        {"a file that is not there, named as given",
         [](const std::string&) { return std::vector<std::string>{"gone.mp4"}; },
         [](const std::string&) { return Sorted{.missing = {{"gone.mp4", NOT_THERE}}}; }},
        {"a file address of a file that is not there, named by its path",
         [](const std::string& w) { return std::vector<std::string>{"file://" + w + "/gone%20too.mp4"}; },
         [](const std::string& w) { return Sorted{.missing = {{w + "/gone too.mp4", NOT_THERE}}}; }},
        {"a path through a file",
         [](const std::string&) { return std::vector<std::string>{"clip.mp4/x.mp4"}; },
         [](const std::string&) { return Sorted{.missing = {{"clip.mp4/x.mp4", "Not a directory"}}}; }},
        {"an empty argument is not the working folder",
         [](const std::string&) { return std::vector<std::string>{""}; },
         [](const std::string&) { return Sorted{.missing = {{"", NOT_THERE}}}; }},
        {"a NUL spelled %00 does not cut the name short",
         [](const std::string& w) { return std::vector<std::string>{"file://" + w + "/clip.mp4%00.txt"}; },
         [](const std::string& w) { return Sorted{.missing = {{w + "/clip.mp4" + std::string(1, '\0') + ".txt", NOT_THERE}}}; }},
        {"an address of another kind is a path",
         [](const std::string&) { return std::vector<std::string>{"ftp://example.com/v.mp4"}; },
         [](const std::string&) { return Sorted{.missing = {{"ftp://example.com/v.mp4", NOT_THERE}}}; }},
        {"a file address on another host",
         [](const std::string&) { return std::vector<std::string>{"file://server/share/v.mp4"}; },
         [](const std::string&) { return Sorted{.missing = {{"//server/share/v.mp4", NOT_THERE}}}; }},
        {"each kind keeps the order given",
         [](const std::string&) {
             // The three kinds are interleaved, and b.org comes before a.org so that a result put
             // in alphabetical order would fail.
             return std::vector<std::string>{"gone", "card", "https://b.org", "clip.mp4", "https://a.org", "x"}; },
         [](const std::string& w) {
             // Filled by position: local, then addresses, then missing. Arguments two and four
             // become the local entries, three and five the addresses, one and six the missing.
             return Sorted{{folder(w + "/card"), file(w + "/clip.mp4")}, {"https://b.org", "https://a.org"},
                           {{"gone", NOT_THERE}, {"x", NOT_THERE}}}; }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is handed over and the process's own working directory is never changed, so
        // the relative names are found only if they are resolved against w.
        const Sorted sorted = gui::arguments::sort(c.arguments(w), w);
        // Comparing everything at once also catches an argument that lands in a second list or in
        // the wrong one.
        EXPECT_EQ(sorted, c.sorted(w)) << printed(sorted);
    }
}

// The working folder may have gone: a relative argument then names nothing, an absolute one
// still names its file.
TEST(WindowArguments, WithoutAWorkingFolderOnlyAbsolutePathsAreFound) {
    TempDir work;
    test_support::write_file(work.file("clip.mp4"), "x");
    // The empty path stands for the lost folder. The same file is given twice, absolute and
    // relative, so only the form of the argument can make the difference.
    const Sorted sorted = gui::arguments::sort({work.file("clip.mp4"), "clip.mp4"}, {});
    // The parentheses around the expected value are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(sorted, (Sorted{{file(work.file("clip.mp4"))}, {}, {{"clip.mp4", NOT_THERE}}}))
        << printed(sorted);
}

// A path through its address and back is the same bytes, whatever they are; for names in UTF-8
// the address is the one Qt makes.
TEST(FileNames, APathThroughItsAddressAndBackKeepsEveryByte) {
    // The first two hold bytes that are not valid UTF-8. The third has a space, #, % and ?, which
    // mean something in an address. The fourth spells %E9 as plain characters, which must not turn
    // into the byte E9. The last two are valid UTF-8 beyond ASCII and the bare root.
    const std::string paths[] = {"/v/caf\xe9.mp4",
                                 "/v/\xff\xfe\x80.mkv",
                                 "/v/clips #1 100%/a b?.mp4",
                                 "/v/%E9.mp4",
                                 "/v/\xe6\x97\xa5\xe6\x9c\xac/\xc3\xbc.mp4",
                                 "/"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const QUrl url = gui::file_names::url_of(path);
        EXPECT_TRUE(url.isLocalFile());
        // Compared as native strings, since comparing paths goes element by element and would
        // overlook a doubled slash.
        EXPECT_EQ(gui::file_names::path_of(url).native(), path);
        // Here the address is written out and parsed again. For "/v/%E9.mp4" the percent sign has
        // to stay escaped as %25 in the text; written bare, it would be read back as the single
        // byte E9.
        EXPECT_EQ(gui::file_names::path_of(QUrl(url.toString())).native(), path) << "through its text";
        // QString replaces bytes that are not valid UTF-8 with U+FFFD, so "/v/caf\xe9.mp4" comes
        // back different and is left out of the comparison with Qt, as is the second path. The
        // other four come back unchanged and are compared.
        if (QString::fromStdString(path).toStdString() == path) {
            EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString(path)));
        }
    }
}

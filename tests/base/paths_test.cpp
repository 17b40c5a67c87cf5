// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

using test_support::TempDir;

namespace {

// Dots that lead a name start no extension, so ".hidden" and "..mp4" stay whole, while a last dot
// alone counts as one. Root and extension put together give the path back in every case.
TEST(SplitExtension, SplitsOnlyTheLastExtensionOfTheLastComponent) {
    struct Case {
        std::string path, root, extension;
    };
    const Case cases[] = {
        {"/v/a.b.mov", "/v/a.b", ".mov"}, {"clip", "clip", ""},   {"/v.d/clip", "/v.d/clip", ""},
        {".hidden", ".hidden", ""},       {"..mp4", "..mp4", ""}, {"a.", "a", "."},
        {"/v/.x.mp4", "/v/.x", ".mp4"},   {"dir/", "dir/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto [root, extension] = paths::split_extension(c.path);
        EXPECT_EQ(root.native(), c.root);
        EXPECT_EQ(extension, c.extension);
    }
}

TEST(JoinPath, PutsExactlyOneSlashBetweenAndNeverDropsTheFolder) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/out", "a.mov", "/out/a.mov"},
        {"/out/", "a.mov", "/out/a.mov"},
        {"", "a.mov", "a.mov"},
        // std::filesystem's operator/ would give "/a.mov".
        {"/out", "/a.mov", "/out//a.mov"},
    };
    // The native text is compared because path equality goes by components and would take
    // "/out//a.mov" and "/out/a.mov" for the same.
    for (const auto& [dir, name, joined] : cases) EXPECT_EQ(paths::join_path(dir, name).native(), joined);
}

// A file name that a program would take for an option or a protocol gets "./" in front.
TEST(PathArgument, KeepsAProgramFromReadingAFileNameAsAnOptionOrProtocol) {
    // Only a dash at the very start, or a colon with no slash before it, calls for the prefix; a
    // path that begins with a folder is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"-i", "./-i"},
        {"-", "./-"},
        {"concat:a|b", "./concat:a|b"},
        {"dir/-x", "dir/-x"},
        {"dir/a:b", "dir/a:b"},
        {"/abs/-x", "/abs/-x"},
        {"/abs:x", "/abs:x"},
        {"clip.mp4", "clip.mp4"},
    };
    for (const auto& [path, argument] : cases) EXPECT_EQ(paths::path_argument(path), argument) << path;
}

// An empty path means the working folder itself, ".." at the root stays there, and trailing or
// repeated slashes go. The folders named need not exist.
TEST(AbsoluteForm, NormalisesTheTextAgainstTheWorkingFolder) {
    test_support::ScopedChdir in_tmp("/tmp");
    const std::pair<const char*, const char*> cases[] = {
        {"", "/tmp"},    {"a/../b/", "/tmp/b"}, {"/x//y/./z", "/x/y/z"},
        {"/../x", "/x"}, {".", "/tmp"},         {"/", "/"},
        {"///", "/"},    {"//", "/"},
    };
    for (const auto& [path, absolute] : cases)
        EXPECT_EQ(paths::absolute_form(path).native(), absolute) << path;
}

// A dangling symbolic link stands at its path, although nothing can be read through it.
TEST(Exists, CountsWhateverStandsAtThePathWithoutFollowingLinks) {
    TempDir dir;
    test_support::write_file(dir.file("file"), "");
    // The target is never created. std::filesystem::exists follows links and would answer false
    // here.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    EXPECT_TRUE(paths::exists(dir.file("file")));
    EXPECT_TRUE(paths::exists(dir.file("dangling")));
    EXPECT_TRUE(paths::exists(dir.path()));
    EXPECT_FALSE(paths::exists(dir.file("gone")));
}

// The folder part keeps its slash, so both parts put together give the path again; either may be
// empty.
TEST(BaseAndDirectory, SplitAtTheLastSlash) {
    EXPECT_EQ(paths::base_name("/a/b.mp4").native(), "b.mp4");
    EXPECT_EQ(paths::base_name("/a/").native(), "");
    EXPECT_EQ(paths::directory_part("/a/b.mp4").native(), "/a/");
    EXPECT_EQ(paths::directory_part("b.mp4").native(), "");
}

}  // namespace

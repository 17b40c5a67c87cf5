// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line program started as some launchers and scripts start it: with standard
// streams closed, or on files whose names are not UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Standard output goes through a file; `redirections` are the shell's, for the program alone.
test_support::RunOutput cli(const std::string& redirections, std::vector<std::string> args,
                            const std::string& state_home) {
    TempDir capture;
    const std::string out = capture.file("stdout");
    args.insert(args.begin(),
                {"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" " + redirections, "sh", out, VC_CLI});
    auto result = test_support::run(args, {{"XDG_STATE_HOME", state_home}});
    result.out = test_support::read_file(out);
    return result;
}

}  // namespace

// A file the program opens must not take the number of a closed stream, or console lines
// would go into it.
TEST(CliStart, WithStandardInputAndErrorClosedConvertsAndSaysWhatItMade) {
    TempDir out, state;
    const auto r = cli("<&- 2>&-", {"-o", out.path(), test_support::sample_media("small.mp4")}, state.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out.file("small_DR_compatible.mov") + "\n");
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"small_DR_compatible.mov"});
    const auto video = test_support::probe_stream(out.file("small_DR_compatible.mov"), "v");
    ASSERT_FALSE(video.is_null()) << "the output has no video";
    EXPECT_EQ(video.value("codec_name", ""), "dnxhd");
}

// A name written on a system set to Latin-1 ("é" as the byte E9) reaches ffprobe and ffmpeg and
// comes back in what they print: a broken file still fails for its real cause, a good one is
// converted.
TEST(CliStart, ASourceWhoseNameIsNotUtf8FailsForItsRealCauseOrIsConverted) {
    TempDir sources, out, state;
    const std::string broken = sources.file("caf\xe9.mp4"), good = sources.file("clip\xe9.mp4");
    test_support::write_file(broken, "not a video at all");
    std::filesystem::copy_file(test_support::sample_media("small.mp4"), good);

    const auto failed = cli("", {"-o", out.path(), broken}, state.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("(moov atom not found)"));
    EXPECT_THAT(failed.err, Not(HasSubstr("UTF-8")));
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{});

    const auto converted = cli("", {"-o", out.path(), good}, state.path());
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(test_support::list_dir(out.path()), std::vector<std::string>{"clip\xe9_DR_compatible.mov"});
}

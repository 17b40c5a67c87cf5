// SPDX-License-Identifier: GPL-3.0-or-later
// run_tool: each way a run ends, as the value or the exception its callers catch.
#include "entries/run_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <stop_token>
#include <system_error>

#include "base/paths.h"
#include "support.h"

using namespace tool_runner;
using test_support::TempDir;
using ::testing::HasSubstr;

namespace {

// A run's ending in one line: the output, or the exception with what it carries.
std::string ending(const std::vector<std::string>& args, Output output = Output::capture(),
                   std::stop_token stop = {}) {
    // An exception of a type not caught below leaves this helper, and GoogleTest then fails the
    // calling test instead of comparing text.
    try {
        const auto r = run_tool(args, std::move(output), stop);
        return "out [" + r.stdout_text + "] err [" + r.stderr_text + "]";
    } catch (const ToolFailed& e) {
        // The signal part appears only when the exception carries one, so an exit with 3 reads
        // "ToolFailed 3 [...]" and a death by signal names both numbers. back() needs a non-empty
        // command; an empty argument list is expected to end as invalid_argument instead.
        return "ToolFailed " + std::to_string(e.returncode()) +
               (e.signal() ? " signal " + std::to_string(*e.signal()) : "") + " [" + e.stderr_text() +
               "] last argument [" + e.command().back() + "]: " + e.what();
    } catch (const ToolNotFound& e) {
        return std::string("ToolNotFound: ") + e.what();
    } catch (const ToolCancelled& e) {
        return std::string("ToolCancelled: ") + e.what();
    } catch (const std::system_error& e) {
        // The symbolic name keeps the expected text readable and free of the error number: EACCES
        // instead of 13.
        return std::string("system_error ") + ::strerrorname_np(e.code().value()) + ": " + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    }
}

TEST(RunTool, GivesTheOutputOrThrowsWhatTheEndingWas) {
    TempDir dir;
    const std::string refused = dir.file("not-executable");
    test_support::write_file(refused, "#!/bin/sh\necho hi\n");
    // U+FFFD in UTF-8. The scripts print octal 351, the single byte 0xE9, which is not valid UTF-8
    // on its own, so "caf\351" has to come back as "caf" and this character.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::vector<std::string> args;
        std::string ending;
    };
    // "{cmd}" stands for the command as describe_command gives it.
    const Case cases[] = {
        {{"sh", "-c", "printf 'out\\r\\n'; printf 'caf\\351' >&2"}, "out [out\n] err [caf" + R + "]"},
        {{"sh", "-c", "echo out; echo 'bad thing' >&2; exit 3", "my arg"},
         "ToolFailed 3 [bad thing\n] last argument [my arg]: Command '{cmd}' returned non-zero exit status "
         "3."},
        {{"sh", "-c", "printf 'caf\\351.mp4: Invalid data\\n' >&2; kill -SEGV $$", "sh"},
         "ToolFailed " + std::to_string(-SIGSEGV) + " signal " + std::to_string(SIGSEGV) + " [caf" + R +
             ".mp4: Invalid data\n] last argument [sh]: Command '{cmd}' was killed by signal SIGSEGV "
             "(Segmentation fault)."},
        {{"vc-no-such-program", "x"}, "ToolNotFound: No such program: 'vc-no-such-program'"},
        {{refused}, "system_error EACCES: cannot run '" + refused + "': Permission denied"},
        {{}, "invalid_argument: run_tool needs a program to run"},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the row without arguments gets a label of its
        // own.
        SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args.back());
        std::string expected = c.ending;
        // The placeholder's five characters give way to what describe_command makes of this row,
        // so the row checks that the message holds the description, not how arguments are quoted.
        // Rows without it are compared as written.
        if (const auto at = expected.find("{cmd}"); at != std::string::npos)
            expected.replace(at, 5, describe_command(c.args));
        EXPECT_EQ(ending(c.args), expected);
    }
}

// A stop, before the run or while it runs (asked from its own output), is no failure of the
// program: ToolCancelled, once the program has ended.
TEST(RunTool, AStopIsToolCancelled) {
    TempDir dir;
    std::stop_source before;
    before.request_stop();
    EXPECT_EQ(ending({"touch", dir.file("ran")}, Output::capture(), before.get_token()),
              "ToolCancelled: Command 'touch " + dir.file("ran") + "' was stopped on request.");
    // touch would have created the file, so its absence shows that the program did no work, which
    // the message alone cannot prove.
    EXPECT_FALSE(paths::exists(dir.file("ran")));

    std::stop_source during;
    const std::string script =
        "trap 'echo finished > \"$0\"; exit 0' INT; echo started; while :; do sleep 0.05; done";
    // With sh -c, the argument after the script becomes $0, so the trap writes to this path. The
    // loop has no end of its own; only a signal gets the shell out of it.
    const std::vector<std::string> args{"sh", "-c", script, dir.file("finished")};
    EXPECT_THAT(ending(args, Output::capture_lines([&](const std::string&) { during.request_stop(); }),
                       during.get_token()),
                ::testing::StartsWith("ToolCancelled: "));
    // The trap writes this text on SIGINT. A shell killed outright would leave no file, and a run
    // that returned before the shell had ended might find it missing too.
    EXPECT_EQ(test_support::read_file(dir.file("finished")), "finished\n") << "not asked to finish";
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "entries/run_tool.h"

#include <system_error>
#include <utility>

namespace tool_runner {

namespace {

// A start that failed, with the system's reason and the runner's own words for it.
class StartFailed : public std::system_error {
public:
    // The base gets the code alone and what() is overridden, so the message is exactly the
    // runner's text; system_error would append the code's own description to a text handed to it.
    // Callers can still read code().
    StartFailed(std::error_code code, std::string text) : std::system_error(code), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace

ToolNotFound::ToolNotFound(const std::string& program)
    : std::runtime_error("No such program: '" + program + "'") {}

// The base class is initialised before the members, so the message is built from `command` before
// it is moved into command_.
ToolFailed::ToolFailed(std::vector<std::string> command, int returncode, std::optional<int> signal,
                       std::string stderr_text)
    : std::runtime_error(describe_failed_command(command, returncode, signal)),
      command_(std::move(command)),
      returncode_(returncode),
      signal_(signal),
      stderr_text_(std::move(stderr_text)) {}

ToolCancelled::ToolCancelled(const std::vector<std::string>& command)
    : std::runtime_error("Command '" + describe_command(command) + "' was stopped on request.") {}

ToolResult run_tool(const std::vector<std::string>& args, Output output, std::stop_token stop,
                    StopPolicy policy) {
    if (args.empty()) throw std::invalid_argument("run_tool needs a program to run");
    RunResult run = tool_runner::run(args, std::move(output), stop, std::move(policy));
    using Status = RunResult::Status;
    // Each status but exited throws here; an exited program still has its exit code checked below.
    switch (run.status) {
        case Status::cancelled: throw ToolCancelled(args);
        case Status::not_found: throw ToolNotFound(args[0]);
        case Status::failed_to_start: throw StartFailed(run.start_error, run.error);
        // Relies on run.signal being set for this status. A program killed by signal 9 gives
        // returncode -9 and signal 9, so it can't be mistaken for exit status 9.
        case Status::signalled: throw ToolFailed(args, -*run.signal, run.signal, std::move(run.stderr_text));
        case Status::exited: break;
    }
    // Exit status 1 gives returncode 1 and no signal. Only standard error travels with the
    // exception; what the program wrote to standard output is dropped.
    if (run.exit_code != 0) throw ToolFailed(args, run.exit_code, std::nullopt, std::move(run.stderr_text));
    return {std::move(run.stdout_text), std::move(run.stderr_text)};
}

}  // namespace tool_runner

// SPDX-License-Identifier: GPL-3.0-or-later
// The tool runner's entry for callers that take a program's failure as an exception: run_tool
// and its exceptions, on top of tool_runner::run.
#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/text.h"
#include "media/tool_runner.h"

namespace tool_runner {

struct ToolResult {
    std::string stdout_text;
    std::string stderr_text;
};

// The program does not exist (or no program of that name is on the search path).
class ToolNotFound : public std::runtime_error {
public:
    explicit ToolNotFound(const std::string& program);
};

// The program ran and ended with a non-zero status, or was killed by a signal.
class ToolFailed : public std::runtime_error {
public:
    ToolFailed(std::vector<std::string> command, int returncode, std::optional<int> signal,
               std::string stderr_text);
    const std::vector<std::string>& command() const noexcept { return command_; }
    // The exit status, or minus the signal number when a signal ended the program.
    int returncode() const noexcept { return returncode_; }
    std::optional<int> signal() const noexcept { return signal_; }
    const std::string& stderr_text() const noexcept { return stderr_text_; }

private:
    std::vector<std::string> command_;
    int returncode_;
    std::optional<int> signal_;
    std::string stderr_text_;
};

// Captured output that is not valid UTF-8 text (run_tool only).
using DecodeError = text::DecodeError;

// The caller asked the run to stop and the program has been stopped; not a failure of the program.
class ToolCancelled : public std::runtime_error {
public:
    explicit ToolCancelled(const std::vector<std::string>& command);
};

// Runs args[0] (looked up on PATH when it holds no slash) with the remaining arguments.
// Bytes of the output that are not UTF-8 are replaced. Throws ToolNotFound, ToolFailed,
// ToolCancelled (after a stop request), std::invalid_argument for an empty list, or
// std::system_error for any other failure to start or watch the program.
ToolResult run_tool(const std::vector<std::string>& args, Output output = Output::capture(),
                    std::stop_token stop = {}, StopPolicy policy = {});

}  // namespace tool_runner

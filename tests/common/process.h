// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Runs a program of the target as a child process (under the target's emulator when the
// tests run under one), with its standard streams captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin_test {

// Path of a file in the build tree, e.g. build_path("system/bin/agent").
std::string build_path(const std::string& relative);
// Path of a file in the source tree, e.g. source_path("tests/agent/bus.conf").
std::string source_path(const std::string& relative);
// The command that runs a target program here: the target's emulator, if it needs one (as the
// build configured it, or TAVRIN_EMULATOR), then the program.
std::vector<std::string> target_command(const std::string& program);

struct ProcessOptions {
    std::vector<std::string> set_env;   // "NAME=value", added to (or replacing in) the environment
    std::vector<std::string> unset_env; // names removed from the environment
    std::string input;                  // written to standard input, which is then closed
};

struct ProcessResult {
    int status = -1;        // exit status, or 128 + signal number
    bool timed_out = false; // killed after the deadline
    std::string out;
    std::string err;
};

class Child {
public:
    Child() = default;
    ~Child(); // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] with the given arguments; false when it cannot be started.
    bool start(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    pid_t pid() const { return pid_; }
    // Reads output until `needle` has appeared on standard output (or standard error when
    // from_stderr); false on timeout or when the child closed its streams first.
    bool wait_for_output(const std::string& needle, int timeout_ms, bool from_stderr = false);
    void send_signal(int sig);
    // Waits for the exit; kills the child with SIGKILL after timeout_ms.
    ProcessResult wait(int timeout_ms = 20000);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Moves whatever the child wrote into out_/err_, waiting at most timeout_ms; false once
    // both streams are closed.
    bool pump(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Starts, waits and collects in one call.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {}, int timeout_ms = 20000);

} // namespace tavrin_test
